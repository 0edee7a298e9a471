// The sync settings and, where no secret service answers, the password: two small files in the
// user's configuration folder ($XDG_CONFIG_HOME/net.korvanex.velmora/), both readable by the
// user only. Free of any toolkit (GLib and POSIX).
#pragma once

#include <optional>
#include <string>

namespace velmora::sync_config {

inline constexpr const char* kSettingsFile = "sync.ini";
inline constexpr const char* kSecretFile = "sync-secret";

struct Settings {
  std::string url, user, folder;
  bool enabled = false;
  std::string secret_store;  // "keyring", "file", or "" when no password is kept
};

// The kept settings; nullopt when there are none or they cannot be read.
std::optional<Settings> load(const std::string& dir);
// Writes the settings (a new file renamed over the old one, mode 0600; the folder is made 0700).
bool save(const std::string& dir, const Settings& settings, std::string& error);
// Forgets the settings and the password file.
void remove(const std::string& dir);

// The password for `server` and `user` kept in a file: created with O_EXCL under a fresh name,
// mode 0600 whatever the umask, written and synced, then renamed over the old one.
bool save_secret(const std::string& dir, const std::string& server, const std::string& user,
                 const std::string& password, std::string& error);
// The kept password when the file holds one for this server and user.
std::optional<std::string> load_secret(const std::string& dir, const std::string& server, const std::string& user);
void remove_secret(const std::string& dir);

}  // namespace velmora::sync_config
