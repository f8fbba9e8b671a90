#pragma once
// A credential store held in memory, for unit tests of code that reads or writes secrets.
// It keeps the limits of the real store and can be told to fail chosen calls.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/keyring/store.hpp"

namespace morvalen::core {

class MemoryCredentialStore final : public keyring::Store {
 public:
  Result<std::string, keyring::Error> get_secret(const keyring::Entry& entry) override;
  Result<void, keyring::Error> set_secret(const keyring::Entry& entry,
                                          std::string_view secret) override;
  Result<void, keyring::Error> delete_entry(const keyring::Entry& entry) override;

  // Every later call on this entry (or, with no entry, on any entry) fails with `error`.
  void fail_on(std::optional<keyring::Entry> entry, keyring::Error error);
  void clear_failures();

  // Direct access for test set-up and checks; bypasses failures and limits.
  void put(const keyring::Entry& entry, std::string secret);
  std::optional<std::string> peek(const keyring::Entry& entry) const;
  std::size_t size() const;

 private:
  std::optional<keyring::Error> failure_for(const keyring::Entry& entry) const;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
  std::optional<keyring::Error> fail_all_;
  std::map<std::pair<std::string, std::string>, keyring::Error> fail_entry_;
};

}  // namespace morvalen::core
