#pragma once
// FakeEventStream: the reader side of a broker connection for tests. Its starter() is a real
// EventStreamStarter: once started, a plain thread sends every event the test pushes, in
// order, and ends (dropping its sending end) after finish(), when the receiver is gone, or
// when the fake is destroyed. Counts how often it was started and can make the start throw.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/broker/event_stream_starter.hpp"

namespace morvalen::testing {

class FakeEventStream {
 public:
  FakeEventStream();
  ~FakeEventStream();  // finishes the stream
  FakeEventStream(const FakeEventStream&) = delete;
  FakeEventStream& operator=(const FakeEventStream&) = delete;

  // A starter bound to this fake; every starter made here shares the same event queue.
  core::EventStreamStarter starter();

  // Queues one event for the reader thread (before or after the start).
  void push(core::BrokerEvent event);
  // The reader thread ends once everything queued so far was sent.
  void finish();
  // The next start throws std::runtime_error(what) instead of starting.
  void throw_on_start(std::string what);

  int start_count() const;
  bool wait_started(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits until the queue is empty (everything pushed was handed to the channel).
  bool wait_drained(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Waits until the reader thread has ended.
  bool wait_ended(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // True when a send failed because the receiver had been dropped.
  bool receiver_was_gone() const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<core::BrokerEvent> pending;
    bool finished = false;
    int starts = 0;
    bool running = false;
    bool receiver_gone = false;
    std::optional<std::string> throw_next;
  };
  static void run(std::shared_ptr<Shared> shared, core::BrokerEventSender tx);

  std::shared_ptr<Shared> shared_;
};

}  // namespace morvalen::testing
