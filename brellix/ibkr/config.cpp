/*
 * Takes the starting settings from the default member initializers of DepthToolConfig.
 */
#include "brellix/ibkr/config.hpp"

namespace brellix {

DepthToolConfig depth_config_default() {
  return DepthToolConfig{};
}

}  // namespace brellix
