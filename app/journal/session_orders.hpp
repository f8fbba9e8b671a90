#pragma once
// Read-back of the orders journalled today (UTC date of `logged_at`), newest first, over a
// read-only connection of its own, so it runs while the journal thread writes.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/journal/sqlite.hpp"
#include "core/records/order.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::app::journal {

// Today's orders from the file at `db_path`, one per distinct row text (an order state
// journalled twice comes once, its newest row). A missing file gives an empty list and creates
// nothing. Rows whose `raw_json` does not read as an order are left out.
Result<std::vector<core::Order>> read_session_orders_at(const std::string& db_path);

// The same for "orders.db" in the settings folder.
Result<std::vector<core::Order>> read_session_orders();

// Next readable order of the running query, nothing at the end. A failing step is an error,
// so a partial day is never taken for the whole. With `seen`, a row whose text was seen
// before (one state of an order journalled twice) is left out, so each state comes once.
Result<std::optional<core::Order>> next_session_order(
    sqlite::Statement& query, std::unordered_set<std::string>* seen = nullptr);

// The orders as one JSON list, each order's keys in the order the page receives records in.
std::string serialize_session_orders(const std::vector<core::Order>& orders);

// The page's command: the list's JSON text, read on the blocking pool.
boost::asio::awaitable<Result<std::string>> get_session_orders();

}  // namespace morvalen::app::journal
