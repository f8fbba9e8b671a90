#pragma once
// OrderTexts: each order's JSON text from the last list written, for a writer that is handed
// nearly the same list again and again. A busy day's list is sent whole on every change;
// only the orders that differ from the last list are written afresh, the others' texts are
// copied. The text is byte for byte the one RecordKind<Order>::write gives.

#include <memory>
#include <string>
#include <vector>

#include "core/records/order.hpp"
#include "platform/json/json_writer.hpp"

namespace morvalen::core {

// Whether two orders write the same text: every field equal, numbers bit for bit (0.0 and
// -0.0 are equal numbers but different texts).
bool same_order_text(const Order& a, const Order& b);

class OrderTexts {
 public:
  // Writes `orders` as a JSON array and keeps their texts for the next call.
  void write(json::JsonWriter& w, const std::vector<Order>& orders);

  // The orders whose text was written afresh by the last call (for tests and benchmarks).
  std::size_t last_written() const { return written_; }

 private:
  struct Entry {
    Order order;
    std::string text;
  };
  // Held by pointer: a list of thousands is rebuilt on each call by moving pointers.
  std::vector<std::unique_ptr<Entry>> last_;
  std::size_t bytes_ = 0;  // the last array's text length
  std::size_t written_ = 0;
};

}  // namespace morvalen::core
