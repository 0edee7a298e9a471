// velmora-dav-check: the sync commands (host/src/sync.cpp) with the real transport and secret
// keeping, against WebDAV servers that tests/host/dav.sh starts on 127.0.0.1:
//   Server.*   a real server (rclone serve webdav, Apache httpd + mod_dav) with basic
//              authentication: VELMORA_DAV_URL, VELMORA_DAV_USER, VELMORA_DAV_PASSWORD
//   Edge.*     tests/host/dav/fake_dav.py (redirects, oversized answers, 507, a listing naming
//              a member outside the folder, no DAV header): VELMORA_FAKE_URL
// With VELMORA_KEYRING=1 (a private session bus with an unlocked keyring) the password goes
// to the keyring; without a secret service (DBUS_SESSION_BUS_ADDRESS pointing nowhere) to the
// 0600 file. Commands are sent as the page sends them (JSON arguments);
// the page's upload slots are stood in for by files put into the transfer folder.
#include "sync.h"
#include "sync_config.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>

namespace {

using Json = nlohmann::json;
using velmora::SyncHost;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string sha256_of(const std::string& bytes) {
  gchar* s = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = s;
  g_free(s);
  return out;
}

std::string read_file(const std::string& path) {
  gchar* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) return "<missing>";
  std::string out(text, length);
  g_free(text);
  return out;
}

size_t files_in(const std::string& dir) {
  size_t n = 0;
  if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (g_dir_read_name(d)) ++n;
    g_dir_close(d);
  }
  return n;
}

void remove_tree(const std::string& path) {
  if (GDir* d = g_dir_open(path.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(d)) remove_tree(path + "/" + name);
    g_dir_close(d);
    g_rmdir(path.c_str());
  } else {
    g_unlink(path.c_str());
  }
}

// A sync host as the window runs it, with its own configuration and transfer folders.
class Host {
 public:
  Host() {
    gchar* d = g_dir_make_tmp("velmora-dav-XXXXXX", nullptr);
    root_ = d;
    g_free(d);
    config = root_ + "/config";
    transfers = root_ + "/transfers";
    g_mkdir_with_parents(transfers.c_str(), 0700);
    restart();
  }
  ~Host() { remove_tree(root_); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // A new host over the same folders, as after the program starts again.
  void restart() {
    SyncHost::Files files;
    files.open_upload = [this](std::string& token) {
      char hex[40];
      g_snprintf(hex, sizeof hex, "00000000-0000-4000-8000-%012d", ++slots_);
      token = hex;
      return "velmora://localhost/.velmora-sync/up/" + token;
    };
    files.take_upload = [this](const std::string& token) -> std::optional<velmora::platform::Upload> {
      const auto it = uploads_.find(token);
      if (it == uploads_.end()) return std::nullopt;
      auto u = it->second;
      uploads_.erase(it);
      return u;
    };
    files.offer_download = [this](const std::string& path) {
      offered.push_back(path);
      return "velmora://localhost/.velmora-sync/down/" + std::to_string(offered.size());
    };
    host_ = std::make_unique<SyncHost>(config, transfers, files);
  }

  // Sends one command and waits for its answer; a refusal comes back as {"refused": message}.
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    Json result;
    bool done = false;
    host_->handle(cmd, args.dump(), [&](bool ok, const std::string& payload) {
      result = ok ? Json::parse(payload) : Json{{"refused", payload}};
      done = true;
      g_main_loop_quit(loop);
    });
    if (!done) g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return result;
  }

  // What the page does to send a file: an upload slot, then its bytes POSTed to it.
  std::string upload(const std::string& bytes) {
    const Json slot = call("sync.upload_slot");
    const std::string token = slot.value("slot", "");
    const std::string path = transfers + "/upload-" + token;
    g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    uploads_[token] = {path, bytes.size(), sha256_of(bytes)};
    return token;
  }

  std::string config, transfers;
  std::vector<std::string> offered;

 private:
  std::string root_;
  std::unique_ptr<SyncHost> host_;
  std::map<std::string, velmora::platform::Upload> uploads_;
  int slots_ = 0;
};

Json settings(const std::string& folder, const std::string& password) {
  return {{"url", env("VELMORA_DAV_URL")}, {"user", env("VELMORA_DAV_USER")}, {"folder", folder}, {"password", password}};
}

std::string random_bytes(size_t n) {
  std::mt19937 gen(42);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("VELMORA_DAV_URL").empty()) GTEST_SKIP() << "no server (run by tests/host/dav.sh)";
  }
  // A host configured for a folder of this test's own, with the folder made.
  void configure(Host& h, const std::string& folder) {
    const Json c = h.call("sync.configure", settings(folder, env("VELMORA_DAV_PASSWORD")));
    ASSERT_EQ(c.value("ok", false), true) << c.dump();
    ASSERT_EQ(h.call("sync.mkcol", {{"path", ""}})["status"], 201);
  }
};

TEST_F(Server, ConfigureTestAndMakeTheFolder) {
  Host h;
  EXPECT_EQ(h.call("sync.list", {{"path", ""}})["reason"], "not_configured");
  const Json before = h.call("sync.config");
  EXPECT_EQ(before["enabled"], false);
  EXPECT_EQ(before["folder"], "硯舟閣");

  const std::string password = env("VELMORA_DAV_PASSWORD");
  const std::string store = env("VELMORA_KEYRING").empty() ? "file" : "keyring";
  const std::string folder = store == "file" ? "書房/硯舟閣" : "書房/硯舟閣-鑰匙圈";
  const Json c = h.call("sync.configure", settings(folder, password));
  ASSERT_EQ(c["ok"], true) << c.dump();
  EXPECT_EQ(c["secretStore"], store);
  const Json config = h.call("sync.config");
  EXPECT_EQ(config["url"], env("VELMORA_DAV_URL"));
  EXPECT_EQ(config["folder"], folder);
  EXPECT_EQ(config["hasPassword"], true);
  EXPECT_EQ(config["secretStore"], store);
  EXPECT_EQ(config.dump().find(password), std::string::npos) << "the page got the password";
  // where the password is kept: the file (0600) only when there is no secret service
  struct stat st {};
  const std::string secret_file = h.config + "/" + velmora::sync_config::kSecretFile;
  if (store == "file") {
    ASSERT_EQ(stat(secret_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  } else {
    EXPECT_NE(stat(secret_file.c_str(), &st), 0) << "a password file exists beside the keyring";
  }
  EXPECT_EQ(read_file(h.config + "/sync.ini").find(password), std::string::npos);

  // a missing folder is fine (the server address answers)
  Json t = h.call("sync.test");
  EXPECT_EQ(t["ok"], true) << t.dump();
  EXPECT_EQ(t["folderExists"], false);
  // the folder and its parent are made, then exist
  EXPECT_EQ(h.call("sync.mkcol", {{"path", ""}})["status"], 201);
  // made already: Apache answers 405, rclone 201
  const Json again = h.call("sync.mkcol", {{"path", ""}});
  EXPECT_TRUE(again["status"] == 405 || again["status"] == 201) << again.dump();
  t = h.call("sync.test");
  EXPECT_EQ(t["ok"], true) << t.dump();
  EXPECT_EQ(t["folderExists"], true);

  // after a restart the kept settings and password still work
  h.restart();
  EXPECT_EQ(h.call("sync.list", {{"path", ""}})["status"], 207);

  // forgetting: settings and password go; the folder on the server stays
  EXPECT_EQ(h.call("sync.forget")["ok"], true);
  EXPECT_EQ(h.call("sync.config")["enabled"], false);
  EXPECT_EQ(h.call("sync.list", {{"path", ""}})["reason"], "not_configured");
  EXPECT_NE(stat(secret_file.c_str(), &st), 0);
  if (store == "keyring") {
    // the keyring holds the account's password no more
    std::string field, error;
    const auto target = velmora::webdav::parse_target(env("VELMORA_DAV_URL"), folder, field, error);
    ASSERT_TRUE(target) << error;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto found = velmora::platform::SecretStatus::Failed;
    velmora::platform::keyring_lookup(target->origin + target->server_path, env("VELMORA_DAV_USER"),
                                      [&](velmora::platform::SecretStatus s, const std::string&) {
                                        found = s;
                                        g_main_loop_quit(loop);
                                      });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    EXPECT_EQ(found, velmora::platform::SecretStatus::NotFound);
  }
}

TEST_F(Server, TextsWithTagsAndPreconditions) {
  Host h;
  configure(h, "texts");
  EXPECT_EQ(h.call("sync.mkcol", {{"path", "library/"}})["status"], 201);

  const std::string doc = R"({"title":"紅樓夢","n":1})";
  Json put = h.call("sync.put_text", {{"path", "library/a.json"}, {"text", doc}, {"ifNoneMatch", "*"}});
  EXPECT_EQ(put["status"], 201) << put.dump();
  // created only once
  put = h.call("sync.put_text", {{"path", "library/a.json"}, {"text", doc}, {"ifNoneMatch", "*"}});
  EXPECT_EQ(put["status"], 412) << put.dump();
  EXPECT_EQ(put["reason"], "precondition");

  Json got = h.call("sync.get_text", {{"path", "library/a.json"}});
  ASSERT_EQ(got["status"], 200) << got.dump();
  EXPECT_EQ(got["text"], doc);
  ASSERT_TRUE(got["etag"].is_string()) << got.dump();
  const std::string tag = got["etag"];

  // the listing names the member with the same tag and its size
  Json list = h.call("sync.list", {{"path", "library/"}});
  ASSERT_EQ(list["status"], 207) << list.dump();
  ASSERT_EQ(list["entries"].size(), 1u) << list.dump();
  EXPECT_EQ(list["entries"][0]["path"], "library/a.json");
  EXPECT_EQ(list["entries"][0]["size"], doc.size());
  EXPECT_EQ(list["entries"][0]["dir"], false);
  EXPECT_EQ(list["entries"][0]["etag"], tag);
  EXPECT_TRUE(list["entries"][0]["modified"].is_number());

  // a stale tag is refused; the current one (even weak, just written) is taken
  put = h.call("sync.put_text", {{"path", "library/a.json"}, {"text", "{}"}, {"ifMatch", "\"stale\""}});
  EXPECT_EQ(put["status"], 412) << put.dump();
  put = h.call("sync.put_text", {{"path", "library/a.json"}, {"text", "{\"n\":2}"}, {"ifMatch", tag}});
  EXPECT_TRUE(put["status"] == 200 || put["status"] == 201 || put["status"] == 204) << put.dump();
  got = h.call("sync.get_text", {{"path", "library/a.json"}});
  EXPECT_EQ(got["text"], "{\"n\":2}");
  // the old tag no longer matches
  put = h.call("sync.put_text", {{"path", "library/a.json"}, {"text", "{}"}, {"ifMatch", tag}});
  EXPECT_EQ(put["status"], 412) << put.dump();
  // If-Match on a missing member
  put = h.call("sync.put_text", {{"path", "library/none.json"}, {"text", "{}"}, {"ifMatch", tag}});
  EXPECT_EQ(put["status"], 412) << put.dump();

  // names with spaces and Chinese characters come back as written
  EXPECT_EQ(h.call("sync.put_text", {{"path", "library/中文 名稱+1.json"}, {"text", "x"}})["status"], 201);
  list = h.call("sync.list", {{"path", "library"}});
  std::vector<std::string> names;
  for (const auto& e : list["entries"]) names.push_back(e["path"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"library/a.json", "library/中文 名稱+1.json"}));

  // removing: a stale tag is refused, the current one removes
  const std::string current = h.call("sync.get_text", {{"path", "library/a.json"}})["etag"];
  EXPECT_EQ(h.call("sync.remove", {{"path", "library/a.json"}, {"ifMatch", "\"stale\""}})["status"], 412);
  EXPECT_EQ(h.call("sync.get_text", {{"path", "library/a.json"}})["status"], 200) << "removed despite the stale tag";
  EXPECT_EQ(h.call("sync.remove", {{"path", "library/a.json"}, {"ifMatch", current}})["status"], 204);
  got = h.call("sync.get_text", {{"path", "library/a.json"}});
  EXPECT_EQ(got["status"], 404);
  EXPECT_EQ(got["reason"], "not_found");
  EXPECT_EQ(h.call("sync.list", {{"path", "nothing/"}})["status"], 404);
  // refused before anything is sent
  EXPECT_TRUE(h.call("sync.get_text", {{"path", "../secret"}}).contains("refused"));
}

TEST_F(Server, BookFilesWithHashes) {
  Host h;
  configure(h, "books");
  EXPECT_EQ(h.call("sync.mkcol", {{"path", "books"}})["status"], 201);
  const std::string book = random_bytes(3 << 20);
  const std::string sha = sha256_of(book);
  const std::string path = "books/" + sha + ".epub";

  // an upload whose bytes are not the ones named is not sent
  Json put = h.call("sync.put_file", {{"path", path}, {"slot", h.upload(book + "x")}, {"sha256", sha}});
  EXPECT_EQ(put["reason"], "hash") << put.dump();
  EXPECT_EQ(h.call("sync.get_file", {{"path", path}})["status"], 404);

  put = h.call("sync.put_file", {{"path", path}, {"slot", h.upload(book)}, {"sha256", sha}, {"ifNoneMatch", "*"}});
  EXPECT_EQ(put["status"], 201) << put.dump();
  EXPECT_EQ(files_in(h.transfers), 0u) << "the uploaded file was left behind";
  // a slot is taken once
  EXPECT_EQ(h.call("sync.put_file", {{"path", path}, {"slot", "00000000-0000-4000-8000-000000000002"}})["reason"], "slot");

  Json got = h.call("sync.get_file", {{"path", path}, {"sha256", sha}});
  ASSERT_EQ(got["status"], 200) << got.dump();
  EXPECT_EQ(got["size"], book.size());
  ASSERT_EQ(h.offered.size(), 1u);
  EXPECT_TRUE(read_file(h.offered[0]) == book) << "the downloaded book differs";
  g_unlink(h.offered[0].c_str());

  // a download whose bytes are not the ones named is refused and removed
  got = h.call("sync.get_file", {{"path", path}, {"sha256", std::string(64, '0')}});
  EXPECT_EQ(got["status"], 0);
  EXPECT_EQ(got["reason"], "hash") << got.dump();
  EXPECT_EQ(h.offered.size(), 1u);
  EXPECT_EQ(files_in(h.transfers), 0u) << "the refused download was left behind";

  const Json list = h.call("sync.list", {{"path", "books/"}});
  ASSERT_EQ(list["entries"].size(), 1u) << list.dump();
  EXPECT_EQ(list["entries"][0]["size"], book.size());
}

TEST_F(Server, WrongPasswordAndNoServer) {
  Host h;
  const Json c = h.call("sync.configure", settings("auth", "not-the-password"));
  ASSERT_EQ(c["ok"], true) << c.dump();
  Json t = h.call("sync.test");
  EXPECT_EQ(t["ok"], false);
  EXPECT_EQ(t["reason"], "auth") << t.dump();
  EXPECT_NE(t["message"].get<std::string>().find("401"), std::string::npos);
  const Json list = h.call("sync.list", {{"path", ""}});
  EXPECT_EQ(list["status"], 401);
  EXPECT_EQ(list["reason"], "auth");

  // the form's values, tested before they are kept: the right password works
  t = h.call("sync.test", settings("auth", env("VELMORA_DAV_PASSWORD")));
  EXPECT_EQ(t["ok"], true) << t.dump();

  // nothing listening: a port taken and given back
  GSocketListener* l = g_socket_listener_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  ASSERT_TRUE(g_socket_listener_add_address(l, any, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr));
  const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_socket_listener_close(l);
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_object_unref(l);
  t = h.call("sync.test", {{"url", "http://127.0.0.1:" + std::to_string(port) + "/"}, {"user", "u"}, {"password", "p"}});
  EXPECT_EQ(t["ok"], false);
  EXPECT_EQ(t["reason"], "unreachable") << t.dump();
}

class Edge : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("VELMORA_FAKE_URL").empty()) GTEST_SKIP() << "no server (run by tests/host/dav.sh)";
    const Json c = h.call("sync.configure", {{"url", env("VELMORA_FAKE_URL") + "dav/"}, {"user", "u"}, {"password", "p"}});
    ASSERT_EQ(c["ok"], true) << c.dump();
  }
  Host h;
};

TEST_F(Edge, RedirectsOnlyUnderTheFolder) {
  struct Case {
    const char* path;
    const char* reason;  // nullptr: followed
  } cases[] = {
      {"redir/inside.json", nullptr},
      {"redir/other-host.json", "redirect"},
      {"redir/outside.json", "redirect"},
      {"redir/loop.json", "redirect"},
  };
  for (const auto& c : cases) {
    const Json got = h.call("sync.get_text", {{"path", c.path}});
    if (!c.reason) {
      EXPECT_EQ(got["status"], 200) << c.path << " " << got.dump();
      EXPECT_EQ(got["text"], "{\"ok\":true}");
      EXPECT_EQ(got["etag"], "\"t1\"");
    } else {
      EXPECT_EQ(got["status"], 0) << c.path << " " << got.dump();
      EXPECT_EQ(got["reason"], c.reason) << c.path;
    }
  }
  // a write is not resent after a 302
  EXPECT_EQ(h.call("sync.put_text", {{"path", "redir/put.json"}, {"text", "{}"}})["reason"], "redirect");
}

TEST_F(Edge, RefusedAnswersAndServerStatuses) {
  Json r = h.call("sync.list", {{"path", "big/"}});
  EXPECT_EQ(r["reason"], "too_large") << r.dump();
  r = h.call("sync.get_text", {{"path", "huge.json"}});
  EXPECT_EQ(r["reason"], "too_large") << r.dump();
  r = h.call("sync.list", {{"path", "evil/"}});
  EXPECT_EQ(r["status"], 0);
  EXPECT_EQ(r["reason"], "bad_answer") << r.dump();
  EXPECT_NE(r["message"].get<std::string>().find("outside the sync folder"), std::string::npos) << r.dump();
  r = h.call("sync.put_text", {{"path", "full.json"}, {"text", "{}"}});
  EXPECT_EQ(r["status"], 507);
  EXPECT_EQ(r["reason"], "no_space");
  EXPECT_EQ(r["message"], "伺服器空間已滿（507）");
  // the server still answers after all that
  r = h.call("sync.get_text", {{"path", "target.json"}});
  EXPECT_EQ(r["status"], 200) << r.dump();
  // an address that is no WebDAV folder
  r = h.call("sync.test", {{"url", env("VELMORA_FAKE_URL") + "plain/"}, {"user", "u"}, {"password", "p"}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["reason"], "not_dav") << r.dump();
}

}  // namespace
