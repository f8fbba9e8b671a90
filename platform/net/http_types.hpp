#pragma once
// Value types of one HTTP exchange made by the blocking agent: the request as we send it, the
// response of its final hop, and a transport failure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvalen::net {

// One header line, name and value as sent or received (an empty value is a real value).
using HttpHeader = std::pair<std::string, std::string>;
using HttpHeaders = std::vector<HttpHeader>;

struct HttpRequest {
  std::string method;  // GET, POST, PUT, DELETE, ...
  std::string url;
  HttpHeaders headers;  // sent in this order, with these values
  // No body: nothing is sent. A body, even empty, is sent with its Content-Length.
  std::optional<std::string> body;
  // Off: a redirect answer comes back as the response instead of being followed.
  bool follow_redirects = true;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string url;      // the URL that answered, after any redirect
  HttpHeaders headers;  // every header line of the final hop, in the order received
  std::string body;     // content encoding already undone
};

// The first header of that name (any letter case), or nothing.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);
inline bool has_header(const HttpHeaders& headers, std::string_view name) {
  return find_header(headers, name) != nullptr;
}

// The exchange did not produce a response: name resolution, connection, TLS, time-out, a broken
// stream, a refused redirect.
struct HttpTransportError {
  std::string text;
};

}  // namespace morvalen::net
