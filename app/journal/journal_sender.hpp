#pragma once
// The journal's channel: its messages, and the sending end every producer holds. The queue is
// bounded, so a journal that falls behind holds its producers back instead of growing without
// limit or dropping rows; a report is first cut down to the orders that changed.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/journal/change_filter.hpp"
#include "core/records/order.hpp"
#include "platform/rt/bounded.hpp"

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
using JournalReceiver = rt::Receiver<JournalMessage>;

// Batches the journal may hold unwritten. The thread writes all it holds in one transaction,
// so a full queue is written in well under the exit's wait for the journal.
inline constexpr std::size_t kJournalQueueCapacity = 256;

// A sending end. Copies share one queue and one change filter; callers serialize their sends
// (they hold BackendState.order_log_tx), so batches arrive in the order they were filtered.
class JournalSender {
 public:
  JournalSender() = default;
  explicit JournalSender(rt::BoundedSender<JournalMessage> tx);

  // Queues the report's changed orders as one batch; nothing when none changed or the journal
  // has ended. Waits while the queue is full: from a plain thread or a pool job.
  void send_blocking(const std::string& account_id, const std::vector<core::Order>& orders) const;
  // The same from a task.
  boost::asio::awaitable<void> send(const std::string& account_id,
                                    const std::vector<core::Order>& orders) const;
  // Never waits: false when the journal has ended or its queue is full (dropping the last
  // sending end then ends it, after what is queued).
  bool send_shutdown() const;

  bool is_closed() const { return tx_.is_closed(); }

 private:
  struct Shared {
    std::mutex mutex;
    OrderChangeFilter filter;
  };
  std::optional<JournalBatch> changes(const std::string& account_id,
                                      const std::vector<core::Order>& orders) const;

  rt::BoundedSender<JournalMessage> tx_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace morvalen::app::journal
