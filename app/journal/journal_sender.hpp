#pragma once
// The journal's sending end, which every producer holds. Sending never waits for the journal:
// the report's changed orders join the batches the journal holds (journal_queue.hpp), so no
// command, refresh or stream is held up by a database that is slow or locked.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/journal/journal_queue.hpp"
#include "core/records/order.hpp"

namespace morvalen::app::journal {

// Copies share one queue; when the last copy is gone the journal writes what it holds and
// ends. Callers serialize their sends (they hold BackendState.order_log_tx), so batches are
// held in the order they were sent.
class JournalSender {
 public:
  JournalSender() = default;
  explicit JournalSender(std::shared_ptr<JournalQueue> queue);

  // Hands the report's changed orders to the journal; nothing when none changed or the
  // journal has ended.
  void send(const std::string& account_id, const std::vector<core::Order>& orders) const;
  // The journal ends once what it holds now is written; false when it has already ended.
  bool send_shutdown() const;

  bool is_closed() const;
  // Rows handed over and not yet committed.
  std::size_t held_rows() const;

 private:
  // Closes the queue when the last copy goes.
  struct Link {
    explicit Link(std::shared_ptr<JournalQueue> q) : queue(std::move(q)) {}
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link();
    std::shared_ptr<JournalQueue> queue;
  };
  std::shared_ptr<Link> link_;
};

}  // namespace morvalen::app::journal
