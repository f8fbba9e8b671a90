/*
 * Stores, finds and removes rows, with the position's range alone choosing the slot array or the
 * ordered map, so a position can never be in both. size_ covers the two stores together and
 * changes only when a row appears or goes.
 */
#include "brellix/book/position_map.hpp"

#include <algorithm>

namespace brellix {

const BookEntry* PositionMap::find(std::int32_t position) const {
  if (dense(position)) {
    const auto k = static_cast<std::size_t>(position);
    return k < dense_.size() && dense_[k].used ? &dense_[k].entry : nullptr;
  }
  auto it = sparse_.find(position);
  return it == sparse_.end() ? nullptr : &it->second;
}

void PositionMap::put(std::int32_t position, const std::string& exchange, double price,
                      std::int64_t size) {
  if (dense(position)) {
    const auto k = static_cast<std::size_t>(position);
    if (k >= dense_.size()) {
      // Position 20 on 16 slots gives max(21, 32, 16) = 32. The cut to kDenseLimit still leaves
      // room for k, which is below it.
      const std::size_t grown = std::max<std::size_t>({k + 1, dense_.size() * 2, 16});
      dense_.resize(std::min<std::size_t>(grown, kDenseLimit));
    }
    Slot& slot = dense_[k];
    if (!slot.used) {
      slot.used = true;
      ++size_;
    }
    slot.entry.exchange = exchange;  // reuses the slot's buffer
    slot.entry.price = price;
    slot.entry.size = size;
    return;
  }
  auto [it, inserted] = sparse_.try_emplace(position);
  if (inserted)
    ++size_;
  it->second.exchange = exchange;
  it->second.price = price;
  it->second.size = size;
}

bool PositionMap::erase(std::int32_t position) {
  if (dense(position)) {
    const auto k = static_cast<std::size_t>(position);
    if (k >= dense_.size() || !dense_[k].used)
      return false;
    // The entry stays in the slot; clearing the flag hides it from find and for_each.
    dense_[k].used = false;
    --size_;
    return true;
  }
  if (sparse_.erase(position) == 0)
    return false;
  --size_;
  return true;
}

}  // namespace brellix
