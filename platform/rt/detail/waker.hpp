#pragma once
// Waker: a one-shot wake-up that one coroutine awaits and any thread fires. Every waiting
// operation of the runtime is a loop of "register a Waker, check again, await it", so a wake-up
// is never lost and the data itself is only taken by the coroutine once it runs again.
//
//   auto w = std::make_shared<detail::Waker>();
//   register w where the producer finds it; check the condition again;
//   co_await w->wait();   // throws system_error(operation_aborted) when the task is aborted

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/rt/detail/unique_function.hpp"

namespace morvalen::rt {
namespace asio = boost::asio;
}

namespace morvalen::rt::detail {

class Waker;

// Keeps track of the handlers parked in Wakers of one execution context, so that shutting the
// context down destroys the suspended coroutines instead of leaking them.
class WaitService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit WaitService(asio::execution_context& context);

  bool add(const std::shared_ptr<Waker>& waker);  // false once the context is shut down
  void remove(const Waker* waker);

 private:
  void shutdown() override;

  std::mutex m_;
  std::unordered_map<const Waker*, std::weak_ptr<Waker>> parked_;
  bool down_ = false;
};

class Waker : public std::enable_shared_from_this<Waker> {
 public:
  Waker() = default;
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Fires the wake-up: a pending wait completes; a later wait completes at once.
  void notify();
  bool notified() const;

  // Completes once notify() has been called, or with operation_aborted when the awaiting
  // operation is cancelled first. One wait at a time.
  asio::awaitable<void> wait();

  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [self = shared_from_this()](auto handler) { self->start(std::move(handler)); }, token);
  }

 private:
  friend class WaitService;
  using Handler = UniqueFunction<void(boost::system::error_code)>;

  struct Parked {
    Handler handler;
    asio::any_io_executor executor;
    WaitService* service = nullptr;
  };

  class CancelHandler {
   public:
    explicit CancelHandler(std::weak_ptr<Waker> w) : waker_(std::move(w)) {}
    void operator()(asio::cancellation_type_t type) {
      if (type == asio::cancellation_type::none)
        return;
      if (auto w = waker_.lock())
        w->complete(true);
    }

   private:
    std::weak_ptr<Waker> waker_;
  };

  template <class H>
  void start(H handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    asio::any_io_executor executor =
        asio::get_associated_executor(handler, asio::system_executor());
    if (slot.is_connected())
      slot.template emplace<CancelHandler>(weak_from_this());
    Handler erased([h = std::move(handler)](boost::system::error_code ec) mutable {
      auto s = asio::get_associated_cancellation_slot(h);
      if (s.is_connected())
        s.clear();
      std::move(h)(ec);
    });
    park(std::move(erased), std::move(executor));
  }

  void park(Handler handler, asio::any_io_executor executor);
  void complete(bool aborted);
  Parked take();
  void deliver(Parked parked, bool aborted);

  mutable std::mutex m_;
  bool notified_ = false;
  bool parked_ = false;
  Parked pending_;
};

}  // namespace morvalen::rt::detail
