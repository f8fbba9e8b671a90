#pragma once
// Pure mappings from TWS answers to the feed's items: depth rows to book updates, trades and
// RT Volume texts to prints, sizes to whole shares, and the rows a book shows so that a reset
// can remove them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brellix/items/items.hpp"
#include "platform/tws/messages.hpp"

namespace brellix {

// Truncated toward zero, saturated at the limits; NaN gives 0.
std::int64_t whole_size(double size);

// Side code 1 is the bid; every other code the ask.
BookSide book_side_from_code(int side);

BookLevelUpdate depth_update(const morvalen::tws::DepthRow& row);

// "HH:MM:SS" of an instant given in whole seconds since 1970-01-01 UTC, in UTC; none when the
// instant lies outside the calendar.
std::optional<std::string> utc_clock_text(std::int64_t seconds);

TradePrint tick_trade_print(const morvalen::tws::TickByTickTrade& trade);

// One parsed RT Volume text ("price;size;time ms;total volume;vwap;single trade flag").
struct RtVolume {
  double price = 0.0;
  double size = 0.0;
  std::string time;  // UTC "HH:MM:SS"; empty when the time field is not an integer
  double vwap = 0.0;

  friend bool operator==(const RtVolume&, const RtVolume&) = default;
};

// None when there are fewer than five fields, the price, size or VWAP is not a number, or the
// time lies outside the calendar.
std::optional<RtVolume> parse_rt_volume(std::string_view text);

TradePrint rt_volume_print(const RtVolume& v);

// The rows one depth subscription has put on each side of the book, as the book applies
// updates: a delete or a size of 0 removes a row, anything else puts it.
class ShownRows {
 public:
  void apply(const BookLevelUpdate& update);
  // The deletes that empty both sides (bids first, in position order); forgets every row.
  std::vector<BookLevelUpdate> clear();
  std::size_t size() const { return bids_.size() + asks_.size(); }

 private:
  std::vector<std::int32_t> bids_;  // ascending
  std::vector<std::int32_t> asks_;  // ascending
};

}  // namespace brellix
