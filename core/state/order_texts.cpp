#include "core/state/order_texts.hpp"

#include <bit>
#include <cstdint>
#include <optional>

namespace morvalen::core {

namespace {

bool same(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
bool same(const std::string& a, const std::string& b) {
  return a == b;
}
bool same(std::int64_t a, std::int64_t b) {
  return a == b;
}
bool same(bool a, bool b) {
  return a == b;
}
bool same(const nlohmann::json& a, const nlohmann::json& b);
template <class R>
bool same_record(const R& a, const R& b);
bool same(const OrderLeg& a, const OrderLeg& b);
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b);
template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value())
    return false;
  return !a || same(*a, *b);
}
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i]))
      return false;
  return true;
}

bool same(const OrderLeg& a, const OrderLeg& b) {
  return same_record(a, b);
}

bool same(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.type() != b.type())
    return false;
  if (a.is_number_float())
    return same(a.get<double>(), b.get<double>());
  if (a.is_array()) {
    if (a.size() != b.size())
      return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i]))
        return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size())
      return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
      if (x.key() != y.key() || !same(x.value(), y.value()))
        return false;
    return true;
  }
  return a == b;
}

template <class R>
bool same_record(const R& a, const R& b) {
  bool equal = true;
  record_detail::for_each_field<R>([&](const auto& f) {
    using F = std::decay_t<decltype(f)>;
    equal = equal && same(a.*(F::member), b.*(F::member));
  });
  return equal;
}

}  // namespace

bool same_order_text(const Order& a, const Order& b) {
  return same_record(a, b);
}

void OrderTexts::write(json::JsonWriter& w, const std::vector<Order>& orders) {
  std::vector<std::unique_ptr<Entry>> next;
  next.reserve(orders.size());
  written_ = 0;
  std::string& out = w.buffer();
  out.reserve(out.size() + bytes_ + bytes_ / 8 + 64);
  const std::size_t start = out.size();
  // Where the last list's order for index i is looked for: i + shift, so that an order added
  // or removed near the top costs one order, not the rest of the list.
  std::ptrdiff_t shift = 0;
  const auto n = static_cast<std::ptrdiff_t>(last_.size());
  auto match = [&](std::ptrdiff_t at, const Order& order) {
    return at >= 0 && at < n && last_[static_cast<std::size_t>(at)] &&
           same_order_text(last_[static_cast<std::size_t>(at)]->order, order);
  };
  w.begin_array();
  for (std::size_t i = 0; i < orders.size(); ++i) {
    const Order& order = orders[i];
    const auto index = static_cast<std::ptrdiff_t>(i);
    std::optional<std::ptrdiff_t> found;
    for (std::ptrdiff_t d : {shift, shift + 1, shift - 1, std::ptrdiff_t{0}}) {
      if (match(index + d, order)) {
        found = index + d;
        shift = d;
        break;
      }
    }
    if (found) {
      // Taken, not copied: each of the last list's texts serves one order at most.
      auto& reused = last_[static_cast<std::size_t>(*found)];
      w.raw(reused->text);
      next.push_back(std::move(reused));
      continue;
    }
    auto entry = std::make_unique<Entry>(Entry{order, {}});
    json::JsonWriter one(entry->text);
    RecordKind<Order>::write(one, order);
    w.raw(entry->text);
    next.push_back(std::move(entry));
    ++written_;
  }
  w.end_array();
  bytes_ = out.size() - start;
  last_ = std::move(next);
}

}  // namespace morvalen::core
