#include "core/settings/paths.hpp"

#include <cstdlib>

#include "platform/keyring/store.hpp"

namespace morvalen::core {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  std::filesystem::path p(value);
  if (!p.is_absolute()) {
    return std::nullopt;
  }
  return p;
}

// The per-user configuration base of the XDG rules.
std::optional<std::filesystem::path> config_home() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) {
    return xdg;
  }
  if (auto home = absolute_env("HOME")) {
    return *home / ".config";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> config_dir() {
  auto base = config_home();
  if (!base) {
    return std::nullopt;
  }
  return *base / "morvalen2";
}

std::optional<std::filesystem::path> config_file_path() {
  auto dir = config_dir();
  if (!dir) {
    return std::nullopt;
  }
  return *dir / "config.toml";
}

Result<std::filesystem::path, BrokerError> legacy_config_path() {
  if (const char* appdata = std::getenv("APPDATA"); appdata != nullptr && *appdata != '\0') {
    if (!keyring::utf16_length(appdata)) {
      return err(BrokerError::config("APPDATA is not valid Unicode"));
    }
    return std::filesystem::path(appdata) / "morvalen" / "config.toml";
  }
  auto base = config_home();
  if (!base) {
    return err(BrokerError::config("Neither APPDATA nor a home folder is set"));
  }
  return *base / "morvalen" / "config.toml";
}

}  // namespace morvalen::core
