#include "app/main/context.hpp"

#include "app/main/embedded_icons.hpp"
#include "app/main/embedded_page.hpp"

namespace morvalen::app {

AppContext build_app_context() {
  AppContext c;
  c.identifier = "com.tarvokine.morvalen2";
  c.product_name = "morvalen2";
  c.package_version = "0.9.0";
  c.main_window = {"main", "index.html", "morvalen2", 1400, 800, 800, 400, true, false};
  c.page = &embedded_page();
  c.icons = embedded_icons();
  c.permitted_labels = {"main", "detached-panel", "locator-panel"};
  return c;
}

}  // namespace morvalen::app
