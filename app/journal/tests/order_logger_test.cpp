#include "app/journal/order_logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/journal/tests/journal_fixture.hpp"

namespace morvalen::app::journal {
namespace {

using namespace std::chrono_literals;
using testing::make_order;
using testing::query_rows;
using testing::TempDir;

// Rows in the table, or -1 while the file or the table is not there yet.
int row_count(const std::string& path) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, "SELECT count(*) FROM orders",
        [](void* out, int, char** values, char**) {
          *static_cast<int*>(out) = std::atoi(values[0]);
          return 0;
        },
        &count, nullptr);
  }
  sqlite3_close(db);
  return count;
}

// The other program waits for the journal to let go of its write lock: a commit is visible to
// readers a moment before the lock is free.
constexpr int kBlockerWaitMs = 30'000;

// Waits until `done` holds, checking every few milliseconds; false once `limit` has passed.
template <class Pred>
bool wait_until(Pred done, std::chrono::steady_clock::duration limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Sends this process's stderr to a file while it lives, so a test can wait for a line the
// journal thread writes before it goes on.
class StderrFile {
 public:
  explicit StderrFile(std::filesystem::path path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved_ >= 0 && fd >= 0)
      ::dup2(fd, STDERR_FILENO);
    if (fd >= 0)
      ::close(fd);
  }
  ~StderrFile() { restore(); }
  StderrFile(const StderrFile&) = delete;
  StderrFile& operator=(const StderrFile&) = delete;

  std::string text() const {
    std::ifstream in(path_);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  bool wait_for(const std::string& line) const {
    return wait_until([&] { return text().find(line) != std::string::npos; });
  }
  // Gives stderr back and returns all that was written to it.
  std::string finish() {
    restore();
    return text();
  }

 private:
  void restore() {
    if (saved_ < 0)
      return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  std::filesystem::path path_;
  int saved_ = -1;
};

std::vector<core::Order> numbered(int from, int count) {
  std::vector<core::Order> orders;
  for (int i = from; i < from + count; ++i)
    orders.push_back(make_order(std::to_string(i), 1));
  return orders;
}

TEST(OrderLogger, WritesEverythingQueuedBeforeTheShutdownMessage) {
  TempDir dir;
  const std::string path = (dir.path() / "orders.db").string();
  ::testing::internal::CaptureStderr();
  auto logger = start_order_logger(path);
  ASSERT_TRUE(logger) << logger.error();
  auto second_sender = logger->sender;  // another holder does not keep the thread alive
  for (int batch = 0; batch < 20; ++batch)
    journal_orders(logger->sender, "A", numbered(batch * 10, 10));
  ASSERT_TRUE(send_journal_shutdown(logger->sender));
  ASSERT_TRUE(logger->wait_finished(10s));
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM orders")[0][0], "200");
  EXPECT_NE(log.find("[order-logger] started, db=" + path + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[order-logger] shutting down\n"), std::string::npos) << log;
  // Sends after the end are dropped without a word.
  journal_orders(second_sender, "A", numbered(500, 1));
  EXPECT_FALSE(send_journal_shutdown(second_sender));
}

TEST(OrderLogger, EndsWhenTheLastSenderIsDroppedAfterDraining) {
  TempDir dir;
  const std::string path = (dir.path() / "orders.db").string();
  ::testing::internal::CaptureStderr();
  auto logger = start_order_logger(path);
  ASSERT_TRUE(logger);
  std::shared_future<void> finished = logger->finished;
  {
    JournalSender sender = std::move(logger->sender);
    journal_orders(sender, "A", numbered(0, 5));
    journal_orders(sender, "B", {});
    journal_orders(sender, "B", numbered(5, 5));
  }
  ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(query_rows(path, "SELECT account_id, count(*) FROM orders GROUP BY account_id"),
            (std::vector<std::vector<std::string>>{{"A", "5"}, {"B", "5"}}));
}

TEST(OrderLogger, SetupFailureEndsTheThreadAndLaterSendsAreLost) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "orders.db");
  ::testing::internal::CaptureStderr();
  auto logger = start_order_logger((dir.path() / "orders.db").string());
  ASSERT_TRUE(logger);
  ASSERT_TRUE(logger->wait_finished(10s));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[order-logger] thread error: Failed to open orders DB: "), std::string::npos)
      << log;
  EXPECT_EQ(log.find("shutting down"), std::string::npos);
  journal_orders(logger->sender, "A", numbered(0, 1));
  EXPECT_TRUE(logger->sender.is_closed());
}

// Another program holds the write lock past the busy time-out while a fill arrives: the write
// fails, the fill stays held, and once the lock is free it reaches the file with no further
// report from the broker.
TEST(OrderLogger, AFillThatMeetsALockedFileIsWrittenOnceTheLockIsFree) {
  TempDir dir;
  const std::string path = (dir.path() / "orders.db").string();
  StderrFile err(dir.path() / "stderr.txt");
  auto logger = start_order_logger(path);
  ASSERT_TRUE(logger);
  const core::Order working = make_order("7", std::nullopt, "WORKING");
  const core::Order filled = make_order("7", std::nullopt, "FILLED");
  journal_orders(logger->sender, "A", {working});
  ASSERT_TRUE(wait_until([&] { return row_count(path) == 1; }));
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &blocker), SQLITE_OK);
  sqlite3_busy_timeout(blocker, kBlockerWaitMs);
  ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  journal_orders(logger->sender, "A", {filled});
  journal_orders(logger->sender, "A", {filled});  // TWS repeats it: still one row to come
  // The lock stays until the journal has given up on it at least once.
  const bool gave_up =
      err.wait_for("[order-logger] write failed, will retry: database is locked\n");
  EXPECT_TRUE(gave_up);
  EXPECT_EQ(row_count(path), 1);
  sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(blocker);
  EXPECT_TRUE(wait_until([&] { return row_count(path) == 2; }));
  ASSERT_TRUE(send_journal_shutdown(logger->sender));
  ASSERT_TRUE(logger->wait_finished(20s));
  const std::string log = err.finish();
  EXPECT_EQ(query_rows(path, "SELECT order_id, status FROM orders ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"7", "WORKING"}, {"7", "FILLED"}}));
  EXPECT_NE(log.find("[order-logger] written after retrying\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
}

// At the end, what still cannot be written is dropped with the error and its count of rows.
TEST(OrderLogger, AtTheEndWhatCannotBeWrittenIsDroppedWithItsCount) {
  TempDir dir;
  const std::string path = (dir.path() / "orders.db").string();
  ::testing::internal::CaptureStderr();
  auto logger = start_order_logger(path, {.retry_after = 100ms, .attempts_after_stop = 1});
  ASSERT_TRUE(logger);
  journal_orders(logger->sender, "A", numbered(0, 1));
  ASSERT_TRUE(wait_until([&] { return row_count(path) == 1; }));
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &blocker), SQLITE_OK);
  sqlite3_busy_timeout(blocker, kBlockerWaitMs);
  ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  journal_orders(logger->sender, "A", numbered(1, 2));
  journal_orders(logger->sender, "A", numbered(3, 1));
  ASSERT_TRUE(send_journal_shutdown(logger->sender));
  const bool finished = logger->wait_finished(30s);
  sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(blocker);
  ASSERT_TRUE(finished);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[order-logger] insert error: database is locked\n"
                     "[order-logger] dropped 3 rows that could not be written\n"
                     "[order-logger] shutting down\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(row_count(path), 1);
}

// A busy day: the broker reports the whole list on every change, faster than the journal
// writes it. Every version of every order reaches the file once, nothing is dropped, and each
// row holds the last report of its order and version.
TEST(OrderLogger, WholeListsFasterThanTheWriterLoseNoVersion) {
  TempDir dir;
  const std::string path = (dir.path() / "orders.db").string();
  ::testing::internal::CaptureStderr();
  auto logger = start_order_logger(path, {.held_rows = 3000});
  ASSERT_TRUE(logger);
  std::vector<core::Order> list = numbered(0, 1000);
  std::set<std::string> sent;
  for (int change = 0; change <= 60; ++change) {
    if (change > 0) {
      core::Order& moved = list[(change * 37) % 25];
      moved.version = *moved.version + 1;
      moved.status = change % 2 ? "PARTIALLY_FILLED" : "WORKING";
    }
    journal_orders(logger->sender, "A", list);
    for (const auto& o : list)
      sent.insert(*o.order_id + "@" + std::to_string(*o.version) + " " + *o.status);
  }
  ASSERT_TRUE(send_journal_shutdown(logger->sender));
  ASSERT_TRUE(logger->wait_finished(60s));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
  std::set<std::string> rows;
  for (const auto& row : query_rows(path, "SELECT order_id, version, status FROM orders"))
    rows.insert(row[0] + "@" + row[1] + " " + row[2]);
  EXPECT_EQ(rows, sent);
  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM orders")[0][0], std::to_string(sent.size()));
}

// The same while another program holds the file: the lists that come meanwhile wait as one
// list and the versions only earlier ones held, and all of them reach the file once it is free.
TEST(OrderLogger, WholeListsWhileTheFileIsLockedLoseNoVersion) {
  TempDir dir;
  const std::string path = (dir.path() / "orders.db").string();
  ::testing::internal::CaptureStderr();
  auto logger = start_order_logger(path, {.held_rows = 3000});
  ASSERT_TRUE(logger);
  std::vector<core::Order> list = numbered(0, 1000);
  journal_orders(logger->sender, "A", list);
  ASSERT_TRUE(wait_until([&] { return row_count(path) == 1000; }));
  std::set<std::string> sent;
  for (const auto& o : list)
    sent.insert(*o.order_id + "@1");
  // Shorter than the busy time-out: the journal waits for the lock and then writes.
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &blocker), SQLITE_OK);
  sqlite3_busy_timeout(blocker, kBlockerWaitMs);
  ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int change = 1; change <= 60; ++change) {
    core::Order& moved = list[(change * 37) % 25];
    moved.version = *moved.version + 1;
    journal_orders(logger->sender, "A", list);
    sent.insert(*moved.order_id + "@" + std::to_string(*moved.version));
  }
  std::this_thread::sleep_for(1500ms);
  sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(blocker);
  ASSERT_TRUE(send_journal_shutdown(logger->sender));
  ASSERT_TRUE(logger->wait_finished(60s));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
  std::set<std::string> rows;
  for (const auto& row : query_rows(path, "SELECT order_id, version FROM orders"))
    rows.insert(row[0] + "@" + row[1]);
  EXPECT_EQ(rows, sent);
}

// Sending never waits: while the journal waits for another program's lock, a producer that
// outruns it goes on at once, and every batch is written after.
TEST(OrderLogger, SendingNeverWaitsAndLosesNothingWhileTheFileIsLocked) {
  TempDir dir;
  const std::string path = (dir.path() / "orders.db").string();
  ::testing::internal::CaptureStderr();
  auto logger = start_order_logger(path);
  ASSERT_TRUE(logger);
  journal_orders(logger->sender, "A", numbered(0, 1));
  ASSERT_TRUE(wait_until([&] { return row_count(path) == 1; }));
  // Shorter than the busy time-out: the journal waits for the lock and then writes.
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &blocker), SQLITE_OK);
  sqlite3_busy_timeout(blocker, kBlockerWaitMs);
  ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const int total = 1000;
  std::atomic<int> sent{0};
  std::promise<void> sent_all;
  const auto locked_at = std::chrono::steady_clock::now();
  std::thread producer([&] {
    for (int i = 1; i <= total; ++i) {
      journal_orders(logger->sender, "A", numbered(i, 1));
      sent = i;
    }
    sent_all.set_value();
  });
  // The writer meets the lock meanwhile; the producer must be done before it is let go.
  std::this_thread::sleep_for(1500ms);
  const bool done_while_locked = sent_all.get_future().wait_for(30s) == std::future_status::ready;
  const int sent_while_locked = sent.load();
  const auto held = std::chrono::steady_clock::now() - locked_at;
  sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(blocker);
  producer.join();
  ASSERT_TRUE(send_journal_shutdown(logger->sender));
  ASSERT_TRUE(logger->wait_finished(20s));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(done_while_locked);
  EXPECT_EQ(sent_while_locked, total);
  EXPECT_EQ(query_rows(path, "SELECT count(*) FROM orders")[0][0], std::to_string(total + 1));
  EXPECT_EQ(log.find("insert error"), std::string::npos) << log;
  // Held past the busy time-out (a very slow machine) the write fails once and is retried,
  // which loses nothing either.
  if (held < 4s) {
    EXPECT_EQ(log.find("write failed"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace morvalen::app::journal
