// The sync password in the system's secret service (libsecret), under the schema
// net.korvanex.velmora.sync with the attributes server and user. Calls never block: they
// answer on the main loop. "Unavailable" tells the caller to keep the password elsewhere.
#include "platform.h"

#include <libsecret/secret.h>

#include <memory>

namespace velmora::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "net.korvanex.velmora.sync";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0].name = "server";
    v.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    v.attributes[1].name = "user";
    v.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return v;
  }();
  return &s;
}

// No secret service to talk to: no session bus, or nothing on it providing the service.
// A dismissed unlock prompt or a refusal by the service is a failure, not an absence.
bool unavailable(const GError* e) {
  if (!e) return false;
  if (e->domain == G_DBUS_ERROR) return true;
  if (e->domain == G_IO_ERROR) return e->code != G_IO_ERROR_CANCELLED;
  return e->domain == G_SPAWN_ERROR;
}

template <typename F>
struct Call {
  F done;
};

}  // namespace

void keyring_store(const std::string& server, const std::string& user, const std::string& password,
                   std::function<void(SecretStatus, const std::string&)> done) {
  using C = Call<std::function<void(SecretStatus, const std::string&)>>;
  const std::string label = "硯舟閣同步（" + user + "@" + server + "）";
  secret_password_store(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<C> call(static_cast<C*>(data));
        GError* e = nullptr;
        if (secret_password_store_finish(result, &e)) {
          call->done(SecretStatus::Ok, "");
          return;
        }
        const SecretStatus status = unavailable(e) ? SecretStatus::Unavailable : SecretStatus::Failed;
        call->done(status, e && e->message ? e->message : "the secret service refused the password");
        if (e) g_error_free(e);
      },
      new C{std::move(done)}, "server", server.c_str(), "user", user.c_str(), nullptr);
}

void keyring_lookup(const std::string& server, const std::string& user,
                    std::function<void(SecretStatus, const std::string&)> done) {
  using C = Call<std::function<void(SecretStatus, const std::string&)>>;
  secret_password_lookup(
      schema(), nullptr,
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
        const SecretStatus status =
            !e ? SecretStatus::NotFound : unavailable(e) ? SecretStatus::Unavailable : SecretStatus::Failed;
        if (e) g_error_free(e);
        call->done(status, "");
      },
      new C{std::move(done)}, "server", server.c_str(), "user", user.c_str(), nullptr);
}

void keyring_clear(const std::string& server, const std::string& user, std::function<void(SecretStatus)> done) {
  using C = Call<std::function<void(SecretStatus)>>;
  secret_password_clear(
      schema(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<C> call(static_cast<C*>(data));
        GError* e = nullptr;
        const bool cleared = secret_password_clear_finish(result, &e);
        const SecretStatus status = cleared ? SecretStatus::Ok
                                    : !e    ? SecretStatus::NotFound
                                    : unavailable(e) ? SecretStatus::Unavailable
                                                     : SecretStatus::Failed;
        if (e) g_error_free(e);
        call->done(status);
      },
      new C{std::move(done)}, "server", server.c_str(), "user", user.c_str(), nullptr);
}

}  // namespace velmora::platform
