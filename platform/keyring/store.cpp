/*
 * Checks entry names and secrets against the limits declared in the header, before a store is
 * asked to keep them. Both `open_entry` and `check_secret` measure text through `utf16_length`, so
 * bad encoding and excess length come out of the same pass. Nothing here keeps state or reaches a
 * store.
 */
#include "platform/keyring/store.hpp"

#include "platform/rt/utf8.hpp"

namespace morvalen::keyring {

std::optional<std::size_t> utf16_length(std::string_view s) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t len = rt::utf8_sequence_length(s, i);
    // A zero length marks bytes that form no valid sequence; stopping here also keeps `i` from
    // standing still.
    if (len == 0) {
      return std::nullopt;
    }
    units += len == 4 ? 2 : 1;  // four-byte forms are the code points beyond U+FFFF
    i += len;
  }
  return units;
}

Result<Entry, Error> open_entry(std::string service, std::string user) {
  if (service.empty()) {
    return err(Error::invalid("service", "empty"));
  }
  if (user.empty()) {
    return err(Error::invalid("user", "empty"));
  }
  const auto user_len = utf16_length(user);
  const auto service_len = utf16_length(service);
  if (!user_len) {
    return err(Error::invalid("user", "not UTF-8 text"));
  }
  if (!service_len) {
    return err(Error::invalid("service", "not UTF-8 text"));
  }
  if (*user_len > kMaxUserChars) {
    return err(Error::too_long("user", kMaxUserChars));
  }
  // The Windows target name is "user.service".
  if (*user_len + 1 + *service_len > kMaxTargetChars) {
    // The added 1 is the dot: beside a 513-unit user name, the service may take at most 32253
    // units.
    return err(Error::too_long("target", kMaxTargetChars));
  }
  return Entry{std::move(service), std::move(user)};
}

Result<void, Error> check_secret(std::string_view secret) {
  const auto units = utf16_length(secret);
  if (!units) {
    return err(Error::bad_encoding());
  }
  if (*units > kMaxSecretUtf16Units) {
    return err(Error::too_long("password", kMaxSecretUtf16Units));
  }
  return {};
}

}  // namespace morvalen::keyring
