#include "platform/keyring/store.hpp"

#include <cstdint>

namespace morvalen::keyring {

std::optional<std::size_t> utf16_length(std::string_view s) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + len > s.size()) {
      return std::nullopt;
    }
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) {
        return std::nullopt;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return std::nullopt;
    }
    units += cp >= 0x10000 ? 2 : 1;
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
