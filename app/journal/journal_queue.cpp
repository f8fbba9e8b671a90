/*
 * Holds batches of changed orders between the threads that send them and the one that writes them,
 * with all changing state under one mutex. A push filters the orders, trims or drops older waiting
 * batches and wakes the writer. The writer alternates next(), which marks all held batches as in
 * flight, with settle(), which removes the committed ones from the front. Batches pushed meanwhile
 * join at the back, so the in-flight ones remain a prefix of the deque.
 */
#include "app/journal/journal_queue.hpp"

#include <utility>

#include "app/journal/rewritten_rows.hpp"
#include "platform/rt/stderr_line.hpp"

namespace morvalen::app::journal {

JournalQueue::JournalQueue(JournalLimits limits) : limits_(limits) {}

// Needs the mutex held, since it changes the filter; the caller adjusts held_ and the row count
// itself.
void JournalQueue::forget(const JournalBatch& batch, std::size_t& dropped) {
  filter_.dropped(batch.account_id, batch.orders);
  dropped += batch.orders.size();
}

// Reads only its arguments and the constant limits, so it can run after the lock is released and
// slow stderr output holds up no other thread.
void JournalQueue::report_dropped(std::size_t rows, const std::string& failure) const {
  if (rows == 0)
    return;
  rt::stderr_line("[order-logger] insert error: " +
                  (failure.empty() ? "the journal holds " + std::to_string(limits_.held_rows) +
                                         " unwritten rows"
                                   : failure));
  rt::stderr_line("[order-logger] dropped " + std::to_string(rows) +
                  " rows that could not be written");
}

void JournalQueue::push(const std::string& account_id, const std::vector<core::Order>& orders) {
  if (orders.empty())
    return;
  std::size_t dropped = 0;
  std::string failure;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || ended_)
      return;
    auto batch = std::make_shared<JournalBatch>(
        JournalBatch{account_id, filter_.changed(account_id, orders)});
    const std::size_t rows = batch->orders.size();
    if (rows == 0)
      return;
    // Lists waiting behind the writer give the new one the rows it writes again unchanged.
    held_rows_ -= leave_rewritten_to(held_, in_flight_, *batch);
    // Past the bound the oldest batches waiting give way. Neither the batch being written nor
    // the newest counts: the newest is a whole list that must reach the file however long.
    while (held_rows_ - in_flight_rows_ > limits_.held_rows && held_.size() > in_flight_) {
      // The first in_flight_ entries are with the writer, so the oldest waiting batch sits right
      // behind them.
      const auto oldest = held_.begin() + static_cast<std::ptrdiff_t>(in_flight_);
      held_rows_ -= (*oldest)->orders.size();
      forget(**oldest, dropped);
      held_.erase(oldest);
    }
    held_rows_ += rows;
    held_.push_back(std::move(batch));
    fresh_ = true;
    // Copied under the lock because the report is printed after it is released.
    failure = failure_;
  }
  wake_.notify_one();
  report_dropped(dropped, failure);
}

bool JournalQueue::push_shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (ended_)
      return false;
    stopping_ = true;
  }
  wake_.notify_one();
  return true;
}

void JournalQueue::close_senders() {
  (void)push_shutdown();
}

bool JournalQueue::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::size_t JournalQueue::held_rows() const {
  std::lock_guard lock(mutex_);
  return held_rows_;
}

JournalQueue::Work JournalQueue::next() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (held_.empty()) {
      if (stopping_ || ended_)
        return Work{{}, true};
      wake_.wait(lock);
      continue;
    }
    // Without a failure pending, new batches or a stop are written at once.
    if (!failed_at_ && (fresh_ || stopping_))
      break;
    if (failed_at_) {
      const auto now = Clock::now();
      const auto gap = *failed_at_ + limits_.retry_gap;
      const auto timer = *failed_at_ + limits_.retry_after;
      // With the default limits and a failure at 0 ms, a batch arriving at 50 ms is tried at 200
      // ms, one arriving at 600 ms at once, and without a new batch the retry comes at 1000 ms. A
      // stop does not shorten this wait.
      if (now >= timer || (fresh_ && now >= gap))
        break;
      wake_.wait_until(lock, fresh_ ? gap : timer);
      continue;
    }
    wake_.wait(lock);
  }
  // Copies the pointers only, so the batches stay in held_ until settle() removes them.
  Work work{{held_.begin(), held_.end()}, stopping_};
  in_flight_ = held_.size();
  in_flight_rows_ = held_rows_;
  fresh_ = false;
  return work;
}

void JournalQueue::settle(std::size_t written, std::optional<std::string> failure) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < written && i < in_flight_; ++i) {
    const JournalBatch& batch = *held_.front();
    filter_.committed(batch.account_id, batch.orders);
    held_rows_ -= batch.orders.size();
    held_.pop_front();
  }
  // What failed counts as waiting again, so later pushes may trim or drop it.
  in_flight_ = 0;
  in_flight_rows_ = 0;
  if (failure) {
    failed_at_ = Clock::now();
    failure_ = std::move(*failure);
  } else {
    failed_at_.reset();
    failure_.clear();
  }
}

// A second call finds nothing held and therefore prints nothing.
void JournalQueue::end(bool report) {
  std::size_t dropped = 0;
  std::string failure;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    stopping_ = true;
    for (const BatchPtr& batch : held_)
      forget(*batch, dropped);
    held_.clear();
    held_rows_ = 0;
    in_flight_ = 0;
    in_flight_rows_ = 0;
    failure = failure_;
  }
  wake_.notify_all();
  if (report)
    report_dropped(dropped, failure);
}

}  // namespace morvalen::app::journal
