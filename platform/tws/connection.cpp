// The TWS connection: TCP connect, API handshake, reader thread and routing of answers.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <type_traits>

#include "platform/tws/detail/core.hpp"
#include "platform/tws/detail/encode.hpp"
#include "platform/tws/detail/protocol.hpp"

namespace morvalen::tws::detail {

namespace {

using Clock = std::chrono::steady_clock;

Error closed_error() {
  return Error{Error::Kind::Closed, "TWS connection closed"};
}

Error early_eof() {
  // Both phrasings: retry rules look for "early eof", connect hints for "fill whole buffer".
  return Error{Error::Kind::Handshake,
               "early eof: TWS closed the connection during the handshake (failed to fill whole "
               "buffer)",
               0, true};
}

std::string errno_text(int e) {
  if (e == ECONNRESET) {
    return "connection reset by peer";
  }
  return std::strerror(e);
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

struct HostPort {
  std::string host;
  std::string port;
};

std::optional<HostPort> split_address(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
    return std::nullopt;
  }
  HostPort hp{address.substr(0, colon), address.substr(colon + 1)};
  if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']') {
    hp.host = hp.host.substr(1, hp.host.size() - 2);
  }
  return hp;
}

// Connects to one resolved address within the deadline; returns the socket or -errno.
int connect_one(const addrinfo* ai, Clock::time_point deadline) {
  const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) {
    return -errno;
  }
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc != 0 && errno != EINPROGRESS) {
    const int e = errno;
    ::close(fd);
    return -e;
  }
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    rc = ::poll(&p, 1, remaining_ms(deadline));
    if (rc <= 0) {
      ::close(fd);
      return -ETIMEDOUT;
    }
    int so = 0;
    socklen_t len = sizeof so;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len);
    if (so != 0) {
      ::close(fd);
      return -so;
    }
  }
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  // A TWS that stops reading must not block writers for good; a timed-out write breaks the
  // connection (see Core::send).
  timeval send_limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<int> request_id_of(const Message& m) {
  return std::visit(
      [](const auto& v) -> std::optional<int> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, AccountSummaryRow> ||
                      std::is_same_v<T, AccountSummaryEnd> || std::is_same_v<T, Pnl> ||
                      std::is_same_v<T, SymbolSamples> || std::is_same_v<T, ContractDetailsItem> ||
                      std::is_same_v<T, ContractDetailsEnd> || std::is_same_v<T, DepthRow> ||
                      std::is_same_v<T, TickByTickTrade> || std::is_same_v<T, TickByTickOther> ||
                      std::is_same_v<T, TickPrice> || std::is_same_v<T, TickSize> ||
                      std::is_same_v<T, TickString> || std::is_same_v<T, TickGeneric> ||
                      std::is_same_v<T, TickReqParams> || std::is_same_v<T, TickSnapshotEnd> ||
                      std::is_same_v<T, MarketDataType>) {
          return v.request_id;
        } else if constexpr (std::is_same_v<T, Undecodable>) {
          return v.request_id;
        } else {
          return std::nullopt;
        }
      },
      m);
}

bool is_final_status(const std::string& s) {
  return s == "Cancelled" || s == "ApiCancelled" || s == "Filled" || s == "Inactive";
}

}  // namespace

// ---- Stream ----

void Stream::wake_locked(std::unique_lock<std::mutex>& lock) {
  auto w = std::move(waker_);
  waker_ = nullptr;
  lock.unlock();
  cv_.notify_all();
  if (w) {
    w();
  }
}

void Stream::push(Message m) {
  std::unique_lock lock(mu_);
  if (closed_) {
    return;
  }
  items_.push_back(std::move(m));
  wake_locked(lock);
}

void Stream::close() {
  std::unique_lock lock(mu_);
  if (closed_) {
    return;
  }
  closed_ = true;
  wake_locked(lock);
}

TryRead Stream::pop_wait(std::optional<Clock::time_point> until) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!items_.empty()) {
      TryRead r{ReadState::Item, std::move(items_.front())};
      items_.pop_front();
      return r;
    }
    const auto now = Clock::now();
    if (closed_ || (deadline_ && now >= *deadline_)) {
      return {ReadState::Ended, std::nullopt};
    }
    if (until && now >= *until) {
      return {ReadState::Empty, std::nullopt};
    }
    std::optional<Clock::time_point> wake_at = until;
    if (deadline_ && (!wake_at || *deadline_ < *wake_at)) {
      wake_at = deadline_;
    }
    if (wake_at) {
      cv_.wait_until(lock, *wake_at);
    } else {
      cv_.wait(lock);
    }
  }
}

TryRead Stream::try_pop() {
  std::unique_lock lock(mu_);
  if (!items_.empty()) {
    TryRead r{ReadState::Item, std::move(items_.front())};
    items_.pop_front();
    return r;
  }
  if (closed_ || (deadline_ && Clock::now() >= *deadline_)) {
    return {ReadState::Ended, std::nullopt};
  }
  return {ReadState::Empty, std::nullopt};
}

void Stream::set_deadline(Clock::time_point at) {
  std::lock_guard lock(mu_);
  deadline_ = at;
}

void Stream::set_waker(std::function<void()> wake) {
  std::unique_lock lock(mu_);
  waker_ = std::move(wake);
  if (!items_.empty() || closed_) {
    wake_locked(lock);
  }
}

// ---- Core ----

Result<std::shared_ptr<Core>, Error> Core::open(const std::string& address, int client_id,
                                                const ConnectOptions& options) {
  const auto deadline = Clock::now() + options.handshake_timeout;
  const auto hp = split_address(address);
  if (!hp) {
    return err(Error{Error::Kind::Connect, "invalid TWS address: expected host:port"});
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(hp->host.c_str(), hp->port.c_str(), &hints, &list) != 0 || !list) {
    return err(Error{Error::Kind::Connect, "could not resolve to any address"});
  }
  int fd = -ECONNREFUSED;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    fd = connect_one(ai, deadline);
    if (fd >= 0) {
      break;
    }
  }
  ::freeaddrinfo(list);
  if (fd < 0) {
    if (fd == -ETIMEDOUT) {
      return err(Error{Error::Kind::Timeout, "TCP connect timed out"});
    }
    return err(Error{Error::Kind::Connect, "could not connect: " + errno_text(-fd)});
  }
  std::shared_ptr<Core> core(new Core());
  core->fd_ = fd;
  core->client_id_ = client_id;
  core->options_ = options;
  if (auto r = core->handshake(client_id, deadline); !r) {
    ::close(core->fd_);
    core->fd_ = -1;
    return err(std::move(r).error());
  }
  core->alive_ = true;
  core->start_reader();
  return core;
}

Result<void, Error> Core::handshake(int client_id, Clock::time_point deadline) {
  const std::string version_range =
      "v" + std::to_string(kMinServerVersion) + ".." + std::to_string(kMaxServerVersion);
  if (!send_all(fd_, std::string("API\0", 4) + encode_frame_payload(version_range))) {
    return err(Error{Error::Kind::Handshake, "could not send the API greeting"});
  }
  // Reads one frame's fields within the deadline.
  auto read_frame = [&]() -> Result<Fields, Error> {
    for (;;) {
      auto next = frames_.next();
      if (!next) {
        return err(Error{Error::Kind::Handshake, "TWS handshake failed: " + next.error()});
      }
      if (*next) {
        auto fields = split_fields(**next);
        if (!fields) {
          return err(Error{Error::Kind::Handshake, "TWS handshake failed: " + fields.error()});
        }
        return std::move(*fields);
      }
      pollfd p{fd_, POLLIN, 0};
      const int rc = ::poll(&p, 1, remaining_ms(deadline));
      if (rc < 0 && errno == EINTR) {
        continue;
      }
      if (rc <= 0) {
        return err(Error{Error::Kind::Timeout, "TWS handshake timed out"});
      }
      char buf[8192];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n == 0) {
        return err(early_eof());
      }
      if (n < 0) {
        const int e = errno;
        return err(Error{Error::Kind::Handshake, "TWS handshake failed: " + errno_text(e), 0,
                         e == ECONNRESET});
      }
      frames_.append(buf, static_cast<std::size_t>(n));
    }
  };

  auto first = read_frame();
  if (!first) {
    return err(std::move(first).error());
  }
  if (first->empty()) {
    return err(Error{Error::Kind::Handshake, "TWS handshake failed: empty server answer"});
  }
  int version = 0;
  const auto& vtext = (*first)[0];
  auto [p, ec] = std::from_chars(vtext.data(), vtext.data() + vtext.size(), version);
  if (ec != std::errc() || p != vtext.data() + vtext.size()) {
    return err(
        Error{Error::Kind::Handshake, "TWS handshake failed: server version is not a number"});
  }
  if (version < kMinServerVersion) {
    return err(Error{Error::Kind::Version, "TWS server version " + std::to_string(version) +
                                               " is too old: this client needs version " +
                                               std::to_string(kMinServerVersion) + " or later"});
  }
  if (version > kMaxServerVersion) {
    return err(Error{Error::Kind::Version, "TWS server version " + std::to_string(version) +
                                               " is outside the range this client asked for"});
  }
  server_version_ = version;
  connection_time_ = first->size() > 1 ? (*first)[1] : std::string();

  if (!send_all(fd_, encode_frame(enc_start_api(client_id)))) {
    const int e = errno;
    return err(Error{Error::Kind::Handshake, "could not send the API start", 0,
                     e == ECONNRESET || e == EPIPE});
  }
  bool have_id = false;
  bool have_accounts = false;
  // TWS refuses a client (326, for one) with an error and then closes the socket; the error
  // is the better report than the end of stream that follows it.
  std::optional<TwsError> refusal;
  while (!have_id || !have_accounts) {
    auto fields = read_frame();
    if (!fields) {
      if (refusal) {
        return err(Error{Error::Kind::Tws, refusal->display(), refusal->code});
      }
      return err(std::move(fields).error());
    }
    Message m = decode_message(*fields, server_version_);
    if (auto* e = std::get_if<TwsError>(&m); e && e->request_id == -1 && !refusal) {
      refusal = *e;
    }
    if (auto* id = std::get_if<NextValidId>(&m)) {
      next_order_id_ = id->order_id;
      have_id = true;
    } else if (std::holds_alternative<ManagedAccounts>(m)) {
      have_accounts = true;
    } else {
      early_.push_back(std::move(m));
    }
  }
  return {};
}

void Core::start_reader() {
  reader_ = std::thread([this] { reader_loop(); });
}

void Core::reader_loop() {
  for (auto& m : early_) {
    route(std::move(m));
  }
  early_.clear();
  char buf[65536];
  for (;;) {
    bool broken = false;
    for (;;) {
      auto next = frames_.next();
      if (!next) {
        broken = true;  // an oversized frame: the stream cannot be trusted any more
        break;
      }
      if (!*next) {
        break;
      }
      auto fields = split_fields(**next);
      if (!fields) {
        route(Undecodable{0, std::nullopt, fields.error()});
        continue;
      }
      route(decode_message(*fields, server_version_));
    }
    if (broken) {
      break;
    }
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    frames_.append(buf, static_cast<std::size_t>(n));
  }
  ::shutdown(fd_, SHUT_RDWR);
  end_all();
}

void Core::end_all() {
  std::vector<std::shared_ptr<Route>> all;
  {
    std::lock_guard lock(mu_);
    alive_ = false;
    for (auto& [id, r] : requests_) {
      all.push_back(r);
    }
    requests_.clear();
    if (positions_) {
      all.push_back(positions_);
    }
    if (open_orders_) {
      all.push_back(open_orders_);
    }
    positions_.reset();
    open_orders_.reset();
    for (auto& r : order_updates_) {
      all.push_back(r);
    }
    order_updates_.clear();
    for (auto& [id, r] : order_waiters_) {
      all.push_back(r);
    }
    order_waiters_.clear();
    for (auto& r : accounts_waiters_) {
      all.push_back(r);
    }
    accounts_waiters_.clear();
    for (auto& r : all) {
      r->finished = true;
    }
  }
  slot_cv_.notify_all();
  for (auto& r : all) {
    r->stream->close();
  }
}

void Core::finish_locked(const std::shared_ptr<Route>& r) {
  r->finished = true;
  detach_locked(r);
  r->stream->close();
}

void Core::detach_locked(const std::shared_ptr<Route>& r) {
  switch (r->kind) {
    case Route::Kind::Request: {
      auto it = requests_.find(r->id);
      if (it != requests_.end() && it->second == r) {
        requests_.erase(it);
      }
      break;
    }
    case Route::Kind::Positions:
      if (positions_ == r) {
        positions_.reset();
        slot_cv_.notify_all();
      }
      break;
    case Route::Kind::OpenOrders:
      if (open_orders_ == r) {
        open_orders_.reset();
        slot_cv_.notify_all();
      }
      break;
    case Route::Kind::OrderUpdates:
      std::erase(order_updates_, r);
      break;
    case Route::Kind::OrderWaiter:
      for (auto it = order_waiters_.begin(); it != order_waiters_.end();) {
        it = it->second == r ? order_waiters_.erase(it) : std::next(it);
      }
      break;
    case Route::Kind::Accounts:
      std::erase(accounts_waiters_, r);
      break;
  }
}

void Core::route(Message&& m) {
  std::lock_guard lock(mu_);
  auto push_order_kinds = [&](const Message& msg, std::optional<int> order_id) {
    for (auto& r : order_updates_) {
      r->stream->push(msg);
    }
    if (order_id) {
      auto range = order_waiters_.equal_range(*order_id);
      std::vector<std::shared_ptr<Route>> done;
      for (auto it = range.first; it != range.second; ++it) {
        it->second->stream->push(msg);
        const auto* st = std::get_if<OrderStatus>(&msg);
        if (std::holds_alternative<TwsError>(msg) || (st && is_final_status(st->status))) {
          done.push_back(it->second);
        }
      }
      for (auto& r : done) {
        finish_locked(r);
      }
    }
  };

  if (auto* e = std::get_if<TwsError>(&m)) {
    auto it = requests_.find(e->request_id);
    if (it != requests_.end()) {
      auto r = it->second;
      r->stream->push(m);
      if (r->end_on_error) {
        finish_locked(r);
      }
    } else if (e->request_id >= 0) {
      push_order_kinds(m, e->request_id);
    }
    return;
  }
  if (auto* n = std::get_if<Notice>(&m)) {
    auto it = requests_.find(n->request_id);
    if (it != requests_.end()) {
      it->second->stream->push(m);
    } else if (n->request_id >= 0) {
      push_order_kinds(m, std::nullopt);
    }
    return;
  }
  if (std::holds_alternative<ManagedAccounts>(m)) {
    auto waiters = accounts_waiters_;
    for (auto& r : waiters) {
      r->stream->push(m);
      finish_locked(r);
    }
    return;
  }
  if (auto* id = std::get_if<NextValidId>(&m)) {
    next_order_id_ = std::max(next_order_id_, id->order_id);
    return;
  }
  if (std::holds_alternative<PositionRow>(m) || std::holds_alternative<PositionEnd>(m)) {
    if (positions_) {
      positions_->stream->push(std::move(m));
    }
    return;
  }
  if (auto* o = std::get_if<OpenOrder>(&m)) {
    if (open_orders_) {
      open_orders_->stream->push(m);
    }
    push_order_kinds(m, o->order_id);
    return;
  }
  if (auto* s = std::get_if<OrderStatus>(&m)) {
    if (open_orders_) {
      open_orders_->stream->push(m);
    }
    push_order_kinds(m, s->order_id);
    return;
  }
  if (std::holds_alternative<OpenOrderEnd>(m)) {
    if (auto r = open_orders_) {
      r->stream->push(std::move(m));
      finish_locked(r);
    }
    return;
  }
  if (std::holds_alternative<ExecutionDetails>(m) || std::holds_alternative<CommissionReport>(m)) {
    push_order_kinds(m, std::nullopt);
    return;
  }
  if (auto* u = std::get_if<Undecodable>(&m)) {
    if (u->request_id) {
      auto it = requests_.find(*u->request_id);
      if (it != requests_.end()) {
        it->second->stream->push(m);
      }
      return;
    }
    switch (u->message_id) {
      case in::kOpenOrder:
      case in::kOrderStatus:
        if (open_orders_) {
          open_orders_->stream->push(m);
        }
        push_order_kinds(m, std::nullopt);
        break;
      case in::kExecutionData:
      case in::kCommissionReport:
        push_order_kinds(m, std::nullopt);
        break;
      case in::kPositionData:
        if (positions_) {
          positions_->stream->push(m);
        }
        break;
      default:
        break;
    }
    return;
  }
  if (auto id = request_id_of(m)) {
    auto it = requests_.find(*id);
    if (it == requests_.end()) {
      return;  // an answer to a request that was already released
    }
    auto r = it->second;
    const bool last = r->ends && r->ends(m);
    r->stream->push(std::move(m));
    if (last) {
      finish_locked(r);
    }
  }
}

Result<void, Error> Core::send(const Fields& fields) {
  {
    std::lock_guard lock(mu_);
    if (!alive_) {
      return err(closed_error());
    }
  }
  const std::string bytes = encode_frame(fields);
  std::lock_guard lock(write_mu_);
  if (!send_all(fd_, bytes)) {
    ::shutdown(fd_, SHUT_RDWR);  // the reader then ends every stream
    return err(closed_error());
  }
  return {};
}

Result<void, Error> Core::add(const std::shared_ptr<Route>& route) {
  std::unique_lock lock(mu_);
  auto exclusive = [&](std::shared_ptr<Route>& slot) -> Result<void, Error> {
    slot_cv_.wait(lock, [&] { return !alive_ || !slot; });
    if (!alive_) {
      return err(closed_error());
    }
    slot = route;
    return {};
  };
  if (!alive_) {
    return err(closed_error());
  }
  switch (route->kind) {
    case Route::Kind::Request:
      requests_[route->id] = route;
      break;
    case Route::Kind::Positions:
      return exclusive(positions_);
    case Route::Kind::OpenOrders:
      return exclusive(open_orders_);
    case Route::Kind::OrderUpdates:
      order_updates_.push_back(route);
      break;
    case Route::Kind::OrderWaiter:
      order_waiters_.emplace(route->id, route);
      break;
    case Route::Kind::Accounts:
      accounts_waiters_.push_back(route);
      break;
  }
  return {};
}

void Core::release(const std::shared_ptr<Route>& route) {
  bool send_cancel = false;
  {
    std::lock_guard lock(mu_);
    if (route->released) {
      return;
    }
    route->released = true;
    send_cancel = alive_ && !route->finished && !route->cancel.empty();
    route->finished = true;
    detach_locked(route);
  }
  route->stream->close();
  if (send_cancel) {
    (void)send(route->cancel);
  }
}

bool Core::alive() const {
  std::lock_guard lock(mu_);
  return alive_;
}

int Core::next_order_id() {
  std::lock_guard lock(mu_);
  return next_order_id_++;
}

void Core::shutdown() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      return;
    }
    stopping_ = true;
  }
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
  }
  if (reader_.joinable()) {
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();
    } else {
      reader_.join();
    }
  }
  end_all();
}

Core::~Core() {
  shutdown();
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace morvalen::tws::detail
