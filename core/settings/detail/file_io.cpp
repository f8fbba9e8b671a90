#include "core/settings/detail/file_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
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
  void release() { fd_ = -1; }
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
    return err(ReadFailure{ReadFailure::NotRegular, "not a regular file", {}});
  }
  // Non-blocking, so a FIFO swapped in after the check cannot stall start-up in open().
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    return err(ReadFailure{ReadFailure::Unreadable, os_error(errno), {}});
  }
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return err(ReadFailure{ReadFailure::NotRegular, "not a regular file", {}});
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

namespace {

// Opens the folder's one temporary file for `path` and holds its lock. The lock keeps two
// saves apart; the name being fixed means a save killed midway leaves at most this one file,
// which the next save takes over. A file renamed into place by another saver while we waited
// is not ours to write: open the name afresh. The folder may be a link target's, not ours:
// what another user left under the name, a second name of another file, or a FIFO (non-blocking,
// so it cannot stall the save) is refused rather than truncated or handed our text.
Result<int, std::string> open_temporary(const std::string& tmp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string not_ours = "the temporary file " + tmp + " is not a file of this user's own";
    struct stat held {};
    struct stat named {};
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
      const int code = errno;
      if (::lstat(tmp.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
        return err(not_ours);
      }
      return err(tmp + ": " + os_error(code));
    }
    if (::fstat(fd.get(), &held) != 0) {
      return err(os_error(errno));
    }
    if (!S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) {
      return err(not_ours);
    }
    if (::flock(fd.get(), LOCK_EX) != 0) {
      return err(os_error(errno));
    }
    if (::lstat(tmp.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      if (named.st_nlink != 1) {
        return err(not_ours);
      }
      if (::ftruncate(fd.get(), 0) != 0) {
        return err(os_error(errno));
      }
      const int out = fd.get();
      fd.release();
      return out;
    }
  }
  return err("the temporary file keeps changing");
}

// Where the text of `path` goes: `path` itself, or the regular file a chain of symbolic links
// leads to (the system's resolution: a relative target counts from its link's folder). Anything
// the reader would refuse is refused here too, before a byte is written.
Result<std::filesystem::path, std::string> write_target(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return path;
    }
    return err(os_error(errno));
  }
  if (!S_ISLNK(st.st_mode)) {
    if (!S_ISREG(st.st_mode)) {
      return err("not a regular file");
    }
    return path;
  }
  std::error_code ec;
  auto target = std::filesystem::canonical(path, ec);
  if (ec) {
    return err("a symbolic link whose target cannot be reached (" + ec.message() + ")");
  }
  if (::stat(target.c_str(), &st) != 0) {
    return err(os_error(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return err("not a regular file (a symbolic link to " + target.string() + ")");
  }
  return target;
}

}  // namespace

Result<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                std::string_view text) {
  auto named = [&](const std::string& why) {
    return Result<void, std::string>(err(path.string() + ": " + why));
  };
  auto target = write_target(path);
  if (!target) {
    return named(target.error());
  }
  // Beside the file finally written, so the rename stays on its file system and the links stay.
  const std::filesystem::path dir = target->parent_path().empty() ? "." : target->parent_path();
  const std::string tmp = (dir / ("." + target->filename().string() + ".tmp")).string();
  auto opened = open_temporary(tmp);
  if (!opened) {
    return named(opened.error());
  }
  Fd fd(*opened);
  auto fail = [&](const std::string& why) {
    ::unlink(tmp.c_str());
    fd.close();
    return named(why);
  };
  if (::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), text) || ::fsync(fd.get()) != 0) {
    return fail(os_error(errno));
  }
  // Checked again just before the rename: a FIFO or device put there meanwhile stays.
  if (auto again = write_target(path); !again || *again != *target) {
    return fail(again ? "changed while being saved" : again.error());
  }
  // Renamed while the lock is held, so no other saver writes into the file now in place.
  if (::rename(tmp.c_str(), target->c_str()) != 0) {
    const int code = errno;
    return fail(*target == path
                    ? os_error(code)
                    : os_error(code) + " (the symbolic link's target " + target->string() + ")");
  }
  if (!fd.close()) {
    return named(os_error(errno));
  }
  // The rename itself reaches the disk with the folder.
  if (Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd) {
    (void)::fsync(dfd.get());
  }
  return {};
}

Result<void, std::string> keep_copy(const std::filesystem::path& copy, std::string_view bytes) {
  std::error_code ec;
  if (std::filesystem::is_symlink(copy, ec)) {
    std::filesystem::remove(copy, ec);  // the copy is a file of its own, never a link's target
  }
  return write_file_atomically(copy, bytes);
}

}  // namespace morvalen::core::detail
