#pragma once
// leave_rewritten_to: when whole lists queue up faster than the journal writes them, a row an
// older batch holds and a newer one writes again unchanged is left to the newer one. The insert
// replaces a row of the same order id and version whole, so the table ends as it would with
// both written, while the writer no longer writes every list of a busy day in full.

#include <cstddef>
#include <deque>

#include "app/journal/journal_queue.hpp"

namespace morvalen::app::journal {

// Drops from the batches `held[first..]` of `newer`'s account the orders, with an id and a
// version, that `newer` holds equal; batches left empty go. Returns the rows dropped.
std::size_t leave_rewritten_to(std::deque<BatchPtr>& held, std::size_t first,
                               const JournalBatch& newer);

}  // namespace morvalen::app::journal
