#pragma once
// Private temporary folders for tests. TempDir is a folder of its own, removed with everything
// in it at its end. TempHome also stands in for the user's home while it lives: HOME and
// XDG_CONFIG_HOME point into its folder and APPDATA is unset; at its end every variable it or
// the test changed through it gets its old value (or its absence) back.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvalen::testing {

class TempDir {
 public:
  // A new folder named "<prefix>-XXXXXX" in the system's temporary folder; throws when none
  // can be made.
  explicit TempDir(const std::string& prefix = "morvalen-test");
  // Files still being closed by another thread (SQLite's -wal and -shm) are waited out.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class TempHome {
 public:
  explicit TempHome(const std::string& prefix = "morvalen-home");
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  // XDG_CONFIG_HOME: the settings file is config() / "morvalen2" / "config.toml".
  std::filesystem::path config() const { return root() / "config"; }

  // Sets (or, without a value, unsets) a variable until the fixture ends.
  void set_env(const std::string& name, const std::optional<std::string>& value);

 private:
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  void save(const std::string& name);

  TempDir dir_;
  std::vector<Saved> saved_;
};

}  // namespace morvalen::testing
