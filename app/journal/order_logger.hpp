#pragma once
// The "order-logger" thread: receives batches of orders over the journal's bounded channel and
// writes each changed order as a row of "orders.db", everything it holds in one transaction.

#include <chrono>
#include <future>
#include <string>
#include <vector>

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
Result<OrderLogger> start_order_logger(std::string db_path);

// Hands a copy of the report's changed orders to the journal; an empty list or a report
// without a change sends nothing, and a journal that has ended is ignored. Waits while the
// journal's queue is full: from a plain thread or a pool job (tasks use JournalSender::send).
void journal_orders(JournalSender& sender, const std::string& account_id,
                    const std::vector<core::Order>& orders);

// Sends the shutdown message without waiting; false when the thread has already ended or its
// queue is full (the caller then drops its sender, which ends the thread after the queue).
bool send_journal_shutdown(JournalSender& sender);

// The thread body: opens the file, then writes batches until the shutdown message or until
// every sender is gone and the queue is drained.
void run_order_logger(const std::string& db_path, JournalReceiver receiver);

}  // namespace morvalen::app::journal
