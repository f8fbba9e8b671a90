#pragma once
// The credential store seen by its callers: one secret per (service, user) entry.
// Implemented over the Secret Service (secret_service_store.hpp) and in memory for tests.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keyring/error.hpp"
#include "platform/rt/result.hpp"

namespace morvalen::keyring {

// Names one stored secret. Build it with open_entry, which checks the names.
struct Entry {
  std::string service;
  std::string user;
  bool operator==(const Entry&) const = default;
};

// The secret limit kept from the Windows credential store: 2560 bytes of UTF-16.
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;
// Name limits of the same store, so that entries stay portable.
inline constexpr std::size_t kMaxUserChars = 513;
inline constexpr std::size_t kMaxTargetChars = 32767;

// Checks the names of an entry; touches nothing in any store.
Result<Entry, Error> open_entry(std::string service, std::string user);

// Number of UTF-16 code units of UTF-8 text, or nothing when the text is not UTF-8.
std::optional<std::size_t> utf16_length(std::string_view utf8);

// Checks a secret before it is stored: UTF-8 text of at most kMaxSecretUtf16Units.
Result<void, Error> check_secret(std::string_view secret);

class Store {
 public:
  virtual ~Store() = default;
  // The stored secret, exactly as it was stored (an empty text included).
  virtual Result<std::string, Error> get_secret(const Entry& entry) = 0;
  // Creates the entry or replaces its secret.
  virtual Result<void, Error> set_secret(const Entry& entry, std::string_view secret) = 0;
  // Removes the entry; NoEntry when there is none.
  virtual Result<void, Error> delete_entry(const Entry& entry) = 0;
};

}  // namespace morvalen::keyring
