#include "testing/fake_tws/fake_tws.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace morvalen::testing {

struct FakeTws::Session {
  int id = 0;
  int fd = -1;
  int client_id = 0;
  std::mutex write_mu;
  bool ready = false;  // past the handshake; guarded by FakeTws::mu_
  bool open = true;    // guarded by FakeTws::mu_
};

int TwsRecordedRequest::message_id() const {
  return fields.empty() ? -1 : std::atoi(fields[0].c_str());
}

Fields tws_error_message(int request_id, int code, const std::string& text) {
  return {"4", "2", std::to_string(request_id), std::to_string(code), text, ""};
}

FakeTws::FakeTws(FakeTwsOptions options) : options_(std::move(options)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    throw std::runtime_error("fake TWS: socket failed");
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake TWS: bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  scripts_[17] = [this](const Fields&) {
    std::string joined;
    for (const auto& a : options_.accounts) {
      joined += (joined.empty() ? "" : ",") + a;
    }
    return std::vector<Fields>{{"15", "1", joined}};
  };
  scripts_[8] = [this](const Fields&) {
    return std::vector<Fields>{{"9", "1", std::to_string(options_.next_valid_id)}};
  };
  scripts_[49] = [](const Fields&) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::vector<Fields>{
        {"49", "1", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count())}};
  };
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeTws::~FakeTws() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (acceptor_.joinable()) {
    acceptor_.join();
  }
  close_sessions();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    t.join();
  }
  ::close(listen_fd_);
}

std::string FakeTws::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void FakeTws::refuse_client_id(int client_id) {
  std::lock_guard lock(mu_);
  refused_.insert(client_id);
}

void FakeTws::hold_handshakes() {
  std::lock_guard lock(mu_);
  hold_ = true;
}

std::size_t FakeTws::held_handshakes() const {
  std::lock_guard lock(mu_);
  return held_;
}

void FakeTws::release_held(int refuse) {
  {
    std::lock_guard lock(mu_);
    hold_ = false;
    refuse_next_ = refuse;
  }
  cv_.notify_all();
}

void FakeTws::set_handshake_fault(HandshakeFault fault) {
  std::lock_guard lock(mu_);
  fault_ = fault;
}

void FakeTws::on(int message_id, Script script) {
  std::lock_guard lock(mu_);
  scripts_[message_id] = std::move(script);
}

void FakeTws::push(const Fields& message) {
  push_to(std::nullopt, message);
}

void FakeTws::push_to_client(int client_id, const Fields& message) {
  push_to(client_id, message);
}

std::vector<std::shared_ptr<FakeTws::Session>> FakeTws::ready_sessions(
    std::optional<int> client_id) const {
  std::vector<std::shared_ptr<Session>> targets;
  std::lock_guard lock(mu_);
  for (auto& s : sessions_) {
    if (s->ready && s->open && (!client_id || s->client_id == *client_id)) {
      targets.push_back(s);
    }
  }
  return targets;
}

void FakeTws::push_to(std::optional<int> client_id, const Fields& message) {
  for (auto& s : ready_sessions(client_id)) {
    send_to(*s, message);
  }
}

void FakeTws::push_raw(const std::string& bytes) {
  for (auto& s : ready_sessions(std::nullopt)) {
    send_bytes(*s, bytes);
  }
}

void FakeTws::set_silent(bool silent) {
  silent_ = silent;
}

void FakeTws::close_sessions() {
  std::lock_guard lock(mu_);
  for (auto& s : sessions_) {
    if (s->open) {
      ::shutdown(s->fd, SHUT_RDWR);
    }
  }
}

std::vector<std::string> FakeTws::greetings() const {
  std::lock_guard lock(mu_);
  return greetings_;
}

std::vector<TwsRecordedRequest> FakeTws::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<Fields> FakeTws::requests_with_id(int message_id) const {
  std::lock_guard lock(mu_);
  std::vector<Fields> out;
  for (const auto& r : requests_) {
    if (r.message_id() == message_id) {
      out.push_back(r.fields);
    }
  }
  return out;
}

std::optional<Fields> FakeTws::wait_for_request(int message_id, std::size_t nth,
                                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  std::optional<Fields> found;
  cv_.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& r : requests_) {
      if (r.message_id() == message_id && seen++ == nth) {
        found = r.fields;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool FakeTws::wait_for_open_sessions(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    std::size_t open = 0;
    for (const auto& s : sessions_) {
      open += s->open ? 1 : 0;
    }
    return open == n;
  });
}

std::size_t FakeTws::open_sessions() const {
  std::lock_guard lock(mu_);
  std::size_t open = 0;
  for (const auto& s : sessions_) {
    open += s->open ? 1 : 0;
  }
  return open;
}

std::size_t FakeTws::sessions_accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

bool FakeTws::send_to(Session& s, const Fields& message) {
  return send_bytes(s, tws::encode_frame(message));
}

bool FakeTws::send_bytes(Session& s, const std::string& bytes) {
  std::lock_guard lock(s.write_mu);
  if (s.fd < 0) {
    return false;
  }
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::send(s.fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

void FakeTws::accept_loop() {
  int next_id = 0;
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) {
      continue;
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    auto s = std::make_shared<Session>();
    s->id = ++next_id;
    s->fd = fd;
    std::lock_guard lock(mu_);
    ++accepted_;
    sessions_.push_back(s);
    threads_.emplace_back([this, s] { run_session(s); });
    cv_.notify_all();
  }
}

namespace {

// Reads until the buffer holds n bytes; false on end of stream or when the fake stops. While
// `silent` is set nothing is read.
bool read_exact(int fd, std::string& buf, std::size_t n, const std::atomic<bool>& stop,
                const std::atomic<bool>& silent) {
  while (buf.size() < n) {
    if (silent) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (stop) {
        return false;
      }
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, 50);
    if (stop) {
      return false;
    }
    if (rc <= 0) {
      continue;
    }
    char tmp[4096];
    const ssize_t got = ::recv(fd, tmp, sizeof tmp, 0);
    if (got <= 0) {
      return false;
    }
    buf.append(tmp, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

void FakeTws::run_session(const std::shared_ptr<Session>& s) {
  std::string buf;
  tws::FrameBuffer frames;
  // Reads the next frame's fields.
  auto next_frame = [&]() -> std::optional<Fields> {
    for (;;) {
      auto f = frames.next();
      if (!f) {
        return std::nullopt;
      }
      if (*f) {
        auto fields = tws::split_fields(**f);
        if (!fields) {
          return std::nullopt;
        }
        return std::move(*fields);
      }
      buf.clear();
      if (!read_exact(s->fd, buf, 1, stop_, silent_)) {
        return std::nullopt;
      }
      frames.append(buf.data(), buf.size());
    }
  };
  auto finish = [&] {
    std::lock_guard wlock(s->write_mu);
    std::lock_guard lock(mu_);
    ::shutdown(s->fd, SHUT_RDWR);
    s->open = false;
    ::close(s->fd);
    s->fd = -1;
    cv_.notify_all();
  };

  // Greeting: "API\0" then one frame with "v<min>..<max>".
  if (!read_exact(s->fd, buf, 4, stop_, silent_) ||
      buf.compare(0, 4, std::string("API\0", 4)) != 0) {
    finish();
    return;
  }
  frames.append(buf.data() + 4, buf.size() - 4);
  // The version range is one frame of plain text, without a NUL.
  std::optional<std::string> range;
  for (;;) {
    auto f = frames.next();
    if (!f) {
      break;
    }
    if (*f) {
      range = std::move(**f);
      break;
    }
    buf.clear();
    if (!read_exact(s->fd, buf, 1, stop_, silent_)) {
      break;
    }
    frames.append(buf.data(), buf.size());
  }
  HandshakeFault fault;
  {
    std::lock_guard lock(mu_);
    fault = fault_;
  }
  if (range) {
    std::lock_guard lock(mu_);
    greetings_.push_back(*range);
  }
  if (!range || fault == HandshakeFault::CloseAfterGreeting) {
    finish();
    return;
  }
  int lo = 0;
  int hi = 0;
  if (std::sscanf(range->c_str(), "v%d..%d", &lo, &hi) != 2) {
    finish();
    return;
  }
  const int version = std::min(hi, options_.server_version);
  send_to(*s, {std::to_string(version), options_.connection_time});
  auto start = next_frame();
  if (!start || fault == HandshakeFault::CloseAfterStartApi || start->size() < 3) {
    finish();
    return;
  }
  s->client_id = std::atoi((*start)[2].c_str());
  bool refused = false;
  {
    std::unique_lock lock(mu_);
    requests_.push_back({s->id, s->client_id, *start});
    if (hold_) {
      ++held_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !hold_ || stop_; });
    }
    if (refuse_next_ > 0) {
      --refuse_next_;
      refused = true;
    } else {
      refused = refused_.count(s->client_id) > 0;
    }
    cv_.notify_all();
  }
  if (fault == HandshakeFault::SilentAfterStartApi) {
    while (next_frame()) {
    }
    finish();
    return;
  }
  if (refused) {
    send_to(*s, tws_error_message(-1, 326,
                                  "Unable to connect as the client id is already in use. Retry "
                                  "with a unique client id."));
    finish();
    return;
  }
  send_to(*s, {"9", "1", std::to_string(options_.next_valid_id)});
  std::string joined;
  for (const auto& a : options_.accounts) {
    joined += (joined.empty() ? "" : ",") + a;
  }
  send_to(*s, {"15", "1", joined});
  {
    std::lock_guard lock(mu_);
    s->ready = true;
  }
  while (auto req = next_frame()) {
    Script script;
    {
      std::lock_guard lock(mu_);
      requests_.push_back({s->id, s->client_id, *req});
      const int id = requests_.back().message_id();
      if (auto it = scripts_.find(id); it != scripts_.end()) {
        script = it->second;
      }
      cv_.notify_all();
    }
    bool close_now = false;
    if (script) {
      for (const auto& reply : script(*req)) {
        if (reply.empty()) {
          close_now = true;
          break;
        }
        send_to(*s, reply);
      }
    }
    if (close_now) {
      break;
    }
  }
  finish();
}

std::vector<TwsConnectionFault> tws_connection_faults() {
  return {
      {"closed", [](FakeTws& f) { f.close_sessions(); }},
      {"silent", [](FakeTws& f) { f.set_silent(true); }},
      // A length of 1 MiB and a few bytes of the message.
      {"half a frame",
       [](FakeTws& f) {
         f.push_raw(
             std::string("\0\x10\0\0"
                         "12\0",
                         7));
       }},
  };
}

}  // namespace morvalen::testing
