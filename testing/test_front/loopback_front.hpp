#pragma once
// LoopbackFront: the test-only front. It serves the embedded page and the command bridge over
// HTTP + WebSocket on 127.0.0.1 (random port, random token, Host and Origin checked), with
// virtual windows in place of real ones, so a browser drives the real back end. Everything
// runs on one event-loop thread, as on the desktop: pages' calls, inline commands and window
// events.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell/assets.hpp"
#include "platform/shell/command_call.hpp"
#include "platform/shell/window.hpp"
#include "testing/virtual_windows/virtual_windows.hpp"

namespace morvalen::testing {

class LoopbackFront {
 public:
  struct Options {
    const shell::EmbeddedPage* page = nullptr;
    shell::WindowSpec main_window;
    std::function<void(shell::CommandCall)> on_command;  // on the event-loop thread
    // What "/__test/l2-connects-waiting" answers: how many symbol connects wait behind another
    // one, a flow's sign that its connect reached the back end; on the event-loop thread.
    std::function<std::size_t()> l2_connects_waiting;
  };

  explicit LoopbackFront(Options options);
  ~LoopbackFront();

  // Binds 127.0.0.1 on a free port; fails with the reason.
  Result<void, std::string> listen();
  // "http://127.0.0.1:<port>/index.html?token=<token>".
  std::string page_url() const;
  std::shared_ptr<VirtualWindows> windows() const;
  // Serves until the application asks to exit; returns the exit code.
  int run();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace morvalen::testing
