#pragma once
// The workstation's secrets in the credential store: the broker user name and password and
// the depth-service API key (with the sibling depth tool's key as a fall-back). Every call
// reads or writes the store anew; nothing is cached. The broker-credential calls fail with
// BrokerError::config carrying a complete message.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/broker/broker_error.hpp"
#include "platform/keyring/secret_service_store.hpp"
#include "platform/keyring/store.hpp"

namespace morvalen::core {

inline constexpr std::string_view kCredentialService = "morvalen";
inline constexpr std::string_view kUsernameUser = "username";
inline constexpr std::string_view kPasswordUser = "password";
inline constexpr std::string_view kApiKeyService = "morvalen2-l2";
inline constexpr std::string_view kSiblingApiKeyService = "tarvokine-brellix-gui";
inline constexpr std::string_view kApiKeyUser = "api-key";

struct Credentials {
  std::string username;
  std::string password;
  bool operator==(const Credentials&) const = default;
};

// The entry of service "morvalen" for `user`; only checks the names.
Result<keyring::Entry, keyring::Error> credential_entry(std::string_view user);

// The hint shown after a failed read of the user name, chosen by the error's kind.
std::string credential_hint(keyring::ErrorKind kind);

// The stored user name and password. Fails with
// "Failed to load credentials: {error} — {hint}" or "Failed to load password from keyring: {}".
Result<Credentials, BrokerError> load_credentials(keyring::Store& store = keyring::system_store());

// Stores both secrets (empty texts included). When the password cannot be stored, the user
// name stored before the call is put back, so the pair never mixes old and new.
Result<void, BrokerError> save_credentials(const std::string& username, const std::string& password,
                                           keyring::Store& store = keyring::system_store());

// The program's own API key, else the sibling tool's, else nothing. Never fails.
std::optional<std::string> load_api_key(keyring::Store& store = keyring::system_store());

Result<void, keyring::Error> save_api_key(const std::string& key,
                                          keyring::Store& store = keyring::system_store());

// Removes the program's own API key (NoEntry when there is none); the sibling's stays.
Result<void, keyring::Error> delete_api_key(keyring::Store& store = keyring::system_store());

}  // namespace morvalen::core
