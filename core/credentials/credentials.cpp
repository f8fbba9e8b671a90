#include "core/credentials/credentials.hpp"

namespace morvalen::core {
namespace {

// Opens an entry and reads its secret.
Result<std::string, keyring::Error> read(keyring::Store& store, std::string_view service,
                                         std::string_view user) {
  auto entry = keyring::open_entry(std::string(service), std::string(user));
  if (!entry) {
    return err(entry.error());
  }
  return store.get_secret(*entry);
}

Result<void, keyring::Error> write(keyring::Store& store, std::string_view service,
                                   std::string_view user, std::string_view secret) {
  auto entry = keyring::open_entry(std::string(service), std::string(user));
  if (!entry) {
    return err(entry.error());
  }
  return store.set_secret(*entry, secret);
}

}  // namespace

Result<keyring::Entry, keyring::Error> credential_entry(std::string_view user) {
  return keyring::open_entry(std::string(kCredentialService), std::string(user));
}

std::string credential_hint(keyring::ErrorKind kind) {
  switch (kind) {
    case keyring::ErrorKind::NoEntry:
      return "No credentials saved. Open Settings and enter your broker username/password.";
    case keyring::ErrorKind::NoStorageAccess:
      return "No credential-store back end is available: the GNOME secret-storage daemon "
             "(gnome-keyring) must be running, with its Secret Service component enabled.";
    default:
      return "Check that your OS keyring service is running.";
  }
}

Result<Credentials, BrokerError> load_credentials(keyring::Store& store) {
  auto username = read(store, kCredentialService, kUsernameUser);
  if (!username) {
    return err(BrokerError::config("Failed to load credentials: " + username.error().message() +
                                   " \u2014 " + credential_hint(username.error().kind)));
  }
  auto password = read(store, kCredentialService, kPasswordUser);
  if (!password) {
    return err(
        BrokerError::config("Failed to load password from keyring: " + password.error().message()));
  }
  return Credentials{std::move(*username), std::move(*password)};
}

Result<void, BrokerError> save_credentials(const std::string& username, const std::string& password,
                                           keyring::Store& store) {
  // Kept to put back if the password cannot follow.
  auto previous = read(store, kCredentialService, kUsernameUser);
  if (auto ok = write(store, kCredentialService, kUsernameUser, username); !ok) {
    return err(BrokerError::config("Failed to save username to keyring: " + ok.error().message()));
  }
  if (auto ok = write(store, kCredentialService, kPasswordUser, password); !ok) {
    if (previous) {
      (void)write(store, kCredentialService, kUsernameUser, *previous);
    } else if (previous.error().kind == keyring::ErrorKind::NoEntry) {
      if (auto entry = credential_entry(kUsernameUser)) {
        (void)store.delete_entry(*entry);
      }
    }
    return err(BrokerError::config("Failed to save password to keyring: " + ok.error().message()));
  }
  return {};
}

std::optional<std::string> load_api_key(keyring::Store& store) {
  if (auto own = read(store, kApiKeyService, kApiKeyUser)) {
    return std::move(*own);
  }
  if (auto sibling = read(store, kSiblingApiKeyService, kApiKeyUser)) {
    return std::move(*sibling);
  }
  return std::nullopt;
}

Result<void, keyring::Error> save_api_key(const std::string& key, keyring::Store& store) {
  return write(store, kApiKeyService, kApiKeyUser, key);
}

Result<void, keyring::Error> delete_api_key(keyring::Store& store) {
  auto entry = keyring::open_entry(std::string(kApiKeyService), std::string(kApiKeyUser));
  if (!entry) {
    return err(entry.error());
  }
  return store.delete_entry(*entry);
}

}  // namespace morvalen::core
