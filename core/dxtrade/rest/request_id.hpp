#pragma once
// Request ids of order and close requests: "gwt-uid-<number>-<suffix>". The number starts at a
// random point of 1000..9999 and then counts up, so that two ids of one process never repeat
// (a server that takes the id as the order's identity would drop the second order).

#include <cstdint>
#include <string>
#include <string_view>

namespace morvalen::dxtrade {

std::uint64_t next_request_number();

// "gwt-uid-<n>-<tracking id>".
std::string order_request_id(std::string_view tracking_id);
// "gwt-uid-<n>-<random version 4 UUID>".
std::string close_request_id();

// A random version 4 UUID, 36 lower-case characters with hyphens.
std::string random_uuid_v4();

}  // namespace morvalen::dxtrade
