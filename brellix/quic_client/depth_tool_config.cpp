/*
 * Builds both service URLs from the one default host, leaving the other fields at their in-class
 * defaults.
 */
#include "brellix/quic_client/depth_tool_config.hpp"

namespace brellix {

DepthToolConfig depth_config_default() {
  DepthToolConfig c;
  c.ws_url = std::string("wss://") + kDepthServiceDefaultHost + "/api/ws/l2";
  c.quic_url = std::string("quic://") + kDepthServiceDefaultHost + ":4433";
  return c;
}

}  // namespace brellix
