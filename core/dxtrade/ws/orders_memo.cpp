#include "core/dxtrade/ws/orders_memo.hpp"

#include "core/records/record.hpp"
#include "platform/json/text_parser.hpp"

namespace morvalen::dxtrade {

std::optional<std::vector<core::Order>> OrdersMemo::read(const std::string& account,
                                                         std::string_view body,
                                                         void (*complete)(core::Order&,
                                                                          const std::string&)) {
  // The texts of another account's list say nothing about this one's completed orders.
  const bool same_account = account == account_;
  const auto n = static_cast<std::ptrdiff_t>(same_account ? entries_.size() : 0);
  json::TextParser p(body);
  p.skip_ws();
  if (p.peek() != '[' || !p.enter())
    return std::nullopt;
  p.advance();
  // Room for the last list's length and a few more, and no more: the trading state keeps the
  // list as it is handed over, and cuts a list with much spare room down to size itself.
  std::vector<core::Order> out;
  out.reserve(static_cast<std::size_t>(n) + 16);
  std::vector<std::unique_ptr<Entry>> next;
  next.reserve(static_cast<std::size_t>(n) + 16);
  // Where each of `next` came from in the last list (-1: read afresh): a body refused halfway
  // gives its entries back, so that one bad order does not cost every later list the orders
  // before it.
  std::vector<std::ptrdiff_t> from;
  from.reserve(static_cast<std::size_t>(n) + 16);
  auto refuse = [&]() -> std::optional<std::vector<core::Order>> {
    for (std::size_t k = 0; k < next.size(); ++k)
      if (from[k] >= 0)
        entries_[static_cast<std::size_t>(from[k])] = std::move(next[k]);
    return std::nullopt;
  };
  std::size_t fresh = 0;
  // Where the last list's entry for element i is looked for: i + shift, so that an order added
  // or removed near the top costs one order, not the rest of the list.
  std::ptrdiff_t shift = 0;
  bool first = true;
  for (std::ptrdiff_t i = 0;; ++i) {
    const int more = p.next_array_element(first);
    if (more < 0)
      return refuse();
    if (more == 0)
      break;
    p.skip_ws();
    const std::size_t start = p.pos();
    const std::string_view rest = body.substr(start);
    std::unique_ptr<Entry>* found = nullptr;
    std::ptrdiff_t found_at = -1;
    for (std::ptrdiff_t d : {shift, shift + 1, shift - 1, std::ptrdiff_t{0}}) {
      const std::ptrdiff_t at = i + d;
      if (at < 0 || at >= n)
        continue;
      auto& e = entries_[static_cast<std::size_t>(at)];
      // A record's text is an object or an array: it ends where the last one's ended.
      if (e && rest.substr(0, e->text.size()) == e->text) {
        found = &e;
        found_at = at;
        shift = d;
        break;
      }
    }
    if (found) {
      p.advance((*found)->text.size());
      out.push_back((*found)->order);
      next.push_back(std::move(*found));
      from.push_back(found_at);
      continue;
    }
    auto entry = std::make_unique<Entry>();
    if (!core::RecordKind<core::Order>::from_text(p, entry->order))
      return refuse();
    complete(entry->order, account);
    entry->text.assign(body.substr(start, p.pos() - start));
    out.push_back(entry->order);
    next.push_back(std::move(entry));
    from.push_back(-1);
    ++fresh;
  }
  p.leave();
  p.skip_ws();
  if (!p.at_end())
    return refuse();
  account_ = account;
  entries_ = std::move(next);
  read_ = fresh;
  return out;
}

}  // namespace morvalen::dxtrade
