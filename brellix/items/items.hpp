#pragma once
// The items a market-data source hands to the forwarding tasks, one kind per channel, and the
// depth command sent back to a depth-service client.

#include <cstdint>
#include <string>

namespace brellix {

enum class BookSide : std::uint8_t { kBid, kAsk };

enum class BookOperation : std::uint8_t { kInsert = 0, kUpdate = 1, kDelete = 2 };

// One change of one row of the order book.
struct BookLevelUpdate {
  std::string exchange;  // market centre of the row; may be empty
  double price = 0.0;
  std::int64_t size = 0;
  std::int32_t position = 0;  // row within its side, as the source numbers it
  BookSide side = BookSide::kBid;
  BookOperation operation = BookOperation::kInsert;

  friend bool operator==(const BookLevelUpdate&, const BookLevelUpdate&) = default;
};

// One trade.
struct TradePrint {
  std::string time;  // exactly as the source writes it
  std::string exchange;
  double price = 0.0;
  std::int64_t size = 0;

  friend bool operator==(const TradePrint&, const TradePrint&) = default;
};

// The running volume of the symbol.
struct VolumeUpdate {
  double total_volume = 0.0;
  double vwap = 0.0;

  friend bool operator==(const VolumeUpdate&, const VolumeUpdate&) = default;
};

// The company information of the symbol; also the payload of the page's "company-info" event.
struct CompanyInfoData {
  std::string long_name;
  std::string industry;
  std::string category;

  friend bool operator==(const CompanyInfoData&, const CompanyInfoData&) = default;
};

// The limit-up/limit-down price bands.
struct LuldBands {
  double limit_up = 0.0;
  double limit_down = 0.0;

  friend bool operator==(const LuldBands&, const LuldBands&) = default;
};

// The only command to a running depth-service client: the number of depth levels wanted.
struct DepthCommand {
  std::int32_t depth = 0;

  friend bool operator==(const DepthCommand&, const DepthCommand&) = default;
};

}  // namespace brellix
