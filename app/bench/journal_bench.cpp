// Orders written per second through the journal thread, from the first send until the thread
// has written the last row and ended.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/journal/order_logger.hpp"

namespace {

using morvalen::app::journal::journal_orders;
using morvalen::app::journal::send_journal_shutdown;
using morvalen::app::journal::start_order_logger;
using morvalen::core::Order;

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
  constexpr int kOrdersPerRun = 2000;
  std::string pattern = (std::filesystem::temp_directory_path() / "journal-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  // The thread's start and stop lines would swamp the report.
  if (std::freopen("/dev/null", "w", stderr) == nullptr)
    return;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = (dir / ("orders-" + std::to_string(run++) + ".db")).string();
    auto logger = start_order_logger(path);
    std::vector<std::vector<Order>> batches;
    for (int id = 0; id < kOrdersPerRun; id += batch_size)
      batches.push_back(batch_of(batch_size, id));
    state.ResumeTiming();
    for (const auto& batch : batches)
      journal_orders(logger->sender, "ACC", batch);
    send_journal_shutdown(logger->sender);
    logger->wait_finished(std::chrono::minutes(10));
  }
  state.SetItemsProcessed(state.iterations() * kOrdersPerRun);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_JournalThroughput)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
