#pragma once
// The dispatch of the page's 51 named commands: six run at once on the calling (event-loop)
// thread, the others as detached tasks on the runtime. Every handled call is answered once.

#include <array>
#include <string>
#include <string_view>

#include "app/dispatch/call.hpp"
#include "platform/shell/command_call.hpp"

namespace morvalen::app::dispatch {

enum class RunOn { Inline, Async };

struct CommandInfo {
  std::string_view name;
  RunOn run;
};

// The commands in the order the dispatch compares them.
const std::array<CommandInfo, 51>& command_table();

class Dispatcher {
 public:
  explicit Dispatcher(DispatchEnv env);

  // True when `call.name` is one of the commands: the call is then taken over (its responder
  // answered now or by the command's task). False leaves the call untouched.
  bool dispatch(shell::CommandCall& call) const;

 private:
  DispatchEnv env_;
};

// What a front answers for a name that is not a command: "Command {} not found". The first
// refusal of each name is logged.
void refuse_unknown_command(shell::CommandCall& call);

// Dispatches, or refuses an unknown name: what a front hands every call to.
void handle_command(const Dispatcher& dispatcher, shell::CommandCall call);

}  // namespace morvalen::app::dispatch
