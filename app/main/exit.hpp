#pragma once
// The end of the process after the event loop returned, shared by the desktop program and the
// test front: the order journal's one stop (its shutdown message and at most the state's
// journal_join_wait, 2 s, for what is queued), the logs flushed, then the exit without
// waiting for workers that may sit in blocking broker calls.

#include "app/backend/backend_state.hpp"

namespace morvalen::app {

[[noreturn]] void end_process(BackendState& state, int code);

}  // namespace morvalen::app
