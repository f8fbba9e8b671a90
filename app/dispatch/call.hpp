#pragma once
// What a command's body receives from the dispatch: its decoded-on-demand arguments, the
// application, the runtime and the calling window.

#include <memory>
#include <string>

#include "app/backend/command_context.hpp"
#include "app/dispatch/args.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/shell/app_handle.hpp"
#include "platform/shell/command_call.hpp"

namespace morvalen::app::dispatch {

// What the dispatch serves every call with; set once at start-up.
struct DispatchEnv {
  std::shared_ptr<shell::AppHandle> app;
  rt::Runtime* runtime = nullptr;
  std::shared_ptr<BackendState> state;
};

// One call inside the dispatch. The payload lives here so that `args` can point into it.
struct Call {
  Call(std::string name_, shell::CommandPayload payload_, std::string window_label_,
       DispatchEnv env_)
      : name(std::move(name_)),
        payload(std::move(payload_)),
        window_label(std::move(window_label_)),
        env(std::move(env_)),
        args(name, payload) {}
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  std::string name;
  shell::CommandPayload payload;
  std::string window_label;
  DispatchEnv env;
  Args args;

  // What the subsystems' commands take: the state, the windows' emitter, the caller.
  CommandContext context() const { return CommandContext{env.state, env.app, window_label}; }
};

// Answer texts shared by the commands.
inline std::string json_null() {
  return "null";
}
std::string json_string_text(std::string_view text);
std::string json_bool_text(bool value);

}  // namespace morvalen::app::dispatch
