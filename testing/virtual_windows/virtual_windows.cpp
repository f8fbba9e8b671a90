/*
 * Plays the window system in memory: windows are records found by label, changed by the back end
 * through the shell calls and by the page through page_window_op. One mutex guards the windows,
 * handlers, planned failures, emissions and exit state. Event handlers, the sink and the exit
 * callback are copied under that lock and called after it is released, so they can call back into
 * this object. Planned failures from fail_next reach build_window and the calls that go through
 * with_window, not the page's operations.
 */
#include "testing/virtual_windows/virtual_windows.hpp"

#include "platform/shell/bridge_message.hpp"

namespace morvalen::testing {

VirtualWindows::VirtualWindows(std::vector<shell::WindowSpec> initial, Sink sink, Record record)
    : sink_(std::move(sink)), record_(record) {
  for (auto& spec : initial) {
    Window w;
    w.spec = spec;
    w.title = spec.title;
    w.width = spec.width;
    w.height = spec.height;
    w.always_on_top = spec.always_on_top;
    // emplace does not overwrite, so of two specs with the same label the first one stays.
    windows_.emplace(spec.label, std::move(w));
  }
}

// Hands out a copy taken under the lock; later changes to the window do not show in it.
std::optional<VirtualWindows::Window> VirtualWindows::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end())
    return std::nullopt;
  return it->second;
}

std::vector<std::string> VirtualWindows::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& [label, w] : windows_)
    out.push_back(label);
  return out;
}

std::vector<VirtualWindows::Emission> VirtualWindows::emissions() const {
  std::lock_guard lock(mutex_);
  return emissions_;
}

std::optional<int> VirtualWindows::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void VirtualWindows::on_exit(std::function<void(int)> f) {
  std::lock_guard lock(mutex_);
  on_exit_ = std::move(f);
}

// Asks the window's handler as a click on the close button would. An unknown label gives Allow
// without calling a handler, and a window without a handler closes.
shell::CloseDecision VirtualWindows::user_close(const std::string& label) {
  shell::WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!windows_.count(label))
      return shell::CloseDecision::Allow;
    if (auto it = handlers_.find(label); it != handlers_.end())
      handler = it->second;
  }
  auto decision = handler ? handler(shell::CloseRequested{}) : shell::CloseDecision::Allow;
  if (decision == shell::CloseDecision::Allow) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    // The handler goes with its window, so a new window built under the same label does not
    // inherit it.
    handlers_.erase(label);
  }
  return decision;
}

// Only the handler is looked up; an event for a label without one is dropped silently.
void VirtualWindows::send_event(const std::string& label, const shell::WindowEvent& event) {
  shell::WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (auto it = handlers_.find(label); it != handlers_.end())
      handler = it->second;
  }
  if (handler)
    handler(event);
}

// Plans one failure per operation; a second call before it is used replaces the text. The names
// are "build", "show", "hide", "pin" and "focus".
void VirtualWindows::fail_next(const std::string& op, std::string text) {
  std::lock_guard lock(mutex_);
  failures_[op] = std::move(text);
}

// The caller must hold mutex_. The planned failure is removed as it is returned, so the next call
// of the same operation goes through.
Result<void, std::string> VirtualWindows::failing(const std::string& op) {
  auto it = failures_.find(op);
  if (it == failures_.end())
    return {};
  std::string text = std::move(it->second);
  failures_.erase(it);
  return err(std::move(text));
}

// The planned failure is checked before the label, so it is used up even when the window does not
// exist. The change runs under the lock and must not call methods that take it.
Result<void, std::string> VirtualWindows::with_window(std::string_view label, const std::string& op,
                                                      const std::function<void(Window&)>& change) {
  std::lock_guard lock(mutex_);
  if (auto f = failing(op); !f)
    return f;
  auto it = windows_.find(label);
  if (it == windows_.end())
    return err(shell::window_not_found(label));
  change(it->second);
  return {};
}

bool VirtualWindows::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

Result<void, std::string> VirtualWindows::build_window(const shell::WindowSpec& spec) {
  std::lock_guard lock(mutex_);
  if (auto f = failing("build"); !f)
    return f;
  if (windows_.count(spec.label))
    return err("a window with the label " + spec.label + " already exists");
  Window w;
  w.spec = spec;
  w.title = spec.title;
  w.width = spec.width;
  w.height = spec.height;
  w.always_on_top = spec.always_on_top;
  // A window built at run time takes the focus at once; the constructor does not set it for the
  // initial ones. Focus is not taken from the other windows.
  w.focused = true;
  windows_.emplace(spec.label, std::move(w));
  return {};
}

Result<void, std::string> VirtualWindows::show_window(std::string_view label) {
  return with_window(label, "show", [](Window& w) { w.visible = true; });
}

Result<void, std::string> VirtualWindows::hide_window(std::string_view label) {
  // Hiding also drops the focus, and show_window does not give it back.
  return with_window(label, "hide", [](Window& w) {
    w.visible = false;
    w.focused = false;
  });
}

Result<void, std::string> VirtualWindows::set_always_on_top(std::string_view label, bool on_top) {
  return with_window(label, "pin", [on_top](Window& w) { w.always_on_top = on_top; });
}

Result<void, std::string> VirtualWindows::focus_window(std::string_view label) {
  return with_window(label, "focus", [](Window& w) { w.focused = true; });
}

void VirtualWindows::set_window_event_handler(std::string_view label, shell::WindowEventHandler h) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end())
    return;
  it->second.has_handler = true;
  // Counts attachments, not live handlers: after two calls it is 2, while only the second handler
  // is kept.
  ++it->second.handlers_attached;
  handlers_[std::string(label)] = std::move(h);
}

void VirtualWindows::request_exit(int code) {
  std::function<void(int)> f;
  {
    std::lock_guard lock(mutex_);
    // The first code is kept, but the callback runs on every request with that request's code.
    // After request_exit(0) and request_exit(3), exit_code() gives 0 and the callback has seen
    // both.
    if (!exit_code_)
      exit_code_ = code;
    f = on_exit_;
  }
  if (f)
    f(code);
}

std::size_t VirtualWindows::window_count() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

// The label is not checked against the windows, so an event for an absent window is still recorded
// and passed to the sink. The result is success in every case.
Result<void, std::string> VirtualWindows::deliver_to(std::string_view label, std::string_view event,
                                                     std::string_view json) {
  Sink sink;
  {
    std::lock_guard lock(mutex_);
    // In another recording mode no copy of the payload is stored, so large events do not pile up
    // over a long run.
    if (record_ == Record::Every)
      emissions_.push_back(Emission{std::string(label), std::string(event), std::string(json)});
    sink = sink_;
  }
  if (sink)
    sink(label, event, json);
  return {};
}

Result<void, std::string> VirtualWindows::deliver_all(std::string_view event,
                                                      std::string_view json) {
  // The sink gets "*" as the label and has to spread the event over the windows itself.
  return deliver_to("*", event, json);
}

Result<nlohmann::json, std::string> VirtualWindows::page_window_op(const std::string& label,
                                                                   const std::string& op,
                                                                   const nlohmann::json& args) {
  // A missing field and a value that is not a number both give nothing, so the callers need one
  // refusal for the two.
  auto number = [&](const char* key) -> std::optional<int> {
    auto v = shell::value_field(args, key);
    if (!v || !v->is_number())
      return std::nullopt;
    return shell::to_pixels(v->get<double>());
  };
  // Handled before the lock is taken, because user_close locks for itself and runs the handler.
  // The page gets null whatever the handler decided.
  if (op == "close") {
    user_close(label);
    return nlohmann::json();
  }
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end())
    return err(shell::window_not_found(label));
  Window& w = it->second;
  if (op == "setTitle") {
    auto title = shell::text_field(args, "title");
    if (!title)
      return err("setTitle needs a text title");
    w.title = std::move(*title);
  } else if (op == "setSize") {
    // Both values are checked before either is stored, so a refused request leaves the size as it
    // was.
    auto width = number("width"), height = number("height");
    if (!width || !height)
      return err("setSize needs width and height");
    // Raised to the spec's minimum: with a min_width of 400, a request for 100 stores 400.
    w.width = std::max(*width, w.spec.min_width);
    w.height = std::max(*height, w.spec.min_height);
  } else if (op == "setPosition") {
    auto x = number("x"), y = number("y");
    if (!x || !y)
      return err("setPosition needs x and y");
    w.x = *x;
    w.y = *y;
  } else if (op == "setAlwaysOnTop") {
    auto flag = shell::value_field(args, "flag");
    if (!flag || !flag->is_boolean())
      return err("setAlwaysOnTop needs a boolean flag");
    w.always_on_top = flag->get<bool>();
  } else if (op == "innerSize") {
    return nlohmann::json{{"width", w.width}, {"height", w.height}};
  } else if (op == "outerPosition") {
    return nlohmann::json{{"x", w.x}, {"y", w.y}};
  } else if (op == "show") {
    w.visible = true;
  } else if (op == "hide") {
    w.visible = false;
  } else {
    // The window is looked up first, so an unknown operation on an absent window reports the
    // missing window.
    return err("window operation " + op + " is not permitted");
  }
  return nlohmann::json();
}

}  // namespace morvalen::testing
