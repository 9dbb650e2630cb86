/*
 * Looks up and stores the master key as a base64 text item in the Secret Service, using
 * libsecret's blocking calls. Lookup and store each connect anew and describe the item by the same
 * schema and attributes, which is how a key stored in one run is found in the next. A service that
 * cannot be reached is an ordinary lookup result carrying a reason, while a failed search, a
 * locked item or a malformed one is an error, so that the caller does not go on to make a second
 * key. GLib results are put into owning pointers, so early returns release them.
 */
#include "platform/secrets/secret_service.h"

#include <libsecret/secret.h>

#include <memory>
#include <string_view>

#include "lib/base64.h"

namespace dariv::secrets {
namespace {

// Built once and kept for the life of the process. The value-initialised struct leaves the
// remaining attribute slots null, which is how libsecret finds the end of the list.
// SECRET_SCHEMA_NONE makes the schema name part of the match, so renaming it would hide keys
// already stored.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema schema{};
    schema.name = "com.zentaquor.app.MasterKey";
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
  }();
  return &s;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct UnrefObject {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, UnrefObject>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct HashFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

// The table has no free functions because it holds string literals only. Changing either string
// would make existing items impossible to find.
std::unique_ptr<GHashTable, HashFree> key_attributes() {
  GHashTable* t = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(t, const_cast<char*>("purpose"), const_cast<char*>("secret-wrapping"));
  return std::unique_ptr<GHashTable, HashFree>(t);
}

std::string message_of(GError* e) { return e && e->message ? e->message : "unknown error"; }

// The service handle, or why there is none.
Result<ObjectPtr<SecretService>> connect() {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr error(raw);
  if (!service) return make_error(message_of(error.get()));
  return ObjectPtr<SecretService>(service);
}

}  // namespace

Result<SecretServiceLookup> lookup_master_key_in_secret_service() {
  auto service = connect();
  // Not an error: the filled-in reason lets the caller fall back to a key file.
  if (!service) return SecretServiceLookup{std::nullopt, service.error()};
  auto attributes = key_attributes();
  GError* raw = nullptr;
  // Without SECRET_SEARCH_UNLOCK: items of a locked collection are listed but never unlocked, so
  // no prompt can appear.
  GList* items = secret_service_search_sync(service->get(), schema(), attributes.get(),
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                            nullptr, &raw);
  ErrorPtr error(raw);
  // A service that answered the connection but not the search may well hold the key: making a new
  // one now would orphan it, so this is an error and the next call asks again.
  if (error) return make_error("Secret Service search failed: " + message_of(error.get()));
  std::unique_ptr<GList, void (*)(GList*)> list(items, [](GList* l) { g_list_free_full(l, g_object_unref); });
  // The first item that is locked or has a loaded secret decides the outcome; later ones are not
  // looked at.
  for (GList* it = list.get(); it; it = it->next) {
    auto* item = static_cast<SecretItem*>(it->data);
    if (secret_item_get_locked(item))
      return make_error("the Secret Service holds the master key in a locked keyring; unlock it and try again");
    SecretValue* value = secret_item_get_secret(item);
    if (!value) continue;
    ValuePtr owned(value);
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    auto decoded = decode_base64(std::string_view(data, length));
    // The length check also protects the copy below, which writes into an array of exactly 32
    // bytes.
    if (!decoded || decoded->size() != kKeyBytes)
      return make_error("the Secret Service's master key item does not hold a key");
    MasterKey key;
    std::copy(decoded->begin(), decoded->end(), key.begin());
    return SecretServiceLookup{key, {}};
  }
  // Both fields empty means the service answered and gave no key, so the caller makes one and
  // tries to store it here.
  return SecretServiceLookup{std::nullopt, {}};
}

Status store_master_key_in_secret_service(const MasterKey& key) {
  auto service = connect();
  if (!service) return make_error(service.error());
  GError* raw = nullptr;
  // Storing into a collection that is missing or locked would make the service prompt (to create
  // or to unlock it); neither is allowed here.
  SecretCollection* collection =
      secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
  ErrorPtr error(raw);
  // A null collection without an error means that no collection has the default alias.
  if (!collection) return make_error(error ? message_of(error.get()) : "the Secret Service has no default keyring");
  ObjectPtr<SecretCollection> owned_collection(collection);
  if (secret_collection_get_locked(collection)) return make_error("the Secret Service's default keyring is locked");

  // Stored as text, matching the decoding in the lookup: 32 key bytes become 44 base64 characters.
  std::string text = encode_base64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  ValuePtr owned_value(value);
  auto attributes = key_attributes();
  // `raw` is still null here, as GLib requires of an error argument, because a failed collection
  // lookup has already returned.
  if (!secret_service_store_sync(service->get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                 "Dariv master key", value, nullptr, &raw)) {
    ErrorPtr store_error(raw);
    return make_error(message_of(store_error.get()));
  }
  return ok_status();
}

}  // namespace dariv::secrets
