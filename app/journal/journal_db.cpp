/*
 * Opens the orders database with an owner-only mode and stores orders as rows, either one list at
 * a time or as a run of batches in a single transaction. Each order is serialized to JSON, and
 * that text is stored beside the columns bound from its fields. The batch path first compares the
 * text with what is already stored, while the plain path inserts without looking. Both draw their
 * statements from the connection's cache, so every use has to leave its statement reset and
 * unbound for the next.
 */
#include "app/journal/journal_db.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/journal/schema.hpp"

namespace morvalen::app::journal {

namespace {

// Gives an existing regular file the owner-only mode; a missing one is fine.
Result<void> make_private(const std::string& path) {
  // O_NOFOLLOW makes a symbolic link fail here instead of changing the mode of its target, and
  // O_NONBLOCK keeps a FIFO at this path from blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? Result<void>() : Result<void>(err(std::string(std::strerror(errno))));
  struct stat st {};
  int rc = ::fstat(fd, &st);
  // Only regular files are touched, and 07777 also compares the setuid, setgid and sticky bits:
  // 0644 becomes 0600, while 0600 needs no call.
  if (rc == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
    rc = ::fchmod(fd, 0600);
  // Saved before close, which may overwrite errno.
  const int e = errno;
  ::close(fd);
  if (rc != 0)
    return err(std::string(std::strerror(e)));
  return {};
}

// The journal holds account data: readable by its owner only, whether we create the file or
// find it (from an older version, or made by hand). SQLite gives its -wal and -shm files the
// mode of the database file; ones left from before are mended too.
Result<void> create_private_file(const std::string& path) {
  // O_EXCL makes creating and finding the file one atomic step: either this call creates it with
  // 0600 from the start, or it fails with EEXIST and the existing files are mended below.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno != EEXIST)
    return err(std::string(std::strerror(errno)));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (auto ok = make_private(path + suffix); !ok)
      return ok;
  }
  return {};
}

Result<void> bind_text(sqlite::Statement& stmt, int index, const std::optional<std::string>& v) {
  return v ? stmt.bind_text(index, *v) : stmt.bind_null(index);
}

Result<void> bind_int(sqlite::Statement& stmt, int index, const std::optional<std::int64_t>& v) {
  return v ? stmt.bind_int64(index, *v) : stmt.bind_null(index);
}

// A missing flag is stored as NULL, so it stays distinct from false, which is stored as 0.
Result<void> bind_flag(sqlite::Statement& stmt, int index, const std::optional<bool>& v) {
  return v ? stmt.bind_int64(index, *v ? 1 : 0) : stmt.bind_null(index);
}

Result<void> bind_real(sqlite::Statement& stmt, int index, const std::optional<double>& v) {
  return v ? stmt.bind_double(index, *v) : stmt.bind_null(index);
}

Result<void> bind_order(sqlite::Statement& stmt, const std::string& account_id,
                        const core::Order& order, const std::string& raw_json) {
  // The indexes below are fixed by hand, so a statement with another parameter count is refused
  // before anything is bound.
  if (const int count = stmt.parameter_count(); count != kInsertParameterCount) {
    return err("insert statement has " + std::to_string(count) + " parameters, expected " +
               std::to_string(kInsertParameterCount));
  }
  // The braced list is built in full first, so all the binds run, left to right, before the loop
  // looks for the first failure.
  for (auto bound : {
           stmt.bind_text(1, account_id),
           bind_text(stmt, 2, order.order_id),
           bind_text(stmt, 3, order.order_chain_id),
           bind_int(stmt, 4, order.version),
           bind_text(stmt, 5, order.instrument),
           bind_text(stmt, 6, order.side),
           bind_text(stmt, 7, order.order_type),
           bind_text(stmt, 8, order.status),
           bind_flag(stmt, 9, order.final_status),
           bind_real(stmt, 10, order.quantity),
           bind_real(stmt, 11, order.limit_price),
           bind_real(stmt, 12, order.average_price),
           bind_real(stmt, 13, order.filled_quantity),
           bind_text(stmt, 14, order.tif),
           bind_text(stmt, 15, order.issue_time),
           bind_text(stmt, 16, order.transaction_time),
           stmt.bind_text(17, raw_json),
       }) {
    if (!bound)
      return bound;
  }
  return {};
}

}  // namespace

Result<sqlite::Database> open_journal_db(const std::string& path) {
  const std::filesystem::path file(path);
  // A bare name such as "orders.db" has no parent, and there is then no folder to create.
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
      return err("Failed to create DB directory: " + ec.message());
  }
  // Must come before SQLite opens the path, since SQLite would otherwise create a missing file
  // with its own default mode.
  if (auto created = create_private_file(path); !created) {
    return err("Failed to open orders DB: " + created.error());
  }
  auto db = sqlite::Database::open(path, kWriterOpenFlags, kBusyTimeoutMs);
  if (!db)
    return err("Failed to open orders DB: " + db.error());
  // The answer is not examined: a file system without WAL support keeps its own journal mode.
  if (auto wal = db->exec("PRAGMA journal_mode=WAL;"); !wal) {
    return err("Failed to set WAL mode: " + wal.error());
  }
  if (auto table = db->exec(kCreateOrdersTable); !table) {
    return err("Failed to create orders table: " + table.error());
  }
  return db;
}

namespace {

// Binds and runs the insert inside a lambda, so that each early return still passes through the
// reset and the clearing of bindings below.
Result<void> insert_order(sqlite::Statement& stmt, const std::string& account_id,
                          const core::Order& order, const std::string& raw_json) {
  auto result = [&]() -> Result<void> {
    if (auto bound = bind_order(stmt, account_id, order, raw_json); !bound)
      return bound;
    auto step = stmt.step();
    if (!step)
      return err(std::move(step).error());
    if (*step == sqlite::Statement::Step::Row)
      return err("insert returned a row");
    return {};
  }();
  // Reset either way so the cached statement is ready for the next order or batch.
  auto reset = stmt.reset();
  stmt.clear_bindings();
  // The insert's own error takes precedence; a reset error is returned only when the insert itself
  // went through.
  if (!result)
    return result;
  return reset;
}

// True when today's latest row of the order (no version, same account) holds `raw_json`.
Result<bool> already_journalled(sqlite::Database& db, const std::string& account_id,
                                const core::Order& order, const std::string& raw_json) {
  // A versioned order, or one without an id, is reported as not journalled without a query, so it
  // goes on to the insert.
  if (order.version || !order.order_id)
    return false;
  auto cached = db.cached(kSelectLatestRowToday);
  if (!cached)
    return err(std::move(cached).error());
  sqlite::Statement& query = **cached;
  auto result = [&]() -> Result<bool> {
    if (auto b = query.bind_text(1, *order.order_id); !b)
      return err(std::move(b).error());
    if (auto b = query.bind_text(2, account_id); !b)
      return err(std::move(b).error());
    auto step = query.step();
    if (!step)
      return err(std::move(step).error());
    // No row today counts as not journalled. The comparison has to happen before the reset below,
    // because the column's text belongs to the current row.
    return *step == sqlite::Statement::Step::Row && query.column_type(0) == SQLITE_TEXT &&
           query.column_text(0) == raw_json;
  }();
  (void)query.reset();
  query.clear_bindings();
  return result;
}

// The lookup runs on the same connection as the inserts, so it also sees rows written earlier in
// the still uncommitted transaction. A failure returns at once and leaves the undoing to the
// caller's savepoint.
Result<void> write_batch(sqlite::Database& db, const JournalBatch& batch) {
  auto cached = db.cached(kInsertOrder);
  if (!cached)
    return err(std::move(cached).error());
  std::string raw_json;
  for (const core::Order& order : batch.orders) {
    raw_json.clear();
    core::serialize_order(order, raw_json);
    auto known = already_journalled(db, batch.account_id, order, raw_json);
    if (!known)
      return err(std::move(known).error());
    if (*known)
      continue;
    if (auto inserted = insert_order(**cached, batch.account_id, order, raw_json); !inserted)
      return inserted;
  }
  return {};
}

// SQLite turns autocommit off at BEGIN and on again once the transaction ends, including when it
// rolls back by itself.
bool in_transaction(const sqlite::Database& db) {
  return sqlite3_get_autocommit(db.get()) == 0;
}

}  // namespace

// Opens no transaction of its own: unless the caller has one open, each insert commits separately,
// which is why earlier rows survive a later failure.
Result<void> write_orders(sqlite::Database& db, const std::string& account_id,
                          const std::vector<core::Order>& orders) {
  auto cached = db.cached(kInsertOrder);
  if (!cached)
    return err(std::move(cached).error());
  std::string raw_json;
  for (const core::Order& order : orders) {
    raw_json.clear();
    core::serialize_order(order, raw_json);
    if (auto inserted = insert_order(**cached, account_id, order, raw_json); !inserted)
      return inserted;
  }
  return {};
}

JournalWrite write_journal_batches(sqlite::Database& db, const std::vector<BatchPtr>& batches) {
  if (batches.empty())
    return {};
  // The write lock is taken once for the lot: a journal locked by another program costs one
  // busy wait, not one per batch.
  if (auto begin = db.exec("BEGIN IMMEDIATE"); !begin)
    return {0, begin.error()};
  // Serves as both the index of the current batch and the count of released ones. With three
  // batches and a failure in the third it stops at 2, those two are committed, and the result is 2
  // with the failure text.
  std::size_t done = 0;
  std::optional<std::string> failed;
  for (; done < batches.size(); ++done) {
    if (auto mark = db.exec("SAVEPOINT batch"); !mark) {
      failed = mark.error();
      break;
    }
    if (auto written = write_batch(db, *batches[done]); !written) {
      failed = written.error();
      // The failing batch leaves nothing behind: it is written whole on the next try.
      if (in_transaction(db) && (!db.exec("ROLLBACK TO batch") || !db.exec("RELEASE batch")))
        (void)db.exec("ROLLBACK");
      break;
    }
    if (auto release = db.exec("RELEASE batch"); !release) {
      // The whole transaction is given up here, so the check after the loop reports 0 even if
      // earlier batches had been released.
      failed = release.error();
      (void)db.exec("ROLLBACK");
      break;
    }
  }
  // Some faults make SQLite roll the whole transaction back itself.
  if (!in_transaction(db))
    return {0, failed ? *failed : std::string("the write was rolled back")};
  // The list is not empty, so reaching this with 0 means the first batch failed and there is
  // nothing to commit.
  if (done == 0) {
    (void)db.exec("ROLLBACK");
    return {0, failed};
  }
  // Released savepoints become durable only with this commit; if it fails, no batch counts as
  // written.
  if (auto commit = db.exec("COMMIT"); !commit) {
    (void)db.exec("ROLLBACK");
    return {0, commit.error()};
  }
  return {done, failed};
}

}  // namespace morvalen::app::journal
