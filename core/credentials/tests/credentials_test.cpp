#include <gtest/gtest.h>

#include "core/credentials/credentials.hpp"
#include "core/credentials/memory_store.hpp"

namespace morvalen::core {
namespace {

class CredentialsTest : public ::testing::Test {
 protected:
  keyring::Store& store() { return memory; }
  void put(const std::string& service, const std::string& user, const std::string& secret) {
    memory.put(*keyring::open_entry(service, user), secret);
  }
  MemoryCredentialStore memory;
};

#include "core/credentials/tests/credential_cases.inc"

TEST(CredentialHint, ChosenByKind) {
  EXPECT_EQ(credential_hint(ErrorKind::NoEntry),
            "No credentials saved. Open Settings and enter your broker username/password.");
  EXPECT_NE(credential_hint(ErrorKind::NoStorageAccess).find("gnome-keyring"), std::string::npos);
  EXPECT_EQ(credential_hint(ErrorKind::PlatformFailure),
            "Check that your OS keyring service is running.");
  EXPECT_EQ(credential_hint(ErrorKind::Ambiguous),
            "Check that your OS keyring service is running.");
}

TEST_F(CredentialsTest, UnreachableStoreGivesTheNoAccessHint) {
  memory.fail_on(std::nullopt, Error::no_access("no bus"));
  auto got = load_credentials(store());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(),
            "Failed to load credentials: Couldn't access platform secure storage: "
            "no bus \u2014 " +
                credential_hint(ErrorKind::NoStorageAccess));
  EXPECT_EQ(load_api_key(store()), std::nullopt);
}

TEST_F(CredentialsTest, OtherFailuresGiveTheGenericHint) {
  memory.fail_on(*credential_entry("username"), Error::platform("boom"));
  EXPECT_EQ(load_credentials(store()).error().text(),
            "Failed to load credentials: Platform secure storage failure: boom \u2014 Check that "
            "your OS keyring service is running.");
}

TEST_F(CredentialsTest, FailedPasswordWritePutsTheOldUserNameBack) {
  ASSERT_TRUE(save_credentials("before", "old", store()));
  memory.fail_on(*credential_entry("password"), Error::platform("disk full"));
  EXPECT_EQ(save_credentials("after", "new", store()).error().text(),
            "Failed to save password to keyring: Platform secure storage failure: disk full");
  EXPECT_EQ(memory.peek(*credential_entry("username")), "before");
  EXPECT_EQ(memory.peek(*credential_entry("password")), "old");
}

TEST_F(CredentialsTest, OwnApiKeyReadFailureFallsBackSilently) {
  put("tarvokine-brellix-gui", "api-key", "sibling-key");
  memory.fail_on(*keyring::open_entry("morvalen2-l2", "api-key"), Error::platform("x"));
  EXPECT_EQ(load_api_key(store()), "sibling-key");
}

}  // namespace
}  // namespace morvalen::core
