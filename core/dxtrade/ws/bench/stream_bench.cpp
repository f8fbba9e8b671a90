// Frames per second through parse_ws_frame and dxtrade_message_to_events.

#include <benchmark/benchmark.h>

#include <string>

#include "core/debug_log/debug_log.hpp"
#include "core/dxtrade/ws/events.hpp"
#include "core/dxtrade/ws/frame.hpp"

namespace {

using namespace morvalen::dxtrade;

// Puts the byte length in front and a bar on either side, the form parse_ws_frame splits on: "{}"
// becomes "2|{}|".
std::string with_length(const std::string& envelope) {
  return std::to_string(envelope.size()) + "|" + envelope + "|";
}

std::string quote_frame() {
  return with_length(
      R"({"type":"QUOTE","accountId":"default:ACC123","body":[{"symbol":"AAPL","bid":189.52,)"
      R"("ask":189.55,"markPrice":189.535,"date":1700000000123}]})");
}

// One envelope with 50 orders, numbered 1000 to 1049, so the cost of building many records
// outweighs that of the frame itself.
std::string orders_frame() {
  std::string body = "[";
  for (int i = 0; i < 50; ++i) {
    if (i)
      body += ',';
    const std::string n = std::to_string(1000 + i);
    body += R"({"account":"default:ACC123","orderId":)" + n + R"(,"orderCode":"OC)" + n +
            R"(","version":2,"clientOrderId":"web-)" + n +
            R"(","actionCode":"NEW","legCount":1,"type":"LIMIT","status":"WORKING",)"
            R"("finalStatus":false,"legs":[{"instrument":"AAPL","positionEffect":"OPENING",)"
            R"("price":189.5,"legRatio":1,"quantity":100,"filledQuantity":0,)"
            R"("remainingQuantity":100,"averagePrice":0}],"orderChainId":)" +
            n +
            R"(,"quantity":100,"limitPrice":189.5,"filledQuantity":0,)"
            R"("remainingQuantity":100,"timeInForce":"DAY","instruments":{"AAPL":{"id":1}},)"
            R"("createdTime":1700000000123,"modifiedTime":1700000001123})";
  }
  body += "]";
  return with_length(R"({"type":"ORDERS","accountId":"default:ACC123","body":)" + body + "}");
}

void run_frames(benchmark::State& state, const std::string& frame) {
  // Keeps log formatting and writing out of the measured time.
  morvalen::core::set_debug_log_enabled(false);
  size_t events = 0;
  for (auto _ : state) {
    // Parsed anew in each round, because the inner loop moves the messages out.
    ParsedFrame parsed = parse_ws_frame(frame);
    for (auto& m : parsed.messages)
      events += dxtrade_message_to_events(std::move(m)).size();
    // Makes the event count observable, so that the optimiser cannot drop the work that leads to
    // it.
    benchmark::DoNotOptimize(events);
  }
  // An item is a frame, not an order or event; the two benchmarks compare per frame, or by bytes.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The frame is built as an argument, before the timed loop begins.
void BM_QuoteFrame(benchmark::State& state) {
  run_frames(state, quote_frame());
}
BENCHMARK(BM_QuoteFrame);

// Dividing its time by 50 gives a rough cost per order, with the framing included.
void BM_Orders50Frame(benchmark::State& state) {
  run_frames(state, orders_frame());
}
BENCHMARK(BM_Orders50Frame);

}  // namespace
