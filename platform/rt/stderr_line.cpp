#include "platform/rt/stderr_line.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace morvalen::rt {

namespace {

// Writes all of `data`; an interrupted write is retried, a write that takes no bytes or fails
// ends the attempt.
bool write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (n == 0)
      return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Gathers a line in a buffer on the stack, so the usual line goes out in one write; a longer
// one goes in several, still under the lock, so no other line lands inside it.
class LineOut {
 public:
  void put(std::string_view piece) noexcept {
    if (failed_)
      return;
    if (piece.size() > sizeof buffer_ - used_) {
      flush();
      if (piece.size() >= sizeof buffer_) {
        failed_ = failed_ || !write_all(piece.data(), piece.size());
        return;
      }
    }
    std::memcpy(buffer_ + used_, piece.data(), piece.size());
    used_ += piece.size();
  }
  void flush() noexcept {
    if (!failed_ && used_ > 0)
      failed_ = !write_all(buffer_, used_);
    used_ = 0;
  }

 private:
  char buffer_[4096 + 64];
  std::size_t used_ = 0;
  bool failed_ = false;
};

std::mutex& stderr_mutex() {
  static std::mutex m;
  return m;
}

void write_line(std::initializer_list<std::string_view> parts, std::size_t limit) noexcept {
  LineOut out;
  auto put = [&out](std::string_view piece) noexcept { out.put(piece); };
  LogTextCutter cutter(limit);
  std::lock_guard lock(stderr_mutex());
  for (std::string_view part : parts)
    cutter.write(part, put);
  cutter.finish(put);
  out.put("\n");
  out.flush();
}

}  // namespace

void stderr_line(std::string_view text) noexcept {
  write_line({text}, kLogTextLimit);
}

void stderr_line(std::initializer_list<std::string_view> parts) noexcept {
  write_line(parts, kLogTextLimit);
}

void stderr_line_within(std::string_view text, std::size_t limit) noexcept {
  write_line({text}, limit);
}

}  // namespace morvalen::rt
