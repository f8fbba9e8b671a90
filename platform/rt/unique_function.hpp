#pragma once
// UniqueFunction: a move-only type-erased callable, for run-once hooks that std::function
// cannot hold because they are not copyable. A moved-from one is empty. The runtime's own jobs
// and handlers use the same type.

#include "platform/rt/detail/unique_function.hpp"

namespace morvalen::rt {

using detail::UniqueFunction;

}  // namespace morvalen::rt
