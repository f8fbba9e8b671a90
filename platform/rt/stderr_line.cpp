#include "platform/rt/stderr_line.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace morvalen::rt {

namespace {

// Writes all of `parts`; an interrupted write is retried, a write that takes no bytes or fails
// ends the attempt.
bool write_all(iovec* parts, int count) {
  for (;;) {
    while (count > 0 && parts->iov_len == 0) {
      ++parts;
      --count;
    }
    if (count == 0)
      return true;
    const ssize_t n = ::writev(STDERR_FILENO, parts, count);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (n == 0)
      return false;
    auto done = static_cast<size_t>(n);
    while (done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
      if (count == 0)
        return true;
    }
    parts->iov_base = static_cast<char*>(parts->iov_base) + done;
    parts->iov_len -= done;
  }
}

}  // namespace

void stderr_line(std::string_view text) noexcept {
  stderr_line({text});
}

void stderr_line(std::initializer_list<std::string_view> parts) noexcept {
  static std::mutex m;
  static const char kLineFeed = '\n';
  // One write for the usual line; a longer one goes in batches, still under the lock so no
  // other line lands inside it.
  constexpr int kBatch = 8;
  iovec batch[kBatch + 1];
  std::lock_guard lock(m);
  auto part = parts.begin();
  do {
    int count = 0;
    for (; part != parts.end() && count < kBatch; ++part)
      batch[count++] = {const_cast<char*>(part->data()), part->size()};
    if (part == parts.end())
      batch[count++] = {const_cast<char*>(&kLineFeed), 1};
    if (!write_all(batch, count))
      return;
  } while (part != parts.end());
}

}  // namespace morvalen::rt
