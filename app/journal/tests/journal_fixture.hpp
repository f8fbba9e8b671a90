#pragma once
// A temporary folder per test and a direct view of the rows of an "orders.db".

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/journal/journal_queue.hpp"
#include "core/records/order.hpp"
#include "platform/rt/result.hpp"
#include "testing/temp_home/temp_home.hpp"

namespace morvalen::app::journal::testing {

using morvalen::testing::TempDir;

using Rows = std::vector<std::vector<std::string>>;

// Runs a query and returns each row as texts ("NULL" for NULL), or why it could not run: a
// journal still being created may have no table yet, or be locked.
inline Result<Rows> try_query_rows(const std::filesystem::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return err("cannot open " + db_path.string());
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    return err(std::move(message));
  }
  Rows rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const auto* text = sqlite3_column_text(stmt, i);
      row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// The same where the query must run: a failure fails the test and gives no rows.
inline Rows query_rows(const std::filesystem::path& db_path, const std::string& sql) {
  auto rows = try_query_rows(db_path, sql);
  if (!rows) {
    ADD_FAILURE() << rows.error();
    return {};
  }
  return std::move(*rows);
}

inline void exec_sql(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

inline core::Order make_order(std::optional<std::string> id, std::optional<std::int64_t> version,
                              std::optional<std::string> status = "WORKING") {
  core::Order order;
  order.order_id = std::move(id);
  order.version = version;
  order.status = std::move(status);
  order.instrument = "AAPL";
  order.side = "BUY";
  order.quantity = 100.0;
  return order;
}

inline BatchPtr batch(std::string account, std::vector<core::Order> orders) {
  return std::make_shared<const JournalBatch>(JournalBatch{std::move(account), std::move(orders)});
}

}  // namespace morvalen::app::journal::testing
