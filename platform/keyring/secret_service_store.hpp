#pragma once
// The credential store of the desktop session, over the Secret Service API (libsecret).
// Items carry the attributes "service" and "username"; items written by other programs
// under those attributes are found as well.

#include "platform/keyring/store.hpp"

namespace morvalen::keyring {

class SecretServiceStore final : public Store {
 public:
  Result<std::string, Error> get_secret(const Entry& entry) override;
  Result<void, Error> set_secret(const Entry& entry, std::string_view secret) override;
  Result<void, Error> delete_entry(const Entry& entry) override;
};

// The process-wide store of the session.
Store& system_store();

namespace detail {
// Maps a failure of an item call (GError domain name, code, message) to an error kind.
Error map_failure(std::string_view domain, int code, std::string_view message);
}  // namespace detail

}  // namespace morvalen::keyring
