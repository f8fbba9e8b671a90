#pragma once
// PositionMap: the rows of one book side keyed by the source's position. Positions in
// [0, kDenseLimit) live in a slot array (one index per update, no hashing, no allocation once
// grown); any other position lives in an ordered map. Iteration is always in position order,
// so nothing computed from a side depends on hash order.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brellix {

// One row of a side.
struct BookEntry {
  std::string exchange;
  double price = 0.0;
  std::int64_t size = 0;  // never 0 inside a book

  friend bool operator==(const BookEntry&, const BookEntry&) = default;
};

class PositionMap {
 public:
  static constexpr std::int32_t kDenseLimit = 4096;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const BookEntry* find(std::int32_t position) const;
  bool contains(std::int32_t position) const { return find(position) != nullptr; }

  // Puts the row at the position, replacing all fields of a row already there.
  void put(std::int32_t position, const std::string& exchange, double price, std::int64_t size);
  // Removes the row at the position; false when there was none.
  bool erase(std::int32_t position);

  // Calls f(position, entry) for every row, in ascending position order.
  template <class F>
  void for_each(F&& f) const {
    auto it = sparse_.begin();
    for (; it != sparse_.end() && it->first < 0; ++it)
      f(it->first, it->second);
    for (std::size_t k = 0; k < dense_.size(); ++k) {
      if (dense_[k].used)
        f(static_cast<std::int32_t>(k), dense_[k].entry);
    }
    for (; it != sparse_.end(); ++it)
      f(it->first, it->second);
  }

 private:
  struct Slot {
    BookEntry entry;
    bool used = false;
  };
  static bool dense(std::int32_t position) { return position >= 0 && position < kDenseLimit; }

  std::vector<Slot> dense_;
  std::map<std::int32_t, BookEntry> sparse_;
  std::size_t size_ = 0;
};

}  // namespace brellix
