// TCP for the TWS connection: lookup, connect, send.

#include "platform/tws/detail/socket.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

namespace morvalen::tws::detail {

std::string errno_text(int e) {
  if (e == ECONNRESET) {
    return "connection reset by peer";
  }
  return std::strerror(e);
}

// Rounded up, so a poll() never ends just short of the deadline and spins until it.
int remaining_ms(Clock::time_point deadline) {
  // A deadline already past gives 0, so poll() returns at once; a negative value would make it
  // wait without limit. With 0.2 ms left the result is 1, and the upper bound keeps the count
  // within an int.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 1 << 30));
}

// Splits at the last colon, so the colons of a bracketed IPv6 host stay in the host: "[::1]:7496"
// gives "::1" and "7496". A missing colon, an empty host or an empty port gives nullopt; the port
// is not checked to be a number.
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

Lookup system_lookup() {
  return [](const std::string& host, const std::string& port, const addrinfo& hints,
            addrinfo** out) { return ::getaddrinfo(host.c_str(), port.c_str(), &hints, out); };
}

namespace {

// Shared by the waiting caller and the lookup thread; whoever is last frees the answer.
struct PendingLookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = EAI_FAIL;
  addrinfo* list = nullptr;
  ~PendingLookup() {
    // Still set only if no caller took the list, as when resolve() timed out before the lookup
    // finished.
    if (list) {
      ::freeaddrinfo(list);
    }
  }
};

Error unresolved() {
  return Error{Error::Kind::Connect, "could not resolve to any address"};
}

}  // namespace

Result<AddressList, Error> resolve(const HostPort& hp, Clock::time_point deadline,
                                   const Lookup& lookup) {
  auto pending = std::make_shared<PendingLookup>();
  try {
    // getaddrinfo() cannot be interrupted, so it runs on a detached thread that the caller can
    // abandon at the deadline. The thread owns copies of all it uses, because resolve() may have
    // returned by the time the lookup ends.
    std::thread([pending, hp, lookup] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* list = nullptr;
      int rc = EAI_FAIL;
      // An exception that left the thread function would terminate the process, so it becomes a
      // failed lookup.
      try {
        rc = lookup(hp.host, hp.port, hints, &list);
      } catch (...) {
        rc = EAI_FAIL;
      }
      std::lock_guard lock(pending->mu);
      pending->rc = rc;
      pending->list = list;
      pending->done = true;
      pending->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return err(Error{Error::Kind::Connect, "could not start the name lookup"});
  }
  std::unique_lock lock(pending->mu);
  if (!pending->cv.wait_until(lock, deadline, [&] { return pending->done; })) {
    return err(Error{Error::Kind::Timeout, "TWS name lookup timed out"});
  }
  if (pending->rc != 0 || !pending->list) {
    return err(unresolved());
  }
  // The exchange hands ownership to the caller's list and leaves null behind, so ~PendingLookup
  // does not free it a second time.
  AddressList out(std::exchange(pending->list, nullptr), ::freeaddrinfo);
  return out;
}

namespace {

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
    // Saved first, because close() may overwrite errno.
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
    // POLLOUT only says that the attempt is over; SO_ERROR tells whether it succeeded.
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
  // A TWS that stops reading must not hold the writer for good; a timed-out write breaks the
  // connection.
  timeval send_limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  return fd;
}

}  // namespace

Result<int, Error> connect_any(const addrinfo* list, Clock::time_point deadline) {
  // This start value is what an empty list reports. Otherwise the last address tried decides the
  // error: one refused and then one timed out gives Timeout. All addresses share the one deadline.
  int fd = -ECONNREFUSED;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    fd = connect_one(ai, deadline);
    if (fd >= 0) {
      return fd;
    }
  }
  if (fd == -ETIMEDOUT) {
    return err(Error{Error::Kind::Timeout, "TCP connect timed out"});
  }
  return err(Error{Error::Kind::Connect, "could not connect: " + errno_text(-fd)});
}

// send() may take only part of the bytes: if 600 of 1000 go out, the next call starts at offset
// 600. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. After false, part of the
// message may already be sent, so the connection cannot carry another one.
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

}  // namespace morvalen::tws::detail
