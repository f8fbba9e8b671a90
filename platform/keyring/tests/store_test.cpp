/*
 * Tests the parts of the keyring that work without a running secret service: error messages,
 * UTF-16 counting, the checks on names and secrets, and the mapping of library failures to error
 * kinds. Messages and mappings are driven by tables, so a new case is one more row. The last test
 * does call the real store, but points the process at a bus address that does not exist. That
 * changes the environment for whatever runs later in the same process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/keyring/secret_service_store.hpp"
#include "platform/keyring/store.hpp"

#include <libsecret/secret.h>

namespace morvalen::keyring {
namespace {

// The texts are compared in full, down to the quotes: the too-long message puts the attribute name
// in quotes, the invalid one does not.
TEST(KeyringError, MessagesOfEveryKind) {
  struct Case {
    Error error;
    const char* text;
  };
  const Case cases[] = {
      {Error::platform("boom"), "Platform secure storage failure: boom"},
      {Error::no_access("no bus"), "Couldn't access platform secure storage: no bus"},
      {Error::no_entry(), "No matching entry found in secure storage"},
      {Error::bad_encoding(), "Data is not UTF-8 encoded"},
      {Error::too_long("password", 1280),
       "Attribute 'password' is longer than platform limit of 1280 chars"},
      {Error::invalid("user", "empty"), "Attribute user is invalid: empty"},
      {Error::ambiguous(2, "[\"a\", \"b\"]"), "Entry is matched by 2 credentials: [\"a\", \"b\"]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
  }
}

TEST(KeyringUtf16, CountsCodeUnitsAndRefusesBadUtf8) {
  // Empty text is valid and counts zero units, which is different from the empty optional given
  // for bad UTF-8.
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("\xC3\xA9"), 1u);          // é
  EXPECT_EQ(utf16_length("\xE2\x82\xAC"), 1u);      // €
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);  // an emoji needs a surrogate pair
  EXPECT_FALSE(utf16_length("\xFF"));
  EXPECT_FALSE(utf16_length("\xC3"));              // cut short
  EXPECT_FALSE(utf16_length("\xC0\xAF"));          // overlong
  EXPECT_FALSE(utf16_length("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(utf16_length("\xF4\x90\x80\x80"));  // beyond U+10FFFF
}

TEST(KeyringCheckSecret, LimitIs1280Utf16Units) {
  EXPECT_TRUE(check_secret(std::string(1280, 'a')));
  auto over = check_secret(std::string(1281, 'a'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(),
            "Attribute 'password' is longer than platform limit of 1280 chars");
  std::string emoji;
  // 640 emoji at two units each make exactly 1280 units out of 2560 bytes, so a check that counted
  // bytes or code points would fail one of the next two lines.
  for (int i = 0; i < 640; ++i) {
    emoji += "\xF0\x9F\x98\x80";
  }
  EXPECT_TRUE(check_secret(emoji));
  EXPECT_FALSE(check_secret(emoji + "a"));
  EXPECT_TRUE(check_secret(""));
  EXPECT_EQ(check_secret("\xFF").error().kind, ErrorKind::BadEncoding);
}

TEST(KeyringOpenEntry, ChecksNames) {
  auto ok = open_entry("morvalen", "username");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->service, "morvalen");
  EXPECT_EQ(ok->user, "username");
  EXPECT_EQ(open_entry("", "u").error().kind, ErrorKind::Invalid);
  EXPECT_EQ(open_entry("s", "").error().kind, ErrorKind::Invalid);
  // 514 is one past the user limit. The target "u...u.s" would be only 516 units, far below its
  // own limit, so the user check alone can refuse it.
  EXPECT_EQ(open_entry("s", std::string(514, 'u')).error().message(),
            "Attribute 'user' is longer than platform limit of 513 chars");
  EXPECT_TRUE(open_entry("s", std::string(513, 'u')));
}

TEST(KeyringMapFailure, BusAndLockFailuresMeanNoAccess) {
  struct Case {
    const char* domain;
    int code;
    ErrorKind kind;
  };
  // A code has meaning only within its domain, so the rows pair the two. Within one domain the
  // kinds still differ: a closed connection means no access, a general I/O failure does not.
  const Case cases[] = {
      {"g-dbus-error-quark", G_DBUS_ERROR_SERVICE_UNKNOWN, ErrorKind::NoStorageAccess},
      {"g-dbus-error-quark", G_DBUS_ERROR_NO_REPLY, ErrorKind::NoStorageAccess},
      {"g-dbus-error-quark", G_DBUS_ERROR_INVALID_ARGS, ErrorKind::PlatformFailure},
      {"g-io-error-quark", G_IO_ERROR_CLOSED, ErrorKind::NoStorageAccess},
      {"g-io-error-quark", G_IO_ERROR_FAILED, ErrorKind::PlatformFailure},
      {"secret-error", SECRET_ERROR_IS_LOCKED, ErrorKind::NoStorageAccess},
      {"secret-error", SECRET_ERROR_NO_SUCH_OBJECT, ErrorKind::NoEntry},
      {"secret-error", SECRET_ERROR_PROTOCOL, ErrorKind::PlatformFailure},
  };
  for (const auto& c : cases) {
    const Error e = detail::map_failure(c.domain, c.code, "detail");
    EXPECT_EQ(e.kind, c.kind) << c.domain << " " << c.code;
    // Only these two kinds are expected to carry the library's text on; NoEntry is checked by its
    // kind alone.
    if (c.kind == ErrorKind::NoStorageAccess || c.kind == ErrorKind::PlatformFailure) {
      EXPECT_EQ(e.detail, "detail");
    }
  }
}

// Runs before anything in this process has reached a session bus.
TEST(SecretServiceStore, WithoutASessionBusTheStoreIsNotAccessible) {
  // The final 1 overwrites an address already set, so a real session bus on the machine is not
  // used.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morvalen-test-bus", 1);
  unsetenv("DISPLAY");
  SecretServiceStore store;
  const Entry entry{"morvalen-test", "nobody"};
  auto got = store.get_secret(entry);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::NoStorageAccess);
  // `rfind` with position 0 tests for a prefix; the text after it comes from the system and is
  // left open.
  EXPECT_EQ(got.error().message().rfind("Couldn't access platform secure storage: ", 0), 0u);
  EXPECT_EQ(store.set_secret(entry, "x").error().kind, ErrorKind::NoStorageAccess);
  EXPECT_EQ(store.delete_entry(entry).error().kind, ErrorKind::NoStorageAccess);
}

}  // namespace
}  // namespace morvalen::keyring
