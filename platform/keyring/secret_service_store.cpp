/*
 * Keeps secrets in the desktop's Secret Service through libsecret's blocking calls. Each operation
 * opens its own connection, searches by the service and user attributes, and then reads, replaces,
 * creates or deletes an item. More than one match is refused as ambiguous, so no operation picks
 * an item arbitrarily. GLib results go into owning pointers soon after they arrive, and GLib
 * errors become Error values through detail::map_failure.
 */
#include "platform/keyring/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <vector>

namespace morvalen::keyring {
namespace {

// Matches any item with these two attributes, whatever schema name its writer used.
const SecretSchema kSchema = {"org.freedesktop.Secret.Generic",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// unique_ptr does not call its deleter for null, so the deleters here need no null check and a
// call that reported no error can be wrapped the same way.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, ObjectUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

Error from_gerror(const GError* e) {
  if (e == nullptr) {
    return Error::platform("unknown error");
  }
  return detail::map_failure(g_quark_to_string(e->domain), e->code, e->message ? e->message : "");
}

// The attribute table points into the entry, which outlives each call.
TablePtr attributes(const Entry& entry) {
  // Created without destroy functions, so the table borrows its strings and frees none of them.
  // The casts merely satisfy the untyped C signature.
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
  g_hash_table_insert(t, const_cast<char*>("username"), const_cast<char*>(entry.user.c_str()));
  return TablePtr(t);
}

Result<ServicePtr, Error> connect() {
  GError* raw = nullptr;
  // Opening the session up front prepares the channel over which secrets are transferred.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (service == nullptr) {
    // Whatever keeps us from the service (no session bus, no daemon) means no access.
    return err(Error::no_access(error ? error->message : "Secret Service unavailable"));
  }
  return ServicePtr(service);
}

// Every item with the entry's attributes, in any collection.
Result<std::vector<ItemPtr>, Error> search(SecretService* service, const Entry& entry,
                                           bool load_secrets) {
  auto attrs = attributes(entry);
  // Without SECRET_SEARCH_ALL a search returns at most one match, and ambiguous entries would go
  // unnoticed. SECRET_SEARCH_UNLOCK may make the desktop prompt the user.
  int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
  if (load_secrets) {
    flags |= SECRET_SEARCH_LOAD_SECRETS;
  }
  GError* raw = nullptr;
  GList* found = secret_service_search_sync(service, &kSchema, attrs.get(),
                                            static_cast<SecretSearchFlags>(flags), nullptr, &raw);
  ErrorPtr error(raw);
  if (error) {
    // Releases the list together with the item references it holds; a null list is fine.
    g_list_free_full(found, g_object_unref);
    return err(from_gerror(error.get()));
  }
  std::vector<ItemPtr> items;
  for (GList* l = found; l != nullptr; l = l->next) {
    // The list's reference to the item passes to the ItemPtr, which is why only the list nodes are
    // freed afterwards.
    items.emplace_back(static_cast<SecretItem*>(l->data));
  }
  g_list_free(found);
  return items;
}

// Lists the labels in quotes, as in ["alice.mail", "alice.mail"], so the user can find the
// duplicates.
Error ambiguous(const std::vector<ItemPtr>& items) {
  std::string list = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    gchar* label = secret_item_get_label(items[i].get());
    if (i > 0) {
      list += ", ";
    }
    list += '"';
    list += label ? label : "";
    list += '"';
    g_free(label);
  }
  list += "]";
  return Error::ambiguous(items.size(), list);
}

// The explicit length matters because a string_view need not end in a NUL and may contain one.
ValuePtr text_value(std::string_view secret) {
  return ValuePtr(
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
}

}  // namespace

namespace detail {

// Sorts failures by whether the store could be reached: a missing or silent bus service, a lost
// connection, a refusal or a lock means no access, and what is not recognised counts as a platform
// failure. The domain is compared by its text, so a caller needs no GError to use this.
Error map_failure(std::string_view domain, int code, std::string_view message) {
  const std::string text(message);
  if (domain == g_quark_to_string(G_DBUS_ERROR)) {
    switch (code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return Error::no_access(text);
      default:
        return Error::platform(text);
    }
  }
  if (domain == g_quark_to_string(G_IO_ERROR)) {
    switch (code) {
      case G_IO_ERROR_CLOSED:
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_PERMISSION_DENIED:
        return Error::no_access(text);
      default:
        return Error::platform(text);
    }
  }
  if (domain == g_quark_to_string(SECRET_ERROR) && code == SECRET_ERROR_IS_LOCKED) {
    return Error::no_access(text);
  }
  // The item can vanish between the search and its use, which amounts to having no entry.
  if (domain == g_quark_to_string(SECRET_ERROR) && code == SECRET_ERROR_NO_SUCH_OBJECT) {
    return Error::no_entry();
  }
  return Error::platform(text);
}

}  // namespace detail

namespace {

// The one item of an entry, with the service connection it came through (kept alive as long).
struct FoundItem {
  // Members are destroyed in reverse order, so the item is released before its service; keep
  // service declared first.
  ServicePtr service;
  ItemPtr item;
};

// Shared by reading and deleting, which both need exactly one match: none gives NoEntry, several
// give Ambiguous. set_secret searches for itself because no match is normal there.
Result<FoundItem, Error> find_one(const Entry& entry, bool load_secrets) {
  auto service = connect();
  if (!service) {
    return err(service.error());
  }
  auto items = search(service->get(), entry, load_secrets);
  if (!items) {
    return err(items.error());
  }
  if (items->empty()) {
    return err(Error::no_entry());
  }
  if (items->size() > 1) {
    return err(ambiguous(*items));
  }
  return FoundItem{std::move(*service), std::move(items->front())};
}

}  // namespace

Result<std::string, Error> SecretServiceStore::get_secret(const Entry& entry) {
  auto found = find_one(entry, true);
  if (!found) {
    return err(found.error());
  }
  SecretItem* item = found->item.get();
  // The search asks for unlocking, but the user may dismiss the prompt, so the item can still be
  // locked here.
  if (secret_item_get_locked(item)) {
    return err(Error::no_access("the item is locked"));
  }
  ValuePtr value(secret_item_get_secret(item));
  // The search may return an item without its secret, so it is loaded once more on its own before
  // giving up.
  if (!value) {
    GError* raw = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
      ErrorPtr error(raw);
      return err(from_gerror(error.get()));
    }
    value.reset(secret_item_get_secret(item));
    if (!value) {
      return err(Error::no_access("the secret could not be read"));
    }
  }
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  // Built from the reported length, so NUL bytes inside the secret survive; null data gives an
  // empty string.
  std::string secret(data ? data : "", data ? length : 0);
  // The length itself is not needed; an empty result is taken to mean that the bytes are not
  // UTF-8.
  if (!utf16_length(secret)) {
    return err(Error::bad_encoding());
  }
  return secret;
}

Result<void, Error> SecretServiceStore::set_secret(const Entry& entry, std::string_view secret) {
  // Checked before connecting, so a refused secret causes no bus traffic and no unlock prompt.
  if (auto ok = check_secret(secret); !ok) {
    return ok;
  }
  auto service = connect();
  if (!service) {
    return err(service.error());
  }
  auto items = search(service->get(), entry, false);
  if (!items) {
    return err(items.error());
  }
  if (items->size() > 1) {
    return err(ambiguous(*items));
  }
  auto value = text_value(secret);
  GError* raw = nullptr;
  gboolean ok;
  // An existing item is updated where it is, since the search covers all collections and storing
  // anew in the default one could create a second match. A new item is labelled user first: user
  // "alice" and service "mail" give "alice.mail".
  if (items->size() == 1) {
    ok = secret_item_set_secret_sync(items->front().get(), value.get(), nullptr, &raw);
  } else {
    auto attrs = attributes(entry);
    const std::string label = entry.user + "." + entry.service;
    ok = secret_service_store_sync(service->get(), &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), value.get(), nullptr, &raw);
  }
  ErrorPtr error(raw);
  if (!ok) {
    return err(from_gerror(error.get()));
  }
  return {};
}

Result<void, Error> SecretServiceStore::delete_entry(const Entry& entry) {
  // The secret is not needed for deletion, so it is not loaded.
  auto found = find_one(entry, false);
  if (!found) {
    return err(found.error());
  }
  GError* raw = nullptr;
  const gboolean ok = secret_item_delete_sync(found->item.get(), nullptr, &raw);
  ErrorPtr error(raw);
  if (!ok) {
    return err(from_gerror(error.get()));
  }
  return {};
}

Store& system_store() {
  // Constructed on the first call, once even with concurrent callers, and shared by later ones.
  static SecretServiceStore store;
  return store;
}

}  // namespace morvalen::keyring
