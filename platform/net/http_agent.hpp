#pragma once
// HttpAgent: the blocking HTTP/1.1 client of one broker connection, shared by many threads.
// Its connections, TLS sessions and name cache are shared through one curl share handle; each
// request runs on its own easy handle. Its cookie store is its own: the cookies it holds for a
// URL go out as one Cookie line after the caller's headers. Of its own it adds only Host,
// User-Agent and the body's length; gzip and br bodies are decoded whether or not the caller
// asked for them with an Accept-Encoding header.

#include <chrono>
#include <memory>
#include <string>

#include "platform/net/http_types.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::net {

inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";

struct HttpAgentOptions {
  // Name resolution, connect, sending, every redirect hop and the body together.
  std::chrono::milliseconds timeout{30'000};
  std::string user_agent = kBrowserUserAgent;
  // PEM file of the roots to trust; empty: the system's roots. Verification is always on.
  std::string ca_file;
  // Redirects followed on the same origin; another origin, or a change of scheme, fails.
  int max_redirects = 10;
  // A response body past this size fails the request.
  std::size_t max_body_bytes = std::size_t{64} << 20;
};

class HttpAgent {
 public:
  static Result<HttpAgent> create(HttpAgentOptions options = {});

  // Sends the request, following same-origin redirects. Any status is a response; only a
  // failure to get one is an error. Safe to call from many threads at once.
  Result<HttpResponse, HttpTransportError> send(const HttpRequest& request) const;

  const HttpAgentOptions& options() const;

  // Forgets every cookie the agent holds (a saved session being dropped).
  void clear_cookies() const;

 private:
  struct Shared;
  explicit HttpAgent(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace morvalen::net
