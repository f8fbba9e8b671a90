#pragma once
// JournalQueue: the batches the journal holds until their rows are committed, shared by every
// sending end and the "order-logger" thread. Senders never wait. A batch whose write fails
// stays at the head and is written again. A row that a waiting batch holds and a newer batch
// writes again unchanged is left to the newer one. What waits is bounded in rows, and only
// past that bound is the oldest batch the writer is not busy with dropped (never the newest),
// with a line giving the count.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/journal/change_filter.hpp"
#include "core/records/order.hpp"

namespace morvalen::app::journal {

// One broker report: the account the caller attributes it to, and its orders.
struct JournalBatch {
  std::string account_id;
  std::vector<core::Order> orders;
};

using BatchPtr = std::shared_ptr<const JournalBatch>;

struct JournalLimits {
  // Rows waiting unwritten (queued or failed) before the oldest batch is dropped: more than a
  // busy day's order changes, some tens of megabytes at most. The batch being written and the
  // newest one come on top, so a whole list always reaches the file, however long.
  std::size_t held_rows = 20'000;
  // After a failed write: the next one at the latest after `retry_after`, with a batch that
  // arrives earlier but not before `retry_gap` (a write that fails at once must not spin).
  std::chrono::milliseconds retry_after{1'000};
  std::chrono::milliseconds retry_gap{200};
  // Failed writes after the shutdown (or the last sender gone) before what is held is dropped.
  int attempts_after_stop = 3;
};

class JournalQueue {
 public:
  explicit JournalQueue(JournalLimits limits = {});

  // --- senders; none of these waits for the writer.
  // Queues the report's changed orders as one batch; nothing when none changed, or after the
  // shutdown or the writer's end.
  void push(const std::string& account_id, const std::vector<core::Order>& orders);
  // The writer ends once what is held now is written; false when it has already ended.
  bool push_shutdown();
  // The last sending end is gone: the same as the shutdown.
  void close_senders();
  bool ended() const;

  // --- the writer.
  struct Work {
    std::vector<BatchPtr> batches;  // every batch held, oldest first; empty only when stopping
    bool stopping = false;          // shutdown asked for, or every sender gone
  };
  // Waits for batches to write: new ones, or held ones whose retry is due. Returns at once
  // with nothing more to write once stopping. The batches stay held until written() or drop.
  Work next();
  // The outcome of writing the last Work: its first `written` batches are committed; with a
  // failure, the rest stay held for the next try.
  void settle(std::size_t written, std::optional<std::string> failure);
  // The writer ends: later batches are refused, and what is still held is dropped (with the
  // lines when `report`).
  void end(bool report);

  std::size_t held_rows() const;
  const JournalLimits& limits() const { return limits_; }

 private:
  using Clock = std::chrono::steady_clock;
  // Drops `batch` as unwritten; its rows go into `dropped`.
  void forget(const JournalBatch& batch, std::size_t& dropped);
  void report_dropped(std::size_t rows, const std::string& failure) const;

  const JournalLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<BatchPtr> held_;  // oldest first; the first in_flight_ are being written
  std::size_t held_rows_ = 0;
  std::size_t in_flight_ = 0;
  std::size_t in_flight_rows_ = 0;
  bool fresh_ = false;  // a batch arrived since the writer last took the lot
  std::optional<Clock::time_point> failed_at_;
  std::string failure_;
  bool stopping_ = false;
  bool ended_ = false;
  OrderChangeFilter filter_;
};

}  // namespace morvalen::app::journal
