// Header look-up over a header list.

#include "platform/net/http_types.hpp"

#include "platform/rt/ascii.hpp"

namespace morvalen::net {

const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (rt::iequals(h.first, name)) {
      return &h.second;
    }
  }
  return nullptr;
}

}  // namespace morvalen::net
