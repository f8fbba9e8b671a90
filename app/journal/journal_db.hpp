#pragma once
// The writer's side of the journal file: opening it ready for inserts and writing batches.
// Pure database work, with no thread or channel, so it is tested directly.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/journal/journal_queue.hpp"
#include "app/journal/sqlite.hpp"
#include "core/records/order.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::app::journal {

// Creates the parent folders, opens (creating with mode 0600 when missing) the file, switches
// it to write-ahead logging and creates the table. Errors carry the step's message, e.g.
// "Failed to open orders DB: {}".
Result<sqlite::Database> open_journal_db(const std::string& path);

// Inserts or replaces one row per order, in list order, through the cached insert statement.
// A failure ends the batch (rows already written stay) and returns SQLite's text.
Result<void> write_orders(sqlite::Database& db, const std::string& account_id,
                          const std::vector<core::Order>& orders);

// The journal thread's write: the batches in order, in one transaction, each order as by
// write_orders unless it has no version and today's latest row of its id and account holds
// the same text (an order TWS re-reported unchanged, or one already written before a
// restart). A failing batch leaves no row and ends the write; the batches before it are
// committed, unless the failure took the whole transaction down.
struct JournalWrite {
  std::size_t written = 0;             // leading batches committed
  std::optional<std::string> failure;  // why the batch after them was not
};
JournalWrite write_journal_batches(sqlite::Database& db, const std::vector<BatchPtr>& batches);

}  // namespace morvalen::app::journal
