// Passwords in the system's secret service (libsecret): the sync password under the schema
// net.korvanex.velmora.sync (attributes server and user), catalogs' under
// net.korvanex.velmora.catalog (attributes catalog and user). Calls never block: they answer
// on the main loop. "Unavailable" tells the caller no secret service answers.
#include "platform.h"

#include <libsecret/secret.h>

#include <memory>

namespace velmora::platform {

namespace {

// The heap schema is never freed, so the name pointers must outlive the program.
// Value-initialising it leaves every attribute slot after the second empty, which ends the
// attribute list after the key attribute and "user".
const SecretSchema* make_schema(const char* name, const char* key) {
  auto* v = new SecretSchema{};  // lives as long as the program
  v->name = name;
  v->flags = SECRET_SCHEMA_NONE;
  v->attributes[0].name = key;
  v->attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  v->attributes[1].name = "user";
  v->attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  return v;
}

// Both schemas are built once, on the first call, and kept; any kind other than Sync gets the
// catalog schema.
const SecretSchema* schema(SecretKind kind) {
  static const SecretSchema* sync = make_schema("net.korvanex.velmora.sync", "server");
  static const SecretSchema* catalog = make_schema("net.korvanex.velmora.catalog", "catalog");
  return kind == SecretKind::Sync ? sync : catalog;
}

// These names must match the first attribute of each schema in make_schema. The attribute table is
// looked up by them.
const char* key_name(SecretKind kind) { return kind == SecretKind::Sync ? "server" : "catalog"; }

// The attributes of key and user (no user: any user).
GHashTable* attributes(SecretKind kind, const std::string& key, const std::string& user, bool any_user) {
  // Keys are never freed because they are static literals. Values are g_strdup copies, which the
  // table frees with g_free.
  GHashTable* a = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
  g_hash_table_insert(a, const_cast<char*>(key_name(kind)), g_strdup(key.c_str()));
  // With any_user the user attribute is left out, so the lookup matches on the key alone, whatever
  // user was stored.
  if (!any_user) g_hash_table_insert(a, const_cast<char*>("user"), g_strdup(user.c_str()));
  return a;
}

// No secret service to talk to: no session bus, or nothing on it providing the service.
// A dismissed unlock prompt or a refusal by the service is a failure, not an absence.
bool unavailable(const GError* e) {
  if (!e) return false;
  if (e->domain == G_DBUS_ERROR) return true;
  // A cancelled call counts as a failure; any other I/O error means the service could not be
  // reached.
  if (e->domain == G_IO_ERROR) return e->code != G_IO_ERROR_CANCELLED;
  return e->domain == G_SPAWN_ERROR;
}

// Carries the caller's callback through the gpointer argument. It is allocated when the call
// starts and taken back by a unique_ptr in the completion, which deletes it after done has run.
template <typename F>
struct Call {
  F done;
};

}  // namespace

void keyring_store(SecretKind kind, const std::string& key, const std::string& user, const std::string& password,
                   std::function<void(SecretStatus, const std::string&)> done) {
  using C = Call<std::function<void(SecretStatus, const std::string&)>>;
  // The item's label in the keyring: a prefix chosen by kind, then user@key in brackets. For
  // example, user "ann" and server "s1" give "…ann@s1）".
  const std::string label = (kind == SecretKind::Sync ? "硯舟閣同步（" : "硯舟閣書庫（") + user + "@" + key + "）";
  GHashTable* attrs = attributes(kind, key, user, false);
  secret_password_storev(
      schema(kind), attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<C> call(static_cast<C*>(data));
        GError* e = nullptr;
        if (secret_password_store_finish(result, &e)) {
          call->done(SecretStatus::Ok, "");
          return;
        }
        const SecretStatus status = unavailable(e) ? SecretStatus::Unavailable : SecretStatus::Failed;
        // The error's own message is passed on when there is one; otherwise a fixed text is used.
        call->done(status, e && e->message ? e->message : "the secret service refused the password");
        if (e) g_error_free(e);
      },
      new C{std::move(done)});
  g_hash_table_unref(attrs);
}

void keyring_lookup(SecretKind kind, const std::string& key, const std::string& user,
                    std::function<void(SecretStatus, const std::string&)> done) {
  using C = Call<std::function<void(SecretStatus, const std::string&)>>;
  GHashTable* attrs = attributes(kind, key, user, false);
  secret_password_lookupv(
      schema(kind), attrs, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<C> call(static_cast<C*>(data));
        GError* e = nullptr;
        gchar* password = secret_password_lookup_finish(result, &e);
        if (password) {
          const std::string value = password;
          secret_password_free(password);
          call->done(SecretStatus::Ok, value);
          return;
        }
        // A null password with no error means nothing matched and gives NotFound. Only a real
        // error is sorted into Unavailable or Failed.
        const SecretStatus status =
            !e ? SecretStatus::NotFound : unavailable(e) ? SecretStatus::Unavailable : SecretStatus::Failed;
        if (e) g_error_free(e);
        call->done(status, "");
      },
      new C{std::move(done)});
  g_hash_table_unref(attrs);
}

void keyring_clear(SecretKind kind, const std::string& key, const std::string& user,
                   std::function<void(SecretStatus)> done) {
  using C = Call<std::function<void(SecretStatus)>>;
  // For a catalog with an empty user, the password is cleared for every user of that catalog. A
  // sync clear always matches the user, even an empty one.
  GHashTable* attrs = attributes(kind, key, user, kind == SecretKind::Catalog && user.empty());
  secret_password_clearv(
      schema(kind), attrs, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<C> call(static_cast<C*>(data));
        GError* e = nullptr;
        const bool cleared = secret_password_clear_finish(result, &e);
        // A false result with no error means no item matched. That is reported as NotFound, not as
        // a failure.
        const SecretStatus status = cleared ? SecretStatus::Ok
                                    : !e    ? SecretStatus::NotFound
                                    : unavailable(e) ? SecretStatus::Unavailable
                                                     : SecretStatus::Failed;
        if (e) g_error_free(e);
        call->done(status);
      },
      new C{std::move(done)});
  g_hash_table_unref(attrs);
}

}  // namespace velmora::platform
