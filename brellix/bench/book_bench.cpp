// Applying depth updates to the book, and folding both sides plus one metrics step.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "brellix/book/aggregate.hpp"
#include "brellix/book/metrics.hpp"
#include "brellix/book/order_book.hpp"

namespace {

using brellix::BookLevelUpdate;
using brellix::BookOperation;
using brellix::BookSide;

// Measures two costs of the order book: applying single depth updates, and folding both sides into
// price levels followed by a metrics step. Books and update streams are built before the timed
// loop from generators with fixed seeds, so repeated runs do the same work. The update benchmarks
// share run_updates and differ in the positions they use, small and consecutive or large and
// scattered. The two fold benchmarks use the same books and differ in the level cut.
const char* const kExchanges[] = {"NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "NYSE", "AMEX"};

// A book with `rows` rows per side at positions 0..rows-1, about three rows per price level.
brellix::OrderBook filled_book(int rows, std::mt19937& rng) {
  brellix::OrderBook book = brellix::new_order_book("AAPL");
  std::uniform_int_distribution<int> size(1, 50);
  for (int p = 0; p < rows; ++p) {
    // Integer division puts three neighbouring rows on one price. Rows 6 to 8 have a step of 0.02,
    // which gives bids at 99.98 and asks at 100.03.
    const double step = 0.01 * (p / 3);
    book_apply_update(book, {kExchanges[p % 8], 100.00 - step, 100 * size(rng), p, BookSide::kBid,
                             BookOperation::kInsert});
    // The exchange is shifted by three places, so the two sides of a position name different
    // exchanges.
    book_apply_update(book, {kExchanges[(p + 3) % 8], 100.01 + step, 100 * size(rng), p,
                             BookSide::kAsk, BookOperation::kInsert});
  }
  return book;
}

// A stream of updates over `positions`: mostly size changes, some deletes and re-inserts.
std::vector<BookLevelUpdate> update_stream(const std::vector<std::int32_t>& positions,
                                           std::mt19937& rng) {
  std::vector<BookLevelUpdate> out;
  // The list must not be empty: size() - 1 would wrap round to a huge index.
  std::uniform_int_distribution<std::size_t> pick(0, positions.size() - 1);
  std::uniform_int_distribution<int> size(1, 50), kind(0, 9);
  // One step in ten on average adds two updates instead of one, so the stream holds about 9,000
  // entries, not 8192.
  for (int k = 0; k < 8192; ++k) {
    const std::int32_t p = positions[pick(rng)];
    const BookSide side = k % 2 ? BookSide::kAsk : BookSide::kBid;
    // Prices repeat after 300 positions, which keeps them near 100 even for very large positions:
    // position 650 gives a bid of 99.50. They differ from those in filled_book, where row 30 has a
    // bid of 99.90 against 99.70 here.
    const double price =
        side == BookSide::kBid ? 100.00 - 0.01 * (p % 300) : 100.01 + 0.01 * (p % 300);
    const int what = kind(rng);
    if (what == 0) {
      // The insert for the same position and side follows directly, so replaying the stream does
      // not empty the book.
      out.push_back({"", 0.0, 0, p, side, BookOperation::kDelete});
      out.push_back({kExchanges[k % 8], price, 100 * size(rng), p, side, BookOperation::kInsert});
    } else {
      out.push_back({kExchanges[k % 8], price, 100 * size(rng), p, side, BookOperation::kUpdate});
    }
  }
  return out;
}

// Replays the stream over one book that keeps its state between iterations. The stream must hold
// at least one update, because the first is read before any check.
void run_updates(benchmark::State& state, brellix::OrderBook& book,
                 const std::vector<BookLevelUpdate>& updates) {
  std::size_t k = 0;
  for (auto _ : state) {
    book_apply_update(book, updates[k]);
    // Wraps with a comparison, which avoids a division inside the timed loop.
    if (++k == updates.size())
      k = 0;
  }
  // Makes the book's final count an observable result, so the compiler cannot drop the updates as
  // unused.
  benchmark::DoNotOptimize(book.update_count);
  state.SetItemsProcessed(state.iterations());
}

void BM_BookUpdate(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  std::mt19937 rng(7);
  brellix::OrderBook book = filled_book(rows, rng);
  std::vector<std::int32_t> positions;
  for (int p = 0; p < rows; ++p)
    positions.push_back(p);
  run_updates(state, book, update_stream(positions, rng));
}
// The arguments are rows per side, not updates.
BENCHMARK(BM_BookUpdate)->Arg(10)->Arg(100)->Arg(1000);

// Positions outside the dense range take the ordered-map path.
void BM_BookUpdateSparsePositions(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  std::mt19937 rng(11);
  brellix::OrderBook book = brellix::new_order_book("AAPL");
  std::vector<std::int32_t> positions;
  // Drawn at random, so the positions are neither consecutive nor sorted.
  std::uniform_int_distribution<std::int32_t> far(100000, std::numeric_limits<std::int32_t>::max());
  for (int p = 0; p < rows; ++p)
    positions.push_back(far(rng));
  // Gives both sides a row at each position before timing starts, so the stream's updates and
  // deletes meet existing rows.
  for (std::int32_t p : positions) {
    book_apply_update(book, {"NSDQ", 100.0, 100, p, BookSide::kBid, BookOperation::kInsert});
    book_apply_update(book, {"NSDQ", 100.1, 100, p, BookSide::kAsk, BookOperation::kInsert});
  }
  run_updates(state, book, update_stream(positions, rng));
}
BENCHMARK(BM_BookUpdateSparsePositions)->Arg(1000);

// One emission: fold both sides (no level cut), best bid, one metrics step.
void BM_FoldAndMetrics(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  std::mt19937 rng(3);
  const brellix::OrderBook book = filled_book(rows, rng);
  // Kept across iterations, so each step works on the metrics left by the one before, as in a
  // running stream.
  brellix::BookMetrics metrics = brellix::new_book_metrics();
  // The largest possible count serves as "no limit", because no book can have that many levels.
  constexpr auto kAll = std::numeric_limits<std::size_t>::max();
  for (auto _ : state) {
    auto bids = brellix::aggregate_levels(book.bids, kAll, true);
    auto asks = brellix::aggregate_levels(book.asks, kAll, false);
    auto reading = brellix::update_book_metrics(metrics, bids, asks, brellix::book_best_bid(book));
    // Keeps the folds and the metrics step from being removed, since nothing else uses the
    // reading.
    benchmark::DoNotOptimize(reading);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FoldAndMetrics)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same with the ladder's usual cut of 30 levels per side.
void BM_FoldAndMetricsCut30(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  // The same seed as in BM_FoldAndMetrics gives the same book, so the difference between the two
  // results comes from the cut.
  std::mt19937 rng(3);
  const brellix::OrderBook book = filled_book(rows, rng);
  brellix::BookMetrics metrics = brellix::new_book_metrics();
  for (auto _ : state) {
    auto bids = brellix::aggregate_levels(book.bids, 30, true);
    auto asks = brellix::aggregate_levels(book.asks, 30, false);
    auto reading = brellix::update_book_metrics(metrics, bids, asks, brellix::book_best_bid(book));
    benchmark::DoNotOptimize(reading);
  }
  state.SetItemsProcessed(state.iterations());
}
// With three rows per price, 10 rows make 4 levels and the cut has no effect; 100 rows make 34
// levels and lose 4; 1000 rows make 334 and lose 304.
BENCHMARK(BM_FoldAndMetricsCut30)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
