/*
 * Owns a sqlite3 connection and its prepared statements, and turns result codes into Result values
 * that carry SQLite's text. A Database comes from open() and gives out statements that either
 * belong to the caller or stay in its cache. A statement is bound, stepped until Done, and reset
 * before it is bound again. Moving takes the handle out of the source, so each handle is released
 * once.
 */
#include "app/journal/sqlite.hpp"

#include <utility>

namespace morvalen::app::sqlite {

namespace {

// Returns a view into the argument, valid only as long as that text. For two spaces, "SELECT 1"
// and a newline, first is 2 and last is 9, giving 8 characters.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos)
    return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Finalizing a null handle does nothing, so an empty or moved-from statement can be assigned
    // to and destroyed.
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

int Statement::parameter_count() const {
  return sqlite3_bind_parameter_count(stmt_);
}

Result<void> Statement::check(int rc) const {
  if (rc == SQLITE_OK)
    return {};
  // A null statement has no connection to ask, so its message comes from the code alone.
  sqlite3* db = sqlite3_db_handle(stmt_);
  return err(std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

Result<void> Statement::bind_null(int index) {
  return check(sqlite3_bind_null(stmt_, index));
}

Result<void> Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end after this call. A view with
  // a null data() binds NULL, not empty text.
  return check(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind_double(int index, double value) {
  return check(sqlite3_bind_double(stmt_, index, value));
}

Result<Statement::Step> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW)
    return Step::Row;
  if (rc == SQLITE_DONE)
    return Step::Done;
  sqlite3* db = sqlite3_db_handle(stmt_);
  return err(std::string(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

Result<void> Statement::reset() {
  // sqlite3_reset returns the error of the last step again, so an error here does not mean the
  // reset itself failed.
  return check(sqlite3_reset(stmt_));
}

void Statement::clear_bindings() {
  // A reset keeps the bound values; without this, a parameter not bound anew would carry its old
  // value into the next run.
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_type(int column) const {
  return sqlite3_column_type(stmt_, column);
}

std::string_view Statement::column_text(int column) const {
  // The text is fetched before its length, since fetching may convert the value and change its
  // size. The view ends with the next step, reset or finalize.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr)
    return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

Result<Database> Database::open(const std::string& path, int flags, int busy_timeout_ms) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 hands back a handle even on failure, carrying the message.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The message is copied first because its memory goes with the handle.
    sqlite3_close_v2(db);
    return err(std::move(message));
  }
  sqlite3_busy_timeout(db, busy_timeout_ms);
  return Database(db);
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    // Moving the map leaves each Statement at its heap address, so pointers given out by the other
    // connection's cached() stay valid.
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Database::~Database() {
  close();
}

void Database::close() {
  cache_.clear();  // statements first, or the connection would stay open as a zombie
  if (db_ != nullptr)
    sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::string Database::error_message() const {
  return db_ ? sqlite3_errmsg(db_) : "not open";
}

Result<void> Database::exec(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK)
    return {};
  std::string text = message ? message : sqlite3_errstr(rc);
  // SQLite allocated the message, so it must be freed by SQLite, after the copy.
  sqlite3_free(message);
  return err(std::move(text));
}

Result<Statement> Database::prepare_with(std::string_view sql, unsigned flags) {
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return err(error_message());
  }
  // Blank text or a lone comment compiles without error but yields no statement.
  if (stmt == nullptr)
    return err("empty statement");
  return Statement(stmt);
}

Result<Statement> Database::prepare(std::string_view sql) {
  return prepare_with(sql, 0);
}

Result<Statement*> Database::cached(std::string_view sql) {
  const std::string_view key = trim(sql);
  // A hit comes back as its last user left it, so it needs a reset before new values are bound.
  if (auto found = cache_.find(key); found != cache_.end())
    return found->second.get();
  auto prepared = prepare_with(key, SQLITE_PREPARE_PERSISTENT);
  if (!prepared)
    return err(std::move(prepared).error());
  auto owned = std::make_unique<Statement>(std::move(prepared).value());
  Statement* stmt = owned.get();
  cache_.emplace(std::string(key), std::move(owned));
  return stmt;
}

}  // namespace morvalen::app::sqlite
