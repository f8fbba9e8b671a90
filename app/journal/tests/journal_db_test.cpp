#include "app/journal/journal_db.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cstdio>

#include "app/journal/tests/journal_fixture.hpp"

namespace morvalen::app::journal {
namespace {

using testing::batch;
using testing::make_order;
using testing::query_rows;
using testing::TempDir;

class JournalDb : public ::testing::Test {
 protected:
  std::string path() const { return (dir_.path() / "nested" / "cfg" / "orders.db").string(); }
  TempDir dir_;
};

TEST_F(JournalDb, CreatesFoldersAndAPrivateWalFile) {
  auto db = open_journal_db(path());
  ASSERT_TRUE(db) << db.error();
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(query_rows(path(), "PRAGMA journal_mode")[0][0], "wal");
}

// A journal file found with a wider mode (an older version's, or one made by hand) is made
// private as well, with its write-ahead files.
TEST_F(JournalDb, AnExistingFileIsMadePrivate) {
  ASSERT_TRUE(open_journal_db(path()));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string p = path() + suffix;
    if (::access(p.c_str(), F_OK) != 0) {
      std::FILE* f = std::fopen(p.c_str(), "a");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    }
    ASSERT_EQ(::chmod(p.c_str(), 0644), 0);
  }
  auto db = open_journal_db(path());
  ASSERT_TRUE(db) << db.error();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((path() + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
}

TEST_F(JournalDb, KeepsOneRowPerOrderIdAndVersion) {
  auto db = open_journal_db(path());
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(write_orders(*db, "ACC1", {make_order("1", 1, "PENDING")}));
  ASSERT_TRUE(write_orders(*db, "ACC1", {make_order("1", 2, "WORKING")}));
  // The same pair again replaces its row, with the latest values and a new id.
  ASSERT_TRUE(write_orders(*db, "ACC2", {make_order("1", 2, "FILLED")}));
  // Without an id or a version nothing is ever replaced.
  ASSERT_TRUE(
      write_orders(*db, "ACC1", {make_order(std::nullopt, 1), make_order(std::nullopt, 1)}));
  ASSERT_TRUE(
      write_orders(*db, "ACC1", {make_order("9", std::nullopt), make_order("9", std::nullopt)}));
  ASSERT_TRUE(write_orders(*db, "ACC1", {}));

  const auto rows = query_rows(
      path(), "SELECT id, account_id, order_id, version, status FROM orders ORDER BY id");
  const std::vector<std::vector<std::string>> expected = {
      {"1", "ACC1", "1", "1", "PENDING"},    {"3", "ACC2", "1", "2", "FILLED"},
      {"4", "ACC1", "NULL", "1", "WORKING"}, {"5", "ACC1", "NULL", "1", "WORKING"},
      {"6", "ACC1", "9", "NULL", "WORKING"}, {"7", "ACC1", "9", "NULL", "WORKING"},
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(JournalDb, BindsEveryColumnAndTheOrdersJson) {
  core::Order order = make_order("77", 3);
  order.order_chain_id = "chain-5";
  order.order_type = "LIMIT";
  order.final_status = true;
  order.limit_price = 10.25;
  order.average_price = 10.5;
  order.filled_quantity = 40.0;
  order.tif = "DAY";
  order.issue_time = "2026-12-15T10:00:00Z";
  order.transaction_time = "2026-12-15T10:00:01Z";
  order.reject_reason = "tab\there";
  core::Order open = make_order("78", 1);
  open.final_status = false;
  core::Order unknown = make_order("79", 1);
  unknown.quantity = std::nullopt;

  auto db = open_journal_db(path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(write_orders(*db, "", {order, open, unknown}));
  const auto rows = query_rows(
      path(),
      "SELECT account_id, order_chain_id, instrument, side, order_type, final_status, quantity, "
      "limit_price, average_price, filled_quantity, tif, issue_time, transaction_time, "
      "typeof(account_id), typeof(quantity), datetime(logged_at) = logged_at FROM orders "
      "ORDER BY id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"", "chain-5", "AAPL", "BUY", "LIMIT", "1", "100.0", "10.25",
                                      "10.5", "40.0", "DAY", "2026-12-15T10:00:00Z",
                                      "2026-12-15T10:00:01Z", "text", "real", "1"}));
  EXPECT_EQ(rows[1][5], "0");
  EXPECT_EQ(rows[2][5], "NULL");
  EXPECT_EQ(rows[2][14], "null");

  std::string expected_json;
  core::serialize_order(order, expected_json);
  EXPECT_EQ(query_rows(path(), "SELECT raw_json FROM orders WHERE order_id = '77'")[0][0],
            expected_json);
}

TEST_F(JournalDb, KeepsExistingRowsAndNeverAltersTheTable) {
  {
    auto db = open_journal_db(path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(write_orders(*db, "A", {make_order("1", 1)}));
  }
  auto reopened = open_journal_db(path());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(query_rows(path(), "SELECT count(*) FROM orders")[0][0], "1");

  // A table of another shape is left alone: the insert cannot be prepared.
  const std::string other = (dir_.path() / "other.db").string();
  testing::exec_sql(other, "CREATE TABLE orders (id INTEGER PRIMARY KEY, order_id TEXT)");
  auto db = open_journal_db(other);
  ASSERT_TRUE(db);
  auto written = write_orders(*db, "A", {make_order("1", 1)});
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("account_id"), std::string::npos) << written.error();
}

TEST_F(JournalDb, ReportsEachSetupFailure) {
  // A file where the folder should be.
  testing::exec_sql((dir_.path() / "blocker").string(), "CREATE TABLE t(x)");
  auto no_dir = open_journal_db((dir_.path() / "blocker" / "orders.db").string());
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().rfind("Failed to create DB directory: ", 0), 0u) << no_dir.error();

  // A folder where the file should be.
  std::filesystem::create_directories(dir_.path() / "dir.db");
  auto no_file = open_journal_db((dir_.path() / "dir.db").string());
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().rfind("Failed to open orders DB: ", 0), 0u) << no_file.error();
}

TEST_F(JournalDb, BatchesSkipAnUnversionedOrderWhoseLatestRowOfTodayIsTheSame) {
  auto db = open_journal_db(path());
  ASSERT_TRUE(db);
  core::Order old_day = make_order("40", std::nullopt);
  core::Order working = make_order("41", std::nullopt);
  ASSERT_TRUE(write_orders(*db, "A", {old_day, working}));
  // The row of 40 is from yesterday: today's read-back needs a row of its own.
  ASSERT_TRUE(
      db->exec("UPDATE orders SET logged_at = datetime('now', '-1 day') "
               "WHERE order_id = '40'"));
  core::Order filled = make_order("41", std::nullopt, "FILLED");
  const std::vector<BatchPtr> batches = {
      // A restart re-reports both unchanged.
      batch("A", {old_day, working}),
      // The same order in another account is not the same row.
      batch("B", {working}),
      batch("A", {filled, filled}),
      // Back to an earlier state is a new row: the latest row is what counts.
      batch("A", {working}),
      // Versioned orders keep one row per id and version, replaced on every report.
      batch("A", {make_order("50", 1), make_order("50", 1), make_order("50", 2)}),
  };
  const JournalWrite wrote = write_journal_batches(*db, batches);
  EXPECT_EQ(wrote.written, batches.size());
  EXPECT_FALSE(wrote.failure);
  EXPECT_EQ(query_rows(path(),
                       "SELECT account_id, order_id, version, status FROM orders "
                       "ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"A", "40", "NULL", "WORKING"},
                                                   {"A", "41", "NULL", "WORKING"},
                                                   {"A", "40", "NULL", "WORKING"},
                                                   {"B", "41", "NULL", "WORKING"},
                                                   {"A", "41", "NULL", "FILLED"},
                                                   {"A", "41", "NULL", "WORKING"},
                                                   {"A", "50", "1", "WORKING"},
                                                   {"A", "50", "2", "WORKING"}}));
}

// A failing batch leaves no row and ends the write; the batches before it are committed, so
// the writer holds the failing one and those after it for the next try. When SQLite takes
// the whole transaction down, nothing is committed.
TEST_F(JournalDb, AFailedBatchEndsTheWriteAndLeavesNoRowOfItsOwn) {
  struct Case {
    const char* raise;
    std::size_t written;
    std::vector<std::vector<std::string>> rows;
  };
  const Case cases[] = {
      {"ABORT", 1, {{"1"}, {"2"}}},
      {"ROLLBACK", 0, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = (dir_.path() / ("raise-" + std::to_string(n++) + ".db")).string();
    auto db = open_journal_db(file);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(std::string("CREATE TRIGGER refuse BEFORE INSERT ON orders "
                                     "WHEN NEW.order_id = 'bad' BEGIN SELECT RAISE(") +
                         c.raise + ", 'refused'); END"));
    const std::vector<BatchPtr> batches = {
        batch("A", {make_order("1", 1), make_order("2", 1)}),
        batch("A", {make_order("3", 1), make_order("bad", 1), make_order("4", 1)}),
        batch("A", {make_order("5", 1)}),
    };
    const JournalWrite wrote = write_journal_batches(*db, batches);
    EXPECT_EQ(wrote.written, c.written) << c.raise;
    EXPECT_EQ(wrote.failure, std::optional<std::string>("refused")) << c.raise;
    EXPECT_EQ(query_rows(file, "SELECT order_id FROM orders ORDER BY id"), c.rows) << c.raise;
    // The connection is ready for the next try: without the fault, the rest is written.
    ASSERT_TRUE(db->exec("DROP TRIGGER refuse"));
    const std::vector<BatchPtr> rest(batches.begin() + static_cast<std::ptrdiff_t>(c.written),
                                     batches.end());
    const JournalWrite again = write_journal_batches(*db, rest);
    EXPECT_EQ(again.written, rest.size()) << c.raise;
    EXPECT_FALSE(again.failure) << c.raise;
    EXPECT_EQ(query_rows(file, "SELECT order_id FROM orders ORDER BY order_id"),
              (std::vector<std::vector<std::string>>{{"1"}, {"2"}, {"3"}, {"4"}, {"5"}, {"bad"}}))
        << c.raise;
  }
}

}  // namespace
}  // namespace morvalen::app::journal
