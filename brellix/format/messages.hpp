#pragma once
// The depth service's data messages as decoded values: an envelope with its sequence number
// and one message of seven kinds. Every record owns its texts and lists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brellix {

// One level of a book snapshot.
struct SnapshotEntry {
  std::int32_t position = 0;
  std::string side;
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;

  friend bool operator==(const SnapshotEntry&, const SnapshotEntry&) = default;
};

// "depth": one change of one level of the order book.
struct L2Depth {
  std::string symbol;
  std::int32_t position = 0;
  std::int32_t operation = 0;  // 0 insert, 1 update, 2 delete; routing reads others as update
  std::string side;            // "bid" for the bid side, any other text for the ask side
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;

  friend bool operator==(const L2Depth&, const L2Depth&) = default;
};

// "trade": one trade print.
struct L2Trade {
  std::string symbol;
  std::string time;  // as the service writes it
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;

  friend bool operator==(const L2Trade&, const L2Trade&) = default;
};

// "rt_volume": the running total volume and the volume-weighted average price.
struct L2RtVolume {
  std::string symbol;
  double total_volume = 0.0;
  double vwap = 0.0;

  friend bool operator==(const L2RtVolume&, const L2RtVolume&) = default;
};

// "contract_info": the company information of the symbol.
struct L2ContractInfo {
  std::string symbol;
  std::string long_name;
  std::string industry;
  std::string category;

  friend bool operator==(const L2ContractInfo&, const L2ContractInfo&) = default;
};

// "snapshot": whole lists of bid and ask levels, in wire order.
struct L2Snapshot {
  std::string symbol;
  std::vector<SnapshotEntry> bids;
  std::vector<SnapshotEntry> asks;

  friend bool operator==(const L2Snapshot&, const L2Snapshot&) = default;
};

// "depth_status": a status text of the service about the depth feed.
struct L2DepthStatus {
  std::string symbol;
  std::string message;

  friend bool operator==(const L2DepthStatus&, const L2DepthStatus&) = default;
};

// "luld": the limit-up/limit-down price bands.
struct L2Luld {
  std::string symbol;
  double limit_up = 0.0;
  double limit_down = 0.0;
  std::optional<std::string> indicator;

  friend bool operator==(const L2Luld&, const L2Luld&) = default;
};

// The variant index is the kind's index on the wire table (depth 0 .. luld 6).
using L2Message =
    std::variant<L2Depth, L2Trade, L2RtVolume, L2ContractInfo, L2Snapshot, L2DepthStatus, L2Luld>;

struct L2Envelope {
  std::uint64_t seq = 0;
  L2Message message;

  friend bool operator==(const L2Envelope&, const L2Envelope&) = default;
};

// The `type` text that names the message's kind.
std::string_view l2_kind_name(const L2Message& message);

}  // namespace brellix
