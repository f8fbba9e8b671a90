#pragma once
// How the desktop front's web context and views are set up for what they show: one local page
// that is never navigated away from, so none of a browser's caches for pages visited again.

#include <webkit2/webkit2.h>

namespace morvalen::shell {

// The shared context: no memory or disk cache of loaded resources (the page is served from
// the executable), so the web and network processes keep only what the page holds.
void tune_web_context(WebKitWebContext* context);

// Settings for a new view of the page: no back-forward page cache. The caller owns the result.
WebKitSettings* new_page_settings();

}  // namespace morvalen::shell
