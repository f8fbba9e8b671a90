#pragma once
// VirtualWindows: an application handle without a display. It keeps the windows' state by
// label (shown, pinned, focused, title, geometry, handler), records every event it delivers
// (unless told not to) and hands each to a sink, and plays a user's close. The loopback test
// front and the dispatch tests both run on it; the front keeps no record, as its program runs
// for a whole day of events.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell/app_handle.hpp"

namespace morvalen::testing {

class VirtualWindows : public shell::AppHandle {
 public:
  struct Window {
    shell::WindowSpec spec;
    bool visible = true;
    bool always_on_top = false;
    bool focused = false;
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
    bool has_handler = false;
    int handlers_attached = 0;
  };

  struct Emission {
    std::string target;  // a label, or "*" for every window
    std::string event;
    std::string json;
  };

  // Called for each delivered event, outside the lock; the texts live for the call only.
  using Sink =
      std::function<void(std::string_view target, std::string_view event, std::string_view json)>;
  enum class Record { Every, None };

  explicit VirtualWindows(std::vector<shell::WindowSpec> initial, Sink sink = {},
                          Record record = Record::Every);

  // Window state for tests and the test front's window queries.
  std::optional<Window> window(const std::string& label) const;
  std::vector<std::string> labels() const;
  // Every event delivered, oldest first; none with Record::None.
  std::vector<Emission> emissions() const;
  std::optional<int> exit_code() const;
  void on_exit(std::function<void(int)> f);

  // The user closes the window: its handler decides; an allowed close destroys it.
  shell::CloseDecision user_close(const std::string& label);
  // Delivers any other window event to the window's handler.
  void send_event(const std::string& label, const shell::WindowEvent& event);
  // The next call of `op` ("build", "show", "hide", "pin", "focus") fails with `text`.
  void fail_next(const std::string& op, std::string text);

  // A page's operation on its own window: setTitle, setSize, setPosition, setAlwaysOnTop,
  // innerSize, outerPosition, show, hide, close. Unknown operations fail.
  Result<nlohmann::json, std::string> page_window_op(const std::string& label,
                                                     const std::string& op,
                                                     const nlohmann::json& args);

  bool has_window(std::string_view label) const override;
  Result<void, std::string> build_window(const shell::WindowSpec& spec) override;
  Result<void, std::string> show_window(std::string_view label) override;
  Result<void, std::string> hide_window(std::string_view label) override;
  Result<void, std::string> set_always_on_top(std::string_view label, bool on_top) override;
  Result<void, std::string> focus_window(std::string_view label) override;
  void set_window_event_handler(std::string_view label, shell::WindowEventHandler h) override;
  void request_exit(int code) override;
  std::size_t window_count() const override;

 protected:
  Result<void, std::string> deliver_to(std::string_view label, std::string_view event,
                                       std::string_view json) override;
  Result<void, std::string> deliver_all(std::string_view event, std::string_view json) override;

 private:
  Result<void, std::string> failing(const std::string& op);
  Result<void, std::string> with_window(std::string_view label, const std::string& op,
                                        const std::function<void(Window&)>& change);

  mutable std::mutex mutex_;
  std::map<std::string, Window, std::less<>> windows_;
  std::map<std::string, shell::WindowEventHandler, std::less<>> handlers_;
  std::map<std::string, std::string> failures_;
  std::vector<Emission> emissions_;
  std::optional<int> exit_code_;
  std::function<void(int)> on_exit_;
  Sink sink_;
  const Record record_;
};

}  // namespace morvalen::testing
