// The feed's connect against the fake TWS: busy client ids stepped through with their lines,
// the give-up after ten, and failures that end the attempts at once.

#include "brellix/ibkr/connect.hpp"
#include "brellix/ibkr/tests/feed_fixture.hpp"

namespace brellix::testing {
namespace {

class IbkrConnect : public FeedTest {
 protected:
  morvalen::Result<SharedTwsClient, tws::Error> connect(DepthToolConfig c) {
    auto o = quick().connect;
    return run<morvalen::Result<SharedTwsClient, tws::Error>>(
        [c, o]() -> boost::asio::awaitable<morvalen::Result<SharedTwsClient, tws::Error>> {
          co_return co_await ibkr_connect_with_retry(c, o);
        });
  }
  std::string at() const { return "127.0.0.1:" + std::to_string(fake.port()); }
};

TEST_F(IbkrConnect, FirstIdFree) {
  auto c = connect(config());
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_EQ(c->blocking().client_id(), 1100);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "info|brellix::ibkr|Connecting to IBKR at " + at() + " (client_id=1100)",
                "info|brellix::ibkr|Connected to IBKR at " + at(),
            }));
}

TEST_F(IbkrConnect, BusyIdStepsToTheNext) {
  fake.refuse_client_id(1100);
  auto c = connect(config());
  ASSERT_TRUE(c) << c.error().text;
  EXPECT_EQ(c->blocking().client_id(), 1101);
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{
          "info|brellix::ibkr|Connecting to IBKR at " + at() + " (client_id=1100)",
          "warning|brellix::ibkr|Client ID 1100 in use, trying 1101",
          "info|brellix::ibkr|Connecting to IBKR at " + at() + " (client_id=1101, retry 2/10)",
          "warning|brellix::ibkr|Connected with alternate client_id=1101 (original 1100 was "
          "in use)",
      }));
}

TEST_F(IbkrConnect, GivesUpAfterTenBusyIds) {
  DepthToolConfig c = config();
  c.client_id = 7;
  std::vector<std::string> want;
  for (int i = 0; i < 10; ++i) {
    fake.refuse_client_id(7 + i);
    const std::string suffix = i == 0 ? "" : ", retry " + std::to_string(i + 1) + "/10";
    want.push_back("info|brellix::ibkr|Connecting to IBKR at " + at() +
                   " (client_id=" + std::to_string(7 + i) + suffix + ")");
    if (i < 9)
      want.push_back("warning|brellix::ibkr|Client ID " + std::to_string(7 + i) +
                     " in use, trying " + std::to_string(8 + i));
  }
  fake.refuse_client_id(17);  // never tried
  auto r = connect(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, 326);
  EXPECT_EQ(log.lines(), want);
  EXPECT_EQ(fake.sessions_accepted(), 10u);
}

TEST_F(IbkrConnect, PeerClosingTheHandshakeIsRetriedLikeABusyId) {
  fake.set_handshake_fault(FakeTws::HandshakeFault::CloseAfterStartApi);
  auto r = connect(config());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("early eof"), std::string::npos) << r.error().text;
  EXPECT_EQ(log.matching("info|brellix::ibkr|Connecting").size(), 10u);
  EXPECT_EQ(log.matching("warning|brellix::ibkr|Client ID").size(), 9u);
}

TEST_F(IbkrConnect, RefusedTcpConnectionIsOneAttempt) {
  DepthToolConfig c = depth_config_default();
  c.ibkr_port = unused_port();
  auto r = connect(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, tws::Error::Kind::Connect) << r.error().text;
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace brellix::testing
