/*
 * Makes a unique folder and points environment variables into it, remembering each variable's
 * first value for the way back. The environment is process-wide, so nested fixtures must end in
 * reverse order of creation.
 */
#include "testing/temp_home/temp_home.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace morvalen::testing {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's inside pattern itself, so the final name is known only after the
  // call.
  if (!::mkdtemp(pattern.data()))
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // At most 100 tries 20 ms apart, about two seconds; the error_code overload reports failure
  // without throwing from the destructor.
  for (int i = 0; i < 100; ++i) {
    fs::remove_all(path_, ec);
    if (!ec)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TempHome::TempHome(const std::string& prefix) : dir_(prefix) {
  set_env("HOME", home().string());
  set_env("XDG_CONFIG_HOME", config().string());
  set_env("APPDATA", std::nullopt);
}

// The variables are restored first; dir_ is a member, so its folder goes only after this body.
TempHome::~TempHome() {
  for (const auto& s : saved_) {
    if (s.value)
      ::setenv(s.name.c_str(), s.value->c_str(), 1);
    else
      ::unsetenv(s.name.c_str());
  }
}

void TempHome::save(const std::string& name) {
  // Only the first value counts: saving again would store the fixture's own value as the old one.
  const bool known =
      std::any_of(saved_.begin(), saved_.end(), [&](const Saved& s) { return s.name == name; });
  if (known)
    return;
  const char* value = std::getenv(name.c_str());
  saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
}

void TempHome::set_env(const std::string& name, const std::optional<std::string>& value) {
  save(name);
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

}  // namespace morvalen::testing
