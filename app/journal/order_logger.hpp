#pragma once
// The "order-logger" thread: receives batches of orders over an unbounded channel and writes
// each order as a row of "orders.db". Senders never wait for the disk.

#include <chrono>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include "core/records/order.hpp"
#include "platform/rt/result.hpp"
#include "platform/rt/unbounded.hpp"

namespace morvalen::app::journal {

// One broker report: the account the caller attributes it to, and its orders.
struct JournalBatch {
  std::string account_id;
  std::vector<core::Order> orders;
};

// Sent by a disconnect just before it drops its sending end: ends the thread once everything
// queued before it is written.
struct JournalShutdown {};

using JournalMessage = std::variant<JournalBatch, JournalShutdown>;
using JournalSender = rt::UnboundedSender<JournalMessage>;
using JournalReceiver = rt::Receiver<JournalMessage>;

// A running journal: its sending end and a way to wait for the thread to finish at exit.
struct OrderLogger {
  JournalSender sender;
  std::shared_future<void> finished;

  // True when the thread has ended within `timeout`.
  bool wait_finished(std::chrono::steady_clock::duration timeout) const;
};

// Starts the thread on `db_path`. Fails with "Failed to spawn order-logger thread: {}".
Result<OrderLogger> start_order_logger(std::string db_path);

// Hands a copy of the orders to the journal; an empty list sends nothing and a journal that
// has ended is ignored.
void journal_orders(JournalSender& sender, const std::string& account_id,
                    const std::vector<core::Order>& orders);

// Sends the shutdown message; false when the thread has already ended.
bool send_journal_shutdown(JournalSender& sender);

// The thread body: opens the file, then writes batches until the shutdown message or until
// every sender is gone and the queue is drained.
void run_order_logger(const std::string& db_path, JournalReceiver receiver);

}  // namespace morvalen::app::journal
