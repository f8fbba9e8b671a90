#include "platform/shell/web_tuning.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace morvalen::shell {

namespace {

constexpr std::string_view kDamageFeature = "UseDamagingInformationForCompositing";

void enable_feature(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
      break;
    }
  }
  webkit_feature_list_unref(all);
}

}  // namespace

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD") &&
        ::access(it->path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
}

bool software_rendering() {
  static const bool software = !has_render_node("/dev/dri");
  return software;
}

void choose_web_painting() {
  if (!software_rendering())
    return;
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  // GTK opens GL on the display at start-up to choose its visuals; without a GPU that loads and
  // starts the software rasteriser, some 0.4 s before the window can show anything, for GL this
  // process never draws with: the views' pictures come from the web process.
  ::setenv("GDK_GL", "disable", 0);
}

void tune_web_context(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

WebKitSettings* new_page_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_page_cache(settings, FALSE);
  if (software_rendering())
    enable_feature(settings, kDamageFeature);
  return settings;
}

}  // namespace morvalen::shell
