// Runs against a real gnome-keyring in a private session (see with_keyring.sh).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <string>

#include "platform/keyring/secret_service_store.hpp"

namespace morvalen::keyring {
namespace {

// Another program's schema: a different name, the same two attributes.
const SecretSchema kOtherSchema = {"org.example.OtherTool",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"extra", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};

// Stores raw bytes the way another program might, bypassing our checks.
void store_foreign(const std::string& service, const std::string& user, const std::string& bytes,
                   const char* extra) {
  GError* error = nullptr;
  // The length is passed explicitly, so zero bytes inside `bytes` reach the keyring too; the
  // binary test below relies on that.
  SecretValue* value =
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
  // The attributes follow as name and value pairs, closed by the final nullptr. A failed assertion
  // here leaves only this helper, not the test that called it.
  ASSERT_TRUE(secret_password_store_binary_sync(
      &kOtherSchema, SECRET_COLLECTION_DEFAULT, "foreign item", value, nullptr, &error, "service",
      service.c_str(), "username", user.c_str(), "extra", extra, nullptr))
      << (error ? error->message : "");
  secret_value_unref(value);
}

// The fixture has no teardown: what a test stores stays in the session's keyring for the tests
// after it. That is why the tests use different user names; a new test needs one of its own.
class SecretServiceStoreTest : public ::testing::Test {
 protected:
  // The result is dereferenced unchecked, which holds as long as `user` is a non-empty, short
  // UTF-8 literal that `open_entry` accepts.
  Entry entry(const std::string& user) { return *open_entry("morvalen-test", user); }
  SecretServiceStore store;
};

// The steps build on one another: the first read needs a keyring without this entry, and the
// second write must replace the first secret, not add an item beside it.
TEST_F(SecretServiceStoreTest, SetGetReplaceDelete) {
  const Entry e = entry("round-trip");
  EXPECT_EQ(store.get_secret(e).error(), Error::no_entry());
  ASSERT_TRUE(store.set_secret(e, "first"));
  EXPECT_EQ(*store.get_secret(e), "first");
  ASSERT_TRUE(store.set_secret(e, "second \xE2\x82\xAC"));
  EXPECT_EQ(*store.get_secret(e), "second \xE2\x82\xAC");
  ASSERT_TRUE(store.delete_entry(e));
  EXPECT_EQ(store.get_secret(e).error(), Error::no_entry());
  EXPECT_EQ(store.delete_entry(e).error(), Error::no_entry());
}

TEST_F(SecretServiceStoreTest, EntriesAreMatchedExactlyCaseIncluded) {
  ASSERT_TRUE(store.set_secret(entry("case"), "lower"));
  // Only the case of one letter differs, first in the user and then in the service, so a store
  // that folded case in either attribute would fail here.
  EXPECT_EQ(store.get_secret(entry("Case")).error().kind, ErrorKind::NoEntry);
  EXPECT_EQ(store.get_secret(*open_entry("Morvalen-test", "case")).error().kind,
            ErrorKind::NoEntry);
  EXPECT_EQ(*store.get_secret(entry("case")), "lower");
}

TEST_F(SecretServiceStoreTest, EmptySecretIsAValue) {
  const Entry e = entry("empty");
  ASSERT_TRUE(store.set_secret(e, ""));
  // An empty secret must come back as a value, not as NoEntry; the assertion guards the
  // dereference below.
  auto got = store.get_secret(e);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "");
}

TEST_F(SecretServiceStoreTest, SecretLimitIs1280CodeUnits) {
  const Entry e = entry("long");
  ASSERT_TRUE(store.set_secret(e, std::string(1280, 'p')));
  auto refused = store.set_secret(e, std::string(1281, 'p'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Attribute 'password' is longer than platform limit of 1280 chars");
  // The refused write must leave the earlier secret in place, so the length has to be checked
  // before the stored item is touched.
  EXPECT_EQ(*store.get_secret(e), std::string(1280, 'p'));
}

TEST_F(SecretServiceStoreTest, ReadsItemsWrittenByAnotherProgram) {
  // The item differs in schema name and has an additional attribute, so it is found only if the
  // lookup goes by service and username alone.
  store_foreign("morvalen-test", "foreign", "from elsewhere", "x");
  EXPECT_EQ(*store.get_secret(entry("foreign")), "from elsewhere");
  // Replacing must update the foreign item itself. A second item under the same two attributes
  // would make the next read ambiguous.
  ASSERT_TRUE(store.set_secret(entry("foreign"), "replaced"));
  EXPECT_EQ(*store.get_secret(entry("foreign")), "replaced");
}

TEST_F(SecretServiceStoreTest, NonUtf8SecretIsBadEncoding) {
  // The explicit length 3 keeps the trailing zero byte, at which a plain literal would end.
  store_foreign("morvalen-test", "binary", std::string("\xFF\xFE\x00", 3), "x");
  EXPECT_EQ(store.get_secret(entry("binary")).error(), Error::bad_encoding());
}

TEST_F(SecretServiceStoreTest, TwoMatchingItemsAreAmbiguous) {
  // The differing "extra" values keep the two items apart; with equal attributes the second store
  // would overwrite the first.
  store_foreign("morvalen-test", "twice", "one", "a");
  store_foreign("morvalen-test", "twice", "two", "b");
  auto got = store.get_secret(entry("twice"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::Ambiguous);
  EXPECT_EQ(got.error().message(),
            "Entry is matched by 2 credentials: [\"foreign item\", \"foreign item\"]");
  // Writing and deleting refuse as well, instead of picking one of the two items.
  EXPECT_EQ(store.set_secret(entry("twice"), "x").error().kind, ErrorKind::Ambiguous);
  EXPECT_EQ(store.delete_entry(entry("twice")).error().kind, ErrorKind::Ambiguous);
}

}  // namespace
}  // namespace morvalen::keyring

namespace morvalen::keyring {
namespace {

// Keep last: it locks the collection, and unlocking would need a prompt that cannot be shown here.
TEST_F(SecretServiceStoreTest, LockedCollectionIsNotAccessible) {
  const Entry e = entry("locked");
  // The entry is stored before locking, so the failure below comes from the lock and not from a
  // missing item.
  ASSERT_TRUE(store.set_secret(e, "x"));
  GError* error = nullptr;
  // The flag loads the collections along with the service; without it the list fetched next could
  // be empty.
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  GList* collections = secret_service_get_collections(service);
  ASSERT_TRUE(secret_service_lock_sync(service, collections, nullptr, nullptr, &error))
      << (error ? error->message : "");
  // The caller owns both the list and a reference to each collection in it, so both are released.
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  auto got = store.get_secret(e);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::NoStorageAccess) << got.error().message();
}

}  // namespace
}  // namespace morvalen::keyring
