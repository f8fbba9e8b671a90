#pragma once
// The failure kinds of the credential store, each with the text the user sees.

#include <cstddef>
#include <string>

namespace morvalen::keyring {

enum class ErrorKind {
  PlatformFailure,  // any other failure of the store
  NoStorageAccess,  // the store cannot be reached or is locked
  NoEntry,          // nothing stored for the service and user
  BadEncoding,      // the stored secret is not UTF-8 text
  TooLong,          // a name or the secret exceeds the store's limit
  Invalid,          // a name the store does not accept
  Ambiguous,        // several stored items match one entry
};

struct Error {
  ErrorKind kind = ErrorKind::PlatformFailure;
  // PlatformFailure, NoStorageAccess: the system's error text. Invalid: the reason.
  // Ambiguous: the list of matching items.
  std::string detail;
  // TooLong, Invalid: the attribute's name.
  std::string attribute;
  // TooLong: the limit in characters. Ambiguous: how many items match.
  std::size_t count = 0;

  static Error platform(std::string detail) { return {ErrorKind::PlatformFailure, detail, {}, 0}; }
  static Error no_access(std::string detail) { return {ErrorKind::NoStorageAccess, detail, {}, 0}; }
  static Error no_entry() { return {ErrorKind::NoEntry, {}, {}, 0}; }
  static Error bad_encoding() { return {ErrorKind::BadEncoding, {}, {}, 0}; }
  static Error too_long(std::string attribute, std::size_t limit) {
    return {ErrorKind::TooLong, {}, attribute, limit};
  }
  static Error invalid(std::string attribute, std::string reason) {
    return {ErrorKind::Invalid, reason, attribute, 0};
  }
  static Error ambiguous(std::size_t count, std::string items) {
    return {ErrorKind::Ambiguous, items, {}, count};
  }

  // The display text, e.g. "No matching entry found in secure storage".
  std::string message() const;

  bool operator==(const Error&) const = default;
};

}  // namespace morvalen::keyring
