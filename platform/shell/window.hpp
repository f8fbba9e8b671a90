#pragma once
// What a front needs to build a window, and the window events it reports back. Both fronts
// (the desktop one and the loopback test front) use these.

#include <functional>
#include <string>
#include <variant>

namespace morvalen::shell {

// A window to build: its label, the page address under the application's origin
// ("index.html?view=detached"), and its geometry in logical pixels.
struct WindowSpec {
  std::string label;
  std::string page = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool always_on_top = false;
};

struct CloseRequested {};
struct Destroyed {};
struct Focused {
  bool focused = false;
};
struct ScaleFactorChanged {
  double scale = 1.0;
};

using WindowEvent = std::variant<CloseRequested, Destroyed, Focused, ScaleFactorChanged>;

// What a handler decides about a close request: let the window close or keep it.
enum class CloseDecision { Allow, Prevent };

// Runs on the thread of the front's event loop; the decision matters for CloseRequested only.
using WindowEventHandler = std::function<CloseDecision(const WindowEvent&)>;

}  // namespace morvalen::shell
