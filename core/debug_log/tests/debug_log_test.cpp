/*
 * Drives the debug log through its public functions, with real files in a folder made for the
 * running test and standard error redirected into one of them. A typical test sets the log file,
 * starts a capture, writes lines, ends the capture and then compares the file with the captured
 * text. The switch and the file path belong to the process and outlive a test, so tests set the
 * state they rely on first. The exception is the opening test, whose first part needs a process in
 * which no path has been set yet.
 */
#include "core/debug_log/debug_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace morvalen::core;

namespace {

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, so
// its absence shows up in the caller's size or find check.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The closing line feed opens no extra entry: "a\nb\n" gives 2 entries, so the size is the number
// of lines written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// The stamp with its brackets and the space after it takes 26 characters. The final `.` matches
// neither a line feed nor a carriage return, so a raw one in the message makes the match fail.
const std::regex kStamped(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] .*)");

// Sends standard error to a file for the life of the object.
class StderrCapture {
 public:
  explicit StderrCapture(fs::path file) : file_(std::move(file)) {
    // Text still buffered by stdio belongs to the old target and has to go out before the
    // descriptor changes.
    fflush(stderr);
    // The duplicate keeps the real standard error open, since dup2 below closes descriptor 2
    // before pointing it at the file. Working on the descriptor also catches output that bypasses
    // stdio, from whichever thread it comes.
    saved_ = dup(STDERR_FILENO);
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  // A failed ASSERT returns from the test at once; the destructor then still gives standard error
  // back.
  ~StderrCapture() { restore(); }
  std::string finish() {
    // Restoring first means that nothing more is added to the file while it is read.
    restore();
    return read_file(file_);
  }

 private:
  void restore() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      // Marks the descriptor as given back, so the destructor after finish() does not close a
      // number that may be in use again by then.
      saved_ = -1;
    }
  }
  fs::path file_;
  int saved_ = -1;
};

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs in parallel apart; what a former process with the
    // same id left behind is removed first.
    dir_ = fs::temp_directory_path() /
           ("morvalen_debug_log_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(DebugLogTest, LineFormatIsStampedAndUnchanged) {
  // Runs first: no file has been set in this process yet. A file once set stays, so a repeated
  // run (--gtest_repeat) checks the toggle without a file only the first time.
  static bool first_in_process = true;
  if (std::exchange(first_in_process, false)) {
    ASSERT_FALSE(debug_log_state());
    StderrCapture err(dir_ / "stderr.txt");
    ToggleDebugResult on = toggle_debug_log();
    EXPECT_TRUE(on.enabled);
    EXPECT_EQ(on.log_file, "");
    // The second flip also brings the switch back to off, where it started.
    EXPECT_FALSE(toggle_debug_log().enabled);
    EXPECT_NE(err.finish().find("] [debug] Debug logging ENABLED by user\n"), std::string::npos);
  }
  std::string line = format_debug_line("hello {} world");
  EXPECT_TRUE(std::regex_match(line, kStamped)) << line;
  // " hello {} world" is 15 characters long. The braces must come out as they went in: a message
  // is text, not a format string.
  EXPECT_EQ(line.substr(line.size() - 15), " hello {} world");
}

TEST_F(DebugLogTest, AnExistingFileIsMadePrivate) {
  fs::path file = dir_ / "old.log";
  { std::ofstream(file) << "older line\n"; }
  // chmod is not subject to the umask, so the file surely starts readable by others and the 0600
  // below can only come from the log.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  set_debug_log_file(file, false);
  StderrCapture err(dir_ / "stderr.txt");
  write_debug_line("next");
  // Called only to restore standard error; the text is not needed here.
  err.finish();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(lines_of(read_file(file)).size(), 2u);
}

TEST_F(DebugLogTest, FileInNewFolderIsCreatedPrivateAndAppended) {
  fs::path file = dir_ / "a" / "b" / "debug.log";
  set_debug_log_file(file, false);
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
  // Setting the path makes the folders only; the file appears with the first line.
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(debug_log_state(), file);

  StderrCapture err(dir_ / "stderr.txt");
  write_debug_line("first");
  // The switch was set to off together with the path, so this line may reach neither target and
  // the file ends with 2 lines.
  debug_log_if_enabled("hidden");
  write_debug_line("second");
  std::string on_stderr = err.finish();

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], kStamped));
  EXPECT_NE(lines[0].find("] first"), std::string::npos);
  EXPECT_NE(lines[1].find("] second"), std::string::npos);
  EXPECT_EQ(on_stderr.find("hidden"), std::string::npos);
  EXPECT_NE(on_stderr.find("] first\n"), std::string::npos);
}

// A FIFO without a reader made opening the file wait for one, with the path's lock held: the
// first line of start-up, the toggle and every later path change waited with it.
TEST_F(DebugLogTest, AFifoIsRefusedWithAWarningAndNeverWaitedOn) {
  fs::path fifo = dir_ / "debug.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  StderrCapture err(dir_ / "stderr.txt");
  set_debug_log_file(fifo, false);
  // The lines are written on another thread so that this one can limit the wait to 10 seconds. The
  // two toggles leave the switch as it was.
  auto lines = std::async(std::launch::async, [] {
    write_debug_line("[ws/diag] tunable updated: keepalive_secs=0");
    toggle_debug_log();
    toggle_debug_log();
  });
  if (lines.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the writer through so the test can end, and fail.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The future's destructor would wait for the writer anyway, so the writer has to be done
    // before FAIL returns.
    lines.wait();
    ::close(reader);
    FAIL() << "writing a line waited on the FIFO";
  }
  // With a reader there, the FIFO still gets nothing.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // A non-blocking open for reading succeeds at once even without a writer.
  ASSERT_GE(reader, 0);
  write_debug_line("while read");
  char buf[256];
  // Such a read gives 0 when nobody has the FIFO open for writing, but -1 while a writer holds it
  // open without data.
  EXPECT_EQ(::read(reader, buf, sizeof buf), 0);  // no writer ever opened it
  ::close(reader);

  // A regular file again takes the lines, and is reported of no more.
  fs::path file = dir_ / "debug.log";
  set_debug_log_file(file, false);
  write_debug_line("to the file");
  std::string on_stderr = err.finish();
  const std::string warning = "[debug] debug-log file " + fifo.string() +
                              " is not a regular file; debug lines go to standard error only\n";
  size_t at = on_stderr.find(warning);
  ASSERT_NE(at, std::string::npos) << on_stderr;
  EXPECT_EQ(on_stderr.find(warning, at + 1), std::string::npos) << "warned more than once";
  EXPECT_NE(on_stderr.find("] while read\n"), std::string::npos);
  EXPECT_NE(on_stderr.find("[debug] Debug logging ENABLED by user"), std::string::npos);
  EXPECT_EQ(on_stderr.find(file.string()), std::string::npos);
  auto in_file = lines_of(read_file(file));
  ASSERT_EQ(in_file.size(), 1u);
  EXPECT_NE(in_file[0].find("] to the file"), std::string::npos);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(DebugLogTest, SwitchGatesConditionalLinesOnly) {
  fs::path file = dir_ / "debug.log";
  set_debug_log_file(file, true);
  StderrCapture err(dir_ / "stderr.txt");
  debug_log_if_enabled("shown");
  set_debug_log_enabled(false);
  debug_log_if_enabled("not shown");
  write_debug_line("always");
  err.finish();
  std::string text = read_file(file);
  EXPECT_NE(text.find("] shown\n"), std::string::npos);
  EXPECT_EQ(text.find("not shown"), std::string::npos);
  EXPECT_NE(text.find("] always\n"), std::string::npos);
}

TEST_F(DebugLogTest, DeletedFileIsCreatedAgainAndNeverTruncated) {
  fs::path file = dir_ / "debug.log";
  { std::ofstream(file) << "existing\n"; }
  set_debug_log_file(file, false);
  StderrCapture err(dir_ / "stderr.txt");
  write_debug_line("one");
  EXPECT_EQ(lines_of(read_file(file)).size(), 2u);
  // A log that kept its old descriptor would go on writing into the deleted file, and the new one
  // would not exist.
  fs::remove(file);
  write_debug_line("two");
  err.finish();
  auto lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("] two"), std::string::npos);
}

TEST_F(DebugLogTest, NewPathWhileOffKeepsOffAndRedirectsLines) {
  fs::path old_file = dir_ / "old.log";
  fs::path new_file = dir_ / "new.log";
  set_debug_log_file(old_file, false);
  // Passing the current switch value on changes the path alone.
  set_debug_log_file(new_file, debug_log_enabled());
  EXPECT_FALSE(debug_log_enabled());
  StderrCapture err(dir_ / "stderr.txt");
  write_debug_line("to new");
  err.finish();
  // No line was written between the two calls, so the old path never got a file.
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_NE(read_file(new_file).find("to new"), std::string::npos);
}

TEST_F(DebugLogTest, ToggleWritesBothLinesAndReportsState) {
  fs::path file = dir_ / "debug.log";
  set_debug_log_file(file, false);
  StderrCapture err(dir_ / "stderr.txt");
  ToggleDebugResult on = toggle_debug_log();
  ToggleDebugResult off = toggle_debug_log();
  std::string on_stderr = err.finish();
  EXPECT_TRUE(on.enabled);
  EXPECT_FALSE(off.enabled);
  EXPECT_EQ(on.log_file, file.string());
  auto lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("] [debug] Debug logging ENABLED by user"), std::string::npos);
  // This line is written after the flip to off, which shows that the toggle ignores the switch.
  EXPECT_NE(lines[1].find("] [debug] Debug logging DISABLED by user"), std::string::npos);
  EXPECT_NE(on_stderr.find("DISABLED by user"), std::string::npos);
}

TEST_F(DebugLogTest, FlipReturnsPreviousValue) {
  set_debug_log_enabled(false);
  EXPECT_FALSE(flip_debug_log_enabled());
  EXPECT_TRUE(debug_log_enabled());
  EXPECT_TRUE(flip_debug_log_enabled());
  EXPECT_FALSE(debug_log_enabled());
}

// Outside text in a message cannot forge a line or reach the terminal, and a message beyond
// the bound is cut with a note; the file and standard error get the same line.
TEST_F(DebugLogTest, MessagesAreEscapedAndBoundedInTheFileAndOnStandardError) {
  struct Case {
    std::string message;
    std::string text;  // what follows "[<stamp>] "
  };
  // The length 13 keeps the NUL, at which a plain literal would end. Valid UTF-8 passes unchanged,
  // while a lone 0xff is escaped. The last message has 10485760 bytes: 4096 stay and the note
  // reports 10481664.
  const Case cases[] = {
      {std::string("[x] nul\0bell\a", 13), "[x] nul\\u0000bell\\u0007"},
      {"[x] \x1b[2J\x1b]0;title\x07", "[x] \\u001b[2J\\u001b]0;title\\u0007"},
      {"top\nbottom\r", "top\\nbottom\\r"},
      {"[x] caf\xc3\xa9 \xff", "[x] caf\xc3\xa9 \\xff"},
      {std::string(10 * 1024 * 1024, 'r'), std::string(kDebugLineLimit, 'r') + "...[" +
                                               std::to_string(10 * 1024 * 1024 - kDebugLineLimit) +
                                               " bytes left out]"},
  };
  fs::path file = dir_ / "debug.log";
  set_debug_log_file(file, false);
  StderrCapture err(dir_ / "stderr.txt");
  for (const auto& c : cases)
    write_debug_line(c.message);
  const auto on_stderr = lines_of(err.finish());
  const auto in_file = lines_of(read_file(file));
  ASSERT_EQ(in_file.size(), std::size(cases));
  // Whole lines are compared, stamps included, so one line must be formatted once and sent to both
  // targets.
  EXPECT_EQ(on_stderr, in_file);
  for (std::size_t i = 0; i < in_file.size(); ++i) {
    EXPECT_TRUE(std::regex_match(in_file[i].substr(0, 26), kStamped)) << in_file[i].substr(0, 60);
    EXPECT_EQ(in_file[i].substr(26), cases[i].text) << i;
  }
}

// The refusal names the user's path escaped: a path from the settings dialog cannot forge a
// line either.
TEST_F(DebugLogTest, TheRefusalOfAFileEscapesItsPath) {
  // A folder is not a regular file, so setting it as the log is refused during the call itself.
  fs::path odd = dir_ / "a\nforged\x1b[31m";
  fs::create_directories(odd);
  StderrCapture err(dir_ / "stderr.txt");
  set_debug_log_file(odd, false);
  const std::string on_stderr = err.finish();
  const std::string escaped = dir_.string() + "/a\\nforged\\u001b[31m";
  EXPECT_NE(on_stderr.find("] [debug] debug-log file " + escaped + " is not a regular file"),
            std::string::npos)
      << on_stderr;
  // The line feed in the path has not started a second line.
  EXPECT_EQ(lines_of(on_stderr).size(), 1u);
  // The path outlives the test, so the refused one is replaced.
  set_debug_log_file(dir_ / "debug.log", false);
}

TEST_F(DebugLogTest, ConcurrentWritersProduceWholeLines) {
  fs::path file = dir_ / "debug.log";
  set_debug_log_file(file, false);
  StderrCapture err(dir_ / "stderr.txt");
  std::vector<std::thread> threads;
  const std::string payload(300, 'x');
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        write_debug_line("t" + std::to_string(t) + " " + payload);
    });
  for (auto& th : threads)
    th.join();
  std::string on_stderr = err.finish();
  for (const std::string& text : {read_file(file), on_stderr}) {
    auto lines = lines_of(text);
    // 4 threads with 50 lines each make 200. Two interleaved writes would spoil a stamp or the run
    // of 300 characters at a line's end.
    ASSERT_EQ(lines.size(), 200u);
    for (const auto& l : lines) {
      ASSERT_TRUE(std::regex_match(l, kStamped));
      ASSERT_EQ(l.substr(l.size() - payload.size()), payload);
    }
  }
}

TEST(DebugEnv, SetMeansPresentWithValidUtf8) {
  ::unsetenv("MORVALEN_DEBUG");
  EXPECT_FALSE(morvalen_debug_env_set());
  ::setenv("MORVALEN_DEBUG", "", 1);
  EXPECT_TRUE(morvalen_debug_env_set());
  ::setenv("MORVALEN_DEBUG", "0", 1);
  // Only the variable's presence counts: "0" does not mean off.
  EXPECT_TRUE(morvalen_debug_env_set());
  ::setenv("MORVALEN_DEBUG", "\xff\xfe", 1);
  EXPECT_FALSE(morvalen_debug_env_set());
  ::unsetenv("MORVALEN_DEBUG");
}

TEST(DebugEnv, StateSwitchIsComputedOnce) {
  ::setenv("MORVALEN_DEBUG", "", 1);
  // Has to be the process's first call: an earlier one without the variable would have fixed the
  // answer at false.
  bool first = state_debug_enabled();
  EXPECT_TRUE(first);
  ::unsetenv("MORVALEN_DEBUG");
  EXPECT_EQ(state_debug_enabled(), first);
  // The function behind the accessor reads the environment again and sees that the variable is
  // gone.
  EXPECT_FALSE(init_state_debug_flag());
}
