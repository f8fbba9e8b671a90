/*
 * Runs the journal's writer on a detached thread that opens the database and then loops: take the
 * held batches, write them, settle the outcome with the queue. The queue decides when a retry is
 * due, while the loop decides when to give up after a stop. The caller keeps a sender and a future
 * that becomes ready at the thread's end.
 */
#include "app/journal/order_logger.hpp"

#include <pthread.h>

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "app/journal/journal_db.hpp"
#include "platform/rt/stderr_line.hpp"

namespace morvalen::app::journal {

// A logger that was never started has no valid future and counts as finished.
bool OrderLogger::wait_finished(std::chrono::steady_clock::duration timeout) const {
  if (!finished.valid())
    return true;
  return finished.wait_for(timeout) == std::future_status::ready;
}

void run_order_logger(const std::string& db_path, JournalQueue& queue) {
  auto db = open_journal_db(db_path);
  if (!db) {
    rt::stderr_line("[order-logger] thread error: " + db.error());
    queue.end(false);  // later sends are dropped quietly
    return;
  }
  rt::stderr_line("[order-logger] started, db=" + db_path);
  int failures_since_stop = 0;
  bool retrying = false;
  for (;;) {
    JournalQueue::Work work = queue.next();
    // An empty list comes only with a stop, once nothing is left to write.
    if (work.batches.empty())
      break;
    JournalWrite result = write_journal_batches(*db, work.batches);
    if (!result.failure) {
      if (retrying)
        rt::stderr_line("[order-logger] written after retrying");
      retrying = false;
      queue.settle(result.written, std::nullopt);
      continue;
    }
    if (!retrying)
      rt::stderr_line("[order-logger] write failed, will retry: " + *result.failure);
    retrying = true;
    queue.settle(result.written, result.failure);
    // Only writes taken after the stop count, so one already under way when it arrives does not.
    // With the default of 3, the third such failure leaves the loop, and end() drops the rest.
    if (work.stopping && ++failures_since_stop >= queue.limits().attempts_after_stop)
      break;
  }
  queue.end(true);
  rt::stderr_line("[order-logger] shutting down");
}

Result<OrderLogger> start_order_logger(std::string db_path, JournalLimits limits) {
  auto queue = std::make_shared<JournalQueue>(limits);
  auto done = std::make_shared<std::promise<void>>();
  // The thread gets the queue and not a sender; holding a sender would keep the link alive, and
  // the last outside copy going away would no longer stop the journal.
  OrderLogger logger{JournalSender(queue), done->get_future().share()};
  try {
    std::thread thread([path = std::move(db_path), queue, done]() mutable {
      pthread_setname_np(pthread_self(), "order-logger");
      // Nothing leaves the thread: a failure ends the logger with its text, and it still
      // reports finished.
      try {
        run_order_logger(path, *queue);
      } catch (const std::exception& e) {
        rt::stderr_line(std::string("[order-logger] thread error: ") + e.what());
      } catch (...) {
        rt::stderr_line("[order-logger] thread error: unknown failure");
      }
      // Covers the exits by exception, where run_order_logger did not reach its own end(). It
      // precedes set_value, so whoever sees the future ready also finds the queue ended.
      queue->end(true);
      done->set_value();
    });
    thread.detach();
  } catch (const std::system_error& e) {
    return err(std::string("Failed to spawn order-logger thread: ") + e.what());
  }
  return logger;
}

void journal_orders(JournalSender& sender, const std::string& account_id,
                    const std::vector<core::Order>& orders) {
  sender.send(account_id, orders);
}

bool send_journal_shutdown(JournalSender& sender) {
  return sender.send_shutdown();
}

}  // namespace morvalen::app::journal
