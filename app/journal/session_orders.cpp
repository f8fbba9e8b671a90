/*
 * Reads the rows logged today back from the journal database and turns them into one JSON list.
 * The coroutine hands the file work to the blocking pool, where the path is resolved, a connection
 * opened and the query stepped row by row until it ends. An error at any of these stages discards
 * the orders gathered so far and travels up as text.
 */
#include "app/journal/session_orders.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "app/journal/schema.hpp"
#include "core/settings/paths.hpp"
#include "platform/rt/spawn_blocking.hpp"

namespace morvalen::app::journal {

Result<std::optional<core::Order>> next_session_order(sqlite::Statement& query,
                                                      std::unordered_set<std::string>* seen) {
  for (;;) {
    auto step = query.step();
    if (!step)
      return err("Query failed: " + step.error());
    if (*step == sqlite::Statement::Step::Done)
      return std::optional<core::Order>();
    // The raw_json column may hold NULL, which is not text to parse.
    if (query.column_type(0) != SQLITE_TEXT)
      continue;
    const std::string_view text = query.column_text(0);
    // The query gives the newest row first, so the copy kept is the newest one. Texts X, Y, X come
    // out as X, Y.
    if (seen && !seen->emplace(text).second)
      continue;  // the same order in the same state, journalled again
    auto order = core::deserialize_order_text(text);
    if (!order)
      continue;  // unreadable rows are left out without a word
    return std::optional<core::Order>(std::move(order).value());
  }
}

Result<std::vector<core::Order>> read_session_orders_at(const std::string& db_path) {
  std::error_code ec;
  if (!std::filesystem::exists(db_path, ec))
    return std::vector<core::Order>();
  // The reader flags lack SQLITE_OPEN_CREATE, so without the check above a missing file would be
  // an error instead of an empty list.
  auto db = sqlite::Database::open(db_path, kReaderOpenFlags, kBusyTimeoutMs);
  if (!db)
    return err("Failed to open orders DB: " + db.error());
  // Declared after db, so it is finalized before the connection closes, on early returns too.
  auto query = db->prepare(kSelectTodaysOrders);
  if (!query)
    return err("Query failed: " + query.error());
  std::vector<core::Order> orders;
  std::unordered_set<std::string> seen;
  for (;;) {
    auto next = next_session_order(*query, &seen);
    if (!next)
      return err(std::move(next).error());
    // An empty optional inside a good result marks the end of the rows, not a failure.
    if (!*next)
      break;
    orders.push_back(std::move(**next));
  }
  return orders;
}

Result<std::vector<core::Order>> read_session_orders() {
  auto dir = core::config_dir();
  if (!dir)
    return err("Could not determine DB path");
  return read_session_orders_at((*dir / "orders.db").string());
}

std::string serialize_session_orders(const std::vector<core::Order>& orders) {
  return core::value_to_json_text<core::ListKind<core::RecordKind<core::Order>>>(orders);
}

boost::asio::awaitable<Result<std::string>> get_session_orders() {
  auto joined = co_await rt::spawn_blocking([] { return read_session_orders(); });
  if (!joined)
    co_return err(std::move(joined).error());
  // What remains is the read's own result, which can still hold an error.
  auto orders = std::move(joined).value();
  if (!orders)
    co_return err(std::move(orders).error());
  co_return serialize_session_orders(*orders);
}

}  // namespace morvalen::app::journal
