/*
 * Plays a broker's event stream from a queue: events the test pushes wait there until a reader
 * thread moves them one at a time into a channel. The queue, flags and start counter live in one
 * mutex-guarded Shared block, co-owned by the fake, its starters and the reader, so a reader may
 * outlive the fake. One condition variable wakes both the reader and the test's wait methods.
 */
#include "testing/fake_broker/fake_event_stream.hpp"

#include <stdexcept>
#include <thread>

namespace morvalen::testing {

FakeEventStream::FakeEventStream() : shared_(std::make_shared<Shared>()) {}

FakeEventStream::~FakeEventStream() {
  // Does not join: the reader's handle went to whoever called start(), and joining is up to them.
  finish();
}

core::EventStreamStarter FakeEventStream::starter() {
  return core::EventStreamStarter([shared = shared_]() -> core::EventStream {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->throw_next) {
        std::string what = std::move(*shared->throw_next);
        // Cleared before the throw, so one request fails one start and the next goes through.
        shared->throw_next.reset();
        throw std::runtime_error(what);
      }
      ++shared->starts;
      // Set before the thread exists; otherwise wait_ended() could take a reader that has not
      // begun yet for one that has ended.
      shared->running = true;
    }
    shared->changed.notify_all();
    core::BrokerEventChannel channel;
    std::thread reader(&FakeEventStream::run, shared, std::move(channel.tx));
    return core::EventStream{std::move(channel.rx), std::move(reader)};
  });
}

void FakeEventStream::run(std::shared_ptr<Shared> shared, core::BrokerEventSender tx) {
  std::unique_lock lock(shared->mutex);
  while (true) {
    if (!shared->pending.empty()) {
      core::BrokerEvent event = std::move(shared->pending.front());
      shared->pending.pop_front();
      // Sending without the lock lets push() and the wait methods go on meanwhile.
      lock.unlock();
      bool sent = static_cast<bool>(tx.send(std::move(event)));
      lock.lock();
      shared->changed.notify_all();
      if (!sent) {
        shared->receiver_gone = true;
        break;
      }
      continue;
    }
    // Looked at only once the queue is empty, so two events queued before finish() are both sent
    // first.
    if (shared->finished) {
      break;
    }
    if (tx.is_closed()) {
      shared->receiver_gone = true;
      break;
    }
    // Polls now and then so that a dropped receiver ends the thread too.
    shared->changed.wait_for(lock, std::chrono::milliseconds(20));
  }
  lock.unlock();
  tx = core::BrokerEventSender{};  // the stream ends before anyone hears the thread ended
  lock.lock();
  shared->running = false;
  lock.unlock();
  shared->changed.notify_all();
}

void FakeEventStream::push(core::BrokerEvent event) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending.push_back(std::move(event));
  }
  shared_->changed.notify_all();
}

void FakeEventStream::finish() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->finished = true;
  }
  shared_->changed.notify_all();
}

void FakeEventStream::throw_on_start(std::string what) {
  std::lock_guard lock(shared_->mutex);
  shared_->throw_next = std::move(what);
}

int FakeEventStream::start_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->starts;
}

bool FakeEventStream::wait_started(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->starts > 0; });
}

bool FakeEventStream::wait_drained(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] { return shared_->pending.empty(); });
}

bool FakeEventStream::wait_ended(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(shared_->mutex);
  // Before the first start running is false as well, so the start count tells "ended" from "not
  // started".
  return shared_->changed.wait_for(lock, timeout,
                                   [&] { return shared_->starts > 0 && !shared_->running; });
}

bool FakeEventStream::receiver_was_gone() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->receiver_gone;
}

}  // namespace morvalen::testing
