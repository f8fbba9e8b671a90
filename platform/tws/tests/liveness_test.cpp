// A TWS that stops answering, or stops in the middle of a message, is a lost connection; a
// quiet TWS that answers the current-time request is not. Every cause is logged as it is.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/tws/client.hpp"
#include "platform/tws/wire.hpp"
#include "testing/fake_depth/log_capture.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace morvalen::tws {
namespace {

using testing::FakeTws;
using namespace std::chrono_literals;

constexpr int kReqCurrentTime = 49;

// Short bounds; the answer to a probe gets room for a loaded machine.
ConnectOptions liveness_options() {
  ConnectOptions o;
  o.handshake_timeout = 5s;
  o.reply_timeout = 5s;
  o.frame_timeout = 300ms;
  o.idle_probe = 200ms;
  o.probe_timeout = 1s;
  return o;
}

// The four length bytes of a frame, without its payload.
std::string length_header(std::uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xff),
                     static_cast<char>((n >> 8) & 0xff), static_cast<char>(n & 0xff)};
}

struct LostCase {
  const char* name;
  std::function<void(ConnectOptions&)> tune;
  std::function<void(FakeTws&)> fault;
  std::string cause;
};

TEST(TwsLiveness, APeerThatStopsAnsweringEndsTheConnectionWithItsCause) {
  const std::vector<LostCase> cases = {
      {"half a frame", [](ConnectOptions& o) { o.idle_probe = 60s; },
       [](FakeTws& f) {
         f.push_raw(length_header(10'000'000) + std::string("4\0"
                                                            "2",
                                                            3));
       },
       "a message from TWS did not complete within 300 ms: 3 of 10000000 bytes arrived"},
      {"half a length", [](ConnectOptions& o) { o.idle_probe = 60s; },
       [](FakeTws& f) { f.push_raw(std::string("\0\0", 2)); },
       "a message from TWS did not complete within 300 ms: 2 of the 4 length bytes arrived"},
      {"silent TWS", [](ConnectOptions&) {}, [](FakeTws& f) { f.set_silent(true); },
       "TWS did not answer a current-time request within 1 s"},
      {"2 GiB length", [](ConnectOptions& o) { o.idle_probe = 60s; },
       [](FakeTws& f) { f.push_raw(length_header(0x80000000u) + "4"); },
       "TWS sent a message of 2147483648 bytes, over the limit of 16777216 bytes (16 MiB)"},
      {"closed by TWS", [](ConnectOptions& o) { o.idle_probe = 60s; },
       [](FakeTws& f) { f.close_sessions(); }, "TWS closed the connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    morvalen::testing::LogCapture logs({"morvalen2::tws"});
    FakeTws fake;
    ConnectOptions o = liveness_options();
    c.tune(o);
    auto client = Client::connect(fake.address(), 2001, o);
    ASSERT_TRUE(client) << client.error().text;
    auto pnl = client->pnl("DU111111", "");
    ASSERT_TRUE(pnl);
    ASSERT_TRUE(fake.wait_for_request(92));
    c.fault(fake);
    // The subscription's end is what the adapter's threads and the feed's tasks act on.
    EXPECT_EQ(pnl->next_for(10s).state, ReadState::Ended);
    EXPECT_FALSE(client->is_connected());
    ASSERT_TRUE(logs.wait_for("[tws] connection to TWS lost: " + c.cause));
    EXPECT_EQ(logs.count("connection to TWS lost"), 1u);
    auto r = client->managed_accounts();
    ASSERT_FALSE(r);
    const bool ours = c.cause != "TWS closed the connection";
    EXPECT_EQ(r.error().text,
              ours ? "TWS connection closed: " + c.cause : std::string("TWS connection closed"));
    fake.set_silent(false);
  }
}

TEST(TwsLiveness, AQuietTwsThatAnswersTheCurrentTimeStaysConnected) {
  morvalen::testing::LogCapture logs({"morvalen2::tws"});
  FakeTws fake;
  ConnectOptions o = liveness_options();
  o.idle_probe = 100ms;
  o.probe_timeout = 20s;  // every probe is answered; only a hang reaches this
  auto connected = Client::connect(fake.address(), 2001, o);
  ASSERT_TRUE(connected) << connected.error().text;
  std::optional<Client> client(std::move(*connected));
  // Several probes go out and are answered while nothing else happens.
  ASSERT_TRUE(fake.wait_for_request(kReqCurrentTime, 3));
  EXPECT_TRUE(client->is_connected());
  EXPECT_EQ(fake.requests_with_id(kReqCurrentTime).front(), (Fields{"49", "1"}));
  auto accounts = client->managed_accounts();
  ASSERT_TRUE(accounts) << accounts.error().text;
  EXPECT_EQ(*accounts, (std::vector<std::string>{"DU111111"}));

  // Releasing the last handle is no loss to report.
  client.reset();
  EXPECT_TRUE(fake.wait_for_open_sessions(0));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(logs.count("connection to TWS lost"), 0u);
}

TEST(TwsLiveness, MessagesKeepTheConnectionFromProbing) {
  FakeTws fake;
  ConnectOptions o = liveness_options();
  o.idle_probe = 2s;
  auto client = Client::connect(fake.address(), 2001, o);
  ASSERT_TRUE(client) << client.error().text;
  auto pnl = client->pnl("DU111111", "");
  ASSERT_TRUE(pnl);
  ASSERT_TRUE(fake.wait_for_request(92));
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    fake.push({"94", std::to_string(pnl->request_id()), "1", "", ""});
    ASSERT_EQ(pnl->next_for(5s).state, ReadState::Item);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(fake.requests_with_id(kReqCurrentTime).empty());
  EXPECT_TRUE(client->is_connected());
}

}  // namespace
}  // namespace morvalen::tws
