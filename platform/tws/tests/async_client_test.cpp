// The asynchronous form on the runtime, against the fake TWS.

#include <gtest/gtest.h>

#include "platform/rt/runtime.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/tws/async_client.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace morvalen::tws {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeTws;

// Each limit is below the 60 s that run() waits, so one stalled handshake or reply ends with its
// own error before run() gives up.
ConnectOptions quick() {
  ConnectOptions o;
  o.handshake_timeout = 30s;
  o.reply_timeout = 30s;
  return o;
}

// Blocks the test thread until the coroutine ends, which is why the bodies below may capture
// locals by reference. Without a result there is no T to return, and ADD_FAILURE alone does not
// stop, so the process aborts.
template <class T>
T run(rt::Runtime& runtime, std::function<asio::awaitable<T>()> body) {
  auto h = rt::spawn(runtime, std::move(body));
  auto r = h.wait_for(60s);
  if (!r || !*r) {
    ADD_FAILURE() << "task did not finish";
    std::abort();
  }
  return std::move(**r);
}

TEST(TwsAsync, ConnectRefusedIdAndEarlyEof) {
  rt::Runtime runtime;
  FakeTws fake;
  fake.refuse_client_id(1100);
  auto text = run<std::string>(runtime, [&]() -> asio::awaitable<std::string> {
    auto c = co_await AsyncClient::connect(fake.address(), 1100, quick());
    co_return c ? std::string("connected") : c.error().text;
  });
  // The refusal has to reach the caller as the TWS error with its code, not as a bare lost
  // connection.
  EXPECT_NE(text.find("326"), std::string::npos) << text;

  FakeTws closing;
  closing.set_handshake_fault(FakeTws::HandshakeFault::CloseAfterStartApi);
  text = run<std::string>(runtime, [&]() -> asio::awaitable<std::string> {
    auto c = co_await AsyncClient::connect(closing.address(), 1100, quick());
    if (c) {
      co_return std::string("connected");
    }
    // The suffix brings the closed_by_peer flag out through the one string that run() returns, so
    // both can be checked below.
    co_return c.error().text + (c.error().closed_by_peer ? " [closed by peer]" : "");
  });
  EXPECT_NE(text.find("early eof"), std::string::npos) << text;
  EXPECT_NE(text.find("[closed by peer]"), std::string::npos) << text;
}

TEST(TwsAsync, DepthStreamsAndReleaseCancels) {
  rt::Runtime runtime;
  FakeTws fake;
  std::vector<DepthRow> rows;
  const bool ok = run<bool>(runtime, [&]() -> asio::awaitable<bool> {
    auto c = co_await AsyncClient::connect(fake.address(), 1100, quick());
    if (!c) {
      co_return false;
    }
    auto depth = co_await c->market_depth(stock_contract("XYZ"), 10, true);
    if (!depth) {
      co_return false;
    }
    const auto id = std::to_string(depth->request_id());
    // Rows arrive after the task is already waiting.
    std::thread pusher([&fake, id] {
      // This waits for the depth request to arrive, and the pause then gives the task time to
      // suspend in next(). It runs on its own thread because these calls block and would hold up
      // the coroutine.
      fake.wait_for_request(10);
      std::this_thread::sleep_for(50ms);
      // A level-2 row: position 0, market maker NSDQ, operation 0 (insert), side 1 (bid), price
      // 12.5, size 300.7, smart depth on. The next message has no market maker: position 1,
      // operation 2 (delete), side 0 (ask), price 12.6, size 5.
      fake.push({"13", "1", id, "0", "NSDQ", "0", "1", "12.5", "300.7", "1"});
      fake.push({"12", "1", id, "1", "2", "0", "12.6", "5"});
    });
    while (rows.size() < 2) {
      auto m = co_await depth->next();
      // An ended stream leaves fewer than two rows, which the size check after the task reports
      // instead of the loop waiting on.
      if (!m) {
        break;
      }
      if (auto* row = std::get_if<DepthRow>(&*m)) {
        rows.push_back(*row);
      }
    }
    // A std::thread destroyed while still joinable terminates the process, so it is joined before
    // the coroutine returns.
    pusher.join();
    depth->release();
    co_return true;
  });
  ASSERT_TRUE(ok);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].market_maker, "NSDQ");
  EXPECT_EQ(rows[1].operation, 2);
  // Message 11 is the cancel that release() sends, because the depth request was still running at
  // that point.
  auto cancel = fake.wait_for_request(11);
  ASSERT_TRUE(cancel);
  EXPECT_EQ((*cancel)[0], "11");
  // The client went with the task: the connection closed.
  EXPECT_TRUE(fake.wait_for_open_sessions(0));
}

TEST(TwsAsync, ContractDetailsListOrError) {
  rt::Runtime runtime;
  FakeTws fake;
  // In the request, field 2 is the request id and field 4 the symbol. The symbol "NOPE" is
  // answered with an error, any other with one details message (10) and the end message (52) that
  // completes the list.
  fake.on(9, [](const Fields& req) {
    if (req[4] == "NOPE") {
      return std::vector<Fields>{testing::tws_error_message(
          std::stoi(req[2]), 200, "No security definition has been found for the request")};
    }
    return std::vector<Fields>{
        {"10",    req[2],       req[4], "STK",       "",       "0",      "",         "SMART",
         "USD",   req[4],       "NMS",  "NMS",       "1",      "0.01",   "",         "LMT",
         "SMART", "1",          "0",    "LONG NAME", "NASDAQ", "",       "Industry", "Category",
         "",      "US/Eastern", "",     "",          "",       "",       "0",        "1",
         "",      "",           "26",   "",          "COMMON", "0.0001", "0.0001",   "100"},
        {"52", "1", req[2]}};
  });
  auto texts =
      run<std::vector<std::string>>(runtime, [&]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto c = co_await AsyncClient::connect(fake.address(), 1, quick());
        if (!c) {
          co_return out;
        }
        auto found = co_await c->contract_details(stock_contract("XYZ"));
        out.push_back(found && found->size() == 1
                          ? (*found)[0].long_name + "|" + (*found)[0].industry + "|" +
                                (*found)[0].category
                          : "bad");
        auto missing = co_await c->contract_details(stock_contract("NOPE"));
        // The error ends the request, so the call returns its text at once instead of waiting for
        // an end message.
        out.push_back(missing ? "bad" : missing.error().text);
        co_return out;
      });
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "LONG NAME|Industry|Category",
                       "TWS error 200: No security definition has been found for the request"}));
}

TEST(TwsAsync, LostConnectionEndsTheAwaitedStream) {
  rt::Runtime runtime;
  FakeTws fake;
  const bool ended = run<bool>(runtime, [&]() -> asio::awaitable<bool> {
    auto c = co_await AsyncClient::connect(fake.address(), 1, quick());
    if (!c) {
      co_return false;
    }
    auto md = co_await c->market_data(stock_contract("XYZ"), "233", false, false);
    if (!md) {
      co_return false;
    }
    // Closing only after request 1 has arrived makes sure that the market data stream was open
    // when the connection went.
    std::thread closer([&fake] {
      fake.wait_for_request(1);
      fake.close_sessions();
    });
    auto m = co_await md->next();
    closer.join();
    // A request made after the loss must fail at once with the closed error, not hand out a stream
    // that never gets an answer.
    auto again = co_await c->tick_by_tick(stock_contract("XYZ"), "AllLast", 0, false);
    co_return !m && !again && again.error().text == "TWS connection closed";
  });
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace morvalen::tws
