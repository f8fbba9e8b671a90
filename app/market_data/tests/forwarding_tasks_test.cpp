/*
 * Runs the tasks that take items off the fake source's streams and either emit them as events or
 * keep them in the state. The tests spawn a task on the fixture's runtime, push items and, where
 * sending is tied to ticks, move the test clock by hand. The task runs apart from the test body,
 * so results are polled with `eventually`. A stream's end, a stop signal or a throwing emitter
 * then finishes the task, and its handle is waited for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/market_data/forwarding_tasks.hpp"
#include "app/market_data/tests/task_fixture.hpp"

namespace morvalen::app::market_data {
namespace {

using std::chrono::milliseconds;

// The number goes into the time, the price and the size, so a payload shows which print it came
// from: 1099 gives "09:30:00.1099", 20.99 and 1099.
brellix::TradePrint print(int k) {
  return brellix::TradePrint{"09:30:00." + std::to_string(k), "NSDQ", 10.0 + k * 0.01, k};
}

struct TradesTask : TaskFixture {
  std::optional<rt::JoinHandle<void>> handle;
  void start() {
    handle.emplace(
        rt::spawn(runtime, trades_batch_task(emitter, source.take_trades(), stop.rx, clock)));
    // The first tick must be gone before a test pushes. Otherwise an early print could leave with
    // it, and the counts per tick would no longer hold.
    ASSERT_TRUE(clock->wait_ticks_taken(1, milliseconds(30'000)));
  }
  // One entry per emitted batch, in sending order, so a test sees where the prints were split as
  // well as how many went out.
  std::vector<std::size_t> batch_sizes() const {
    std::vector<std::size_t> out;
    for (const auto& p : payloads("trades-batch"))
      out.push_back(p.size());
    return out;
  }
};

TEST(TradesBatchTask, FullBatchesGoAtOnceAndTheRestAtTheNextTick) {
  TradesTask t;
  t.start();
  // 1100 prints make two batches of 512 and leave 76, too few to go without a tick.
  for (int k = 0; k < 1100; ++k)
    ASSERT_TRUE(t.source.push(print(k)));
  // The clock has not moved since the start, so these two batches can only have gone out for being
  // full.
  ASSERT_TRUE(testing::eventually([&] { return t.count("trades-batch") == 2; }));
  EXPECT_EQ(t.batch_sizes(), (std::vector<std::size_t>{512, 512}));
  t.tick_once();
  ASSERT_TRUE(testing::eventually([&] { return t.count("trades-batch") == 3; }));
  EXPECT_EQ(t.batch_sizes(), (std::vector<std::size_t>{512, 512, 76}));
  EXPECT_EQ(t.emitter->of_event("trades-batch").back().target, "main");

  // The last print pushed is the last one sent: the order holds across the batches.
  const auto last = t.payloads("trades-batch").back();
  EXPECT_EQ(last.back()["time"], "09:30:00.1099");
  EXPECT_EQ(last.back()["size"], 1099.0);
  EXPECT_EQ(last.back()["exchange"], "NSDQ");

  t.tick_once();
  EXPECT_EQ(t.count("trades-batch"), 3u);
  t.stop.tx.send(true);
  ASSERT_TRUE(finished(*t.handle));
}

TEST(TradesBatchTask, PrintsBatchedAtTheStreamEndAreSentAndAStopDropsThem) {
  {
    TradesTask t;
    t.start();
    for (int k = 0; k < 30; ++k)
      t.source.push(print(k));
    // Thirty prints do not fill a batch and no tick follows, so only the end of the stream can
    // send them.
    t.source.end_trades();
    ASSERT_TRUE(finished(*t.handle));
    EXPECT_EQ(t.batch_sizes(), (std::vector<std::size_t>{30}));
  }
  {
    TradesTask t;
    t.start();
    t.stop.tx.send(false);  // a value without a stop request
    t.source.push(print(1));
    t.tick_once();
    ASSERT_TRUE(testing::eventually([&] { return t.count("trades-batch") == 1; }));
    t.source.push(print(2));
    ASSERT_TRUE(testing::eventually([&] { return !t.handle->is_finished(); }));
    t.stop.tx.send(true);
    ASSERT_TRUE(finished(*t.handle));
  }
}

// With no prints the task waits for no tick; the first print after a quiet spell goes out on
// the grid counted from the task's start.
TEST(TradesBatchTask, AQuietTapeWaitsForNoTickAndThenKeepsToTheGrid) {
  TradesTask t;
  t.start();
  t.periods(10);
  // The clock now stands 70 ms before the next point of the 100 ms grid: 69 ms more must send
  // nothing, and the last 1 ms must send the batch. A period counted from the print itself would
  // end 30 ms later.
  t.clock->advance(milliseconds(30));  // off the grid
  EXPECT_EQ(t.clock->waiting(), 0u);
  t.source.push(print(1));
  ASSERT_TRUE(testing::eventually([&] { return t.clock->waiting() == 1; }));
  t.clock->advance(milliseconds(69));
  // Real time, not clock time: it gives the task a chance to send too early before the count is
  // checked.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(t.count("trades-batch"), 0u);
  t.clock->advance(milliseconds(1));
  ASSERT_TRUE(testing::eventually([&] { return t.count("trades-batch") == 1; }));
  t.stop.tx.send(true);
  ASSERT_TRUE(finished(*t.handle));
}

TEST(VolumeTask, KeepsOnlyPositiveValues) {
  TaskFixture t;
  auto h = rt::spawn(t.runtime, volume_task(t.state, t.source.take_volume(), t.stop.rx));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The state carries over from row to row, so the order matters. Volume and vwap are judged
  // apart: {0.0, 12.5} leaves the volume at 1000 and still takes the vwap, and {2000.0, -1.0} does
  // the reverse.
  const struct {
    brellix::VolumeUpdate in;
    double volume, vwap;
  } cases[] = {
      {{1000.0, 10.0}, 1000.0, 10.0}, {{0.0, 12.5}, 1000.0, 12.5}, {{2000.0, -1.0}, 2000.0, 12.5},
      {{nan, nan}, 2000.0, 12.5},     {{-5.0, 0.0}, 2000.0, 12.5},
  };
  for (const auto& c : cases) {
    t.source.push(c.in);
    t.source.push(brellix::VolumeUpdate{});  // a marker: changes nothing
    ASSERT_TRUE(testing::eventually([&] {
      return *t.state->total_volume.blocking_lock() == c.volume &&
             *t.state->vwap.blocking_lock() == c.vwap;
    })) << c.volume
        << " " << c.vwap;
  }
  t.source.end_volume();
  ASSERT_TRUE(finished(h));
  // This task only writes to the state. The depth ladder is what carries both values to the
  // window.
  EXPECT_TRUE(t.emitter->emissions().empty());
}

TEST(ForwardingTasks, CompanyInfoAndStatusTextsGoToEveryWindow) {
  TaskFixture t;
  auto company =
      rt::spawn(t.runtime, company_info_task(t.emitter, t.source.take_company_info(), t.stop.rx));
  auto status =
      rt::spawn(t.runtime, depth_status_task(t.emitter, t.source.take_depth_status(), t.stop.rx));
  // The quotes in the name must survive the JSON escaping, which is why the payload is parsed
  // before it is compared.
  t.source.push(brellix::CompanyInfoData{"Acme \"Corp\"", "Tools", "Hardware"});
  t.source.push_status("Subscribed ABC");
  ASSERT_TRUE(testing::eventually(
      [&] { return t.count("company-info") == 1 && t.count("depth-status") == 1; }));
  const auto c = t.emitter->of_event("company-info")[0];
  EXPECT_EQ(c.target, testing::RecordingEmitter::kAllWindows);
  EXPECT_EQ(nlohmann::json::parse(c.json),
            (nlohmann::json{
                {"long_name", "Acme \"Corp\""}, {"industry", "Tools"}, {"category", "Hardware"}}));
  EXPECT_EQ(t.payloads("depth-status")[0], "Subscribed ABC");
  t.stop.tx.send(true);
  ASSERT_TRUE(finished(company));
  ASSERT_TRUE(finished(status));
}

// The setting decides only whether the opening "connected" report is sent. The bands and the
// closing report go out either way.
TEST(LuldTask, ReportsTheStreamAndNamesTheTasksSymbol) {
  for (bool enabled : {true, false}) {
    TaskFixture t;
    t.state->settings.blocking_lock()->l2.luld_enabled = enabled;
    auto h =
        rt::spawn(t.runtime, luld_task(t.emitter, t.state, "ABC", t.source.take_luld(), t.stop.rx));
    t.source.push(brellix::LuldBands{11.5, 9.5});
    ASSERT_TRUE(testing::eventually([&] { return t.count("luld-update") == 1; }));
    // The pushed bands hold no symbol, so "ABC" can only come from the task's argument.
    EXPECT_EQ(
        t.payloads("luld-update")[0],
        (nlohmann::json{
            {"symbol", "ABC"}, {"limit_up", 11.5}, {"limit_down", 9.5}, {"indicator", nullptr}}));
    t.source.end_luld();
    ASSERT_TRUE(finished(h));
    std::vector<nlohmann::json> statuses = t.payloads("luld-connection-status");
    std::vector<nlohmann::json> want;
    if (enabled)
      want.push_back({{"connected", true}});
    want.push_back({{"connected", false}});
    EXPECT_EQ(statuses, want) << enabled;
  }
}

TEST(LuldTask, AFailureEndsTheBandsAsTheirStreamsEndDoes) {
  TaskFixture t;
  morvalen::testing::LogCapture logs{{"morvalen2::l2_tasks"}};
  t.state->settings.blocking_lock()->l2.luld_enabled = true;
  // Only the band event throws, so the status reports before and after it still get through.
  t.emitter->throw_on("luld-update", std::make_exception_ptr(std::bad_alloc()));
  auto h =
      rt::spawn(t.runtime, luld_task(t.emitter, t.state, "ABC", t.source.take_luld(), t.stop.rx));
  t.source.push(brellix::LuldBands{11.5, 9.5});
  // Neither the stream's end nor a stop was sent: the exception alone finishes the task.
  ASSERT_TRUE(finished(h));
  EXPECT_EQ(t.payloads("luld-connection-status"),
            (std::vector<nlohmann::json>{{{"connected", true}}, {{"connected", false}}}));
  EXPECT_EQ(logs.count("error|morvalen2::l2_tasks|L2 LULD task failed: std::bad_alloc"), 1u);
}

TEST(LuldTask, AClosedBandStreamEndsAtOnce) {
  TaskFixture t;
  t.state->settings.blocking_lock()->l2.luld_enabled = true;
  // Ended before the task takes the stream, which must still give both reports, in order.
  t.source.end_luld();
  auto h =
      rt::spawn(t.runtime, luld_task(t.emitter, t.state, "ABC", t.source.take_luld(), t.stop.rx));
  ASSERT_TRUE(finished(h));
  EXPECT_EQ(t.payloads("luld-connection-status"),
            (std::vector<nlohmann::json>{{{"connected", true}}, {{"connected", false}}}));
}

}  // namespace
}  // namespace morvalen::app::market_data
