// The client under callers and peers that misbehave: wakers that call back in, drop the last
// handle or throw; a TWS that stops reading; a name lookup that stalls; a reader that stops
// reading its answers.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/rt/runtime.hpp"
#include "platform/rt/spawn.hpp"
#include "platform/tws/async_client.hpp"
#include "platform/tws/client.hpp"
#include "platform/tws/detail/socket.hpp"
#include "platform/tws/detail/stream.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace morvalen::tws {
namespace {

namespace asio = boost::asio;
using testing::FakeTws;
using namespace std::chrono_literals;

ConnectOptions quick() {
  ConnectOptions o;
  o.handshake_timeout = 30s;
  o.reply_timeout = 30s;
  return o;
}

Client connect_ok(FakeTws& fake) {
  auto c = Client::connect(fake.address(), 2001, quick());
  if (!c) {
    ADD_FAILURE() << c.error().text;
    std::abort();
  }
  return std::move(*c);
}

Fields pnl_message(int request_id, const std::string& daily) {
  return {"94", std::to_string(request_id), daily, "", ""};
}

TEST(TwsWakers, AWakerMayCallBackIntoTheClient) {
  FakeTws fake;
  Client c = connect_ok(fake);
  auto sub = c.pnl("DU1", "");
  ASSERT_TRUE(sub);
  std::promise<bool> called;
  sub->set_waker([&] {
    // Runs on the reader thread: registering and releasing requests takes the client's lock.
    auto other = c.pnl("DU2", "");
    const bool ok = other.has_value() && c.is_connected();
    other->release();
    sub->release();
    called.set_value(ok);
  });
  ASSERT_TRUE(fake.wait_for_request(92));
  fake.push(pnl_message(sub->request_id(), "1"));
  auto f = called.get_future();
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready) << "the waker deadlocked";
  EXPECT_TRUE(f.get());
  EXPECT_TRUE(fake.wait_for_request(93, 1));  // both cancels went out
}

TEST(TwsWakers, AWakerMayDropTheLastHandle) {
  FakeTws fake;
  auto client = std::make_shared<std::optional<Client>>(connect_ok(fake));
  auto sub = (*client)->pnl("DU1", "");
  ASSERT_TRUE(sub);
  std::promise<void> dropped;
  sub->set_waker([client, &dropped] {
    client->reset();  // closes the connection from the reader thread itself
    dropped.set_value();
  });
  ASSERT_TRUE(fake.wait_for_request(92));
  fake.push(pnl_message(sub->request_id(), "1"));
  ASSERT_EQ(dropped.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(fake.wait_for_open_sessions(0));
  EXPECT_EQ(sub->next_for(20s).state, ReadState::Item);
  EXPECT_EQ(sub->next_for(20s).state, ReadState::Ended);
}

TEST(TwsWakers, AThrowingWakerEndsTheConnectionWithItsReason) {
  FakeTws fake;
  Client c = connect_ok(fake);
  auto throwing = c.pnl("DU1", "");
  auto waiting = c.market_depth(stock_contract("XYZ"), 5, true);
  ASSERT_TRUE(throwing && waiting);
  throwing->set_waker([] { throw std::runtime_error("caller bug"); });
  ASSERT_TRUE(fake.wait_for_request(10));
  std::thread waiter([&] { EXPECT_EQ(waiting->next_for(20s).state, ReadState::Ended); });
  fake.push(pnl_message(throwing->request_id(), "1"));
  waiter.join();
  EXPECT_FALSE(c.is_connected());
  auto r = c.managed_accounts();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Closed);
  EXPECT_EQ(r.error().text, "TWS connection closed: the reader stopped: caller bug");
  EXPECT_TRUE(fake.wait_for_open_sessions(0));
}

// A TWS that stops reading: the asynchronous client's requests queue instead of blocking the
// I/O thread, up to a bound that fails the request with a clear error.
TEST(TwsAsyncSends, ATwsThatStopsReadingNeverBlocksTheTask) {
  FakeTws fake;
  std::mutex mu;
  std::condition_variable cv;
  bool resume = false;
  fake.on(92, [&](const Fields&) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 120s, [&] { return resume; });
    return std::vector<Fields>{};
  });
  rt::Runtime runtime;
  std::function<asio::awaitable<std::string>()> body = [&]() -> asio::awaitable<std::string> {
    auto c = co_await AsyncClient::connect(fake.address(), 1100, quick());
    if (!c) {
      co_return "connect: " + c.error().text;
    }
    (void)c->blocking().pnl("DU1", "");  // the fake stops reading on this one
    const std::string ticks(1 << 20, '1');
    std::vector<AsyncSubscription> subs;
    for (int i = 0; i < 100; ++i) {
      auto sub = co_await c->market_data(stock_contract("XYZ"), ticks, false, false);
      if (!sub) {
        co_return sub.error().text;
      }
      subs.push_back(std::move(*sub));
    }
    co_return std::string("never refused");
  };
  auto h = rt::spawn(runtime, std::move(body));
  // A blocked task would wait for the fake to read again, which it does only after this wait;
  // the room is for 100 MB of queued requests under a thread sanitizer on a loaded machine.
  auto r = h.wait_for(90s);
  {
    std::lock_guard lock(mu);
    resume = true;
  }
  cv.notify_all();
  ASSERT_TRUE(r && *r) << "the task blocked";
  EXPECT_EQ(**r, "TWS is not reading: too many requests wait to be sent");
}

TEST(TwsLookup, ASlowLookupCountsAgainstTheDeadline) {
  auto slow = [](const std::string&, const std::string&, const addrinfo&, addrinfo**) {
    std::this_thread::sleep_for(15s);
    return EAI_AGAIN;
  };
  const auto start = detail::Clock::now();
  auto r = detail::resolve({"tws.example", "4001"}, start + 100ms, slow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Timeout);
  EXPECT_EQ(r.error().text, "TWS name lookup timed out");
  EXPECT_LT(detail::Clock::now() - start, 10s);  // the lookup itself takes 15 s

  auto failing = [](const std::string&, const std::string&, const addrinfo&, addrinfo**) {
    return EAI_NONAME;
  };
  auto f = detail::resolve({"nowhere", "1"}, detail::Clock::now() + 5s, failing);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text, "could not resolve to any address");

  auto found = detail::resolve({"127.0.0.1", "4001"}, detail::Clock::now() + 5s);
  ASSERT_TRUE(found);
  EXPECT_NE(found->get(), nullptr);
}

TEST(TwsStream, AReaderFarBehindEndsItsRequest) {
  detail::Stream s(3);
  for (int i = 0; i < 5; ++i) {
    Pnl p;
    p.daily_pnl = i;
    s.push(p);
  }
  for (int i = 0; i < 3; ++i) {
    auto r = s.try_pop();
    ASSERT_EQ(r.state, ReadState::Item);
    EXPECT_EQ(std::get<Pnl>(*r.item).daily_pnl, std::optional<double>(i));
  }
  auto last = s.try_pop();
  ASSERT_EQ(last.state, ReadState::Item);
  EXPECT_EQ(std::get<Undecodable>(*last.item).reason,
            "too many unread answers: the request was ended");
  EXPECT_EQ(s.try_pop().state, ReadState::Ended);
}

}  // namespace
}  // namespace morvalen::tws
