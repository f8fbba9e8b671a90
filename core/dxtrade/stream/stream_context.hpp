#pragma once
// DxTradeStreamContext: what the stream thread of one DXtrade connection owns: the open
// WebSocket after its synchronisation and, when known, the session it refreshes. The cookie
// jar and the selected account are shared with the broker's REST calls.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/dxtrade/session/cookie_jar.hpp"
#include "core/dxtrade/stream/stream_lists.hpp"
#include "core/dxtrade/stream/timings.hpp"
#include "platform/net/websocket.hpp"

namespace morvalen::dxtrade {

// The selected account of a connection behind its own lock.
class SharedAccountId {
 public:
  explicit SharedAccountId(std::optional<std::string> id = std::nullopt)
      : state_(std::make_shared<State>()) {
    state_->id = std::move(id);
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(state_->mu);
    return state_->id;
  }
  void set(std::optional<std::string> id) const {
    std::lock_guard lock(state_->mu);
    state_->id = std::move(id);
  }

 private:
  struct State {
    mutable std::mutex mu;
    std::optional<std::string> id;
  };
  std::shared_ptr<State> state_;  // copies share one value
};

struct DxTradeStreamSession {
  std::string base_url;  // no trailing '/'
  std::string csrf_token;
  std::string tracking_id;
  DxTradeCookieJar cookies;
  SharedAccountId account_id;  // kept for the broker; the thread does not read it
};

struct DxTradeStreamContext {
  net::WebSocket ws;
  std::optional<DxTradeStreamSession> session;  // none: no session refresh
  std::string ca_file;                          // roots for the refresh; empty: the system's
  DxTradeTimings timings;
  StreamLists lists = StreamLists();  // shared with the broker; each list is noted before it goes
};

}  // namespace morvalen::dxtrade
