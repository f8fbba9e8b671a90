// The credential operations against a real gnome-keyring in a private session.
#include <gtest/gtest.h>

#include "core/credentials/credentials.hpp"

namespace morvalen::core {
namespace {

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [service, user] : {std::pair{"morvalen", "username"},
                                 {"morvalen", "password"},
                                 {"morvalen2-l2", "api-key"},
                                 {"tarvokine-brellix-gui", "api-key"}}) {
      (void)real.delete_entry(*keyring::open_entry(service, user));
    }
  }
  keyring::Store& store() { return real; }
  void put(const std::string& service, const std::string& user, const std::string& secret) {
    ASSERT_TRUE(real.set_secret(*keyring::open_entry(service, user), secret));
  }
  keyring::SecretServiceStore real;
};

#include "core/credentials/tests/credential_cases.inc"

}  // namespace
}  // namespace morvalen::core
