// The journal's stored order text as today's read-back meets it: a row's raw_json either reads
// as the order the text holds or is left out, and an order the journal writes reads back the
// same.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/journal/journal_db.hpp"
#include "app/journal/schema.hpp"
#include "app/journal/session_orders.hpp"
#include "app/journal/sqlite.hpp"

namespace {

using namespace morvalen;
using namespace morvalen::app::journal;
namespace sqlite = morvalen::app::sqlite;

[[noreturn]] void fault(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

// One journal in memory for the whole run: the file's own table and statements.
sqlite::Database& journal() {
  static sqlite::Database db = [] {
    auto opened = sqlite::Database::open(":memory:", kWriterOpenFlags, kBusyTimeoutMs);
    if (!opened)
      fault("cannot open the journal", opened.error());
    if (auto made = opened->exec(kCreateOrdersTable); !made)
      fault("cannot create the table", made.error());
    return std::move(opened).value();
  }();
  return db;
}

void clear(sqlite::Database& db) {
  if (auto r = db.exec("DELETE FROM orders"); !r)
    fault("cannot clear the journal", r.error());
}

// Every order today's read-back gives, in its written text.
std::vector<std::string> read_back(sqlite::Database& db) {
  auto query = db.prepare(kSelectTodaysOrders);
  if (!query)
    fault("cannot prepare the read-back", query.error());
  std::vector<std::string> out;
  for (;;) {
    auto next = next_session_order(*query);
    if (!next)
      fault("the read-back failed", next.error());
    if (!*next)
      return out;
    out.push_back(core::serialize_order(**next));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  sqlite::Database& db = journal();
  clear(db);
  auto insert = db.prepare("INSERT INTO orders (raw_json) VALUES (?1)");
  if (!insert || !insert->bind_text(1, text))
    fault("cannot insert the row");
  if (auto step = insert->step(); !step)
    fault("cannot insert the row", step.error());

  const auto direct = core::deserialize_order_text(text);
  const auto rows = read_back(db);
  if (direct) {
    if (rows.size() != 1 || rows[0] != core::serialize_order(direct.value()))
      fault("a readable row was not read as its order", std::string(text));
  } else if (!rows.empty()) {
    fault("an unreadable row was read", std::string(text));
  }
  if (!direct)
    return 0;

  // What the writer stores of that order comes back as the writer wrote it.
  clear(db);
  if (auto written = write_orders(db, "ACC-1", {direct.value()}); !written)
    fault("the journal refused an order", written.error());
  const auto again = read_back(db);
  if (again.size() != 1 || again[0] != core::serialize_order(direct.value()))
    fault("a journalled order reads back changed", std::string(text));
  return 0;
}
