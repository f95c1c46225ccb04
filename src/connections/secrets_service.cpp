// The master key's entry in the desktop's Secret Service, through libsecret's
// synchronous calls. libsecret serves each sync call on its own main
// context, so these may run on any worker thread.
#include <libsecret/secret.h>

#include "connections/secrets.hpp"

namespace quorsql::connections {
namespace {

// Built once on first use and shared by every call, so reads, writes and removals match on the
// same terms. SECRET_SCHEMA_NONE makes the schema name part of the match, next to the two string
// attributes; the entry with a null name ends the attribute list.
const SecretSchema* master_key_schema() {
  static const SecretSchema schema = {"com.quorsql.app.MasterKey",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// kService and kUser are the attribute values an entry is found by: change either and entries
// already stored no longer match. kLabel is only the display text and plays no part in a lookup.
constexpr const char* kService = "QuorSQL";
constexpr const char* kUser = "master-key";
constexpr const char* kLabel = "QuorSQL/master-key";

// Takes ownership of `error`: the message is copied into the result before the GError is freed, so
// callers must not touch it afterwards. Null is accepted and gives the fallback text, which
// write() relies on when a store fails without an error.
CredentialStore::Result unavailable(GError* error) {
  CredentialStore::Result r;
  r.status = CredentialStore::Status::unavailable;
  r.error = error != nullptr && error->message != nullptr ? error->message : "Secret Service error";
  if (error != nullptr) g_error_free(error);
  return r;
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result read() override {
    GError* error = nullptr;
    // The last nullptr ends the variadic attribute list; libsecret would read past the arguments
    // without it.
    gchar* secret = secret_password_lookup_sync(master_key_schema(), nullptr, &error, "service",
                                                kService, "user", kUser, nullptr);
    if (error != nullptr) {
      if (secret != nullptr) secret_password_free(secret);
      return unavailable(error);
    }
    Result r;
    // A null secret without an error is ambiguous, so a second query decides which status to
    // report.
    if (secret == nullptr) return missing_or_locked();
    r.secret = secret;
    secret_password_free(secret);  // wipes the buffer before freeing
    return r;
  }

  // A lookup answers nothing, without an error, also when the entry is in
  // a locked collection whose unlock prompt could not be shown or was
  // dismissed; a search that unlocks nothing tells the two apart.
  static Result missing_or_locked() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr) return unavailable(error);
    GHashTable* attributes =
        secret_attributes_build(master_key_schema(), "service", kService, "user", kUser, nullptr);
    // SECRET_SEARCH_ALL asks for every match instead of the first. Neither the unlock nor the
    // load-secrets flag is given, so the search raises no prompt and fetches no secret values.
    GList* items = secret_service_search_sync(service, master_key_schema(), attributes,
                                              SECRET_SEARCH_ALL, nullptr, &error);
    // Both references are dropped before the error check, so neither return path below has to
    // release them.
    g_hash_table_unref(attributes);
    g_object_unref(service);
    if (error != nullptr) {
      g_list_free_full(items, g_object_unref);
      return unavailable(error);
    }
    // One locked match is enough: with two entries, one locked and one not, the answer is locked.
    bool locked = false;
    for (GList* l = items; l != nullptr; l = l->next)
      if (secret_item_get_locked(SECRET_ITEM(l->data))) locked = true;
    g_list_free_full(items, g_object_unref);
    Result r;
    if (locked) {
      r.status = Status::locked;
      r.error = "QuorSQL/master-key is in a locked collection";
    } else {
      r.status = Status::missing;
    }
    return r;
  }

  // The view need not end in a zero byte, while libsecret takes a C string, hence the copy. The
  // text must hold no zero byte, as the store reads only up to the first one. An entry with the
  // same attributes is updated, not duplicated.
  Result write(std::string_view text) override {
    std::string secret(text);
    GError* error = nullptr;
    gboolean done = secret_password_store_sync(master_key_schema(), SECRET_COLLECTION_DEFAULT,
                                               kLabel, secret.c_str(), nullptr, &error, "service",
                                               kService, "user", kUser, nullptr);
    std::fill(secret.begin(), secret.end(), '\0');
    if (error != nullptr || !done) return unavailable(error);
    return {};
  }

  Result remove() override {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(master_key_schema(), nullptr, &error, "service",
                                                  kService, "user", kUser, nullptr);
    if (error != nullptr) return unavailable(error);
    Result r;
    // libsecret answers false without an error when it removed nothing; that becomes a status with
    // no error text.
    if (!removed) r.status = Status::missing;
    return r;
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace quorsql::connections
