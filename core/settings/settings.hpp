#pragma once
// The settings record of the workstation and the previous generation's record, with their
// files: each is loaded whole and saved whole (atomically, mode 0600).

#include <optional>
#include <string>
#include <vector>

#include "core/broker/broker_error.hpp"
#include "core/settings/sections.hpp"
#include "platform/keyring/secret_service_store.hpp"
#include "platform/keyring/store.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::core {

struct Morvalen2Config {
  BrokerConfig broker;
  AccountConfig account;
  std::vector<HotkeyBinding> hotkeys = default_hotkeys();
  std::optional<std::string> theme;
  L2Config l2;
  UiConfig ui;
  OrderConfig orders;
  DebugConfig debug;

  // The current file, else the previous generation's (moving its credentials into `store`),
  // else the built-in defaults. A current file that cannot be parsed is kept as
  // "config.toml.bad" with a warning on standard error; one that cannot be read is warned of
  // and moved aside to "config.toml.bad" by the first save.
  static Morvalen2Config load(keyring::Store& store = keyring::system_store());

  // Writes the whole record to the settings file. Errors: "Could not determine config
  // directory", "Failed to create config dir: {}", "Failed to serialize config: {}",
  // "Failed to write config: {}".
  Result<void, std::string> save() const;

  bool operator==(const Morvalen2Config&) const = default;
};

// The previous generation's settings record.
struct Config {
  BrokerConfig broker;
  AccountConfig account;
  TuiConfig tui;
  std::vector<HotkeyBinding> hotkeys = default_hotkeys();
  std::optional<std::string> theme;

  // Reads the file at legacy_config_path; fails (a config error) when it is missing or cannot
  // be read.
  static Result<Config, BrokerError> load();
  // Writes the record to legacy_config_path, creating its folder.
  Result<void, BrokerError> save() const;

  bool operator==(const Config&) const = default;
};

}  // namespace morvalen::core
