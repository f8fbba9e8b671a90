#pragma once
// The layout of the journal file "orders.db": table, insert statement and connection flags.
// Other programs read this file, so none of it may change.

#include <sqlite3.h>

namespace morvalen::app::journal {

inline constexpr const char* kCreateOrdersTable = R"sql(
CREATE TABLE IF NOT EXISTS orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    logged_at TEXT NOT NULL DEFAULT (datetime('now')),
    account_id TEXT,
    order_id TEXT,
    order_chain_id TEXT,
    version INTEGER,
    instrument TEXT,
    side TEXT,
    order_type TEXT,
    status TEXT,
    final_status INTEGER,
    quantity REAL,
    limit_price REAL,
    average_price REAL,
    filled_quantity REAL,
    tif TEXT,
    issue_time TEXT,
    transaction_time TEXT,
    raw_json TEXT,
    UNIQUE(order_id, version)
))sql";

inline constexpr const char* kInsertOrder = R"sql(
INSERT OR REPLACE INTO orders (
    account_id, order_id, order_chain_id, version, instrument, side, order_type, status,
    final_status, quantity, limit_price, average_price, filled_quantity, tif, issue_time,
    transaction_time, raw_json
) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)
)sql";

inline constexpr int kInsertParameterCount = 17;

// Today's latest row of an order without a version, for one account (?1 order id, ?2 account).
inline constexpr const char* kSelectLatestRowToday =
    "SELECT raw_json FROM orders WHERE order_id = ?1 AND version IS NULL AND account_id IS ?2 "
    "AND date(logged_at) = date('now') ORDER BY id DESC LIMIT 1";

// Within one second (logged_at's resolution) the later write first: a replaced row gets a new id.
inline constexpr const char* kSelectTodaysOrders =
    "SELECT raw_json FROM orders WHERE date(logged_at) = date('now') ORDER BY logged_at DESC, "
    "id DESC";

inline constexpr int kWriterOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
inline constexpr int kReaderOpenFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
inline constexpr int kBusyTimeoutMs = 5000;

static_assert(kWriterOpenFlags == 0x8046);
static_assert(kReaderOpenFlags == 0x8001);

}  // namespace morvalen::app::journal
