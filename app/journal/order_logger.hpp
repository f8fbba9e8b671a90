#pragma once
// The "order-logger" thread: writes the batches the journal holds as rows of "orders.db",
// everything it holds in one transaction, and writes a failed batch again until it is
// committed or the journal's bound drops it.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/journal/journal_queue.hpp"
#include "app/journal/journal_sender.hpp"
#include "core/records/order.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::app::journal {

// A running journal: its sending end and a way to wait for the thread to finish at exit.
struct OrderLogger {
  JournalSender sender;
  std::shared_future<void> finished;

  // True when the thread has ended within `timeout`.
  bool wait_finished(std::chrono::steady_clock::duration timeout) const;
};

// Starts the thread on `db_path`. Fails with "Failed to spawn order-logger thread: {}".
Result<OrderLogger> start_order_logger(std::string db_path, JournalLimits limits = {});

// Hands a copy of the report's changed orders to the journal without waiting; an empty list
// or a report without a change sends nothing, and a journal that has ended is ignored.
void journal_orders(JournalSender& sender, const std::string& account_id,
                    const std::vector<core::Order>& orders);

// Asks the thread to end once what it holds is written; false when it has already ended.
bool send_journal_shutdown(JournalSender& sender);

// The thread body: opens the file, then writes batches until the shutdown or until every
// sender is gone and what is held is written (or, after failed tries, dropped).
void run_order_logger(const std::string& db_path, JournalQueue& queue);

}  // namespace morvalen::app::journal
