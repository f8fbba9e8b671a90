#include "core/settings/settings.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/credentials/credentials.hpp"
#include "core/settings/detail/file_io.hpp"
#include "core/settings/paths.hpp"
#include "core/settings/settings_reader.hpp"
#include "core/settings/settings_writer.hpp"
#include "platform/rt/stderr_line.hpp"

namespace morvalen::core {
namespace {

namespace fs = std::filesystem;

void warn(const std::string& text) {
  rt::stderr_line("warning: " + text);
}

// Creates the folder of `path` with its parents; an existing folder is fine.
Result<void, std::string> create_parent(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    return err("Failed to create config dir: " + ec.message());
  }
  return {};
}

// Takes the user name and password out of a broker section and moves them into the store
// when both are non-empty. True when they are now in the store.
bool move_credentials(BrokerConfig& broker, keyring::Store& store, const fs::path& from,
                      bool warn_on_failure) {
  auto username = std::move(broker.username);
  auto password = std::move(broker.password);
  broker.username.reset();
  broker.password.reset();
  if (!username || !password || username->empty() || password->empty()) {
    return false;
  }
  if (auto ok = save_credentials(*username, *password, store); !ok) {
    if (warn_on_failure) {
      warn("the broker credentials in " + from.string() +
           " could not be moved to the credential store (" + ok.error().text() +
           "); the next save removes them from the file");
    }
    return false;
  }
  return true;
}

fs::path bad_copy_of(const fs::path& path) {
  fs::path copy = path;
  copy += ".bad";
  return copy;
}

// A settings file that exists but cannot be used is kept before anything may overwrite it.
void keep_broken_file(const fs::path& path, const std::string& bytes, const std::string& why) {
  const fs::path copy = bad_copy_of(path);
  const auto kept = detail::keep_copy(copy, bytes);
  warn("settings file " + path.string() + " could not be read (" + why + "); " +
       (kept ? "a copy was kept as " + copy.string()
             : "no copy could be kept as " + copy.string() + " (" + kept.error() + ")") +
       "; starting from the previous settings or the defaults");
}

// A settings file the load could not read, which the first save moves aside before writing:
// without a read right no copy can be taken, but a rename needs none.
struct UnreadableFile {
  std::mutex lock;
  std::optional<fs::path> path;
};

UnreadableFile& unreadable_file() {
  static UnreadableFile value;
  return value;
}

void remember_unreadable(std::optional<fs::path> path) {
  UnreadableFile& u = unreadable_file();
  std::lock_guard<std::mutex> guard(u.lock);
  u.path = std::move(path);
}

// Moves the unreadable file at `path` aside, once; nothing to do when the load read it.
Result<void, std::string> move_unreadable_aside(const fs::path& path) {
  UnreadableFile& u = unreadable_file();
  std::lock_guard<std::mutex> guard(u.lock);
  if (!u.path || *u.path != path) {
    return {};
  }
  const fs::path copy = bad_copy_of(path);
  if (::rename(path.c_str(), copy.c_str()) != 0 && errno != ENOENT) {
    return err("Failed to write config: the unreadable " + path.string() +
               " could not be moved aside to " + copy.string() + ": " + std::strerror(errno));
  }
  u.path.reset();
  warn("the unreadable settings file " + path.string() + " was moved aside to " + copy.string());
  return {};
}

std::optional<Morvalen2Config> load_current(keyring::Store& store) {
  remember_unreadable(std::nullopt);
  auto path = config_file_path();
  if (!path) {
    return std::nullopt;
  }
  auto text = detail::read_text_file(*path);
  if (!text) {
    switch (text.error().kind) {
      case detail::ReadFailure::NotUtf8:
        keep_broken_file(*path, text.error().bytes, text.error().reason);
        break;
      case detail::ReadFailure::Unreadable:
        remember_unreadable(*path);
        warn("settings file " + path->string() + " could not be read (" + text.error().reason +
             "); the first save moves it aside to " + bad_copy_of(*path).string() +
             "; starting from the previous settings or the defaults");
        break;
      case detail::ReadFailure::NotRegular:
        warn("settings file " + path->string() + " is not a regular file; it is not used and " +
             "settings cannot be saved until it is removed; starting from the previous " +
             "settings or the defaults");
        break;
      case detail::ReadFailure::Missing:
        break;
    }
    return std::nullopt;
  }
  auto config = parse_settings(*text);
  if (!config) {
    keep_broken_file(*path, *text, config.error());
    return std::nullopt;
  }
  if (move_credentials(config->broker, store, *path, true)) {
    // Strip the secrets from the file now that the store holds them.
    if (auto ok = config->save(); !ok) {
      warn("could not remove the broker credentials from " + path->string() + " (" + ok.error() +
           ")");
    }
  }
  return std::move(*config);
}

std::optional<Morvalen2Config> load_legacy(keyring::Store& store) {
  auto legacy = Config::load();
  if (!legacy) {
    return std::nullopt;
  }
  if (auto path = legacy_config_path();
      path && move_credentials(legacy->broker, store, *path, false)) {
    (void)legacy->save();  // on failure the credentials are moved again at the next start
  }
  Morvalen2Config config;
  config.broker = legacy->broker;
  config.account = legacy->account;
  config.hotkeys = legacy->hotkeys;
  config.theme = legacy->theme;
  return config;
}

}  // namespace

Morvalen2Config Morvalen2Config::load(keyring::Store& store) {
  if (auto current = load_current(store)) {
    return std::move(*current);
  }
  if (auto legacy = load_legacy(store)) {
    return std::move(*legacy);
  }
  return Morvalen2Config{};
}

Result<void, std::string> Morvalen2Config::save() const {
  auto path = config_file_path();
  if (!path) {
    return err("Could not determine config directory");
  }
  if (auto ok = create_parent(*path); !ok) {
    return ok;
  }
  auto text = write_settings(*this);
  if (!text) {
    return err("Failed to serialize config: " + text.error());
  }
  if (auto moved = move_unreadable_aside(*path); !moved) {
    return moved;
  }
  if (auto ok = detail::write_file_atomically(*path, *text); !ok) {
    return err("Failed to write config: " + ok.error());
  }
  return {};
}

Result<Config, BrokerError> Config::load() {
  auto path = legacy_config_path();
  if (!path) {
    return err(std::move(path.error()));
  }
  auto text = detail::read_text_file(*path);
  if (!text) {
    return err(
        BrokerError::config("Failed to read " + path->string() + ": " + text.error().reason));
  }
  auto config = parse_legacy_settings(*text);
  if (!config) {
    return err(BrokerError::config("Failed to parse " + path->string() + ": " + config.error()));
  }
  return std::move(*config);
}

Result<void, BrokerError> Config::save() const {
  auto path = legacy_config_path();
  if (!path) {
    return err(std::move(path.error()));
  }
  if (auto ok = create_parent(*path); !ok) {
    return err(BrokerError::config(std::move(ok.error())));
  }
  auto text = write_legacy_settings(*this);
  if (!text) {
    return err(BrokerError::config("Failed to serialize config: " + text.error()));
  }
  if (auto ok = detail::write_file_atomically(*path, *text); !ok) {
    return err(BrokerError::config("Failed to write config: " + ok.error()));
  }
  return {};
}

}  // namespace morvalen::core
