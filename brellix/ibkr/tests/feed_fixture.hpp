#pragma once
// A runtime, a fake TWS on 127.0.0.1, the log capture and the session's shutdown watch, plus
// the TWS messages the feed's tests push.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "brellix/ibkr/direct_feed.hpp"
#include "brellix/ibkr/tests/log_capture.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/rt/tests/recv_util.hpp"
#include "platform/rt/watch.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace brellix::testing {

namespace rt = morvalen::rt;
namespace tws = morvalen::tws;
using morvalen::testing::FakeTws;
using tws::Fields;
using namespace std::chrono_literals;

// Request message ids as TWS numbers them.
inline constexpr int kReqMarketData = 1;
inline constexpr int kCancelMarketData = 2;
inline constexpr int kReqContractDetails = 9;
inline constexpr int kReqMarketDepth = 10;
inline constexpr int kCancelMarketDepth = 11;
inline constexpr int kReqTickByTick = 97;
inline constexpr int kCancelTickByTick = 98;

// A loopback port that was free a moment ago: nothing listens there.
std::uint16_t unused_port();

inline Fields depth_row(const std::string& id, int position, int op, int side, double price,
                        double size) {
  return {"12",
          "1",
          id,
          std::to_string(position),
          std::to_string(op),
          std::to_string(side),
          std::to_string(price),
          std::to_string(size)};
}
inline Fields depth_row_l2(const std::string& id, int position, const std::string& maker, int op,
                           int side, double price, double size) {
  return {"13",
          "1",
          id,
          std::to_string(position),
          maker,
          std::to_string(op),
          std::to_string(side),
          std::to_string(price),
          std::to_string(size),
          "1"};
}
inline Fields tick_size(const std::string& id, int type, const std::string& size) {
  return {"2", "6", id, std::to_string(type), size};
}
inline Fields tick_string(const std::string& id, int type, const std::string& text) {
  return {"46", "6", id, std::to_string(type), text};
}
inline Fields tick_price(const std::string& id, int type, const std::string& price) {
  return {"1", "6", id, std::to_string(type), price, "100", "0"};
}
inline Fields trade_tick(const std::string& id, std::int64_t time, const std::string& price,
                         const std::string& size, const std::string& exchange) {
  return {"99", id, "2", std::to_string(time), price, size, "0", exchange, ""};
}
inline Fields notice(const std::string& id, const std::string& text) {
  return {"4", "2", id, "2152", text, ""};
}
inline Fields error_message(const std::string& id, int code, const std::string& text) {
  return morvalen::testing::tws_error_message(std::stoi(id), code, text);
}
// One contract-details answer with the three company texts.
inline Fields contract_row(const std::string& id, const std::string& long_name,
                           const std::string& industry, const std::string& category) {
  return {"10",    id,           "XYZ", "STK",     "",       "0",      "",       "SMART",
          "USD",   "XYZ",        "NMS", "NMS",     "1234",   "0.01",   "",       "LMT",
          "SMART", "1",          "0",   long_name, "NASDAQ", "",       industry, category,
          "",      "US/Eastern", "a;b", "",        "",       "",       "0",      "1",
          "",      "",           "26",  "",        "COMMON", "0.0001", "0.0001", "100"};
}
inline Fields contract_end(const std::string& id) {
  return {"52", "1", id};
}

class FeedTest : public ::testing::Test {
 protected:
  FeedOptions quick() const {
    FeedOptions o;
    o.connect.handshake_timeout = 30s;
    o.connect.reply_timeout = 30s;
    o.timings.retry_pause = 50ms;
    return o;
  }
  DepthToolConfig config() const {
    DepthToolConfig c = depth_config_default();
    c.ibkr_port = fake.port();
    return c;
  }

  template <class T>
  T run(std::function<boost::asio::awaitable<T>()> body) {
    auto h = rt::spawn(runtime, std::move(body));
    auto r = h.wait_for(60s);
    if (!r || !*r) {
      ADD_FAILURE() << "task did not finish";
      std::abort();
    }
    return std::move(**r);
  }

  morvalen::Result<IbkrDirectClient, tws::Error> start(const std::string& symbol, bool level1,
                                                       DepthToolConfig c) {
    auto rx = shutdown.rx;
    auto o = feed_options;
    return run<morvalen::Result<IbkrDirectClient, tws::Error>>(
        [symbol, c, rx, level1,
         o]() -> boost::asio::awaitable<morvalen::Result<IbkrDirectClient, tws::Error>> {
          co_return co_await ibkr_direct_feed_run(symbol, c, rx, level1, o);
        });
  }
  IbkrDirectClient start_ok(const std::string& symbol, bool level1 = false) {
    auto r = start(symbol, level1, config());
    if (!r) {
      ADD_FAILURE() << r.error().text;
      std::abort();
    }
    return std::move(*r);
  }

  // The request id of the nth request with this message id (at field `at`).
  std::string request_id(int message_id, std::size_t at, std::size_t nth = 0) {
    auto req = fake.wait_for_request(message_id, nth);
    if (!req || req->size() <= at) {
      ADD_FAILURE() << "no request " << message_id << " #" << nth;
      return "-1";
    }
    return (*req)[at];
  }

  FeedOptions feed_options = quick();  // what start() connects with
  LogCapture log;
  // Declared first, so it outlives the runtime: a client's reader thread that sees the peer
  // close posts into the runtime, which must not be in its teardown then.
  FakeTws fake;
  rt::Runtime runtime;
  rt::Watch<bool> shutdown{false};
};

// Receives one item within the time limit.
template <class T>
std::optional<T> take(rt::Receiver<T>& rx, std::chrono::milliseconds limit = 30s) {
  auto r = rx.recv_for(limit);
  if (!r)
    return std::nullopt;
  return std::move(*r);
}

// True when the stream reports its end within the limit (items before it are skipped).
template <class T>
bool ends(rt::Receiver<T>& rx, std::chrono::milliseconds limit = 30s) {
  return rt::testing::ends_within(rx, limit);
}

}  // namespace brellix::testing
