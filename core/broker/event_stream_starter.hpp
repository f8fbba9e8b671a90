#pragma once
// EventStreamStarter: the run-once hook a broker connect hands over. Starting it creates the
// connection's channel of BrokerEvents, starts the adapter's reader thread(s) with the sending
// end and returns the receiving end with the started thread. It owns whatever the readers
// need (socket, client, shutdown flag) and moves it into the thread.

#include <thread>
#include <type_traits>
#include <utility>

#include "core/broker_event/broker_event.hpp"
#include "platform/rt/thread_channel.hpp"
#include "platform/rt/unique_function.hpp"

namespace morvalen::core {

// The channel of one connection and its reader thread. The channel ends once every reader
// thread has dropped its sending end.
struct EventStream {
  rt::Receiver<BrokerEvent> events;
  std::thread reader;  // joinable unless the starter had nothing to start
};

class EventStreamStarter {
 public:
  // An empty starter: start() gives a stream that has already ended.
  EventStreamStarter() = default;

  template <class F,
            class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, EventStreamStarter> &&
                                     std::is_invocable_r_v<EventStream, std::decay_t<F>&>>>
  explicit EventStreamStarter(F start) : start_(std::move(start)) {}

  EventStreamStarter(EventStreamStarter&&) noexcept = default;
  EventStreamStarter& operator=(EventStreamStarter&&) noexcept = default;
  EventStreamStarter(const EventStreamStarter&) = delete;
  EventStreamStarter& operator=(const EventStreamStarter&) = delete;

  // True until started.
  explicit operator bool() const { return static_cast<bool>(start_); }

  // Runs the hook once; the starter is empty afterwards. Starting an empty starter (a second
  // time) starts nothing and returns an ended stream.
  EventStream start() {
    auto start = std::move(start_);
    if (!start) {
      return EventStream{};
    }
    return start();
  }

 private:
  rt::UniqueFunction<EventStream()> start_;
};

// The unbounded channel every starter creates.
using BrokerEventChannel = rt::ThreadChannel<BrokerEvent>;
using BrokerEventSender = rt::ThreadSender<BrokerEvent>;

}  // namespace morvalen::core
