#pragma once
// OrdersMemo: the orders of the last ORDERS body read on one stream, each with its text. The
// server sends an account's whole list on every change: an order whose text is byte for byte
// the one read last time reads as the same order, so it is copied instead of read again.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/order.hpp"

namespace morvalen::dxtrade {

class OrdersMemo {
 public:
  // The body read as read_record_list_text<Order> reads it, each order then passed to
  // `complete` (which must depend only on the order and `account`); none when that reader
  // refuses the body. The body must be one checked JSON value.
  std::optional<std::vector<core::Order>> read(const std::string& account, std::string_view body,
                                               void (*complete)(core::Order&, const std::string&));

  // The orders the last successful call read afresh (for tests and benchmarks).
  std::size_t last_read() const { return read_; }

 private:
  struct Entry {
    std::string text;
    core::Order order;  // completed
  };
  std::string account_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::size_t read_ = 0;
};

}  // namespace morvalen::dxtrade
