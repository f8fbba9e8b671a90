/*
 * Checks what set_l2_depth does with a requested depth. Above 30 it refuses and changes nothing;
 * otherwise it raises the value to at least 10, keeps it in the state and the settings file, and
 * then passes it on. With a command sender in the state the client is asked over that channel; a
 * live connection without one is reconnected at level two. The tests tell these paths apart by the
 * drained commands, the recorded client starts and the statuses sent to the page.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/market_data/connect_l1.hpp"
#include "app/market_data/depth_setting.hpp"
#include "app/market_data/failed_connect.hpp"
#include "app/market_data/tests/l1_fixture.hpp"

namespace morvalen::app::market_data {
namespace {

using boost::asio::awaitable;
using std::chrono::milliseconds;

struct Depth : L1Fixture {
  Result<void> set(std::uint64_t depth) {
    return run([&]() -> awaitable<Result<void>> { co_return co_await set_l2_depth(ctx(), depth); });
  }
  // A connection whose client takes depth commands.
  brellix::ItemReceiver<brellix::DepthCommand> with_client(std::size_t capacity = 16) {
    // The sender goes into the state and the caller holds the receiver. Letting the receiver go
    // plays a client that has ended while its sender is still in place.
    brellix::ItemChannel<brellix::DepthCommand> channel(capacity);
    *state->depth_command_tx.blocking_lock() = std::move(channel.tx);
    return std::move(channel.rx);
  }
  std::uint64_t depth() { return *state->l2_depth.blocking_lock(); }
  std::string saved_file() {
    // A missing file gives an empty string, so a search in it fails the test's check and does not
    // throw.
    std::ifstream in(home.settings_file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// Takes what is in the channel now, in order of arrival, and does not wait. Commands that may
// still be on their way need another call.
std::vector<std::int32_t> drain(brellix::ItemReceiver<brellix::DepthCommand>& rx) {
  std::vector<std::int32_t> out;
  while (auto c = rx.try_recv())
    out.push_back(c->depth);
  return out;
}

// 31 is the first value refused. The stored depth stays at its starting 10, no command is sent, no
// file is written and no new ladder is asked for.
TEST(SetL2Depth, AboveThirtyIsRefusedAndTold) {
  Depth t;
  auto rx = t.with_client();
  auto r = t.set(31);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Maximum depth is 30 levels");
  ASSERT_EQ(t.emitter->of_event("depth-status").size(), 1u);
  EXPECT_EQ(t.emitter->of_event("depth-status")[0].json, R"("Maximum depth is 30 levels")");
  EXPECT_EQ(t.emitter->of_event("depth-status")[0].target, "*");
  EXPECT_EQ(t.depth(), 10u);
  EXPECT_TRUE(drain(rx).empty());
  EXPECT_FALSE(std::filesystem::exists(t.home.settings_file()));
  EXPECT_FALSE(t.state->depth_refresh.load());
}

TEST(SetL2Depth, ClientIsAskedAndTheDepthKept) {
  struct Case {
    std::uint64_t requested;
    std::int32_t stored;
  };
  // 0 and 5 are raised to 10, 15 is kept, and 30 is still allowed.
  for (const Case& c : {Case{0, 10}, Case{5, 10}, Case{10, 10}, Case{15, 15}, Case{30, 30}}) {
    Depth t;
    *t.state->l2_symbol.blocking_lock() = "XYZ";
    *t.state->l2_stream_live.blocking_lock() = true;
    auto rx = t.with_client();
    ASSERT_TRUE(t.set(c.requested)) << c.requested;
    // Exactly one command, carrying the stored depth and not the requested one: a request for 5
    // sends 10.
    EXPECT_EQ(drain(rx), (std::vector<std::int32_t>{c.stored})) << c.requested;
    EXPECT_EQ(t.depth(), static_cast<std::uint64_t>(c.stored));
    EXPECT_EQ(t.state->settings.blocking_lock()->l2.depth, static_cast<std::uint64_t>(c.stored));
    EXPECT_NE(t.saved_file().find("depth = " + std::to_string(c.stored)), std::string::npos);
    EXPECT_TRUE(t.state->depth_refresh.load());
    EXPECT_TRUE(t.starts.empty()) << "no reconnect";
    EXPECT_TRUE(t.statuses().empty());
  }
}

TEST(SetL2Depth, FullCommandChannelNeverHoldsTheCommandAndTheNewestDepthArrives) {
  Depth t;
  // With room for two, 11 and 12 fill the channel, and 20 and 25 find no space while nobody reads.
  auto rx = t.with_client(2);
  ASSERT_TRUE(t.set(11));
  ASSERT_TRUE(t.set(12));
  // The channel is full: these return at once all the same.
  ASSERT_TRUE(t.set(20));
  ASSERT_TRUE(t.set(25));
  // Nothing else waits on the field lock meanwhile.
  EXPECT_TRUE(t.state->depth_command_tx.blocking_lock()->has_value());
  // Collects over several drains, since the depths that found no room arrive only after the reader
  // has made some. 20 may be skipped in favour of 25, hence a size of at least 3 and not exactly
  // 4.
  std::vector<std::int32_t> got;
  EXPECT_TRUE(testing::eventually([&] {
    for (std::int32_t d : drain(rx))
      got.push_back(d);
    return !got.empty() && got.back() == 25;
  }));
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], 11);
  EXPECT_EQ(got[1], 12);
  // An older depth arriving after 25 would leave the client at the wrong one, so the channel is
  // read once more after a pause.
  std::this_thread::sleep_for(milliseconds(20));
  for (std::int32_t d : drain(rx))
    got.push_back(d);
  EXPECT_EQ(got.back(), 25);
  EXPECT_EQ(t.depth(), 25u);
}

TEST(SetL2Depth, EndedClientIsLoggedAndNotReconnected) {
  Depth t;
  *t.state->l2_symbol.blocking_lock() = "XYZ";
  *t.state->l2_stream_live.blocking_lock() = true;
  { auto gone = t.with_client(); }
  // The sender is still in the state, and that alone keeps this on the command path: the send
  // fails, yet the depth is kept and no reconnect starts.
  ASSERT_TRUE(t.set(20));
  EXPECT_EQ(t.depth(), 20u);
  EXPECT_EQ(t.state->settings.blocking_lock()->l2.depth, 20u);
  EXPECT_TRUE(t.starts.empty());
  EXPECT_TRUE(t.statuses().empty());
}

TEST(SetL2Depth, WithoutALiveSymbolOnlyStoresAndSaves) {
  struct Case {
    std::optional<std::string> symbol;
    bool live;
  };
  // Each case lacks one of the two conditions for a reconnect: a live flag without a symbol, then
  // a symbol without a live flag. No command sender is set either.
  for (const Case& c : {Case{std::nullopt, true}, Case{"XYZ", false}}) {
    Depth t;
    *t.state->l2_symbol.blocking_lock() = c.symbol;
    *t.state->l2_stream_live.blocking_lock() = c.live;
    ASSERT_TRUE(t.set(20));
    EXPECT_EQ(t.depth(), 20u);
    EXPECT_NE(t.saved_file().find("depth = 20"), std::string::npos);
    EXPECT_TRUE(t.emitter->emissions().empty());
    EXPECT_TRUE(t.starts.empty());
  }
}

// A level-1 connection leaves no command sender, so a new depth cannot be sent to its client and
// leads to a second start, this time at level two.
TEST(SetL2Depth, LiveConnectionWithoutAClientIsReconnectedAtLevelTwo) {
  Depth t;
  ASSERT_TRUE(
      t.run([&]() -> awaitable<Result<void>> { co_return co_await connect_l1(t.ctx(), "xyz"); }));
  ASSERT_TRUE(t.set(20));
  ASSERT_EQ(t.starts.size(), 2u);
  EXPECT_FALSE(t.starts[1].is_l1);
  EXPECT_EQ(t.starts[1].symbol, "XYZ");
  EXPECT_EQ(t.statuses().back(),
            R"({"connected":true,"symbol":"XYZ","protocol":"quic","level":"l2"})");
  EXPECT_TRUE(t.has_command_tx());
  EXPECT_TRUE(t.has_depth_task());
  EXPECT_EQ(t.depth(), 20u);
  // The next change goes to the new client, without another reconnect.
  ASSERT_TRUE(t.set(15));
  EXPECT_EQ(t.starts.size(), 2u);
  ASSERT_TRUE(t.commands);
  // Only 15: no command was sent for the 20 that caused the reconnect.
  EXPECT_EQ(drain(*t.commands), (std::vector<std::int32_t>{15}));
}

TEST(SetL2Depth, FailedReconnectIsTheAnswer) {
  Depth t;
  // The broker source lets the first connect succeed without a depth service address. The source
  // is switched only afterwards, so it is the reconnect that fails.
  t.set_l2([](core::L2Config& l2) { l2.market_data_source = "broker"; });
  ASSERT_TRUE(
      t.run([&]() -> awaitable<Result<void>> { co_return co_await connect_l1(t.ctx(), "xyz"); }));
  t.set_l2([](core::L2Config& l2) {
    l2.market_data_source = "ibkr";
    l2.quic_url = core::L2Config{}.quic_url;
  });
  auto r = t.set(20);
  ASSERT_FALSE(r);
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(r.error().rfind("Set the depth service's address in the l2 setting quic_url", 0), 0u)
      << r.error();
  // The depth is stored and saved although the reconnect failed.
  EXPECT_EQ(t.depth(), 20u);
  EXPECT_NE(t.saved_file().find("depth = 20"), std::string::npos);
}

// Statuses are compared as text, so key order counts: here the keys are in alphabetical order,
// unlike in the connected status.
const std::string kFailedXyz = R"({"connected":false,"level":null,"protocol":null,"symbol":"XYZ"})";

// A reconnect that fails has already ended the old connection: the page must not keep its
// ladder as live.
TEST(SetL2Depth, FailedReconnectTellsThePageLevelTwoIsDown) {
  struct Case {
    const char* name;
    // The missing key is refused before the missing host, so the host case must store a key to get
    // as far as its own error.
    bool key;
    std::function<void(core::L2Config&)> source;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"tunnel without a key", false,
       [](core::L2Config& l2) {
         l2.market_data_source = "ibkr";
         l2.protocol = "quic-tunnel";
         l2.tunnel_ibkr_host = "127.0.0.1:4002";
       },
       "API key is required for quic-tunnel mode"},
      {"tunnel without a TWS host", true,
       [](core::L2Config& l2) {
         l2.market_data_source = "ibkr";
         l2.protocol = "quic-tunnel";
         l2.tunnel_ibkr_host = "";
       },
       "Tunnel IBKR Host is required for quic-tunnel mode"},
      {"depth service without an address", false,
       [](core::L2Config& l2) {
         l2.market_data_source = "ibkr";
         l2.quic_url = core::L2Config{}.quic_url;
       },
       "Set the depth service's address in the l2 setting quic_url"},
  };
  for (const Case& c : cases) {
    Depth t;
    if (c.key)
      t.store_key("k-1");
    t.set_l2([](core::L2Config& l2) { l2.market_data_source = "broker"; });
    ASSERT_TRUE(
        t.run([&]() -> awaitable<Result<void>> { co_return co_await connect_l1(t.ctx(), "xyz"); }));
    ASSERT_EQ(t.statuses().size(), 1u) << c.name;
    t.set_l2(c.source);
    auto r = t.set(20);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << ": " << r.error();
    // The whole list is compared, which also proves that the failure is reported once and not
    // twice.
    EXPECT_EQ(
        t.statuses(),
        (std::vector<std::string>{
            R"({"connected":true,"symbol":"XYZ","protocol":"broker","level":"l2"})", kFailedXyz}))
        << c.name;
    EXPECT_EQ(t.emitter->of_event("l2-connection-status").back().target, "*");
    EXPECT_FALSE(t.live()) << c.name;
    // The symbol and the new depth outlive the failure; only the live flag goes down.
    EXPECT_EQ(t.symbol(), "XYZ") << c.name;
    EXPECT_EQ(t.depth(), 20u) << c.name;
  }
}

// The reconnect ends the old connection on its way, and that must not show on the page as a loss.
TEST(SetL2Depth, SucceededReconnectSendsNoFailure) {
  Depth t;
  ASSERT_TRUE(
      t.run([&]() -> awaitable<Result<void>> { co_return co_await connect_l1(t.ctx(), "xyz"); }));
  ASSERT_TRUE(t.set(20));
  for (const std::string& s : t.statuses())
    EXPECT_EQ(s.find("\"connected\":false"), std::string::npos) << s;
  EXPECT_TRUE(t.live());
}

TEST(ReconnectL2ForSymbol, FailureTellsThePageLevelTwoIsDown) {
  Depth t;
  ASSERT_TRUE(
      t.run([&]() -> awaitable<Result<void>> { co_return co_await connect_l1(t.ctx(), "xyz"); }));
  t.set_l2([](core::L2Config& l2) { l2.quic_url = core::L2Config{}.quic_url; });
  auto r = t.run([&]() -> awaitable<Result<void>> {
    // Blanks and lower case on purpose: the failure status must still name "XYZ".
    co_return co_await reconnect_l2_for_symbol(t.ctx(), " xyz ");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(t.statuses().back(), kFailedXyz);
  EXPECT_FALSE(t.live());
}

TEST(SetL2Depth, UnwritableSettingsAreIgnored) {
  Depth t;
  std::filesystem::create_directories(t.home.settings_file().parent_path().parent_path());
  // With a plain file in the place of the settings folder, the settings file cannot be created.
  // The depth must still take effect in memory and the call must succeed.
  std::ofstream(t.home.settings_file().parent_path()) << "a file where the folder goes";
  ASSERT_TRUE(t.set(15));
  EXPECT_EQ(t.depth(), 15u);
  EXPECT_EQ(t.state->settings.blocking_lock()->l2.depth, 15u);
}

}  // namespace
}  // namespace morvalen::app::market_data
