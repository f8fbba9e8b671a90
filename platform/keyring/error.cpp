/*
 * Turns a failure kind and its fields into one line of display text. Which of detail, attribute
 * and count appear depends on the kind, so the others may stay empty.
 */
#include "platform/keyring/error.hpp"

namespace morvalen::keyring {

std::string Error::message() const {
  switch (kind) {
    case ErrorKind::PlatformFailure:
      return "Platform secure storage failure: " + detail;
    case ErrorKind::NoStorageAccess:
      return "Couldn't access platform secure storage: " + detail;
    case ErrorKind::NoEntry:
      return "No matching entry found in secure storage";
    case ErrorKind::BadEncoding:
      return "Data is not UTF-8 encoded";
    case ErrorKind::TooLong:
      return "Attribute '" + attribute + "' is longer than platform limit of " +
             std::to_string(count) + " chars";
    case ErrorKind::Invalid:
      return "Attribute " + attribute + " is invalid: " + detail;
    case ErrorKind::Ambiguous:
      return "Entry is matched by " + std::to_string(count) + " credentials: " + detail;
  }
  // Reached when kind holds a value outside the enumeration, so the caller still gets a text.
  return "Platform secure storage failure: unknown error";
}

}  // namespace morvalen::keyring
