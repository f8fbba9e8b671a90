#pragma once
// The application context: the fixed configuration the desktop front starts with (identity,
// the main window, the embedded page with its policy, the window icons, the windows the page's
// window operations are granted to). Built from constants of the build only.

#include <set>
#include <span>
#include <string>

#include "platform/shell/assets.hpp"
#include "platform/shell/icons.hpp"
#include "platform/shell/window.hpp"

namespace morvalen::app {

struct AppContext {
  std::string identifier;
  std::string product_name;
  std::string package_version;
  shell::WindowSpec main_window;
  const shell::EmbeddedPage* page = nullptr;
  // The default icon of every window, 32, 128 and 256 pixels square.
  std::span<const shell::IconImage> icons;
  std::set<std::string> permitted_labels;
};

AppContext build_app_context();

}  // namespace morvalen::app
