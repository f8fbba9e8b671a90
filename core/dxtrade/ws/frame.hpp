#pragma once
// parse_ws_frame: one Atmosphere text frame of the DXtrade stream into its tracking id and
// its typed messages, in frame order. Never fails; unreadable parts cost a debug line each.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dxtrade/ws/message.hpp"
#include "core/dxtrade/ws/orders_memo.hpp"

namespace morvalen::dxtrade {

struct ParsedFrame {
  std::optional<std::string> tracking_id;
  std::vector<DxTradeMessage> messages;
  friend bool operator==(const ParsedFrame&, const ParsedFrame&) = default;
};

ParsedFrame parse_ws_frame(std::string_view frame);
// The same for one stream's frames in turn: ORDERS lists are read with the stream's memo.
ParsedFrame parse_ws_frame(std::string_view frame, OrdersMemo& memo);

}  // namespace morvalen::dxtrade
