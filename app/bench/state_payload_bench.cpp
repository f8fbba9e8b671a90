// The back end's share of one order update on a busy day, at 100 to 20,000 orders: the
// DXtrade ORDERS frame read into events, the reducer, the copy taken for the page, the
// "state-update" text, the envelope a front wraps it in, and the get_trading_state answer;
// the reading and the text also as the stream does them, with the last event's orders kept.
// Memory per order is the heap a trading state holds per order (malloc's own count).
//   app_state_payload_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=false

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/trading_cmds/trading_cmds.hpp"
#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/ws/events.hpp"
#include "core/dxtrade/ws/frame.hpp"
#include "core/records/record.hpp"
#include "core/state/app_state_json.hpp"
#include "platform/json/json_writer.hpp"

namespace {

using namespace morvalen;

// One account's day as the fake DXtrade peer sends it: every order of the account in one
// ORDERS message, order `touched` at a later version.
std::string orders_frame(int count, int touched) {
  std::string body = "[";
  for (int i = 0; i < count; ++i) {
    if (i)
      body += ',';
    const std::string n = std::to_string(1000 + i);
    const bool filled = i % 11 != 0;
    const std::string version = std::to_string(i == touched ? 3 : 2);
    body += R"({"account":"default:ACC123","orderId":)" + n + R"(,"orderCode":"OC)" + n +
            R"(","version":)" + version + R"(,"clientOrderId":"web-)" + n +
            R"(","actionCode":"NEW","legCount":1,"type":"LIMIT","status":")" +
            (filled ? "COMPLETED" : "WORKING") + R"(","finalStatus":)" +
            (filled ? "true" : "false") + R"(,"side":")" + (i % 2 ? "SELL" : "BUY") +
            R"(","legs":[{"instrument":"AAPL","positionEffect":")" +
            (i % 2 ? "CLOSING" : "OPENING") +
            R"(","price":189.5,"legRatio":1,"quantity":100,"filledQuantity":)" +
            (filled ? "100" : "0") + R"(,"remainingQuantity":0,"averagePrice":189.5}],)" +
            R"("orderChainId":)" + n +
            R"(,"quantity":100,"limitPrice":189.5,"filledQuantity":100,)"
            R"("remainingQuantity":0,"timeInForce":"DAY","instruments":{"AAPL":{"id":1}},)"
            R"("issueTime":"2026-12-16T14:30:00.000Z","transactionTime":"2026-12-16T14:)" +
            std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 50) + R"(.000Z"})";
  }
  body += "]";
  const std::string envelope =
      R"({"type":"ORDERS","accountId":"default:ACC123","body":)" + body + "}";
  return std::to_string(envelope.size()) + "|" + envelope + "|";
}

std::vector<core::BrokerEvent> events_of(const std::string& frame) {
  std::vector<core::BrokerEvent> out;
  for (auto& m : dxtrade::parse_ws_frame(frame).messages)
    for (auto& e : dxtrade::dxtrade_message_to_events(std::move(m)))
      out.push_back(std::move(e));
  return out;
}

core::AppState state_with(int count) {
  core::AppState s = core::AppState::new_state();
  s.connected = true;
  s.status = "dxTrade: Connected";
  core::Account account;
  account.id = "default:ACC123";
  s.current_account = account;
  s.accounts = {account};
  for (auto& e : events_of(orders_frame(count, -1)))
    s.apply_event(std::move(e));
  if (s.orders.size() != static_cast<std::size_t>(count))
    throw std::runtime_error("the state holds " + std::to_string(s.orders.size()) + " orders");
  return s;
}

void BM_ParseOrdersFrame(benchmark::State& state) {
  core::set_debug_log_enabled(false);
  const std::string frame = orders_frame(static_cast<int>(state.range(0)), 0);
  for (auto _ : state)
    benchmark::DoNotOptimize(events_of(frame));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

// The stream's way: each frame read with the memo of the one before, one order changed.
void BM_ParseOrdersFrameKept(benchmark::State& state) {
  core::set_debug_log_enabled(false);
  const int count = static_cast<int>(state.range(0));
  const std::string frames[] = {orders_frame(count, 0), orders_frame(count, 1)};
  dxtrade::OrdersMemo memo;
  (void)dxtrade::parse_ws_frame(frames[1], memo);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& frame = frames[i++ % 2];
    std::vector<core::BrokerEvent> out;
    for (auto& m : dxtrade::parse_ws_frame(frame, memo).messages)
      for (auto& e : dxtrade::dxtrade_message_to_events(std::move(m)))
        out.push_back(std::move(e));
    benchmark::DoNotOptimize(out);
  }
  if (memo.last_read() != 2)
    state.SkipWithError("not the two changed orders read afresh");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames[0].size()));
}

void BM_Reduce(benchmark::State& state) {
  core::set_debug_log_enabled(false);
  core::AppState s = state_with(static_cast<int>(state.range(0)));
  const auto events = events_of(orders_frame(static_cast<int>(state.range(0)), 1));
  for (auto _ : state) {
    state.PauseTiming();
    auto batch = events;
    state.ResumeTiming();
    for (auto& e : batch)
      benchmark::DoNotOptimize(s.apply_event(std::move(e)));
  }
}

void BM_CopyState(benchmark::State& state) {
  const core::AppState s = state_with(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    core::AppState copy = s;
    benchmark::DoNotOptimize(copy);
  }
}

void BM_StateUpdateText(benchmark::State& state) {
  const core::AppState s = state_with(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = core::serialize_trading_state_payload(s);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["payload_kB"] = static_cast<double>(bytes) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The streamer's way: each event's text written with the orders' texts of the one before,
// one order changed between the two.
void BM_StateUpdateTextKept(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  core::AppState a = state_with(count);
  core::AppState b = a;
  for (auto& e : events_of(orders_frame(count, count / 2)))
    b.apply_event(std::move(e));
  core::OrderTexts texts;
  (void)core::serialize_trading_state_payload(a, texts);
  bool flip = false;
  std::size_t bytes = 0;
  for (auto _ : state) {
    flip = !flip;
    std::string text = core::serialize_trading_state_payload(flip ? b : a, texts);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  if (texts.last_written() != 1)
    state.SkipWithError("not one order written afresh");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// What the loopback front does with the text of each event before it sends it.
void BM_Envelope(benchmark::State& state) {
  const std::string payload =
      core::serialize_trading_state_payload(state_with(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    std::string text = "{\"event\":";
    json::append_json_string(text, "state-update");
    text += ",\"payload\":" + payload + "}";
    benchmark::DoNotOptimize(text);
  }
}

void BM_GetTradingStateAnswer(benchmark::State& state) {
  app::trading_cmds::TradingStateAnswer answer;
  answer.connected = true;
  answer.state = state_with(static_cast<int>(state.range(0)));
  answer.account = "default:ACC123";
  for (auto _ : state) {
    // The command copies the state out of its lock, then writes the answer.
    app::trading_cmds::TradingStateAnswer copy = answer;
    std::string text = core::record_to_json_text(copy);
    benchmark::DoNotOptimize(text);
  }
}

// Heap in use, the blocks glibc maps on their own included: a list of thousands of orders is
// one of those.
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void BM_HeapPerOrder(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  double per_order = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const auto before = heap_in_use();
    {
      core::AppState s = state_with(count);
      per_order = static_cast<double>(heap_in_use() - before) / count;
      benchmark::DoNotOptimize(s);
    }
  }
  state.counters["bytes/order"] = per_order;
}

#define SIZES Arg(100)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ParseOrdersFrame)->SIZES;
BENCHMARK(BM_ParseOrdersFrameKept)->SIZES;
BENCHMARK(BM_Reduce)->SIZES;
BENCHMARK(BM_CopyState)->SIZES;
BENCHMARK(BM_StateUpdateText)->SIZES;
BENCHMARK(BM_StateUpdateTextKept)->SIZES;
BENCHMARK(BM_Envelope)->SIZES;
BENCHMARK(BM_GetTradingStateAnswer)->SIZES;
BENCHMARK(BM_HeapPerOrder)->SIZES->Iterations(1);

}  // namespace
