#pragma once
// DepthToolConfig: the market-depth library's settings as the direct TWS feed reads them.

#include <cstdint>
#include <optional>
#include <string>

namespace brellix {

struct DepthToolConfig {
  std::optional<std::string> ibkr_host;    // absent: 127.0.0.1
  std::optional<std::uint16_t> ibkr_port;  // absent: 4001
  std::int32_t ibkr_client_id = 1100;      // the first client id tried
  std::uint32_t depth = 10;                // depth rows asked for
};

// No host, no port, client id 1100, 10 rows.
DepthToolConfig depth_config_default();

}  // namespace brellix
