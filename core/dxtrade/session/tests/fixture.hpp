#pragma once
// Shared helpers of the session tests that talk to the fake server.

#include <string>

#include "core/debug_log/debug_log.hpp"
#include "platform/net/http_agent.hpp"
#include "testing/test_ca/test_ca.hpp"

namespace morvalen::dxtrade::test {

inline net::HttpAgent trusting_agent() {
  net::HttpAgentOptions o;
  o.ca_file = morvalen::testing::test_ca_file();
  o.timeout = std::chrono::seconds(10);
  return net::HttpAgent::create(o).value();
}

// Everything written to standard error (the debug log included) while `f` runs.
template <class F>
std::string stderr_of(F f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

}  // namespace morvalen::dxtrade::test
