/*
 * Keeps the sync settings and a fallback password as two GLib key files in `dir`. Settings live in
 * a "sync" group and the password in a "secret" group, which also records the server and user it
 * belongs to. load treats a file with no url as no settings at all. save writes through GLib's
 * consistent write, which goes to a temporary file and renames it into place. save_secret does the
 * same steps by hand so that it can fsync and wipe the buffer. remove deletes both files.
 */
#include "sync_config.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::sync_config {

namespace {

constexpr const char* kGroup = "sync";
constexpr const char* kSecretGroup = "secret";

// g_build_filename joins the parts with the platform separator; the GLib copy is freed once the
// result is held in a std::string.
std::string path_in(const std::string& dir, const char* name) {
  gchar* p = g_build_filename(dir.c_str(), name, nullptr);
  std::string out = p;
  g_free(p);
  return out;
}

// A missing group or key reads as "", so an absent value and an empty one look the same to
// callers.
std::string get(GKeyFile* k, const char* group, const char* key) {
  gchar* v = g_key_file_get_string(k, group, key, nullptr);
  std::string out = v ? v : "";
  g_free(v);
  return out;
}

bool make_dir(const std::string& dir, std::string& error) {
  // g_mkdir_with_parents also succeeds when the folder already exists; errno is read straight
  // after the call, before anything can change it.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    error = "cannot make " + dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::optional<Settings> load(const std::string& dir) {
  GKeyFile* k = g_key_file_new();
  std::optional<Settings> out;
  // A missing or malformed file leaves `out` empty, and the key file is still freed below.
  if (g_key_file_load_from_file(k, path_in(dir, kSettingsFile).c_str(), G_KEY_FILE_NONE, nullptr)) {
    Settings s;
    s.url = get(k, kGroup, "url");
    s.user = get(k, kGroup, "user");
    s.folder = get(k, kGroup, "folder");
    // A missing or non-boolean "enabled" reads as false.
    s.enabled = g_key_file_get_boolean(k, kGroup, "enabled", nullptr);
    s.secret_store = get(k, kGroup, "secret_store");
    // Any value other than the two known stores becomes "", so callers only ever see "keyring",
    // "file" or "".
    if (s.secret_store != "keyring" && s.secret_store != "file") s.secret_store.clear();
    // Settings without a url count as none.
    if (!s.url.empty()) out = std::move(s);
  }
  g_key_file_free(k);
  return out;
}

bool save(const std::string& dir, const Settings& s, std::string& error) {
  if (!make_dir(dir, error)) return false;
  GKeyFile* k = g_key_file_new();
  g_key_file_set_string(k, kGroup, "url", s.url.c_str());
  g_key_file_set_string(k, kGroup, "user", s.user.c_str());
  g_key_file_set_string(k, kGroup, "folder", s.folder.c_str());
  g_key_file_set_boolean(k, kGroup, "enabled", s.enabled);
  g_key_file_set_string(k, kGroup, "secret_store", s.secret_store.c_str());
  gsize length = 0;
  gchar* text = g_key_file_to_data(k, &length, nullptr);
  g_key_file_free(k);
  GError* e = nullptr;
  // The consistent mode writes a new file and renames it over the old one, so readers never see a
  // half-written file; 0600 is the new file's mode.
  const bool ok = g_file_set_contents_full(path_in(dir, kSettingsFile).c_str(), text, static_cast<gssize>(length),
                                           G_FILE_SET_CONTENTS_CONSISTENT, 0600, &e);
  g_free(text);
  if (!ok) {
    // GLib may fail without a GError, hence the fixed fallback message.
    error = e ? e->message : "cannot write the sync settings";
    if (e) g_error_free(e);
  }
  return ok;
}

void remove(const std::string& dir) {
  // Failures are ignored, so removing files that are not there is harmless.
  g_unlink(path_in(dir, kSettingsFile).c_str());
  remove_secret(dir);
}

bool save_secret(const std::string& dir, const std::string& server, const std::string& user,
                 const std::string& password, std::string& error) {
  if (!make_dir(dir, error)) return false;
  GKeyFile* k = g_key_file_new();
  g_key_file_set_string(k, kSecretGroup, "server", server.c_str());
  g_key_file_set_string(k, kSecretGroup, "user", user.c_str());
  g_key_file_set_string(k, kSecretGroup, "password", password.c_str());
  gsize length = 0;
  gchar* text = g_key_file_to_data(k, &length, nullptr);
  g_key_file_free(k);

  // The random suffix gives a fresh temporary name each time; together with O_EXCL, a leftover or
  // planted file at that name makes open fail instead of being reused.
  gchar* suffix = g_uuid_string_random();
  const std::string temp = path_in(dir, (std::string(".") + kSecretFile + "-" + suffix).c_str());
  g_free(suffix);
  // O_NOFOLLOW refuses a symbolic link at the temporary path; the 0600 given here is still reduced
  // by the umask.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // fchmod sets 0600 exactly, whatever the umask took away.
  bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
  for (gsize done = 0; ok && done < length;) {
    const ssize_t n = ::write(fd, text + done, length - done);
    // An interrupted write is retried; a zero-byte write counts as failure, so the loop cannot
    // spin forever.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<gsize>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // errno from the failing step is kept before close and unlink can overwrite it.
  const int saved = errno;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  // The password is not left in freed memory longer than needed.
  memset(text, 0, length);
  g_free(text);
  // rename replaces any older password file in one step; on failure the temporary file is removed
  // below.
  if (ok && ::rename(temp.c_str(), path_in(dir, kSecretFile).c_str()) == 0) return true;
  error = std::string("cannot keep the password: ") + std::strerror(saved ? saved : errno);
  // The temporary file exists only if open succeeded, so it is unlinked only in that case.
  if (fd >= 0) ::unlink(temp.c_str());
  return false;
}

std::optional<std::string> load_secret(const std::string& dir, const std::string& server, const std::string& user) {
  GKeyFile* k = g_key_file_new();
  std::optional<std::string> out;
  // The password is returned only when the file names the same server and user; has_key lets an
  // empty password count as kept.
  if (g_key_file_load_from_file(k, path_in(dir, kSecretFile).c_str(), G_KEY_FILE_NONE, nullptr) &&
      get(k, kSecretGroup, "server") == server && get(k, kSecretGroup, "user") == user &&
      g_key_file_has_key(k, kSecretGroup, "password", nullptr))
    out = get(k, kSecretGroup, "password");
  g_key_file_free(k);
  return out;
}

void remove_secret(const std::string& dir) { g_unlink(path_in(dir, kSecretFile).c_str()); }

}  // namespace velmora::sync_config
