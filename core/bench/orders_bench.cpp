// Reading an ORDERS body of 1,000 orders from text through the record engine, against a plain
// nlohmann-json parse of the same text.

#include <benchmark/benchmark.h>

#include <string>

#include "core/records/order.hpp"

namespace {

// Builds the same text on every run, with values derived from the index alone, so that the timings
// compare equal work.
std::string orders_text() {
  using namespace morvalen::core;
  std::string out = "[";
  for (int i = 0; i < 1000; ++i) {
    Order o;
    // Seven accounts in turn, ACC-1000 to ACC-1006; the versions below run from 1 to 5 in the same
    // way.
    o.account = "ACC-" + std::to_string(1000 + i % 7);
    o.order_id = std::to_string(900000000 + i);
    o.order_code = "OC" + std::to_string(i);
    o.version = i % 5 + 1;
    o.client_order_id = "cl-" + std::to_string(i) + "-7f3a";
    o.action_code = "NEW";
    o.leg_count = 1;
    o.order_type = i % 2 ? "LIMIT" : "MARKET";
    o.instrument = "AAPL";
    o.status = "WORKING";
    o.final_status = false;
    o.side = i % 3 ? "BUY" : "SELL";
    o.tif = "DAY";
    // One leg, to agree with the leg_count of 1 above.
    o.legs = std::vector<OrderLeg>{
        OrderLeg{"AAPL", "OPEN", 187.25 + i * 0.01, 1.0, 100.0, 0.0, 100.0, std::nullopt}};
    o.issue_time = "2025-03-07T14:05:09Z";
    o.transaction_time = "2025-03-07T14:05:10Z";
    o.order_chain_id = std::to_string(800000000 + i);
    o.quantity = 100.0 + i;
    o.limit_price = 187.25 + i * 0.01;
    o.filled_quantity = 0.0;
    o.remaining_quantity = 100.0 + i;
    o.time_in_force = "DAY";
    // The comma goes before every order but the first, so none trails before the closing bracket.
    if (i)
      out += ',';
    serialize_order(o, out);
  }
  out += ']';
  return out;
}

// Built on first use and then shared, so the benchmarks read identical bytes.
const std::string& text() {
  static const std::string t = orders_text();
  return t;
}

void BM_EngineOrdersFromText(benchmark::State& state) {
  for (auto _ : state) {
    // The size is checked too, so that a failed or short read is reported as an error and not as a
    // fast time.
    auto r = morvalen::core::read_record_list_text<morvalen::core::Order>(text());
    if (!r || r->size() != 1000)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  // Total bytes over all iterations, from which the library derives the throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_EngineOrdersFromText)->Unit(benchmark::kMicrosecond);

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMicrosecond);

// For reference: the stream path, a parsed value read into orders.
void BM_EngineOrdersFromParsedValue(benchmark::State& state) {
  // Parsed once outside the timed loop, so that only the conversion into orders is measured.
  const nlohmann::json v = nlohmann::json::parse(text());
  for (auto _ : state) {
    auto r = morvalen::core::deserialize_orders(v);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_EngineOrdersFromParsedValue)->Unit(benchmark::kMicrosecond);

}  // namespace
