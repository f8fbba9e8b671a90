#include "core/credentials/memory_store.hpp"

namespace morvalen::core {
namespace {
std::pair<std::string, std::string> key_of(const keyring::Entry& e) {
  return {e.service, e.user};
}
}  // namespace

std::optional<keyring::Error> MemoryCredentialStore::failure_for(
    const keyring::Entry& entry) const {
  if (auto it = fail_entry_.find(key_of(entry)); it != fail_entry_.end()) {
    return it->second;
  }
  return fail_all_;
}

Result<std::string, keyring::Error> MemoryCredentialStore::get_secret(const keyring::Entry& entry) {
  std::lock_guard lock(mutex_);
  if (auto f = failure_for(entry)) {
    return err(*f);
  }
  auto it = secrets_.find(key_of(entry));
  if (it == secrets_.end()) {
    return err(keyring::Error::no_entry());
  }
  return it->second;
}

Result<void, keyring::Error> MemoryCredentialStore::set_secret(const keyring::Entry& entry,
                                                               std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (auto f = failure_for(entry)) {
    return err(*f);
  }
  if (auto ok = keyring::check_secret(secret); !ok) {
    return ok;
  }
  secrets_[key_of(entry)] = std::string(secret);
  return {};
}

Result<void, keyring::Error> MemoryCredentialStore::delete_entry(const keyring::Entry& entry) {
  std::lock_guard lock(mutex_);
  if (auto f = failure_for(entry)) {
    return err(*f);
  }
  if (secrets_.erase(key_of(entry)) == 0) {
    return err(keyring::Error::no_entry());
  }
  return {};
}

void MemoryCredentialStore::fail_on(std::optional<keyring::Entry> entry, keyring::Error error) {
  std::lock_guard lock(mutex_);
  if (entry) {
    fail_entry_.insert_or_assign(key_of(*entry), std::move(error));
  } else {
    fail_all_ = std::move(error);
  }
}

void MemoryCredentialStore::clear_failures() {
  std::lock_guard lock(mutex_);
  fail_all_.reset();
  fail_entry_.clear();
}

void MemoryCredentialStore::put(const keyring::Entry& entry, std::string secret) {
  std::lock_guard lock(mutex_);
  secrets_[key_of(entry)] = std::move(secret);
}

std::optional<std::string> MemoryCredentialStore::peek(const keyring::Entry& entry) const {
  std::lock_guard lock(mutex_);
  auto it = secrets_.find(key_of(entry));
  if (it == secrets_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return secrets_.size();
}

}  // namespace morvalen::core
