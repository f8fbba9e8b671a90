#pragma once
// What the program does after its event loop ended and before the process exits: the order
// journal gets its shutdown message and at most two seconds to write what is queued.

#include <chrono>

#include "app/backend/backend_state.hpp"

namespace morvalen::app {

inline constexpr std::chrono::milliseconds kJournalJoinLimit{2000};

// True when no journal ran or it ended within `limit`; false (and a warning) otherwise.
bool finish_journal(BackendState& state, std::chrono::milliseconds limit = kJournalJoinLimit);

}  // namespace morvalen::app
