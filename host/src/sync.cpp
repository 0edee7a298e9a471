/*
 * Carries out the page's sync commands against one WebDAV account. handle parses each command with
 * webdav::read_command and routes it: settings commands (configure, config, forget, test, upload
 * slot) are handled directly, and every other command goes to transfer. A shared State holds the
 * settings read from disk, the target parsed from them and a single DavSession. with_session
 * creates that session lazily after a password lookup, queueing requests that arrive during the
 * lookup and releasing them all when it ends. Any change of settings calls reset, which bumps the
 * generation so a lookup still running fails its waiters with "cancelled" instead of making a
 * session.
 */
#include "sync.h"

#include "sync_config.h"
#include "webdav.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

namespace velmora {

using Json = nlohmann::json;
using platform::DavRequest;
using platform::DavResponse;
using platform::DavSession;
using platform::Reply;
using platform::SecretStatus;

// Held through a shared_ptr so the asynchronous callbacks that capture it keep it alive until they
// run.
struct SyncHost::State {
  std::string config_dir, transfer_dir;
  Files files;
  // load reads the settings only while this is false; reset clears it so the next command rereads
  // the disk.
  bool loaded = false;
  std::optional<sync_config::Settings> settings;
  // Empty when there are no settings, sync is disabled, or the kept address does not parse.
  std::optional<webdav::Target> target;
  // Made at most once per settings generation; reset drops it so the next command looks up the
  // password again.
  std::shared_ptr<DavSession> session;
  unsigned generation = 0;  // changes with the settings: a late password lookup is dropped
  // Ensures only one password lookup runs; requests made meanwhile only join `waiting`.
  bool looking_up = false;
  // Requests waiting for the session: called with it, or with the failure to answer.
  using Ready = std::function<void(const std::shared_ptr<DavSession>&, const webdav::Failure*)>;
  std::vector<Ready> waiting;
};

namespace {

using StatePtr = std::shared_ptr<SyncHost::State>;

// The server key stores passwords and decides whether two settings name the same account, together
// with the user.
std::string server_key(const webdav::Target& t) { return t.origin + t.server_path; }

void answer(const Reply& reply, const Json& value) { reply(true, value.dump()); }

// Status 0 marks an answer with no usable HTTP status.
Json failure_json(const webdav::Failure& f) { return {{"status", 0}, {"reason", f.reason}, {"message", f.message}}; }

// {status} of an answer, with reason and message for failures and error statuses.
Json status_json(const DavResponse& r) {
  // Status 0 means the transport itself failed, so its own failure is reported.
  if (r.status == 0) return failure_json(r.failure);
  Json j = {{"status", r.status}};
  if (r.status >= 400) {
    // For example a 404 gains the reason and message webdav::status_failure gives for it.
    const auto f = webdav::status_failure(r.status);
    j["reason"] = f.reason;
    j["message"] = f.message;
  }
  return j;
}

// An empty tag becomes JSON null, so the page can tell "no tag" from a tag.
Json etag_json(const std::string& etag) { return etag.empty() ? Json(nullptr) : Json(etag); }

bool success(int status) { return status >= 200 && status < 300; }

DavRequest request(const char* method, std::string url, bool server_scope = false, int depth = 1) {
  DavRequest r;
  r.method = method;
  r.url = std::move(url);
  r.server_scope = server_scope;
  r.depth = depth;
  return r;
}

bool ends_with(const std::string& s, const char* suffix) {
  const std::string x = suffix;
  return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

// The name is the path's last segment, or "" for an empty path. A ".json" name is always JSON;
// otherwise text writes get text/plain, so "notes.txt" as text is text/plain and "book.epub" as a
// file is application/epub+zip.
std::string type_for(const webdav::RelPath& p, bool text) {
  const std::string name = p.segments.empty() ? "" : p.segments.back();
  if (ends_with(name, ".json")) return "application/json; charset=utf-8";
  if (text) return "text/plain; charset=utf-8";
  if (ends_with(name, ".epub")) return "application/epub+zip";
  return "application/octet-stream";
}

// Parse errors are discarded here, leaving target empty, which with_session answers as
// "not_configured".
void load(SyncHost::State& s) {
  if (s.loaded) return;
  s.loaded = true;
  s.settings = sync_config::load(s.config_dir);
  s.target.reset();
  if (!s.settings || !s.settings->enabled) return;
  std::string field, error;
  s.target = webdav::parse_target(s.settings->url, s.settings->folder, field, error);
}

// Settings changed: the session and anything cached go; lookups under way are dropped.
void reset(SyncHost::State& s) {
  // Callbacks compare this against the value they captured to see that the settings changed under
  // them.
  ++s.generation;
  s.loaded = false;
  s.session.reset();
}

// The kept password for the account, from where the settings say it is.
void password_for(const StatePtr& st, const std::string& store, const std::string& server, const std::string& user,
                  std::function<void(std::optional<std::string>, const webdav::Failure*)> done) {
  // NotFound gives an empty password, not a failure; other keyring statuses give a "secret"
  // failure. That failure lives only during the `done` call, so `done` must not keep the pointer.
  if (store == "keyring") {
    platform::keyring_lookup(server, user, [done](SecretStatus status, const std::string& password) {
      if (status == SecretStatus::Ok) done(password, nullptr);
      else if (status == SecretStatus::NotFound) done(std::string(), nullptr);
      else {
        const webdav::Failure f{"secret", "無法從系統鑰匙圈取得同步密碼"};
        done(std::nullopt, &f);
      }
    });
    return;
  }
  if (store == "file") {
    // A missing file secret also becomes the empty password.
    done(sync_config::load_secret(st->config_dir, server, user).value_or(""), nullptr);
    return;
  }
  // Any other store, including "" (no password kept), yields the empty password.
  done(std::string(), nullptr);
}

// Runs `go` with the session for the kept settings (made on first use, after the password is
// looked up), or answers the failure.
void with_session(const StatePtr& st, const Reply& reply,
                  std::function<void(const std::shared_ptr<DavSession>&, const webdav::Target&)> go) {
  load(*st);
  if (!st->target) {
    answer(reply, failure_json(webdav::failure("not_configured")));
    return;
  }
  if (st->session) {
    go(st->session, *st->target);
    return;
  }
  // Copied because the queued callback runs later, when st->target may already have changed.
  const webdav::Target target = *st->target;
  st->waiting.push_back([reply, go, target](const std::shared_ptr<DavSession>& session, const webdav::Failure* f) {
    if (session) go(session, target);
    else answer(reply, failure_json(*f));
  });
  // Only the first waiter starts the lookup; later ones ride on it.
  if (st->looking_up) return;
  st->looking_up = true;
  const unsigned generation = st->generation;
  // Copied for the same reason as the target: the lookup finishes asynchronously.
  const auto settings = *st->settings;
  password_for(st, settings.secret_store, server_key(target), settings.user,
               [st, generation, target, settings](std::optional<std::string> password, const webdav::Failure* f) {
                 st->looking_up = false;
                 // The clear ensures the queue is empty for requests that come in while these
                 // waiters run.
                 auto waiting = std::move(st->waiting);
                 st->waiting.clear();
                 webdav::Failure changed{"cancelled", "同步設定已變更，請重試"};
                 // The settings changed during the lookup: every waiter gets "cancelled" and no
                 // session is made for the old account.
                 if (generation != st->generation) f = &changed;
                 else if (password) st->session = platform::dav_session(target, settings.user, *password);
                 // A failure always pairs with a null session, which makes each waiter answer that
                 // failure.
                 for (auto& w : waiting) w(f ? nullptr : st->session, f);
               });
}

// --- commands ------------------------------------------------------------------------------

Json config_json(const sync_config::Settings& s, const std::string& store) {
  // An empty folder is shown as the default one; hasPassword is true whenever some store is
  // recorded.
  return {{"url", s.url},
          {"user", s.user},
          {"folder", s.folder.empty() ? std::string(webdav::kDefaultFolder) : s.folder},
          {"enabled", s.enabled},
          {"hasPassword", !s.secret_store.empty()},
          {"secretStore", store}};
}

void config(const StatePtr& st, const Reply& reply) {
  load(*st);
  const sync_config::Settings s = st->settings.value_or(sync_config::Settings{});
  if (!s.secret_store.empty()) {
    answer(reply, config_json(s, s.secret_store));
    return;
  }
  // Nothing kept yet: which store a password would go to.
  platform::keyring_lookup("", "", [reply, s](SecretStatus status, const std::string&) {
    const bool keyring = status == SecretStatus::Ok || status == SecretStatus::NotFound;
    answer(reply, config_json(s, keyring ? "keyring" : "file"));
  });
}

void configure(const StatePtr& st, const webdav::Command& c, const Reply& reply) {
  std::string field, error;
  const auto target = webdav::parse_target(c.url, c.folder, field, error);
  // Rejects as "sync.configure: FIELD: ERROR", naming the field the parser refused.
  if (!target) {
    reply(false, "sync.configure: " + field + ": " + error);
    return;
  }
  load(*st);
  const std::optional<sync_config::Settings> old = st->settings;
  std::optional<webdav::Target> old_target = st->target;
  // A disabled account was never parsed by load, so it is parsed here to compare accounts and
  // clear its keyring entry.
  if (old && !old_target) {
    std::string f, e;
    old_target = webdav::parse_target(old->url, old->folder, f, e);
  }
  sync_config::Settings s;
  // Address and folder come from the parsed target, not from the raw command.
  s.url = target->url;
  s.user = c.user;
  s.folder = target->folder;
  s.enabled = true;
  const std::string server = server_key(*target);
  // Same server key and same user; a change of either counts as a new account.
  const bool same_account = old && old_target && server_key(*old_target) == server && old->user == c.user;
  // Reset before the asynchronous keyring store so lookups under way for the old settings are
  // dropped.
  reset(*st);

  // Saves, then resets again so the next command rereads the new settings from disk.
  const auto save = [st, reply](const sync_config::Settings& settings) {
    std::string err;
    if (!sync_config::save(st->config_dir, settings, err)) {
      reply(false, "sync.configure: the settings could not be kept: " + err);
      return;
    }
    reset(*st);
    answer(reply, {{"ok", true}, {"secretStore", settings.secret_store.empty() ? "none" : settings.secret_store}});
  };
  // The previous account's password goes when the account changes.
  if (old && old_target && old->secret_store == "keyring" && !same_account)
    platform::keyring_clear(server_key(*old_target), old->user, [](SecretStatus) {});
  // No password given: the same account keeps its store. Another account gets none, and any file
  // secret is removed.
  if (!c.password) {
    s.secret_store = same_account ? old->secret_store : "";
    if (!same_account) sync_config::remove_secret(st->config_dir);
    save(s);
    return;
  }
  // The keyring entry is cleared only for the same account; a different account's entry was
  // cleared above.
  if (c.password->empty()) {  // an empty password: none is kept
    if (same_account && old->secret_store == "keyring") platform::keyring_clear(server, c.user, [](SecretStatus) {});
    sync_config::remove_secret(st->config_dir);
    s.secret_store = "";
    save(s);
    return;
  }
  const std::string password = *c.password;
  // The keyring is tried first; the file store is only a fallback.
  platform::keyring_store(server, c.user, password,
                          [st, s, server, password, save, reply](SecretStatus status, const std::string& error) mutable {
                            if (status == SecretStatus::Ok) {
                              // Stored in the keyring, so any file copy is removed and only one
                              // copy is left.
                              sync_config::remove_secret(st->config_dir);
                              s.secret_store = "keyring";
                              save(s);
                              return;
                            }
                            // No secret service answers: the password goes to a file in config_dir
                            // instead.
                            if (status == SecretStatus::Unavailable) {
                              // No secret service: a file only the user can read.
                              std::string err;
                              if (!sync_config::save_secret(st->config_dir, server, s.user, password, err)) {
                                reply(false, "sync.configure: password: " + err);
                                return;
                              }
                              s.secret_store = "file";
                              save(s);
                              return;
                            }
                            // Any other keyring status rejects. The settings are not saved, though
                            // reset has already dropped the session.
                            reply(false, "sync.configure: password: 系統鑰匙圈沒有收下密碼（" + error + "）");
                          });
}

void forget(const StatePtr& st, const Reply& reply) {
  load(*st);
  if (st->settings && st->target && st->settings->secret_store == "keyring")
    platform::keyring_clear(server_key(*st->target), st->settings->user, [](SecretStatus) {});
  sync_config::remove(st->config_dir);
  reset(*st);
  answer(reply, {{"ok", true}});
}

// Test answers use {ok, reason, message} rather than the {status} shape of transfers.
Json test_failure(const webdav::Failure& f) { return {{"ok", false}, {"reason", f.reason}, {"message", f.message}}; }

webdav::Failure failure_of(const DavResponse& r) {
  // Status 0 keeps the transport's own failure; any other status is mapped by
  // webdav::status_failure.
  return r.status == 0 ? r.failure : webdav::status_failure(r.status);
}

// OPTIONS on the server address (it must speak WebDAV), then PROPFIND Depth 0 on the folder;
// a missing folder is fine when its parent answers (it is made on the first sync).
void run_test(const std::shared_ptr<DavSession>& session, const webdav::Target& target, const Reply& reply) {
  // server_scope is true: the request goes to the server address, not into the sync folder.
  const DavRequest options = request("OPTIONS", webdav::server_url(target), true);
  platform::dav_send(session, options, [session, target, reply](DavResponse r) {
    // A server that refuses OPTIONS outright is taken as not speaking WebDAV.
    if (r.status == 405 || r.status == 501) {
      answer(reply, test_failure(webdav::failure("not_dav")));
      return;
    }
    if (!success(r.status)) {
      answer(reply, test_failure(failure_of(r)));
      return;
    }
    // The DAV header lists compliance classes: "1", "1, 2", "1,2,3, access-control", …
    bool dav = false;
    // For "1, 2" the parts are "1" and " 2", and stripping makes the second "2". An empty header
    // yields no parts, so dav stays false.
    gchar** parts = g_strsplit(r.dav.c_str(), ",", -1);
    for (gchar** p = parts; *p; ++p) {
      const std::string level = g_strstrip(*p);
      dav = dav || level == "1" || level == "2" || level == "3";
    }
    g_strfreev(parts);
    if (!dav) {
      answer(reply, test_failure(webdav::failure("not_dav")));
      return;
    }
    // Depth 0: only the folder itself is asked for, not its members.
    const DavRequest find = request("PROPFIND", webdav::request_url(target, webdav::RelPath{{}, true}), false, 0);
    platform::dav_send(session, find, [session, target, reply](DavResponse r) {
      if (r.status == 207) {
        std::string error;
        const auto entries = webdav::parse_multistatus(target, r.url, r.body, error);
        if (!entries) {
          answer(reply, test_failure(webdav::failure("bad_answer", error)));
          return;
        }
        // The entry with an empty path is the folder itself; if it is not a collection, the
        // configured folder is a file.
        for (const auto& e : *entries)
          if (e.path.empty() && !e.dir) {
            answer(reply, test_failure(webdav::failure("not_folder")));
            return;
          }
        answer(reply, {{"ok", true}, {"folderExists", true}, {"message", "連線成功"}});
        return;
      }
      // Only 404 goes on to the parent check; 405 again means no WebDAV, and other statuses fail
      // as they are.
      if (r.status != 404) {
        answer(reply, test_failure(r.status == 405 ? webdav::failure("not_dav") : failure_of(r)));
        return;
      }
      // Depth 0 on the server address: a 207 there shows the server is reachable and the folder is
      // only missing.
      const DavRequest parent = request("PROPFIND", webdav::server_url(target), true, 0);
      platform::dav_send(session, parent, [target, reply](DavResponse r) {
        if (r.status != 207) {
          answer(reply, test_failure(r.status == 405 ? webdav::failure("not_dav") : failure_of(r)));
          return;
        }
        answer(reply, {{"ok", true},
                       {"folderExists", false},
                       {"message", "連線成功；資料夾「" + target.folder + "」還不存在，第一次同步時會建立"}});
      });
    });
  });
}

// Without form settings the kept session is tested, with the same queueing as a transfer.
void test(const StatePtr& st, const webdav::Command& c, const Reply& reply) {
  if (!c.has_settings) {
    with_session(st, reply, [reply](const std::shared_ptr<DavSession>& session, const webdav::Target& target) {
      run_test(session, target, reply);
    });
    return;
  }
  // Settings not kept yet (the form's values): the password given, or the kept one for the
  // same account.
  std::string field, error;
  const auto target = webdav::parse_target(c.url, c.folder, field, error);
  if (!target) {
    reply(false, "sync.test: " + field + ": " + error);
    return;
  }
  // A password typed in the form is used for a one-off session that is never stored in State.
  if (c.password) {
    run_test(platform::dav_session(*target, c.user, *c.password), *target, reply);
    return;
  }
  load(*st);
  const bool same = st->settings && st->target && server_key(*st->target) == server_key(*target) &&
                    st->settings->user == c.user;
  // Another account gets store "", so password_for yields the empty password rather than the kept
  // account's secret.
  password_for(st, same ? st->settings->secret_store : "", server_key(*target), c.user,
               [target = *target, user = c.user, reply](std::optional<std::string> password, const webdav::Failure* f) {
                 if (!password) answer(reply, test_failure(*f));
                 else run_test(platform::dav_session(target, user, *password), target, reply);
               });
}

// Negative size or time means the server gave none; both become null.
Json entry_json(const webdav::Entry& e) {
  return {{"path", e.path},
          {"etag", etag_json(e.etag)},
          {"size", e.size >= 0 ? Json(e.size) : Json(nullptr)},
          {"dir", e.dir},
          {"modified", e.modified_ms >= 0 ? Json(e.modified_ms) : Json(nullptr)}};
}

// Segments {"books","a.epub"} give "books/a.epub", the form in which multistatus entries name
// their paths.
std::string joined(const webdav::RelPath& p) {
  std::string out;
  for (size_t i = 0; i < p.segments.size(); ++i) out += (i ? "/" : "") + p.segments[i];
  return out;
}

// Checks a conditional write's If-Match / If-None-Match against the member's current tag
// (webdav::check_precondition), then calls `write` with the headers to send; when the check
// fails (412) or the member cannot be looked at, answers and calls `write` with nullptr.
void with_precondition(const std::shared_ptr<DavSession>& session, const webdav::Target& target,
                       const webdav::Command& c, const std::string& url, const Reply& reply,
                       std::function<void(const webdav::Precondition*)> write) {
  // Without conditions no PROPFIND is sent and `write` gets an empty precondition at once.
  if (c.if_match.empty() && c.if_none_match.empty()) {
    const webdav::Precondition none;
    write(&none);
    return;
  }
  platform::dav_send(session, request("PROPFIND", url, false, 0), [target, c, reply, write](DavResponse a) {
    bool exists = false;
    std::string etag;
    // A 207 means the member exists. Its tag is taken from the entry whose path matches, and stays
    // empty if none matches.
    if (a.status == 207) {
      std::string error;
      const auto entries = webdav::parse_multistatus(target, a.url, a.body, error);
      if (!entries) {
        answer(reply, failure_json(webdav::failure("bad_answer", error)));
        write(nullptr);
        return;
      }
      exists = true;
      for (const auto& e : *entries)
        if (e.path == joined(c.path)) etag = e.etag;
    } else if (a.status != 404) {
      answer(reply, status_json(a));
      write(nullptr);
      return;
    }
    const auto p = webdav::check_precondition(exists, etag, c.if_match, c.if_none_match);
    if (p.fails) {
      // A made-up 412 goes through status_json so it carries the same reason and message as a
      // server's 412.
      DavResponse failed;
      failed.status = 412;
      answer(reply, status_json(failed));
      write(nullptr);
      return;
    }
    write(&p);
  });
}

// MKCOL for the folder itself: each missing level of it is made, in order.
void make_folder(const std::shared_ptr<DavSession>& session, const webdav::Target& target, size_t level, int last,
                 const Reply& reply) {
  // Levels run from 1 to folder_segments.size() inclusive. For a folder "a/b", levels 1 and 2 are
  // made, then level 3 answers the status of the last MKCOL.
  if (level > target.folder_segments.size()) {
    answer(reply, {{"status", last}});
    return;
  }
  const DavRequest mk = request("MKCOL", webdav::folder_prefix_url(target, level), true);
  platform::dav_send(session, mk, [session, target, level, reply](DavResponse r) {
    // 405: it is there already.
    if (r.status == 201 || r.status == 405) make_folder(session, target, level + 1, r.status, reply);
    else answer(reply, status_json(r));
  });
}

void transfer(const StatePtr& st, const webdav::Command& c, const Reply& page_reply) {
  // The uploaded file is checked before anything is sent, and removed once the command is answered.
  std::optional<platform::Upload> upload;
  if (c.op == webdav::Command::PutFile) {
    // A missing take_upload function is treated like an unknown slot.
    upload = st->files.take_upload ? st->files.take_upload(c.slot) : std::nullopt;
    if (!upload) {
      answer(page_reply, failure_json({"slot", "找不到上傳的檔案（上傳未完成或已逾期）"}));
      return;
    }
  }
  // Every answer, success or failure, goes through this wrapper, so the uploaded file is deleted
  // however the command ends.
  const Reply reply = [upload, page_reply](bool ok, const std::string& payload) {
    if (upload) g_unlink(upload->path.c_str());
    page_reply(ok, payload);
  };
  // Checked before any session or network use; an empty sha256 skips the check.
  if (upload && !c.sha256.empty() && c.sha256 != upload->sha256) {
    answer(reply, failure_json(webdav::failure("hash")));
    return;
  }
  with_session(st, reply, [st, c, upload, reply](const std::shared_ptr<DavSession>& session,
                                                  const webdav::Target& target) {
    const std::string url = webdav::request_url(target, c.path);
    // GET at the member's address is the base request; the cases below change the method or add
    // fields.
    DavRequest r = request("GET", url);
    switch (c.op) {
      case webdav::Command::List:
        r.method = "PROPFIND";
        r.depth = 1;
        platform::dav_send(session, r, [target, c, reply](DavResponse a) {
          if (a.status != 207) {
            Json j = status_json(a);
            // An HTTP error still gives an empty entries list; a transport failure (status 0)
            // gives none.
            if (a.status != 0) j["entries"] = Json::array();
            answer(reply, j);
            return;
          }
          std::string error;
          const auto entries = webdav::parse_multistatus(target, a.url, a.body, error);
          if (!entries) {
            answer(reply, failure_json(webdav::failure("bad_answer", error)));
            return;
          }
          // The listing includes the listed collection itself, which is dropped by comparing
          // paths.
          const std::string self = joined(c.path);
          Json list = Json::array();
          for (const auto& e : *entries)
            if (e.path != self) list.push_back(entry_json(e));
          answer(reply, {{"status", a.status}, {"entries", list}});
        });
        return;
      case webdav::Command::GetText:
        platform::dav_send(session, r, [reply](DavResponse a) {
          if (!success(a.status)) {
            answer(reply, status_json(a));
            return;
          }
          // The body becomes a JSON string, and nlohmann's dump throws on invalid UTF-8 by
          // default, so this is rejected first.
          if (!g_utf8_validate(a.body.data(), static_cast<gssize>(a.body.size()), nullptr)) {
            answer(reply, failure_json(webdav::failure("bad_answer", "the document is not UTF-8 text")));
            return;
          }
          answer(reply, {{"status", a.status}, {"etag", etag_json(a.etag)}, {"text", a.body}});
        });
        return;
      case webdav::Command::GetFile:
        // The transport saves into transfer_dir and is given the expected sha256; the folder is
        // made readable by the user only.
        r.save_dir = st->transfer_dir;
        r.sha256 = c.sha256;
        g_mkdir_with_parents(st->transfer_dir.c_str(), 0700);
        platform::dav_send(session, r, [st, reply](DavResponse a) {
          // A failed or fileless answer has any partial file removed before the status is
          // reported.
          if (!success(a.status) || a.file.empty()) {
            if (!a.file.empty()) g_unlink(a.file.c_str());
            answer(reply, status_json(a));
            return;
          }
          // With no offer_download the answer carries an empty url.
          const std::string where = st->files.offer_download ? st->files.offer_download(a.file) : std::string();
          answer(reply, {{"status", a.status}, {"etag", etag_json(a.etag)}, {"url", where}, {"size", a.size}});
        });
        return;
      case webdav::Command::PutText:
      case webdav::Command::PutFile:
        with_precondition(session, target, c, url, reply, [session, c, upload, url, reply](const webdav::Precondition* p) {
          // with_precondition has already answered the page, so nothing is sent.
          if (!p) return;  // answered already
          DavRequest w = request("PUT", url);
          w.if_match = p->if_match;
          w.if_none_match = p->if_none_match;
          if (c.op == webdav::Command::PutText) {
            w.body = c.text;
            w.content_type = type_for(c.path, true);
          } else {
            // upload is always set here, because PutFile returns at the top when no upload is
            // found.
            w.body_file = upload->path;
            w.content_type = type_for(c.path, false);
          }
          platform::dav_send(session, w, [reply](DavResponse a) {
            // The tag is the one the server gave with its answer; none when it gave none (a
            // listing made now could already show another device's write).
            Json j = status_json(a);
            // The tag is added only when an HTTP answer came; null when the server gave none.
            if (a.status != 0) j["etag"] = etag_json(a.etag);
            answer(reply, j);
          });
        });
        return;
      case webdav::Command::Mkcol:
        // An empty path means the sync folder itself, made level by level; with no levels the
        // answer is 405.
        if (c.path.segments.empty()) {
          make_folder(session, target, 1, 405, reply);
          return;
        }
        r.method = "MKCOL";
        platform::dav_send(session, r, [reply](DavResponse a) { answer(reply, status_json(a)); });
        return;
      case webdav::Command::Remove:
        with_precondition(session, target, c, url, reply, [session, url, reply](const webdav::Precondition* p) {
          if (!p) return;
          DavRequest d = request("DELETE", url);
          // Only If-Match is carried to the DELETE.
          d.if_match = p->if_match;
          platform::dav_send(session, d, [reply](DavResponse a) { answer(reply, status_json(a)); });
        });
        return;
      default:
        reply(false, "not a transfer command");
        return;
    }
  });
}

}  // namespace

SyncHost::SyncHost(std::string config_dir, std::string transfer_dir, Files files)
    : state_(std::make_shared<State>()) {
  state_->config_dir = std::move(config_dir);
  state_->transfer_dir = std::move(transfer_dir);
  state_->files = std::move(files);
}

void SyncHost::handle(const std::string& command, const std::string& args_json, Reply reply) {
  std::string error;
  // read_command's error message is the rejection text.
  const auto c = webdav::read_command(command, args_json, error);
  if (!c) {
    reply(false, error);
    return;
  }
  switch (c->op) {
    case webdav::Command::Configure: configure(state_, *c, reply); return;
    case webdav::Command::Config: config(state_, reply); return;
    case webdav::Command::Forget: forget(state_, reply); return;
    case webdav::Command::Test: test(state_, *c, reply); return;
    case webdav::Command::UploadSlot: {
      // Rejected when the window provides no upload slots.
      if (!state_->files.open_upload) {
        reply(false, "sync.upload_slot: no upload slots in this window");
        return;
      }
      std::string token;
      // open_upload fills in the slot token through its argument; the page gets both the address
      // and the token.
      const std::string url = state_->files.open_upload(token);
      answer(reply, {{"url", url}, {"slot", token}});
      return;
    }
    // Every other operation goes to transfer, whose default case rejects any command that is not a
    // transfer.
    default: transfer(state_, *c, reply); return;
  }
}

}  // namespace velmora
