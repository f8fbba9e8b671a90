#pragma once
// The TCP side of a TWS connection: address parsing, a name lookup bounded by the connect
// deadline, the connect itself and whole-buffer sends.

#include <netdb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/rt/result.hpp"
#include "platform/tws/error.hpp"

namespace morvalen::tws::detail {

using Clock = std::chrono::steady_clock;

struct HostPort {
  std::string host;
  std::string port;
};

// "host:port" or "[v6]:port".
std::optional<HostPort> split_address(const std::string& address);

// The addresses of a lookup, freed with freeaddrinfo.
using AddressList = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

// A blocking name lookup (getaddrinfo's shape); replaceable so tests can make one slow.
using Lookup = std::function<int(const std::string& host, const std::string& port,
                                 const addrinfo& hints, addrinfo** out)>;
Lookup system_lookup();

// Runs the lookup on a thread of its own and waits at most until the deadline: getaddrinfo
// has no time-out, and a stalled resolver must not outlast the handshake's limit. A lookup
// still running at the deadline finishes (and frees its answer) on its own.
Result<AddressList, Error> resolve(const HostPort& hp, Clock::time_point deadline,
                                   const Lookup& lookup = system_lookup());

// Connects to the first address that answers within the deadline.
Result<int, Error> connect_any(const addrinfo* list, Clock::time_point deadline);

bool send_all(int fd, const std::string& bytes);
int remaining_ms(Clock::time_point deadline);
std::string errno_text(int e);

}  // namespace morvalen::tws::detail
