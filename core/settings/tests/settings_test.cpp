// The settings files in a private temporary folder reached through XDG_CONFIG_HOME and APPDATA.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "core/credentials/credentials.hpp"
#include "core/credentials/memory_store.hpp"
#include "core/settings/paths.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/settings_reader.hpp"
#include "core/settings/settings_writer.hpp"
#include "testing/temp_home/temp_home.hpp"

namespace morvalen::core {
namespace {

namespace fs = std::filesystem;

// Creates the missing parent folders first, because an ofstream does not. The stream is a
// temporary, so the text is flushed and the file closed by the end of the statement, before the
// caller loads it. Binary mode lets bytes such as \xFF or \x1b through unchanged. An existing file
// is truncated, and a symbolic link at `p` is followed.
void put_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Returns the file byte for byte. A file that cannot be opened gives an empty string instead of an
// error, so a comparison with non-empty text also shows that the file exists and can be read.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Follows symbolic links, so for a link this is the mode of its target. The mask drops the file
// type and keeps the nine permission bits: 0100600 becomes 0600. When stat fails the test is
// marked failed and the zeroed struct gives 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Root reads any file whatever its mode: while this lives, the calling thread gives up the
// override of file permissions, so that mode 000 keeps it out as it keeps out a user.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) {
      ADD_FAILURE() << "capget failed";
      return;
    }
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    // Both capability numbers are below 32 (1 and 2), so their bits lie in the first element. Only
    // the effective set is reduced; the permitted set keeps them, which is what lets the
    // destructor raise them again.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    EXPECT_EQ(::syscall(SYS_capset, &header_, reduced), 0);
  }
  ~WithoutPermissionOverride() { (void)::syscall(SYS_capset, &header_, saved_); }
  // A copy would restore the saved capabilities when it was destroyed, while the first object
  // still counts on their absence.
  WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
  WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

 private:
  // Version 3 of the interface splits each capability set over two 32-bit halves, hence the two
  // elements of `saved_`. Pid 0 stands for the calling thread, so other threads keep their
  // capabilities.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

// A Unix socket bound at `p`, left behind as a file of that kind.
void put_socket(const fs::path& p) {
  // It is bind that creates the file, and closing the descriptor does not remove it, so the socket
  // outlives this call. The signature matches the `make` pointer in
  // SaveRefusesWhatIsNotARegularFile, and the void return is what permits the ASSERT macros.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // `sun_path` is a small fixed array. The strict comparison leaves one byte for the terminating
  // null that strcpy writes as well.
  ASSERT_LT(p.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, p.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << p;
  ::close(fd);
}

// Counts direct entries without "." and "..". A subfolder counts as one whatever it holds, and
// dotted names count too, so a leftover temporary file raises the result. Throws when `dir` does
// not exist.
std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Passes the text in a single write, since the kernel accepts a uid_map or gid_map only as one
// write, not in pieces.
void write_proc(const char* file, const std::string& text) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
  }
}

// What a child with a tmpfs of its own reported: why it could not have one, or the failures of
// its checks (empty when all held).
struct MountedRun {
  // When this is set the body never ran, and the caller can skip the test. A child that started
  // but died is not reported here: that goes into `failures`, so that a crash counts as a failed
  // test.
  std::optional<std::string> unavailable;
  std::string failures;
};

// Runs `body` in a child process that has a private mount namespace with a fresh tmpfs on
// `where` (an existing, empty folder), so another file system exists only for the child. The
// child reports through a pipe; it never returns into the test framework.
MountedRun run_with_tmpfs_at(const fs::path& where, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return {std::string("pipe: ") + std::strerror(errno), {}};
  }
  // The child works on a copy of the parent's memory. The body can therefore use the fixture and
  // the caller's locals by reference, but what it changes in them, the credential store included,
  // is not seen by the parent; only the piped text and changes on disk are.
  const pid_t child = ::fork();
  if (child < 0) {
    return {std::string("fork: ") + std::strerror(errno), {}};
  }
  if (child == 0) {
    ::close(fds[0]);
    // The first byte tells the two outcomes apart: 'U' for unavailable, 'R' for a body that ran.
    // Success still sends the single byte "R", so it differs from a child that died silently.
    // Because of _exit the lambda does not return, so the code after a 'U' report is not reached,
    // and neither destructors nor exit handlers of the copied process run.
    auto report = [&](char kind, const std::string& text) {
      const std::string out = kind + text;
      (void)!::write(fds[1], out.data(), out.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0) {
      // Without the right to here, a user namespace of its own may still give the child one.
      const uid_t uid = ::getuid();
      // Both ids are read before the second unshare: inside a new user namespace without a
      // mapping, getuid and getgid would give the overflow id instead of the real one.
      const gid_t gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        report('U', std::string("unshare: ") + std::strerror(errno));
      }
      // An unprivileged process may write gid_map only after setgroups has been denied, so this
      // comes first. Each map line reads inside id, outside id, length: "0 1000 1" makes outside
      // user 1000 appear as root inside, and maps nobody else.
      write_proc("/proc/self/setgroups", "deny");
      write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    // A new mount namespace can still share mount events with the one it was copied from. Making
    // the whole tree private has to come before the tmpfs mount, or that mount could show up
    // outside the child.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      report('U', std::string("making the mounts private: ") + std::strerror(errno));
    }
    // The mount hides whatever `where` held. Nothing unmounts it: it goes away with the namespace
    // when the child ends, and the files written into it go too.
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0) {
      report('U', std::string("mounting a tmpfs: ") + std::strerror(errno));
    }
    std::string failures;
    // An exception leaving the body would unwind into the child's copy of the test framework,
    // which would then carry on as a second test run. It is turned into failure text instead.
    try {
      failures = body();
    } catch (const std::exception& e) {
      failures = std::string("exception: ") + e.what();
    }
    report('R', failures);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  // Reading stops at end of file, which comes only once every write end is closed: the parent's
  // own, closed just above, and the child's, closed by its exit. An interrupted read is repeated;
  // another error ends the loop with what has arrived so far.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The exit status is checked besides the text, so a child killed by a signal is reported as a
  // failure and not taken for a missing mount namespace.
  if (got.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {std::nullopt,
            "the child ended without a report (status " + std::to_string(status) + ")"};
  }
  if (got[0] == 'U') {
    return {got.substr(1), {}};
  }
  // Drops the kind byte: "R" alone becomes the empty string, which means that all checks held.
  return {std::nullopt, got.substr(1)};
}

// Collects the failed checks of a child, which cannot use the test framework's own.
struct ChildChecks {
  std::string failures;
  // Records one line per failed check and goes on, so one run can report several. A framework
  // assertion in the child would be noted only in the child's memory and lost at its exit.
  void expect(bool held, const std::string& what) {
    if (!held) {
      failures += what + "\n";
    }
  }
};

// `theme` stands first because TOML gives a key after a table header to that table. The refresh of
// 250 differs from the default of 100 that LegacyLoadAndSave expects, so a test can see whether
// the value survived a rewrite.
const char* kLegacyWithCredentials =
    "theme = \"light\"\n"
    "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://old\"\nusername = \"trader\"\n"
    "password = \"Secr3t-Pa55\"\n"
    "[account]\nid = \"ACC\"\nallow_live = true\n"
    "[tui]\nrefresh_ms = 250\n"
    "[[hotkeys]]\nkey = \"F9\"\naction = \"market_sell\"\n";

// The framework builds a new fixture for each test, so folder and store start fresh. `legacy()` is
// the path that holds while APPDATA is set, so a test that puts a file there has to call
// `use_appdata()` first; otherwise the legacy file is looked for in root/config/morvalen.
class SettingsFileTest : public ::testing::Test {
 protected:
  fs::path current() const { return root / "config" / "morvalen2" / "config.toml"; }
  fs::path legacy() const { return root / "appdata" / "morvalen" / "config.toml"; }
  void use_appdata() { setenv("APPDATA", (root / "appdata").c_str(), 1); }

  keyring::Entry user_entry() { return *credential_entry("username"); }
  keyring::Entry password_entry() { return *credential_entry("password"); }

  // Must be declared before `root`: members are initialised in order of declaration, and `root` is
  // taken from this one.
  morvalen::testing::TempHome home_{"morvalen-settings"};
  const fs::path root = home_.root();
  MemoryCredentialStore store;
};

// The steps build on each other, since each change of the environment stays in force for the lines
// after it. XDG_CONFIG_HOME is expected to win over HOME, and with neither there is no folder at
// all.
TEST_F(SettingsFileTest, Paths) {
  EXPECT_EQ(config_dir(), root / "config" / "morvalen2");
  EXPECT_EQ(config_file_path(), current());
  EXPECT_EQ(*legacy_config_path(), root / "config" / "morvalen" / "config.toml");
  use_appdata();
  EXPECT_EQ(*legacy_config_path(), legacy());

  // The XDG convention asks for absolute paths, so a relative value is expected to count as unset
  // and give the same folder as the unset variable below.
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);
  EXPECT_EQ(config_dir(), root / "home" / ".config" / "morvalen2");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(config_dir(), root / "home" / ".config" / "morvalen2");
  unsetenv("HOME");
  EXPECT_EQ(config_dir(), std::nullopt);
  EXPECT_EQ(config_file_path(), std::nullopt);
  EXPECT_TRUE(legacy_config_path());  // APPDATA still set
  unsetenv("APPDATA");
  EXPECT_FALSE(legacy_config_path());
  // The byte 0xFF never occurs in UTF-8. HOME and XDG_CONFIG_HOME are still unset here, so no
  // other folder can stand in and no path is expected.
  setenv("APPDATA", "/tmp/\xFF", 1);
  EXPECT_FALSE(legacy_config_path());
}

TEST_F(SettingsFileTest, NeitherFileGivesDefaultsAndCreatesNothing) {
  use_appdata();
  EXPECT_EQ(Morvalen2Config::load(store), Morvalen2Config{});
  EXPECT_FALSE(fs::exists(root / "config"));
  EXPECT_FALSE(fs::exists(root / "appdata"));
  EXPECT_EQ(store.size(), 0u);
}

TEST_F(SettingsFileTest, CurrentFileIsReadAndLeftAlone) {
  use_appdata();
  put_file(legacy(), kLegacyWithCredentials);
  const std::string text = "hotkeys = []\n[broker]\nbase_url = \"https://now\"\n";
  put_file(current(), text);
  const Morvalen2Config got = Morvalen2Config::load(store);
  EXPECT_EQ(got.broker.base_url, "https://now");
  // The default list is not empty (SaveCreatesTheFolderAndReloadsEqual removes an entry from it),
  // so this shows that an explicit empty list is kept and not filled with the defaults. The absent
  // [ui] table does get its defaults.
  EXPECT_TRUE(got.hotkeys.empty());
  EXPECT_EQ(got.ui, UiConfig{});
  EXPECT_EQ(slurp(current()), text);
  EXPECT_FALSE(fs::exists(current().string() + ".bad"));
  EXPECT_EQ(store.size(), 0u);  // the legacy file was not consulted
}

TEST_F(SettingsFileTest, BrokenCurrentFileIsKeptOnceAndTheLegacyFileTakesOver) {
  use_appdata();
  put_file(legacy(), "[broker]\nbase_url = \"https://old\"\n");
  const std::string broken = "# hand edited\n[l2]\ndepth = 12\n";  // no [broker]
  put_file(current(), broken);
  const fs::path bad = current().string() + ".bad";

  ::testing::internal::CaptureStderr();
  const Morvalen2Config got = Morvalen2Config::load(store);
  const std::string warning = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.broker.base_url, "https://old");
  // The broken file says 12. Finding 10 shows that no value of a rejected file slips into the
  // result, not even one from a table that is well formed by itself.
  EXPECT_EQ(got.l2.depth, 10u);
  EXPECT_EQ(slurp(current()), broken);
  EXPECT_EQ(slurp(bad), broken);
  // `put_file` leaves the mode to the umask, while the copy is expected to be private to the user,
  // as the file may hold credentials.
  EXPECT_EQ(mode_of(bad), 0600u);
  EXPECT_NE(warning.find("missing field `broker`"), std::string::npos) << warning;
  EXPECT_NE(warning.find(bad.string()), std::string::npos) << warning;

  // Broken again with other content: the newest broken file is the copy kept.
  put_file(current(), "not = [toml");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Morvalen2Config::load(store).broker.base_url, "https://old");
  const std::string again = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(again.find("a copy was kept as " + bad.string()), std::string::npos) << again;
  EXPECT_EQ(slurp(bad), "not = [toml");
  EXPECT_EQ(mode_of(bad), 0600u);
}

// Texts that once stopped the program inside the TOML library are kept like any broken file.
TEST_F(SettingsFileTest, TextsThatTrippedTheTomlLibraryAreBrokenFiles) {
  // The second text is valid UTF-8 (one accented letter) but not TOML, so its rejection has to
  // come from the parser and not from an encoding check. With no legacy file present, the load
  // ends at the defaults.
  for (const std::string& text : {std::string("[\x1b", 2), std::string("\xc3\xa9")}) {
    put_file(current(), text);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Morvalen2Config::load(store), Morvalen2Config{});
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("TOML parse error"), std::string::npos);
    EXPECT_EQ(slurp(current().string() + ".bad"), text);
  }
}

// A save killed at any point leaves at most its one temporary file, and never a partial
// settings file; the next save takes the temporary over.
TEST_F(SettingsFileTest, KilledSavesLeaveAtMostOneTemporaryFile) {
  Morvalen2Config c;
  // The long address makes each save write more than 20000 bytes, which widens the time in which a
  // kill can land in the middle of a write.
  c.broker.base_url = "https://" + std::string(20000, 'x');
  ASSERT_TRUE(c.save());
  // Each later save writes this same text again, so whatever moment a kill hits, the file must
  // equal it; a truncated or half-written file would differ.
  const std::string whole = slurp(current());
  // The delay before the kill grows from 2000 microseconds in round 0 to 11500 in round 19, so
  // that the kills fall at different points of the save cycle.
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child must never leave this loop, or it would go on running the tests as a second
      // process.
      for (;;) {
        (void)c.save();
      }
    }
    ::usleep(static_cast<useconds_t>(2000 + 500 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(slurp(current()), whole);
  }
  // Two entries are the settings file and one temporary. Temporaries with a new name per process
  // could pile up over the 20 rounds and break this limit.
  EXPECT_LE(
      std::distance(fs::directory_iterator(current().parent_path()), fs::directory_iterator()), 2);
  ASSERT_TRUE(c.save());
  EXPECT_EQ(
      std::distance(fs::directory_iterator(current().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFileTest, CurrentFileThatIsNotUtf8IsKeptToo) {
  const std::string bytes = "[broker]\nbase_url = \"\xFF\"\n";
  put_file(current(), bytes);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Morvalen2Config::load(store), Morvalen2Config{});
  ::testing::internal::GetCapturedStderr();
  // Comparing bytes shows that the copy was made from the raw file and not from decoded text.
  EXPECT_EQ(slurp(current().string() + ".bad"), bytes);
}

TEST_F(SettingsFileTest, FolderInPlaceOfTheFileIsSkipped) {
  fs::create_directories(current());
  EXPECT_EQ(Morvalen2Config::load(store), Morvalen2Config{});
  // A folder is no broken settings file, so there is nothing to keep a copy of.
  EXPECT_FALSE(fs::exists(current().string() + ".bad"));
}

TEST_F(SettingsFileTest, FifoInPlaceOfEitherFileIsSkippedWithoutBlocking) {
  // Opening a FIFO for reading waits for a writer: the load must not get that far.
  use_appdata();
  fs::create_directories(current().parent_path());
  fs::create_directories(legacy().parent_path());
  ASSERT_EQ(::mkfifo(current().c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(legacy().c_str(), 0600), 0);
  // No process ever writes to the two FIFOs, so a load that opened one in blocking mode would hang
  // the test here instead of failing it.
  EXPECT_EQ(Morvalen2Config::load(store), Morvalen2Config{});
  EXPECT_FALSE(Config::load());
  EXPECT_FALSE(fs::exists(current().string() + ".bad"));
}

TEST_F(SettingsFileTest, LegacyCredentialsMoveIntoTheStore) {
  use_appdata();
  put_file(legacy(), kLegacyWithCredentials);
  const Morvalen2Config got = Morvalen2Config::load(store);

  // Starts from the defaults and sets only what the legacy text provides, so the comparison also
  // fails when the load changes a field it should have left alone.
  Morvalen2Config want;
  want.broker = {BrokerType::Ibkr, "https://old", {}, {}, {}, {}};
  want.account = {"ACC", true};
  want.hotkeys = {{"F9", "market_sell", {}, {}}};
  want.theme = "light";
  EXPECT_EQ(got, want);
  EXPECT_EQ(store.peek(user_entry()), "trader");
  EXPECT_EQ(store.peek(password_entry()), "Secr3t-Pa55");

  // The old file is rewritten without them; its other parts stay.
  auto rewritten = parse_legacy_settings(slurp(legacy()));
  ASSERT_TRUE(rewritten) << rewritten.error();
  EXPECT_FALSE(rewritten->broker.username);
  EXPECT_FALSE(rewritten->broker.password);
  EXPECT_EQ(rewritten->tui.refresh_ms, 250u);
  EXPECT_EQ(rewritten->theme, "light");
  EXPECT_EQ(rewritten->hotkeys, want.hotkeys);
  EXPECT_EQ(mode_of(legacy()), 0600u);
  EXPECT_FALSE(fs::exists(current()));

  // The next start finds nothing to move.
  store.put(user_entry(), "changed-since");
  EXPECT_EQ(Morvalen2Config::load(store), want);
  // A second move would have put "trader" back over this marker.
  EXPECT_EQ(store.peek(user_entry()), "changed-since");
}

TEST_F(SettingsFileTest, IncompleteLegacyCredentialsAreNotMoved) {
  use_appdata();
  // A user name without a password, with an empty password, and an empty user name with a
  // password: only a pair with both parts non-empty is expected to move. The address is still
  // used, while the lone credential appears neither in the result nor in the store.
  const char* files[] = {
      "[broker]\nbase_url = \"u\"\nusername = \"trader\"\n",
      "[broker]\nbase_url = \"u\"\nusername = \"trader\"\npassword = \"\"\n",
      "[broker]\nbase_url = \"u\"\nusername = \"\"\npassword = \"Secr3t-Pa55\"\n",
  };
  for (const char* text : files) {
    put_file(legacy(), text);
    const Morvalen2Config got = Morvalen2Config::load(store);
    EXPECT_EQ(got.broker.base_url, "u");
    EXPECT_FALSE(got.broker.username);
    EXPECT_FALSE(got.broker.password);
    EXPECT_EQ(store.size(), 0u) << text;
    EXPECT_EQ(slurp(legacy()), text);
  }
}

TEST_F(SettingsFileTest, RefusedLegacyCredentialsStayInTheOldFileSilently) {
  use_appdata();
  put_file(legacy(), kLegacyWithCredentials);
  store.fail_on(std::nullopt, keyring::Error::no_access("no daemon"));
  ::testing::internal::CaptureStderr();
  const Morvalen2Config got = Morvalen2Config::load(store);
  // Nothing is printed for the legacy file, whereas the same refusal for the current file is
  // expected to warn.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(got.broker.username);
  EXPECT_EQ(got.broker.base_url, "https://old");
  // The file has to stay byte for byte: with the store refusing, it holds the only copy of the
  // credentials.
  EXPECT_EQ(slurp(legacy()), kLegacyWithCredentials);
}

TEST_F(SettingsFileTest, LegacyFileWithoutAppdataLivesBesideTheSettingsFolder) {
  put_file(root / "config" / "morvalen" / "config.toml", "[broker]\nbase_url = \"xdg-old\"\n");
  EXPECT_EQ(Morvalen2Config::load(store).broker.base_url, "xdg-old");
}

TEST_F(SettingsFileTest, CredentialsInTheCurrentFileMoveToo) {
  put_file(current(),
           "[broker]\nbase_url = \"https://now\"\nusername = \"me\"\npassword = \"Secr3t-Pa55\"\n"
           "[l2]\ndepth = 20\n");
  const Morvalen2Config got = Morvalen2Config::load(store);
  EXPECT_EQ(got.l2.depth, 20u);
  EXPECT_FALSE(got.broker.username);
  EXPECT_EQ(store.peek(user_entry()), "me");
  EXPECT_EQ(store.peek(password_entry()), "Secr3t-Pa55");
  const std::string text = slurp(current());
  EXPECT_EQ(text.find("Secr3t-Pa55"), std::string::npos);
  // The rewritten file must parse to exactly what the load returned, so moving the credentials
  // loses no other setting, such as the depth of 20.
  EXPECT_EQ(*parse_settings(text), got);
  EXPECT_EQ(mode_of(current()), 0600u);
}

TEST_F(SettingsFileTest, RefusedCurrentFileCredentialsWarnAndLeaveTheFile) {
  const std::string text =
      "[broker]\nbase_url = \"https://now\"\nusername = \"me\"\npassword = "
      "\"Secr3t-Pa55\"\n";
  put_file(current(), text);
  store.fail_on(std::nullopt, keyring::Error::no_access("no daemon"));
  ::testing::internal::CaptureStderr();
  const Morvalen2Config got = Morvalen2Config::load(store);
  const std::string warning = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(warning.find("could not be moved"), std::string::npos);
  // The warning may tell of the credentials but must not print the password.
  EXPECT_EQ(warning.find("Secr3t-Pa55"), std::string::npos);
  EXPECT_EQ(got.broker.base_url, "https://now");
  EXPECT_EQ(slurp(current()), text);
}

TEST_F(SettingsFileTest, SaveCreatesTheFolderAndReloadsEqual) {
  setenv("XDG_CONFIG_HOME", (root / "a" / "b" / "c").c_str(), 1);
  Morvalen2Config c;
  c.broker.base_url = "https://saved";
  // Makes the list differ from the defaults, as the lines below do for other fields, so a load
  // that fell back to the defaults could not pass for an equal reload. This relies on the default
  // list not being empty.
  c.hotkeys.pop_back();
  c.theme = "dark";
  c.l2.depth = 25;
  c.debug.dx_keepalive_secs = 15;
  ASSERT_TRUE(c.save());
  const fs::path file = root / "a" / "b" / "c" / "morvalen2" / "config.toml";
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(Morvalen2Config::load(store), c);
  // Only the file: no temporary left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SettingsFileTest, SaveReplacesTheWholeFileWithMode0600) {
  put_file(current(),
           "[broker]\nbase_url = \"old\"\n[unknown]\nkey = 1\n" + std::string(5000, '#'));
  ::chmod(current().c_str(), 0644);
  Morvalen2Config c = Morvalen2Config::load(store);
  c.broker.base_url = "new";
  ASSERT_TRUE(c.save());
  // Equality with the serialised text shows that nothing of the old file remains: neither the
  // unknown table nor the long tail of '#' that writing in place without truncation would leave.
  // The mode was set to 0644 above, so 0600 has to come from the save.
  EXPECT_EQ(slurp(current()), *write_settings(c));
  EXPECT_EQ(mode_of(current()), 0600u);
}

TEST_F(SettingsFileTest, SaveThroughASymlinkReplacesItsTarget) {
  const fs::path target = root / "dotfiles" / "morvalen2.toml";
  put_file(target, "[broker]\nbase_url = \"old\"\n");
  fs::create_directories(current().parent_path());
  fs::create_symlink(target, current());
  Morvalen2Config c;
  c.broker.base_url = "linked";
  ASSERT_TRUE(c.save());
  // A rename onto the link's own path would have put a plain file in place of the link and left
  // the target with the old text.
  EXPECT_TRUE(fs::is_symlink(current()));
  EXPECT_EQ(parse_settings(slurp(target))->broker.base_url, "linked");
}

// Without a read right nothing can be copied: the load warns, and the first save moves the
// file aside (a rename needs no read right) before it writes.
TEST_F(SettingsFileTest, UnreadableCurrentFileIsWarnedOfAndMovedAsideByTheFirstSave) {
  const std::string mine = "[broker]\nbase_url = \"https://mine\"\n[l2]\ndepth = 25\n";
  put_file(current(), mine);
  ASSERT_EQ(::chmod(current().c_str(), 0), 0);
  const fs::path bad = current().string() + ".bad";
  Morvalen2Config c;
  c.broker.base_url = "https://after";
  {
    WithoutPermissionOverride as_a_user;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Morvalen2Config::load(store), Morvalen2Config{});
    const std::string warning = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("settings file " + current().string() + " could not be read ("),
              std::string::npos)
        << warning;
    EXPECT_NE(warning.find(bad.string()), std::string::npos) << warning;
    EXPECT_FALSE(fs::exists(bad));  // the load itself changes nothing
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(c.save());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("moved aside to " + bad.string()),
              std::string::npos);
  }
  // Read after the block on purpose: the moved file still has mode 000, because a rename keeps the
  // mode, and reading it takes the override that the end of the block gave back.
  EXPECT_EQ(slurp(bad), mine);
  EXPECT_EQ(mode_of(bad), 0u);
  EXPECT_EQ(parse_settings(slurp(current()))->broker.base_url, "https://after");

  // Only the first save moves: the next one replaces the file it wrote itself.
  c.broker.base_url = "https://later";
  ASSERT_TRUE(c.save());
  EXPECT_EQ(slurp(bad), mine);
  EXPECT_EQ(parse_settings(slurp(current()))->broker.base_url, "https://later");
}

// The writer refuses what the reader refuses, directly or through a symbolic link, names the
// path, and never puts a temporary file beside the link's target.
TEST_F(SettingsFileTest, SaveRefusesWhatIsNotARegularFile) {
  const fs::path elsewhere = root / "elsewhere";
  // `why` is only the start of the reason, since the text after it can name the link's target; the
  // check below therefore tests for a prefix. `make` is a plain function pointer, so its lambdas
  // cannot capture anything.
  struct Case {
    const char* name;
    bool linked;
    void (*make)(const fs::path&);
    std::string why;
  } cases[] = {
      {"fifo", false, [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"fifo", true, [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file (a symbolic link to "},
      {"socket", true, put_socket, "not a regular file (a symbolic link to "},
      {"folder", true, [](const fs::path& p) { fs::create_directories(p / "inside"); },
       "not a regular file (a symbolic link to "},
      {"missing", true, [](const fs::path&) {}, "a symbolic link whose target cannot be reached"},
      {"loop", true, [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       "a symbolic link whose target cannot be reached"},
  };
  Morvalen2Config c;
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.name) + (k.linked ? " through a link" : ""));
    // Both folders are rebuilt for each case, so the entry counts at the end speak of this case
    // alone.
    fs::remove_all(current().parent_path());
    fs::remove_all(elsewhere);
    fs::create_directories(current().parent_path());
    fs::create_directories(elsewhere);
    const fs::path target = k.linked ? elsewhere / k.name : current();
    k.make(target);
    if (k.linked) {
      fs::create_symlink(target, current());
    }
    auto saved = c.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(
        saved.error().rfind("Failed to write config: " + current().string() + ": " + k.why, 0), 0u)
        << saved.error();
    // Uses symlink_status because the "loop" link points at itself: following it would give an
    // error instead of its kind. The refused save must leave the kind of each object as it was
    // made.
    EXPECT_EQ(fs::symlink_status(target).type(),
              std::string(k.name) == "missing"  ? fs::file_type::not_found
              : std::string(k.name) == "fifo"   ? fs::file_type::fifo
              : std::string(k.name) == "socket" ? fs::file_type::socket
              : std::string(k.name) == "loop"   ? fs::file_type::symlink
                                                : fs::file_type::directory);
    EXPECT_EQ(entries_in(current().parent_path()), 1u);
    // The settings folder holds just the link or the FIFO itself. `elsewhere` holds the one object
    // made there, or nothing when the case has no link or its target is missing; one entry more
    // would be a temporary file.
    EXPECT_EQ(entries_in(elsewhere), k.linked && std::string(k.name) != "missing" ? 1u : 0u);
  }
}

// A chain of links, relative ones counted from their own folders and one passing through a
// linked folder and "..", is resolved as the system resolves it; the file at its end is
// replaced by a rename beside it, and every link stays as it was.
TEST_F(SettingsFileTest, SaveThroughALinkChainRenamesBesideTheFileFinallyWritten) {
  const fs::path real_dir = root / "dotfiles-real";
  const fs::path target = real_dir / "morvalen2.toml";
  put_file(target, "[broker]\nbase_url = \"old\"\n");
  fs::create_directories(real_dir / "inner");
  // "deep/.." is dotfiles-real when followed, root when read as text: root has no such file.
  fs::create_symlink("dotfiles-real/inner", root / "deep");
  // The chain step by step: config/morvalen2/config.toml leads to ../hop.toml, which is
  // config/hop.toml; that leads to ../deep, which is dotfiles-real/inner, then ".." to
  // dotfiles-real and to morvalen2.toml there. Shortening "deep/.." as text would give
  // root/morvalen2.toml, which must not appear.
  const fs::path hop = root / "config" / "hop.toml";
  fs::create_directories(current().parent_path());
  fs::create_symlink("../deep/../morvalen2.toml", hop);
  fs::create_symlink("../hop.toml", current());
  // A save that made its temporary beside the link would fail on this folder.
  fs::create_directories(current().parent_path() / ".config.toml.tmp" / "x");
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  Morvalen2Config c;
  c.broker.base_url = "chained";
  auto saved = c.save();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(fs::read_symlink(current()), "../hop.toml");
  EXPECT_EQ(fs::read_symlink(hop), "../deep/../morvalen2.toml");
  EXPECT_EQ(parse_settings(slurp(target))->broker.base_url, "chained");
  EXPECT_EQ(mode_of(target), 0600u);
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced by a rename, not written in place
  EXPECT_FALSE(fs::exists(root / "morvalen2.toml"));
  EXPECT_EQ(entries_in(real_dir), 2u);  // the file and "inner": no temporary left
  // The link and the blocking folder made above.
  EXPECT_EQ(entries_in(current().parent_path()), 2u);
  EXPECT_EQ(Morvalen2Config::load(store).broker.base_url, "chained");
}

// A link into another file system (a dotfile manager's folder on another disk) is saved through:
// the temporary is made and renamed on the target's file system, the links stay, and a broken
// target is kept as "config.toml.bad" beside the settings file as ever.
TEST_F(SettingsFileTest, SaveThroughALinkToAnotherFileSystem) {
  const fs::path other = root / "other-fs";
  fs::create_directories(other);
  fs::create_directories(current().parent_path());
  const fs::path hop = root / "config" / "hop.toml";
  const fs::path outer = other / "dotfiles" / "morvalen2.toml";
  const fs::path target = other / "dotfiles" / "real" / "morvalen2.toml";
  const fs::path bad = current().string() + ".bad";
  // The links at `hop` and in the settings folder are made in the real temporary folder and
  // outlast the child; only what lies below `other` vanishes with the tmpfs.
  const MountedRun run = run_with_tmpfs_at(other, [&] {
    ChildChecks check;
    put_file(target, "[broker]\nbase_url = \"old\"\n");
    fs::create_symlink("real/morvalen2.toml", outer);
    fs::create_symlink(outer, hop);
    fs::create_symlink("../hop.toml", current());
    struct stat here {};
    struct stat there {};
    // Without two different devices the test would prove nothing: a rename fails across file
    // systems but works from any folder within one.
    if (::stat(current().parent_path().c_str(), &here) != 0 ||
        ::stat(target.c_str(), &there) != 0 || here.st_dev == there.st_dev) {
      return std::string("the tmpfs is not another file system\n");
    }
    check.expect(Morvalen2Config::load(store).broker.base_url == "old", "load through the links");

    Morvalen2Config c;
    c.broker.base_url = "across";
    auto saved = c.save();
    check.expect(bool(saved), "save: " + (saved ? std::string() : saved.error()));
    check.expect(fs::read_symlink(current()) == "../hop.toml" && fs::read_symlink(hop) == outer &&
                     fs::read_symlink(outer) == "real/morvalen2.toml",
                 "every link stays as it was");
    auto written = parse_settings(slurp(target));
    check.expect(written && written->broker.base_url == "across", "the target holds the save");
    struct stat after {};
    check.expect(::stat(target.c_str(), &after) == 0 && (after.st_mode & 0777) == 0600 &&
                     after.st_ino != there.st_ino,
                 "the target is replaced by a rename, with mode 0600");
    check.expect(entries_in(target.parent_path()) == 1 && entries_in(current().parent_path()) == 1,
                 "no temporary is left on either file system");

    // A broken target: the copy goes beside the settings file, and the next save mends the target.
    put_file(target, "not = [toml");
    ::testing::internal::CaptureStderr();
    check.expect(Morvalen2Config::load(store) == Morvalen2Config{},
                 "a broken target gives defaults");
    (void)::testing::internal::GetCapturedStderr();
    // `slurp` and `mode_of` follow links, so without the separate link check a link to the broken
    // target could pass for a copy of it.
    check.expect(slurp(bad) == "not = [toml" && !fs::is_symlink(bad) && (mode_of(bad) == 0600u),
                 "the broken target is kept as config.toml.bad, a file of its own");
    check.expect(slurp(target) == "not = [toml", "the load leaves the broken target alone");
    auto mended = c.save();
    check.expect(bool(mended),
                 "save after the broken load: " + (mended ? std::string() : mended.error()));
    written = parse_settings(slurp(target));
    check.expect(written && written->broker.base_url == "across" && fs::is_symlink(current()),
                 "the save mends the target through the links");
    return check.failures;
  });
  // Not being allowed to make a mount says nothing about the settings code, so the test is skipped
  // and not failed.
  if (run.unavailable) {
    GTEST_SKIP() << "no private mount namespace with a tmpfs can be made here (" << *run.unavailable
                 << "), so no second file system to link into";
  }
  EXPECT_EQ(run.failures, "");
}

// The temporary's name beside a link's target lies in a folder that need not be the user's:
// whatever is found there that is not the user's own plain file is refused, not written into,
// truncated or waited on, and the target keeps its text.
TEST_F(SettingsFileTest, SaveRefusesATemporaryNameItDoesNotOwn) {
  const fs::path dir = root / "shared";
  const fs::path target = dir / "morvalen2.toml";
  // The expected name is a dot, the target's file name and ".tmp", in the target's folder and not
  // the link's. If the save names its temporary differently, these cases no longer get in its way.
  const fs::path tmp = dir / ".morvalen2.toml.tmp";
  const fs::path precious = root / "precious";
  const std::string old = "[broker]\nbase_url = \"old\"\n";
  const std::string not_ours =
      "the temporary file " + tmp.string() + " is not a file of this user's own";
  struct Case {
    const char* name;
    bool (*make)(const fs::path& tmp, const fs::path& precious);
    std::string why;
  } cases[] = {
      {"fifo", [](const fs::path& t, const fs::path&) { return ::mkfifo(t.c_str(), 0600) == 0; },
       not_ours},
      {"second name of another file",
       [](const fs::path& t, const fs::path& p) { return ::link(p.c_str(), t.c_str()) == 0; },
       not_ours},
      {"another user's file",
       [](const fs::path& t, const fs::path&) {
         put_file(t, "theirs");
         // Giving a file away needs privilege. Where that is missing, `make` returns false and the
         // loop records the case as failed and goes on to the next.
         return ::chown(t.c_str(), 65534, 65534) == 0;
       },
       not_ours},
      {"symbolic link",
       [](const fs::path& t, const fs::path& p) {
         fs::create_symlink(p, t);
         return true;
       },
       not_ours},
  };
  Morvalen2Config c;
  c.broker.base_url = "new";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(dir);
    fs::remove_all(current().parent_path());
    put_file(target, old);
    // Written again for each case, so damage done in one round cannot be mistaken for damage in
    // the next.
    put_file(precious, "precious");
    fs::create_directories(current().parent_path());
    fs::create_symlink(target, current());
    if (!k.make(tmp, precious)) {
      ADD_FAILURE() << "could not make the case: " << std::strerror(errno);
      continue;
    }
    auto saved = c.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed to write config: " + current().string() + ": " + k.why);
    EXPECT_EQ(slurp(target), old);
    EXPECT_EQ(slurp(precious), "precious");
    EXPECT_TRUE(fs::is_symlink(current()));
  }
}

TEST_F(SettingsFileTest, SaveErrors) {
  Morvalen2Config c;
  put_file(current(), "[broker]\nbase_url = \"kept\"\n");

  Morvalen2Config huge = c;
  // 2^63 is 9223372036854775808, one more than the largest signed 64-bit integer, which is the
  // range TOML integers are held in. The error has to come before the file is touched, as the next
  // check shows.
  huge.debug.dx_http_refresh_secs = std::uint64_t{1} << 63;
  EXPECT_EQ(huge.save().error(), "Failed to serialize config: out-of-range value for u64 type");
  EXPECT_EQ(slurp(current()), "[broker]\nbase_url = \"kept\"\n");

  fs::remove(current());
  // The folder is not empty, so even a rename could not replace it; its content must still be
  // there after the failed save.
  fs::create_directories(current() / "inside");
  auto write_failed = c.save();
  ASSERT_FALSE(write_failed);
  EXPECT_EQ(write_failed.error().rfind("Failed to write config: ", 0), 0u) << write_failed.error();
  EXPECT_TRUE(fs::exists(current() / "inside"));

  put_file(root / "plain-file", "x");
  // A path component that is a plain file makes creating the folder fail, whoever runs the test;
  // taking away permissions would not stop root.
  setenv("XDG_CONFIG_HOME", (root / "plain-file" / "sub").c_str(), 1);
  auto dir_failed = c.save();
  ASSERT_FALSE(dir_failed);
  EXPECT_EQ(dir_failed.error().rfind("Failed to create config dir: ", 0), 0u) << dir_failed.error();

  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  EXPECT_EQ(c.save().error(), "Could not determine config directory");
}

TEST_F(SettingsFileTest, LegacyLoadAndSave) {
  use_appdata();
  EXPECT_FALSE(Config::load());
  EXPECT_FALSE(fs::exists(root / "appdata"));
  put_file(legacy(), "[broker]\nbase_url = \"b\"\n");
  auto loaded = Config::load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->tui.refresh_ms, 100u);
  // Removing the folder means that the save has to make it again, and that the reload below reads
  // only what this save wrote.
  fs::remove_all(root / "appdata");
  ASSERT_TRUE(loaded->save());
  // The loaded file had no [tui] table, so the save writes the defaults out in full.
  EXPECT_NE(slurp(legacy()).find("[tui]\nrefresh_ms = 100\n"), std::string::npos);
  EXPECT_EQ(*Config::load(), *loaded);

  // A record TOML cannot hold leaves the file as it was; the folder is made first and stays.
  const std::string before = slurp(legacy());
  Config huge = *loaded;
  huge.tui.refresh_ms = std::uint64_t{1} << 63;
  ASSERT_FALSE(huge.save());
  EXPECT_EQ(slurp(legacy()), before);
  fs::remove_all(root / "appdata");
  ASSERT_FALSE(huge.save());
  EXPECT_TRUE(fs::is_directory(legacy().parent_path()));
  EXPECT_FALSE(fs::exists(legacy()));
}

}  // namespace
}  // namespace morvalen::core
