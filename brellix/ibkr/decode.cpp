/*
 * Turns TWS depth rows, tick-by-tick trades and semicolon-separated volume text into the feed's
 * own records, and tracks which book rows are on show. Absent prices and sizes in rows and trades
 * become zero, sizes pass through whole_size, and times become UTC clock text. ShownRows needs the
 * depth updates through apply in order, so that clear can produce one delete for each row still
 * shown.
 */
#include "brellix/ibkr/decode.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <locale.h>

#include "brellix/items/convert.hpp"
#include "platform/rt/civil_date.hpp"

namespace brellix {

namespace tws = morvalen::tws;

// Converting a NaN or out-of-range double to an integer is undefined, so those cases are settled
// before the cast. Within range, 2.9 becomes 2 and -2.9 becomes -2.
std::int64_t whole_size(double size) {
  if (std::isnan(size))
    return 0;
  constexpr double kTop = 9223372036854775808.0;  // 2^63, the first value past the top
  if (size >= kTop)
    return std::numeric_limits<std::int64_t>::max();
  if (size <= -kTop)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(size);  // truncates toward zero
}

// Any code other than 1, unknown ones included, counts as ask.
BookSide book_side_from_code(int side) {
  return side == 1 ? BookSide::kBid : BookSide::kAsk;
}

BookLevelUpdate depth_update(const tws::DepthRow& row) {
  BookLevelUpdate u;
  if (row.market_maker)
    u.exchange = *row.market_maker;
  u.price = row.price.value_or(0.0);
  // An absent size becomes 0, which ShownRows treats as removal of the row.
  u.size = whole_size(row.size.value_or(0.0));
  u.position = row.position;
  u.side = book_side_from_code(row.side);
  u.operation = book_operation_from_code(row.operation);
  return u;
}

std::optional<std::string> utc_clock_text(std::int64_t seconds) {
  // The range of years a calendar date-time covers here.
  static constexpr std::int64_t kFirstDay = morvalen::rt::days_from_civil(-262143, 1, 1);
  static constexpr std::int64_t kLastDay = morvalen::rt::days_from_civil(262142, 12, 31);
  std::int64_t days = seconds / 86400;
  std::int64_t in_day = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a step back: -1 gives day 0 and -1
  // seconds, corrected to day -1 and 86399, which prints 23:59:59.
  if (in_day < 0) {
    in_day += 86400;
    --days;
  }
  if (days < kFirstDay || days > kLastDay)
    return std::nullopt;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(in_day / 3600),
                static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  return std::string(buf);
}

TradePrint tick_trade_print(const tws::TickByTickTrade& trade) {
  TradePrint p;
  // A time outside the calendar range leaves the text empty and keeps the trade, whereas
  // parse_rt_volume refuses the whole record.
  p.time = utc_clock_text(trade.time).value_or(std::string());
  p.exchange = trade.exchange;
  p.price = trade.price.value_or(0.0);
  p.size = whole_size(trade.size.value_or(0.0));
  return p;
}

namespace {

// A decimal number with optional sign, fraction and exponent, or a word for infinity or
// not-a-number; nothing else around it.
std::optional<double> parse_number(std::string_view s) {
  if (s.empty())
    return std::nullopt;
  std::string_view body = s;
  // from_chars accepts no leading plus, so it is dropped here; a second sign after it, as in
  // "+-5", is refused.
  if (body.front() == '+') {
    body.remove_prefix(1);
    if (body.empty() || body.front() == '-' || body.front() == '+')
      return std::nullopt;
  }
  double v = 0.0;
  const char* end = body.data() + body.size();
  auto [p, ec] = std::from_chars(body.data(), end, v, std::chars_format::general);
  // Checked before the range error, so trailing text is refused even when the number overflows.
  if (p != end)
    return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small to represent: infinity or zero with the number's sign.
    // strtod in the "C" locale: the process locale may not use "." as its decimal point.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string copy(body);
    return strtod_l(copy.c_str(), nullptr, c_locale);
  }
  if (ec != std::errc())
    return std::nullopt;
  return v;
}

std::optional<std::int64_t> parse_integer(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-')
      return std::nullopt;
  }
  if (s.empty())
    return std::nullopt;
  std::int64_t v = 0;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (ec != std::errc() || p != end)
    return std::nullopt;
  return v;
}

// Rounds down where plain division rounds toward zero: -1500 by 1000 gives -1, then -2. b must not
// be zero; the one caller passes 1000.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0)))
    --q;
  return q;
}

}  // namespace

// Splits at each semicolon and keeps empty parts. Parts 0, 1 and 4 are price, size and VWAP and
// must parse; part 3 and those after 4 are ignored.
std::optional<RtVolume> parse_rt_volume(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t cut = text.find(';', start);
    if (cut == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, cut - start));
    start = cut + 1;
  }
  if (parts.size() < 5)
    return std::nullopt;
  auto price = parse_number(parts[0]);
  auto size = parse_number(parts[1]);
  auto vwap = parse_number(parts[4]);
  if (!price || !size || !vwap)
    return std::nullopt;
  RtVolume v{*price, *size, std::string(), *vwap};
  // An unreadable time leaves the text empty, but a readable one outside the calendar range
  // refuses the record. 1500 milliseconds gives 00:00:01.
  if (auto ms = parse_integer(parts[2])) {
    auto clock = utc_clock_text(floor_div(*ms, 1000));
    if (!clock)
      return std::nullopt;
    v.time = std::move(*clock);
  }
  return v;
}

TradePrint rt_volume_print(const RtVolume& v) {
  TradePrint p;
  p.time = v.time;
  p.price = v.price;
  p.size = whole_size(v.size);
  return p;
}

namespace {
// rows must stay sorted and free of duplicates, because lower_bound depends on the order. Size 0
// removes a row whatever the operation says. Removing a row not shown, or updating one already
// shown, changes nothing; adding 1 to {0, 2} gives {0, 1, 2}.
void track(std::vector<std::int32_t>& rows, const BookLevelUpdate& u) {
  auto it = std::lower_bound(rows.begin(), rows.end(), u.position);
  const bool shown = it != rows.end() && *it == u.position;
  const bool removes = u.operation == BookOperation::kDelete || u.size == 0;
  if (removes && shown)
    rows.erase(it);
  else if (!removes && !shown)
    rows.insert(it, u.position);
}

void deletes_for(const std::vector<std::int32_t>& rows, BookSide side,
                 std::vector<BookLevelUpdate>& out) {
  for (std::int32_t position : rows) {
    BookLevelUpdate u;
    u.position = position;
    u.side = side;
    u.operation = BookOperation::kDelete;
    out.push_back(std::move(u));
  }
}
}  // namespace

void ShownRows::apply(const BookLevelUpdate& update) {
  track(update.side == BookSide::kBid ? bids_ : asks_, update);
}

// Builds the deletes before emptying the lists, bids first and positions ascending. A second call
// returns an empty list until apply shows rows again.
std::vector<BookLevelUpdate> ShownRows::clear() {
  std::vector<BookLevelUpdate> out;
  out.reserve(size());
  deletes_for(bids_, BookSide::kBid, out);
  deletes_for(asks_, BookSide::kAsk, out);
  bids_.clear();
  asks_.clear();
  return out;
}

}  // namespace brellix
