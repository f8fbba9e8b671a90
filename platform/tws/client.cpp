// Client handles and subscriptions over the shared connection.

#include "platform/tws/client.hpp"

#include "platform/tws/detail/core.hpp"
#include "platform/tws/detail/encode.hpp"

namespace morvalen::tws {

// The connection lives while an Owner does; the last Client copy releasing it closes the socket.
struct Client::Owner {
  // Must be set before the Owner is destroyed, since the destructor uses it unchecked.
  // Subscriptions hold the Core too, but not the Owner, so they do not keep the connection open.
  std::shared_ptr<detail::Core> core;
  ~Owner() { core->shutdown(); }
};

Client::Client(std::shared_ptr<Owner> owner) : owner_(std::move(owner)) {}

// Needs a Client that still has its owner; one that was moved from must not be used.
detail::Core& Client::core() const {
  return *owner_->core;
}

Result<Client, Error> Client::connect(const std::string& address, int client_id,
                                      const ConnectOptions& options) {
  // Opened before the Owner exists, so a failed attempt never destroys an Owner without a core.
  auto core = detail::Core::open(address, client_id, options);
  if (!core) {
    return err(std::move(core).error());
  }
  auto owner = std::make_shared<Owner>();
  owner->core = std::move(*core);
  return Client(std::move(owner));
}

int Client::server_version() const {
  return core().server_version();
}
const std::string& Client::connection_time() const {
  return core().connection_time();
}
int Client::client_id() const {
  return core().client_id();
}
bool Client::is_connected() const {
  return core().alive();
}
Error Client::closed_error() const {
  return core().closed_error();
}
int Client::next_request_id() {
  return core().next_request_id();
}
int Client::next_order_id() {
  return core().next_order_id();
}

// ---- Subscription ----

Subscription::Subscription(std::shared_ptr<detail::Core> core,
                           std::shared_ptr<detail::Stream> stream,
                           std::shared_ptr<detail::Route> route)
    : core_(std::move(core)), stream_(std::move(stream)), route_(std::move(route)) {}

Subscription::Subscription(Subscription&& o) noexcept = default;

// Releases the request held so far before taking over the other, or it would keep running at TWS.
// The source is left empty, so its destructor releases nothing.
Subscription& Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    release();
    core_ = std::move(o.core_);
    stream_ = std::move(o.stream_);
    route_ = std::move(o.route_);
  }
  return *this;
}

Subscription::~Subscription() {
  release();
}

int Subscription::request_id() const {
  return route_ && route_->kind == detail::Route::Kind::Request ? route_->id : -1;
}

std::optional<Message> Subscription::next() {
  if (!stream_) {
    return std::nullopt;
  }
  // No deadline: waits until an answer or the end comes.
  auto r = stream_->pop_wait(std::nullopt);
  return std::move(r.item);
}

TryRead Subscription::next_for(std::chrono::milliseconds timeout) {
  if (!stream_) {
    return {ReadState::Ended, std::nullopt};
  }
  // Counts on the steady clock, so changes to the system time do not shorten or stretch the wait.
  return stream_->pop_wait(std::chrono::steady_clock::now() + timeout);
}

TryRead Subscription::next_until(std::chrono::steady_clock::time_point deadline) {
  if (!stream_) {
    return {ReadState::Ended, std::nullopt};
  }
  return stream_->pop_wait(deadline);
}

TryRead Subscription::try_next() {
  if (!stream_) {
    return {ReadState::Ended, std::nullopt};
  }
  return stream_->try_pop();
}

void Subscription::set_waker(std::function<void()> wake) {
  // Without a stream, reads report the end at once, so the waker fires now; otherwise the waiter
  // would sleep for good. Passing null to clear it does nothing here.
  if (!stream_) {
    if (wake) {
      wake();
    }
    return;
  }
  stream_->set_waker(std::move(wake));
}

void Subscription::release() {
  if (core_ && route_) {
    core_->release(route_);
  }
}

// Registers the route, then hands the request to the writer without waiting for it to go out
// (a failed write ends the connection, and with it the answers); a dead connection fails at
// once.
Result<Subscription, Error> Client::open(std::shared_ptr<detail::Route> route,
                                         const Fields& request) {
  const auto& core = owner_->core;
  // The route must be registered before the request goes out, or a quick answer could arrive with
  // nowhere to go.
  if (auto r = core->add(route); !r) {
    return err(std::move(r).error());
  }
  // Built before posting, so that if the post fails, its destructor removes the route again.
  Subscription sub(core, route->stream, route);
  // An empty request means the caller only listens, as order_updates() does.
  if (!request.empty()) {
    if (auto r = core->post(request); !r) {
      return err(std::move(r).error());
    }
  }
  return sub;
}

}  // namespace morvalen::tws
