#include "core/settings/detail/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rt/utf8.hpp"

namespace morvalen::core::detail {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; false (with errno set) when close reports a failure.
  bool close() {
    if (fd_ < 0) {
      return true;
    }
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }

 private:
  int fd_;
};

std::string os_error(int code) {
  return std::strerror(code);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<std::string, ReadFailure> read_text_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return err(ReadFailure{ReadFailure::Missing, os_error(errno), {}});
  }
  if (!S_ISREG(st.st_mode)) {
    return err(ReadFailure{ReadFailure::Unreadable, "not a regular file", {}});
  }
  // Non-blocking, so a FIFO swapped in after the check cannot stall start-up in open().
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    return err(ReadFailure{ReadFailure::Unreadable, os_error(errno), {}});
  }
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return err(ReadFailure{ReadFailure::Unreadable, "not a regular file", {}});
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return err(ReadFailure{ReadFailure::Unreadable, os_error(errno), {}});
    }
    if (n == 0) {
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!rt::is_valid_utf8(text)) {
    return err(
        ReadFailure{ReadFailure::NotUtf8, "stream did not contain valid UTF-8", std::move(text)});
  }
  return text;
}

Result<void, std::string> write_file_atomically(const std::filesystem::path& given,
                                                std::string_view text) {
  std::filesystem::path path = given;
  std::error_code ec;
  if (std::filesystem::is_symlink(given, ec)) {
    auto target = std::filesystem::weakly_canonical(given, ec);
    if (ec) {
      return err(ec.message());
    }
    path = target;
  }
  const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  std::string tmp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));  // created with mode 0600
  if (!fd) {
    return err(os_error(errno));
  }
  auto fail = [&](int code) {
    fd.close();
    ::unlink(tmp.c_str());
    return Result<void, std::string>(err(os_error(code)));
  };
  if (::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), text) || ::fsync(fd.get()) != 0) {
    return fail(errno);
  }
  if (!fd.close()) {
    return fail(errno);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(tmp.c_str());
    return err(os_error(code));
  }
  // The rename itself reaches the disk with the folder.
  if (Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd) {
    (void)::fsync(dfd.get());
  }
  return {};
}

bool keep_copy_once(const std::filesystem::path& copy, std::string_view bytes) {
  Fd fd(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    return false;
  }
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close()) {
    ::unlink(copy.c_str());
    return false;
  }
  return true;
}

}  // namespace morvalen::core::detail
