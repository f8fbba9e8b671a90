#pragma once
// A thin RAII layer over the sqlite3 C API: one owned connection, its statements and a cache
// of prepared statements keyed by their trimmed text.

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/rt/result.hpp"

namespace morvalen::app::sqlite {

// A prepared statement; finalized when destroyed.
class Statement {
 public:
  enum class Step { Row, Done };

  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  int parameter_count() const;

  Result<void> bind_null(int index);
  Result<void> bind_text(int index, std::string_view text);
  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> bind_double(int index, double value);

  // One step. A result code other than a row or completion is an error with SQLite's text.
  Result<Step> step();
  Result<void> reset();
  void clear_bindings();

  int column_type(int column) const;  // SQLITE_TEXT, SQLITE_NULL, ...
  // The column's bytes as text; only meaningful when column_type() is SQLITE_TEXT.
  std::string_view column_text(int column) const;
  std::int64_t column_int64(int column) const;

  sqlite3_stmt* get() const { return stmt_; }

 private:
  Result<void> check(int rc) const;
  sqlite3_stmt* stmt_ = nullptr;
};

// An open connection; closed when destroyed. Statements taken from it must not outlive it.
class Database {
 public:
  // Opens `path` with explicit sqlite3_open_v2 flags and sets the busy timeout.
  static Result<Database> open(const std::string& path, int flags, int busy_timeout_ms);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs one or more statements, discarding any rows.
  Result<void> exec(const std::string& sql);
  // A fresh statement owned by the caller.
  Result<Statement> prepare(std::string_view sql);
  // A persistent statement kept for the life of the connection, keyed by the trimmed text.
  Result<Statement*> cached(std::string_view sql);

  std::string error_message() const;
  sqlite3* get() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  Result<Statement> prepare_with(std::string_view sql, unsigned flags);
  void close();

  sqlite3* db_ = nullptr;
  std::map<std::string, std::unique_ptr<Statement>, std::less<>> cache_;
};

}  // namespace morvalen::app::sqlite
