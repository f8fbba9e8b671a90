#include "app/journal/order_logger.hpp"

#include <pthread.h>

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "app/journal/journal_db.hpp"
#include "platform/rt/stderr_line.hpp"

namespace morvalen::app::journal {

bool OrderLogger::wait_finished(std::chrono::steady_clock::duration timeout) const {
  if (!finished.valid())
    return true;
  return finished.wait_for(timeout) == std::future_status::ready;
}

void run_order_logger(const std::string& db_path, JournalReceiver receiver) {
  auto db = open_journal_db(db_path);
  if (!db) {
    rt::stderr_line("[order-logger] thread error: " + db.error());
    return;  // dropping the receiver makes later sends fail quietly
  }
  rt::stderr_line("[order-logger] started, db=" + db_path);
  std::vector<JournalMessage> queued;
  std::vector<JournalBatch> batches;
  bool shutdown = false;
  while (!shutdown) {
    auto first = receiver.blocking_recv();
    if (!first)
      break;
    // Everything queued goes into one transaction; what follows the shutdown is not written.
    queued.clear();
    queued.push_back(std::move(*first));
    (void)receiver.try_recv_many(queued, kJournalQueueCapacity);
    batches.clear();
    for (auto& message : queued) {
      auto* batch = std::get_if<JournalBatch>(&message);
      if (batch == nullptr) {
        shutdown = true;
        break;
      }
      batches.push_back(std::move(*batch));
    }
    for (const std::string& failure : write_journal_batches(*db, batches))
      rt::stderr_line("[order-logger] insert error: " + failure);
  }
  rt::stderr_line("[order-logger] shutting down");
}

Result<OrderLogger> start_order_logger(std::string db_path) {
  rt::Bounded<JournalMessage> channel(kJournalQueueCapacity);
  auto done = std::make_shared<std::promise<void>>();
  OrderLogger logger{JournalSender(channel.tx), done->get_future().share()};
  try {
    std::thread thread([path = std::move(db_path), rx = std::move(channel.rx), done]() mutable {
      pthread_setname_np(pthread_self(), "order-logger");
      // Nothing leaves the thread: a failure ends the logger with its text, and it still
      // reports finished.
      try {
        run_order_logger(path, std::move(rx));
      } catch (const std::exception& e) {
        rt::stderr_line(std::string("[order-logger] thread error: ") + e.what());
      } catch (...) {
        rt::stderr_line("[order-logger] thread error: unknown failure");
      }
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
  sender.send_blocking(account_id, orders);
}

bool send_journal_shutdown(JournalSender& sender) {
  return sender.send_shutdown();
}

}  // namespace morvalen::app::journal
