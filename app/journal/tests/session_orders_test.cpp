/*
 * Checks which rows of the journal's SQLite file come back as today's orders, and in what order.
 * The fixture tests create the table through open_journal_db, mostly insert rows by raw SQL with
 * chosen times and texts, and then read the file by its path, so writer and reader share nothing
 * but that file. The later tests cover a file that is absent or lacks the table, and the command
 * that finds the file through the settings folder and answers with JSON text.
 */
#include "app/journal/session_orders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/journal/journal_db.hpp"
#include "app/journal/tests/journal_fixture.hpp"
#include "core/settings/paths.hpp"
#include "platform/rt/runtime.hpp"
#include "platform/rt/spawn.hpp"

namespace morvalen::app::journal {
namespace {

using testing::exec_sql;
using testing::make_order;
using testing::TempDir;

class SessionOrders : public ::testing::Test {
 protected:
  // The table has to exist before add_row can insert into it, so a failed open ends the test here.
  void SetUp() override {
    auto db = open_journal_db(path());
    ASSERT_TRUE(db) << db.error();
  }
  std::string path() const { return (dir_.path() / "orders.db").string(); }
  // A row with the given raw_json SQL expression, logged at `logged_at` (an SQL expression).
  void add_row(const std::string& raw_json_sql,
               const std::string& logged_at_sql = "datetime('now')") {
    // Both values are pasted in as SQL expressions, not bound as text, so a row can hold NULL, a
    // number or a blob. A plain text therefore needs its own single quotes.
    exec_sql(path(), "INSERT INTO orders (logged_at, raw_json) VALUES (" + logged_at_sql + ", " +
                         raw_json_sql + ")");
  }
  std::vector<std::string> read_ids() {
    auto orders = read_session_orders_at(path());
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value. A
    // failed read is recorded and gives an empty list.
    EXPECT_TRUE(orders) << orders.error();
    std::vector<std::string> ids;
    if (orders) {
      for (const auto& order : *orders)
        ids.push_back(order.order_id.value_or("-"));
    }
    return ids;
  }
  // gtest builds a new fixture object for each test, so no rows carry over from one test to the
  // next.
  TempDir dir_;
};

TEST_F(SessionOrders, ReturnsTodaysRowsNewestFirstByUtcDate) {
  // The day includes its own midnight and excludes the next one. Both v1 rows stay because their
  // versions differ.
  add_row("'{\"orderId\":\"yesterday\"}'", "date('now', '-1 day') || ' 23:59:59'");
  add_row("'{\"orderId\":\"midnight\"}'", "date('now') || ' 00:00:00'");
  add_row("'{\"orderId\":\"v1\",\"version\":1}'", "datetime('now', 'start of day', '+1 second')");
  add_row("'{\"orderId\":\"v1\",\"version\":2}'", "datetime('now', 'start of day', '+2 seconds')");
  add_row("'{\"orderId\":\"tomorrow\"}'", "date('now', '+1 day') || ' 00:00:00'");
  EXPECT_EQ(read_ids(), (std::vector<std::string>{"v1", "v1", "midnight"}));
}

// An order without times (IBKR) whose states were written within one second: the page takes
// the later row for the newer state, so the later write comes first.
TEST_F(SessionOrders, RowsOfOneSecondComeLaterWriteFirst) {
  const std::string second = "datetime('now', 'start of day', '+5 seconds')";
  add_row("'{\"orderId\":\"pending\"}'", second);
  add_row("'{\"orderId\":\"working\"}'", second);
  add_row("'{\"orderId\":\"filled\"}'", second);
  // Inserted last but one second older: it must come last, so time is compared before write order.
  add_row("'{\"orderId\":\"earlier\"}'", "datetime('now', 'start of day', '+4 seconds')");
  EXPECT_EQ(read_ids(), (std::vector<std::string>{"filled", "working", "pending", "earlier"}));
}

TEST_F(SessionOrders, LeavesOutRowsThatDoNotReadAsAnOrder) {
  struct Row {
    const char* raw_json_sql;
    bool kept;
  };
  // Some of these are valid JSON but not an order: a string, a number, a repeated key, a field of
  // the wrong type. The long version number is one above the largest signed 64-bit value.
  const Row rows[] = {
      {"NULL", false},
      {"42", false},
      {"1.5", false},
      {"x'7b7d'", false},  // a blob, even one holding {}
      {"'not json'", false},
      {"'\"a string\"'", false},
      {"'12'", false},
      {"'{\"orderId\":\"1\",\"orderId\":\"2\"}'", false},
      {"'{\"version\":1.5}'", false},
      {"'{\"version\":9223372036854775808}'", false},
      {"'{\"finalStatus\":\"true\"}'", false},
      {"'{\"legs\":{}}'", false},
      {"'{\"account\":7}'", false},
      {"'{} trailing'", false},
      {"cast(x'7b226f726465724964223a2280227d' as text)", false},  // invalid UTF-8
      {"'{\"orderId\":\"kept-unknown-key\",\"other\":{\"deep\":[1,2]}}'", true},
      {"'{\"orderId\":\"kept-nan\",\"quantity\":\"NaN\"}'", true},
      {"'  {\"orderId\":\"kept-spaces\"}  '", true},
  };
  // Each row gets its own minute, so the three readable ones, at minutes 16 to 18, come back in
  // reverse of their place in the table.
  int minute = 0;
  for (const Row& row : rows) {
    add_row(row.raw_json_sql,
            "datetime('now', 'start of day', '+" + std::to_string(++minute) + " minutes')");
  }
  // An empty object still reads as an order, here without an id. At midnight it is the oldest row,
  // so it comes last.
  add_row("'{}'", "datetime('now', 'start of day')");
  EXPECT_EQ(read_ids(),
            (std::vector<std::string>{"kept-spaces", "kept-nan", "kept-unknown-key", "-"}));

  auto orders = read_session_orders_at(path());
  ASSERT_TRUE(orders);
  // Index 1 is kept-nan: a quantity of "NaN" reads as no value and does not cost the whole order.
  EXPECT_FALSE((*orders)[1].quantity.has_value());
}

TEST_F(SessionOrders, AnOrderStateJournalledTwiceComesOnceAtItsNewestRow) {
  // Rows written before the journal skipped unchanged reports: the same text again and again.
  const std::string working = "'{\"orderId\":\"7\",\"status\":\"WORKING\"}'";
  const std::string filled = "'{\"orderId\":\"7\",\"status\":\"FILLED\"}'";
  add_row(working, "datetime('now', 'start of day', '+1 second')");
  add_row(filled, "datetime('now', 'start of day', '+2 seconds')");
  add_row(working, "datetime('now', 'start of day', '+3 seconds')");
  add_row(filled, "datetime('now', 'start of day', '+4 seconds')");
  add_row(filled, "datetime('now', 'start of day', '+5 seconds')");
  add_row("'{\"orderId\":\"8\",\"status\":\"FILLED\"}'",
          "datetime('now', 'start of day', '+6 seconds')");
  auto orders = read_session_orders_at(path());
  ASSERT_TRUE(orders) << orders.error();
  std::vector<std::string> got;
  for (const auto& o : *orders)
    got.push_back(*o.order_id + ":" + *o.status);
  // FILLED was last written at second 5 and WORKING at second 3, so the five rows of order 7
  // shrink to two, placed by those times.
  EXPECT_EQ(got, (std::vector<std::string>{"8:FILLED", "7:FILLED", "7:WORKING"}));
}

TEST_F(SessionOrders, ReadsBackWhatTheJournalWrote) {
  core::Order order = make_order("5", 2);
  order.limit_price = 12.5;
  order.final_status = false;
  auto db = open_journal_db(path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(write_orders(*db, "A", {order}));
  auto orders = read_session_orders_at(path());
  ASSERT_TRUE(orders) << orders.error();
  ASSERT_EQ(orders->size(), 1u);
  // Comparing the serialized texts covers every field that serialize_order writes, without naming
  // each one here.
  std::string written, read_back;
  core::serialize_order(order, written);
  core::serialize_order((*orders)[0], read_back);
  EXPECT_EQ(read_back, written);
}

TEST(SessionOrdersFile, MissingFileIsAnEmptyListAndCreatesNothing) {
  TempDir dir;
  const auto path = dir.path() / "orders.db";
  auto orders = read_session_orders_at(path.string());
  ASSERT_TRUE(orders) << orders.error();
  EXPECT_TRUE(orders->empty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SessionOrdersFile, FileWithoutTheTableIsAQueryError) {
  TempDir dir;
  const std::string path = (dir.path() / "orders.db").string();
  // Another table makes this an existing database, so the read gets past the missing-file case and
  // fails in the query itself.
  exec_sql(path, "CREATE TABLE other (x)");
  auto orders = read_session_orders_at(path);
  ASSERT_FALSE(orders);
  EXPECT_EQ(orders.error(), "Query failed: no such table: orders");
}

TEST(SessionOrdersFile, CommandReadsTheSettingsFolderOnTheBlockingPool) {
  // Must be set up before config_dir() is asked, since the command takes no path and looks in that
  // folder.
  morvalen::testing::TempHome home;
  const auto cfg = core::config_dir();
  ASSERT_TRUE(cfg);
  {
    auto db = open_journal_db((*cfg / "orders.db").string());
    ASSERT_TRUE(db);
    ASSERT_TRUE(write_orders(*db, "A", {make_order("1", 1), make_order("2", 1)}));
  }
  rt::Runtime runtime;
  auto handle = rt::spawn(runtime, get_session_orders());
  // The wait is bounded, so a command that hangs fails the test. The checks then go inwards:
  // finished in time, task ended well, command succeeded.
  auto joined = handle.wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(joined.has_value());
  ASSERT_TRUE(*joined) << joined->error();
  auto& result = joined->value();
  ASSERT_TRUE(result) << result.error();
  const nlohmann::json list = nlohmann::json::parse(*result);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u);
  // Fields without a value are still written, as null, so the count holds for a sparse order too.
  EXPECT_EQ(list[0].size(), 24u);
  EXPECT_TRUE(list[0]["legs"].is_null());
  // Keys in record order, not sorted.
  EXPECT_EQ(result->rfind("[{\"account\":", 0), 0u) << *result;
  // Sorted keys would put actionCode before orderId, while account leads either way. The raw text
  // is searched because nlohmann::json sorts object keys when it parses.
  EXPECT_LT(result->find("\"orderId\""), result->find("\"actionCode\""));
}

}  // namespace
}  // namespace morvalen::app::journal
