#pragma once
// GtkFront: the desktop front. One GtkWindow with a WebKitWebView per window label, all views
// on one shared web context whose data lives in a per-user folder; the embedded page served
// through the application's own URI scheme with its content-security policy; commands and
// window operations through a script message handler with reply; events through a function
// call whose payload text the page parses. GTK is touched on the main thread only; emits and the
// exit request are posted there from any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "platform/rt/result.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/assets.hpp"
#include "platform/shell/command_call.hpp"
#include "platform/shell/icons.hpp"

namespace morvalen::shell {

struct GtkFrontOptions {
  const EmbeddedPage* page = nullptr;
  // The default icon of every window, one image per size.
  std::span<const IconImage> icons;
  // Local storage and caches of the web views; created with mode 0700.
  std::filesystem::path data_dir;
  // Windows whose pages may use the window operations.
  std::set<std::string> permitted_labels;
  // Every command call of a page, on the main thread.
  std::function<void(CommandCall)> on_command;
};

class GtkFront : public AppHandle, public std::enable_shared_from_this<GtkFront> {
 public:
  // Opens the display (GDK_BACKEND defaults to x11); fails with a clear text without one.
  static Result<std::shared_ptr<GtkFront>, std::string> create(GtkFrontOptions options);
  ~GtkFront() override;

  // Runs the event loop until request_exit; returns the exit code.
  int run();

  bool has_window(std::string_view label) const override;
  Result<void, std::string> build_window(const WindowSpec& spec) override;
  Result<void, std::string> show_window(std::string_view label) override;
  Result<void, std::string> hide_window(std::string_view label) override;
  Result<void, std::string> set_always_on_top(std::string_view label, bool on_top) override;
  Result<void, std::string> focus_window(std::string_view label) override;
  void set_window_event_handler(std::string_view label, WindowEventHandler handler) override;
  void request_exit(int code) override;
  std::size_t window_count() const override;

  struct Impl;

 protected:
  Result<void, std::string> deliver_to(std::string_view label, std::string_view event,
                                       std::string_view json) override;
  Result<void, std::string> deliver_all(std::string_view event, std::string_view json) override;

 private:
  explicit GtkFront(GtkFrontOptions options);
  std::unique_ptr<Impl> impl_;
};

// The origin the desktop front serves the page from.
inline constexpr const char* kDesktopScheme = "morvalen";
inline constexpr const char* kDesktopOrigin = "morvalen://app";

}  // namespace morvalen::shell
