#pragma once
// keep_list: stores a copy of a list in place of the one kept before. Assigning reuses the
// storage already held; a list that shrank well below it gets storage of its own size instead,
// so a busy day's list does not keep its peak once the orders are gone.

#include <vector>

namespace morvalen::dxtrade {

template <class Item>
void keep_list(std::vector<Item>& kept, const std::vector<Item>& list) {
  if (kept.capacity() > 2 * list.size() + 16)
    kept = std::vector<Item>(list);
  else
    kept = list;
}

}  // namespace morvalen::dxtrade
