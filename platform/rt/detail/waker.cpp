#include "platform/rt/detail/waker.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace morvalen::rt::detail {

asio::execution_context::id WaitService::id;

WaitService::WaitService(asio::execution_context& context)
    : asio::execution_context::service(context) {}

bool WaitService::add(const std::shared_ptr<Waker>& waker) {
  std::lock_guard lock(m_);
  if (down_)
    return false;
  parked_[waker.get()] = waker;
  return true;
}

void WaitService::remove(const Waker* waker) {
  std::lock_guard lock(m_);
  parked_.erase(waker);
}

void WaitService::shutdown() {
  // Destroying a handler destroys its coroutine, whose destructors may wake or park others:
  // repeat until nothing is left, never holding a lock while handlers die.
  for (;;) {
    std::vector<std::shared_ptr<Waker>> wakers;
    {
      std::lock_guard lock(m_);
      down_ = true;
      for (auto& [ptr, weak] : parked_)
        if (auto w = weak.lock())
          wakers.push_back(std::move(w));
      parked_.clear();
    }
    if (wakers.empty())
      return;
    std::vector<Waker::Parked> dying;
    for (auto& w : wakers)
      dying.push_back(w->take());
    dying.clear();
    wakers.clear();
  }
}

Waker::~Waker() {
  if (parked_ && pending_.service)
    pending_.service->remove(this);
}

asio::awaitable<void> Waker::wait() {
  // The coroutine frame keeps the Waker alive while it is parked.
  auto self = shared_from_this();
  co_await self->async_wait(asio::use_awaitable);
}

bool Waker::notified() const {
  std::lock_guard lock(m_);
  return notified_;
}

void Waker::park(Handler handler, asio::any_io_executor executor) {
  auto& service = asio::use_service<WaitService>(asio::query(executor, asio::execution::context));
  if (!service.add(shared_from_this()))
    return;  // the context is shut down: the handler and its coroutine die here
  bool now = false;
  {
    std::lock_guard lock(m_);
    if (notified_) {
      now = true;
    } else {
      pending_ = Parked{std::move(handler), executor, &service};
      parked_ = true;
    }
  }
  if (now) {
    service.remove(this);
    asio::post(executor, [h = std::move(handler)]() mutable { h(boost::system::error_code()); });
  }
}

void Waker::notify() {
  Parked p;
  {
    std::lock_guard lock(m_);
    if (notified_)
      return;
    notified_ = true;
    if (!parked_)
      return;
    parked_ = false;
    p = std::move(pending_);
  }
  deliver(std::move(p), false);
}

void Waker::complete(bool aborted) {
  Parked p;
  {
    std::lock_guard lock(m_);
    if (!parked_)
      return;
    parked_ = false;
    p = std::move(pending_);
  }
  deliver(std::move(p), aborted);
}

Waker::Parked Waker::take() {
  std::lock_guard lock(m_);
  parked_ = false;
  Parked p = std::move(pending_);
  p.service = nullptr;
  return p;
}

void Waker::deliver(Parked p, bool aborted) {
  if (p.service)
    p.service->remove(this);
  boost::system::error_code ec;
  if (aborted)
    ec = asio::error::operation_aborted;
  asio::post(p.executor, [h = std::move(p.handler), ec]() mutable { h(ec); });
}

}  // namespace morvalen::rt::detail
