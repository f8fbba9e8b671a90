// The IBKR order stream into the journal: a table of 200 open orders takes 400 status updates
// (each changes one order), every update handed to the journal as the order stream makes it.
// Reports the rows that reach "orders.db", the sender's time per update, and how long the
// exit waits for the journal after the burst (from the shutdown message to the thread's end).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/journal/order_logger.hpp"
#include "app/journal/schema.hpp"
#include "app/journal/sqlite.hpp"
#include "core/ibkr/stream_threads.hpp"

namespace {

namespace journal = morvalen::app::journal;
namespace sqlite = morvalen::app::sqlite;
namespace tws = morvalen::tws;
using morvalen::ibkr::OrderStreamState;
using morvalen::ibkr::TwsOrderEntry;
using Clock = std::chrono::steady_clock;

constexpr int kOrders = 200;
constexpr int kUpdates = 400;
const std::string kAccount = "DU111111";

std::vector<TwsOrderEntry> open_table() {
  std::vector<TwsOrderEntry> table;
  for (int id = 1; id <= kOrders; ++id) {
    TwsOrderEntry e;
    e.open.order_id = id;
    e.open.contract.symbol = "AAPL";
    e.open.order.action = "BUY";
    e.open.order.total_quantity = 100;
    e.open.order.order_type = "LMT";
    e.open.order.limit_price = 180.0 + id / 100.0;
    e.open.order.tif = "DAY";
    e.open.order.account = kAccount;
    e.open.state.status = "PreSubmitted";
    table.push_back(std::move(e));
  }
  return table;
}

// The first round marks every order working, the second fills it.
tws::Message update(int k) {
  tws::OrderStatus s;
  s.order_id = 1 + k % kOrders;
  const bool fill = k >= kOrders;
  s.status = fill ? "Filled" : "Submitted";
  s.filled = fill ? 100.0 : 0.0;
  s.remaining = fill ? 0.0 : 100.0;
  s.avg_fill_price = fill ? 180.5 : 0.0;
  return s;
}

std::int64_t count_rows(const std::string& path) {
  auto db = sqlite::Database::open(path, journal::kReaderOpenFlags, journal::kBusyTimeoutMs);
  if (!db)
    return -1;
  auto q = db->prepare("SELECT count(*) FROM orders");
  if (!q || !q->step())
    return -1;
  return q->column_int64(0);
}

void BM_IbkrOrderUpdatesIntoJournal(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ibkr-journal-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  // The thread's start and stop lines would swamp the report.
  if (std::freopen("/dev/null", "w", stderr) == nullptr)
    return;
  std::vector<tws::Message> updates;
  for (int k = 0; k < kUpdates; ++k)
    updates.push_back(update(k));
  double send_seconds = 0;
  double exit_seconds = 0;
  std::int64_t rows = 0;
  int run = 0;
  for (auto _ : state) {
    const std::string path = (dir / ("orders-" + std::to_string(run++) + ".db")).string();
    auto logger = journal::start_order_logger(path);
    OrderStreamState stream(open_table());
    const auto start = Clock::now();
    for (const auto& u : updates) {
      auto orders = stream.apply(u, kAccount);
      if (orders)
        journal::journal_orders(logger->sender, kAccount, *orders);
    }
    const auto sent = Clock::now();
    journal::send_journal_shutdown(logger->sender);
    logger->wait_finished(std::chrono::minutes(30));
    const auto finished = Clock::now();
    send_seconds += std::chrono::duration<double>(sent - start).count();
    exit_seconds += std::chrono::duration<double>(finished - sent).count();
    state.PauseTiming();
    rows = count_rows(path);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["send_us_per_update"] = send_seconds / n / kUpdates * 1e6;
  state.counters["exit_wait_ms"] = exit_seconds / n * 1e3;
  state.counters["total_us_per_update"] = (send_seconds + exit_seconds) / n / kUpdates * 1e6;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IbkrOrderUpdatesIntoJournal)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
