#include "core/debug_log/debug_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "platform/rt/log_text.hpp"
#include "platform/rt/stderr_line.hpp"
#include "platform/rt/utf8.hpp"

namespace morvalen::core {
namespace {

struct LogPath {
  std::shared_mutex lock;
  std::optional<std::filesystem::path> path;
  std::atomic<bool> refusal_reported{false};  // for the current path
};

LogPath& log_path() {
  static LogPath value;
  return value;
}

std::atomic<bool>& enabled_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Writes all of `data` to `fd`; an interrupted write is retried, a write that takes no bytes
// or fails ends the attempt.
void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (n == 0)
      return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// A FIFO, a device or a socket would make a writer wait or feed something that is no log:
// only a regular file (or none yet) is the debug log's. Said once per path.
bool refuse_unless_regular(LogPath& lp, const std::filesystem::path& path, const struct stat& st) {
  if (S_ISREG(st.st_mode))
    return false;
  if (!lp.refusal_reported.exchange(true)) {
    try {
      // The path is the user's (from the settings dialog): the line escapes it.
      rt::stderr_line_within(format_debug_line("[debug] debug-log file " + path.string() +
                                               " is not a regular file; debug lines go to "
                                               "standard error only"),
                             rt::kNoLogTextLimit);
    } catch (...) {
    }
  }
  return true;
}

// The debug-log file opened for appending, or -1. Never waits: the open is non-blocking, and
// anything but a regular file is refused before and after it.
int open_log_file(LogPath& lp, const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && refuse_unless_regular(lp, path, st))
    return -1;
  // The file may hold account data: readable by its owner only.
  int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0)
    return -1;
  if (::fstat(fd, &st) != 0 || refuse_unless_regular(lp, path, st)) {
    ::close(fd);
    return -1;
  }
  // A file that was there before us gets the same mode as one we create.
  if ((st.st_mode & 07777) != 0600)
    (void)::fchmod(fd, 0600);
  return fd;
}

}  // namespace

std::string format_debug_line(std::string_view message, std::size_t limit) {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local {};
  time_t secs = ts.tv_sec;
  ::localtime_r(&secs, &local);
  char stamp[64];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(stamp + n, sizeof stamp - n, ".%03d", static_cast<int>(ts.tv_nsec / 1000000));
  std::string line;
  line.reserve((message.size() < limit ? message.size() : limit) + 64);
  line += '[';
  line += stamp;
  line += "] ";
  rt::append_log_text(line, message, limit);
  return line;
}

void write_debug_line(std::string_view message) {
  write_debug_line(message, kDebugLineLimit);
}

void write_debug_line(std::string_view message, std::size_t limit) {
  std::string line;
  try {
    line = format_debug_line(message, limit);
    line += '\n';
  } catch (...) {
    return;  // out of memory: the line is lost, never the caller
  }
  // The line is safe and bounded already: escaping it again changes nothing, and no second
  // bound may cut it. The writer adds the line feed.
  rt::stderr_line_within(std::string_view(line).substr(0, line.size() - 1), rt::kNoLogTextLimit);
  LogPath& lp = log_path();
  std::shared_lock<std::shared_mutex> guard(lp.lock);
  if (!lp.path)
    return;
  int fd = open_log_file(lp, *lp.path);
  if (fd < 0)
    return;
  write_all(fd, line.data(), line.size());
  ::close(fd);
}

void debug_log_if_enabled(std::string_view message) {
  if (enabled_flag().load(std::memory_order_relaxed))
    write_debug_line(message);
}

void set_debug_log_file(const std::filesystem::path& path, bool enabled) {
  try {
    std::filesystem::path parent = path.parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);  // a failure shows as missing lines
    }
    std::filesystem::path copy = path;
    LogPath& lp = log_path();
    std::unique_lock<std::shared_mutex> guard(lp.lock);
    lp.path = std::move(copy);
    lp.refusal_reported = false;
    // Said now rather than at the first line, so a path set from the settings dialog is
    // reported while the user is still there.
    struct stat st {};
    if (::stat(lp.path->c_str(), &st) == 0)
      (void)refuse_unless_regular(lp, *lp.path, st);
  } catch (...) {
    // Out of memory while copying the path: the previous path stays.
  }
  enabled_flag().store(enabled);
}

std::optional<std::filesystem::path> debug_log_state() {
  LogPath& lp = log_path();
  std::shared_lock<std::shared_mutex> guard(lp.lock);
  return lp.path;
}

bool debug_log_enabled() {
  return enabled_flag().load();
}

void set_debug_log_enabled(bool enabled) {
  enabled_flag().store(enabled);
}

bool flip_debug_log_enabled() {
  std::atomic<bool>& flag = enabled_flag();
  bool old = flag.load();
  while (!flag.compare_exchange_weak(old, !old)) {
  }
  return old;
}

ToggleDebugResult toggle_debug_log() {
  bool was_on = flip_debug_log_enabled();
  write_debug_line(was_on ? "[debug] Debug logging DISABLED by user"
                          : "[debug] Debug logging ENABLED by user");
  ToggleDebugResult result;
  result.enabled = !was_on;
  if (auto p = debug_log_state())
    result.log_file = p->string();
  return result;
}

bool morvalen_debug_env_set() {
  const char* value = std::getenv("MORVALEN_DEBUG");
  return value != nullptr && rt::is_valid_utf8(value);
}

bool init_state_debug_flag() {
  return morvalen_debug_env_set();
}

bool state_debug_enabled() {
  static const bool flag = init_state_debug_flag();  // run once, thread-safe
  return flag;
}

}  // namespace morvalen::core
