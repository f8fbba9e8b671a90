// Orders written per second through the journal thread, from the first send until the thread
// has written the last row and ended; and a busy day's whole lists, each the account's every
// order with one moved on, sent faster than they can be written: the time until all is
// written and the versions that never reached the file.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "app/journal/order_logger.hpp"

namespace {

using morvalen::app::journal::journal_orders;
using morvalen::app::journal::send_journal_shutdown;
using morvalen::app::journal::start_order_logger;
using morvalen::core::Order;

// The ids run upwards from `first_id` as decimal text, and each order starts at version 1. So
// batch_of(100, 1900) gives the ids "1900" to "1999", and batches whose first ids lie a batch size
// apart share no order.
std::vector<Order> batch_of(int size, int first_id) {
  std::vector<Order> orders;
  for (int i = 0; i < size; ++i) {
    Order order;
    order.order_id = std::to_string(first_id + i);
    order.version = 1;
    order.instrument = "AAPL";
    order.side = "BUY";
    order.order_type = "LIMIT";
    order.status = "WORKING";
    order.quantity = 100.0;
    order.limit_price = 187.25;
    order.tif = "DAY";
    orders.push_back(std::move(order));
  }
  return orders;
}

void BM_JournalThroughput(benchmark::State& state) {
  const int batch_size = static_cast<int>(state.range(0));
  // The batch size has to divide this number: at 1 a run sends 2000 batches and at 100 it sends
  // 20, both 2000 orders. The items reported at the end rest on that total.
  constexpr int kOrdersPerRun = 2000;
  std::string pattern = (std::filesystem::temp_directory_path() / "journal-bench-XXXXXX").string();
  // mkdtemp writes the directory's final name over the X's in the buffer it is given, which is why
  // the pattern is a mutable string.
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  // The thread's start and stop lines would swamp the report.
  if (std::freopen("/dev/null", "w", stderr) == nullptr)
    return;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration gets its own file, because the batches repeat the same ids and versions from
    // one run to the next.
    const std::string path = (dir / ("orders-" + std::to_string(run++) + ".db")).string();
    auto logger = start_order_logger(path);
    std::vector<std::vector<Order>> batches;
    for (int id = 0; id < kOrdersPerRun; id += batch_size)
      batches.push_back(batch_of(batch_size, id));
    state.ResumeTiming();
    for (const auto& batch : batches)
      journal_orders(logger->sender, "ACC", batch);
    // The shutdown message follows the last batch, and the wait for the thread's end stays inside
    // the timed part, so the figure covers the writing and not just the sending.
    send_journal_shutdown(logger->sender);
    logger->wait_finished(std::chrono::minutes(10));
  }
  state.SetItemsProcessed(state.iterations() * kOrdersPerRun);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JournalThroughput)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Gives -1 when the file can't be opened or the query fails, so a failure differs from an empty
// table, which gives 0.
long long rows_in(const std::string& path) {
  sqlite3* db = nullptr;
  long long rows = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    sqlite3_exec(
        db, "SELECT count(*) FROM orders",
        [](void* out, int, char** values, char**) {
          *static_cast<long long*>(out) = std::atoll(values[0]);
          // Any other value would make sqlite3_exec stop with an abort error.
          return 0;
        },
        &rows, nullptr);
  sqlite3_close(db);
  return rows;
}

void BM_JournalWholeLists(benchmark::State& state) {
  const int list_size = static_cast<int>(state.range(0));
  constexpr int kLists = 50;
  std::string pattern = (std::filesystem::temp_directory_path() / "journal-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  if (std::freopen("/dev/null", "w", stderr) == nullptr)
    return;
  int run = 0;
  double lost = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = (dir / ("orders-" + std::to_string(run++) + ".db")).string();
    auto logger = start_order_logger(path);
    std::vector<Order> list = batch_of(list_size, 0);
    // Every (order index, version) pair handed to the journal, beginning with version 1 of each
    // order. Its size is the number of rows the file would hold if no version were skipped.
    std::set<std::pair<int, std::int64_t>> versions;
    for (int i = 0; i < list_size; ++i)
      versions.emplace(i, 1);
    state.ResumeTiming();
    for (int n = 0; n < kLists; ++n) {
      if (n > 0) {
        // The step 7919 shares no factor with the list sizes used, so the 49 moves fall on 49
        // different orders. With 1000 orders, n = 1 moves order 919 and n = 2 moves order 838, and
        // the set ends at 1049 versions.
        const int moved = (n * 7919) % list_size;
        list[moved].version = *list[moved].version + 1;
        versions.emplace(moved, *list[moved].version);
      }
      journal_orders(logger->sender, "ACC", list);
    }
    send_journal_shutdown(logger->sender);
    logger->wait_finished(std::chrono::minutes(10));
    state.PauseTiming();
    // Counted with the clock stopped, and after the wait, when the thread has had its time to
    // write. 1049 versions sent and 1000 rows found would add 49.
    lost += static_cast<double>(versions.size()) - static_cast<double>(rows_in(path));
    state.ResumeTiming();
  }
  state.counters["versions_lost"] = lost / static_cast<double>(state.iterations());
  state.counters["lists_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kLists, benchmark::Counter::kIsRate);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JournalWholeLists)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
