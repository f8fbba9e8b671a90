#pragma once
// What the REST operations of one DXtrade connection work on: the session (shared agent and
// cookie jar), a second agent with the pre-check's short time limit, the account's default
// STOCK route, the selected account shared with the stream thread, and what the stream
// delivered (its current account among it).

#include <optional>
#include <string>

#include "core/dxtrade/session/request.hpp"
#include "core/dxtrade/stream/stream_context.hpp"

namespace morvalen::dxtrade {

struct DxTradeRestContext {
  DxTradeSession session;
  DxTradeSession precheck;  // the same session on an agent with the pre-check's time limit
  std::optional<std::string> default_stock_route;
  SharedAccountId account_id;
  StreamLists lists = StreamLists();
};

// "accountId=..&x=.." parts: the value percent-encoded as a query component.
inline std::string query_pair(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + percent_encode_component(value);
}

}  // namespace morvalen::dxtrade
