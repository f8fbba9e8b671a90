#pragma once
// How the desktop front's web context and views are set up for what they show: one local page
// that is never navigated away from, so none of a browser's caches for pages visited again;
// and, where the machine has no GPU for the web process, the cheaper way to paint.

#include <webkit2/webkit2.h>

#include <filesystem>

namespace morvalen::shell {

// Whether `dri` holds a GPU render node this process may open. Without one, WebKit's GL runs
// on the software rasteriser.
bool has_render_node(const std::filesystem::path& dri);

// Whether the web views paint in software (no render node under /dev/dri); decided once.
bool software_rendering();

// Without a GPU, Skia's own CPU painting is cheaper than drawing through the software
// rasteriser: sets WEBKIT_SKIA_ENABLE_CPU_RENDERING=1, and GDK_GL=disable so that GTK does not
// start the software rasteriser for GL it never draws with, each unless the user set it. Call
// before GTK opens the display, before any thread starts and before the first web view, since
// the web processes inherit the environment.
void choose_web_painting();

// The shared context: no memory or disk cache of loaded resources (the page is served from
// the executable), so the web and network processes keep only what the page holds.
void tune_web_context(WebKitWebContext* context);

// Settings for a new view of the page: no back-forward page cache; in software rendering the
// compositor redraws only what changed (a ticking clock or a few ladder cells, not the whole
// window). The caller owns the result.
WebKitSettings* new_page_settings();

}  // namespace morvalen::shell
