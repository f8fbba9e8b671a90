#pragma once
// The build text: logged at start and answered by get_version.

namespace morvalen::app {

inline constexpr const char* kBuildText = "0.1.1423 (4a35bf83-dirty)";

}  // namespace morvalen::app
