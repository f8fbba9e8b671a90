#pragma once
// DepthToolConfig: the market-depth library's configuration record. The tunnelled market-data
// connects take the defaults and set the TWS host, port and depth rows for the TWS feed.

#include <cstdint>
#include <optional>
#include <string>

namespace brellix {

// The service's real address is the user's to set; the reserved name reaches nobody.
inline constexpr const char* kDepthServiceDefaultHost = "depth-service.invalid";

struct DepthToolConfig {
  std::string ws_url;    // not read in this system
  std::string quic_url;  // not read in this system
  std::string transport = "quic";
  std::string log_level = "info";
  std::optional<std::string> ibkr_host;    // TWS host; "127.0.0.1" when absent
  std::optional<std::uint16_t> ibkr_port;  // TWS port; 4001 when absent
  std::uint32_t client_id = 1100;          // the first client id the TWS feed tries
  std::uint32_t depth_rows = 10;           // market-depth rows the TWS feed asks for
};

DepthToolConfig depth_config_default();

}  // namespace brellix
