/*
 * Puts the process under a named locale, trying the machine's own first and otherwise having a
 * localedef child build one in a temporary folder that LOCPATH points to. When a step fails, ok_
 * stays false and why_ holds the reason.
 */
#include "testing/test_locale/test_locale.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>

namespace morvalen::testing {
namespace {

// localedef's exit status; its output goes nowhere. Warnings (exit 1 with -c) still build.
int run_localedef(const std::string& source, const std::string& charmap, const std::string& out) {
  const pid_t pid = fork();
  if (pid < 0)
    return -1;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execlp("localedef", "localedef", "--no-archive", "-c", "-i", source.c_str(), "-f",
             charmap.c_str(), out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // A child ended by a signal counts as -1, like a failed fork, and the constructor takes that as
  // a failed build.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

}  // namespace

ScopedLocale::ScopedLocale(const std::string& name, const std::string& source,
                           const std::string& charmap) {
  if (std::setlocale(LC_ALL, name.c_str())) {
    ok_ = true;
    return;
  }
  if (source.empty() || charmap.empty()) {
    why_ = "the machine has no locale " + name;
    return;
  }
  // mkdtemp writes the chosen name over the six X's, so it needs a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "morvalen-locale-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    why_ = "cannot make a folder for the locale " + name;
    return;
  }
  // Stored before the build, so the destructor also removes what a failed localedef left.
  folder_ = tmpl;
  const int rc = run_localedef(source, charmap, folder_ + "/" + name);
  if (rc != 0 && rc != 1) {
    why_ = "the machine has no locale " + name + " and localedef could not build it (exit " +
           std::to_string(rc) + "; is the locales package installed?)";
    return;
  }
  ::setenv("LOCPATH", folder_.c_str(), 1);
  if (std::setlocale(LC_ALL, name.c_str())) {
    ok_ = true;
    return;
  }
  why_ = "the locale " + name + " built by localedef does not load";
}

ScopedLocale::~ScopedLocale() {
  // The built locale is left before its folder goes.
  std::setlocale(LC_ALL, "C");
  if (!folder_.empty()) {
    ::unsetenv("LOCPATH");
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

}  // namespace morvalen::testing
