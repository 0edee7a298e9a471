/*
 * Handles the page's catalog.* commands and serves cover images for a list of catalogs kept in the
 * settings folder, with their passwords held in the system keyring. handle parses the JSON
 * arguments and dispatches to one function per command. These functions check the arguments, find
 * the catalog (the list is read once, on first use) and, for requests, go through with_session,
 * which builds or reuses a per-catalog session before platform::catalog_send runs the request and
 * the reply is written as JSON. All of this shares one State through a shared_ptr, so keyring and
 * network callbacks that finish later still reach it. A per-catalog generation counter lets
 * credential changes void password lookups that are still pending.
 */
#include "catalog.h"

#include "catalog_rules.h"
#include "uri_parts.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

using Json = nlohmann::json;
using platform::CatalogRequest;
using platform::CatalogResponse;
using platform::CatalogSession;
using platform::Reply;
using platform::SecretKind;
using platform::SecretStatus;

// Shared by the host and every pending callback, so it lives as long as the last callback that
// holds it.
struct CatalogHost::State {
  std::string config_dir, transfer_dir, cover_key;
  Page page;
  bool loaded = false;
  std::vector<catalog::Catalog> list;
  // An entry is erased by reset, so the next request builds a session with the current user and
  // password; requests already running keep their own shared_ptr to the old session.
  std::map<std::string, std::shared_ptr<CatalogSession>> sessions;  // by catalog id
  // with_session records this value before a keyring lookup, and reset increments it, so a lookup
  // that finishes after a change answers "cancelled" instead of building a session with stale
  // credentials.
  std::map<std::string, unsigned> generation;  // by catalog id: changes drop late password lookups
  // Filled once catalog_send returns a request number and erased when that request's response
  // arrives; cancel looks names up here.
  std::map<std::string, uint64_t> transfers;   // the page's transfer name → request
};

namespace {

using StatePtr = std::shared_ptr<CatalogHost::State>;

// The replace handler makes dump substitute invalid UTF-8 in strings, such as feed text from a
// server, instead of throwing.
void answer(const Reply& reply, const Json& value) {
  reply(true, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A status of 0 marks a failure to the page; response_head uses the same shape, so fetch, download
// and session failures all look alike.
Json failure_json(const catalog::Failure& f) { return {{"status", 0}, {"reason", f.reason}, {"message", f.message}}; }

Json catalog_json(const catalog::Catalog& c) {
  return {{"id", c.id}, {"title", c.title}, {"url", c.url}, {"user", c.user}, {"hasPassword", c.has_password}};
}

// loaded is set before reading, so a failed read is not retried; the list stays as catalog::load
// returned it and the error is only logged.
void load(CatalogHost::State& s) {
  if (s.loaded) return;
  s.loaded = true;
  std::string error;
  s.list = catalog::load(s.config_dir, error);
  if (!error.empty()) g_warning("%s", error.c_str());
}

// The pointer goes into s.list and becomes invalid after a push_back or erase, so code that waits
// on async work copies the catalog or looks it up again by id.
catalog::Catalog* find(CatalogHost::State& s, const std::string& id) {
  load(s);
  const auto it = std::find_if(s.list.begin(), s.list.end(), [&](const auto& c) { return c.id == id; });
  return it == s.list.end() ? nullptr : &*it;
}

// Forgets the catalog's session (its credentials changed, or it went).
void reset(CatalogHost::State& s, const std::string& id) {
  s.sessions.erase(id);
  ++s.generation[id];
}

// --- arguments -------------------------------------------------------------------------------

// A short text field: a string without control characters, at most `max` bytes, trimmed.
bool text_field(const Json& args, const char* name, size_t max, std::optional<std::string>& out, std::string& error) {
  // An absent or null field succeeds and leaves out unset; callers read that as "keep the current
  // value".
  const auto it = args.find(name);
  if (it == args.end() || it->is_null()) return true;
  if (!it->is_string()) {
    error = std::string(name) + ": not a string";
    return false;
  }
  std::string v = it->get<std::string>();
  // The limit applies to the untrimmed bytes, so a title of max bytes plus one trailing space is
  // refused even though the trimmed text would fit.
  const bool bad = v.size() > max || std::any_of(v.begin(), v.end(), [](char c) {
                     return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
                   });
  if (bad) {
    error = std::string(name) + ": too long or holds control characters";
    return false;
  }
  // g_strstrip trims leading and trailing whitespace in place, so the string is duplicated first
  // and the copy is freed after use.
  gchar* stripped = g_strstrip(g_strdup(v.c_str()));
  out = stripped;
  g_free(stripped);
  return true;
}

// A value of the wrong type counts as absent and raises no error.
std::optional<std::string> string_arg(const Json& args, const char* name) {
  const auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// --- sessions --------------------------------------------------------------------------------

// Runs `go` with the catalog's session (made on first use, after its password is looked up),
// or answers the failure.
void with_session(const StatePtr& st, const std::string& id, const Reply& reply,
                  std::function<void(const std::shared_ptr<CatalogSession>&, const catalog::Catalog&)> go) {
  // The catalog and its origin are checked on every call, even when a session is already cached.
  const catalog::Catalog* c = find(*st, id);
  if (!c) {
    reply(false, "id: no such catalog");
    return;
  }
  const auto origin = catalog::origin_of(c->url);
  if (!origin) {
    reply(false, "url: the catalog's address is not usable");
    return;
  }
  // A cached session runs go at once, in the caller's turn.
  if (const auto it = st->sessions.find(id); it != st->sessions.end()) {
    go(it->second, *c);
    return;
  }
  // Copied because c points into the list, which may change before the keyring answers.
  const catalog::Catalog copy = *c;
  // Without a stored password the session uses an empty password and no keyring lookup is made.
  if (!c->has_password) {
    st->sessions[id] = platform::catalog_session(*origin, c->user, "");
    go(st->sessions[id], copy);
    return;
  }
  const unsigned generation = st->generation[id];
  platform::keyring_lookup(SecretKind::Catalog, id, c->user,
                           [st, id, copy, origin = *origin, generation, reply, go](SecretStatus status,
                                                                                     const std::string& password) {
                             // If reset ran or the catalog was removed meanwhile, the answer is a
                             // "cancelled" failure object sent as a successful reply, not an
                             // error.
                             if (generation != st->generation[id] || !find(*st, id)) {
                               answer(reply, failure_json({"cancelled", "書庫設定已變更，請重試"}));
                               return;
                             }
                             // NotFound is not treated as a failure: the session is made with
                             // whatever password string the lookup handed back.
                             if (status != SecretStatus::Ok && status != SecretStatus::NotFound) {
                               answer(reply, failure_json({"auth", "無法從系統鑰匙圈取得這個書庫的密碼"}));
                               return;
                             }
                             // If two lookups for one catalog overlap, the second finds the
                             // session the first made and reuses it, so a catalog has one session
                             // at a time.
                             auto& session = st->sessions[id];
                             if (!session) session = platform::catalog_session(origin, copy.user, password);
                             go(session, copy);
                           });
}

// --- commands --------------------------------------------------------------------------------

void list(const StatePtr& st, const Reply& reply) {
  // Always succeeds; a failed read only gives the list as it was loaded.
  load(*st);
  Json out = Json::array();
  for (const auto& c : st->list) out.push_back(catalog_json(c));
  answer(reply, out);
}

// Writes the whole list. On failure it replies with the error, and the caller must undo its
// in-memory change.
bool keep(const StatePtr& st, const Reply& reply, const char* command) {
  std::string error;
  if (catalog::save(st->config_dir, st->list, error)) return true;
  reply(false, std::string("local: ") + command + ": the catalog list could not be kept: " + error);
  return false;
}

// Stores a password for the catalog; `done` runs once it is kept. No secret service: refused
// (a catalog's password is never written to a file).
void store_password(const std::string& id, const std::string& user, const std::string& password, const Reply& reply,
                    std::function<void()> done) {
  // done runs only on Ok; any other status replies with an error, so nothing after the store
  // happens.
  platform::keyring_store(SecretKind::Catalog, id, user, password,
                          [reply, done](SecretStatus status, const std::string& error) {
                            if (status == SecretStatus::Ok) {
                              done();
                              return;
                            }
                            if (status == SecretStatus::Unavailable)
                              reply(false, "secret: 這台電腦沒有可用的系統鑰匙圈，無法保存書庫密碼");
                            else
                              reply(false, "secret: 系統鑰匙圈沒有收下密碼（" + error + "）");
                          });
}

// The password goes to the keyring before the list is written, and the new catalog gets a random
// UUID as its id.
void add(const StatePtr& st, const Json& args, const Reply& reply) {
  std::string error, reason, message;
  std::optional<std::string> title, user;
  if (!text_field(args, "title", catalog::kMaxTitle, title, error) ||
      !text_field(args, "user", catalog::kMaxUser, user, error)) {
    reply(false, "url: " + error);
    return;
  }
  const auto url = string_arg(args, "url");
  const auto password = string_arg(args, "password");
  const auto allow = args.find("allowHttp");
  // Only a JSON true enables plain http; any other value or type means false.
  const bool allow_http = allow != args.end() && allow->is_boolean() && allow->get<bool>();
  // A missing url is checked as "", so check_address gives the refusal reason.
  const auto checked = catalog::check_address(url.value_or(""), allow_http, reason, message);
  if (!checked) {
    reply(false, reason + ": " + message);
    return;
  }
  load(*st);
  catalog::Catalog c;
  gchar* token = g_uuid_string_random();
  c.id = token;
  g_free(token);
  c.url = checked->url;
  // A title that is empty after trimming, such as "   ", falls back to the address's host name.
  c.title = title && !title->empty() ? *title : checked->origin.host;
  c.user = user.value_or("");
  // The catalog is appended and then written; if writing fails it is popped again and its
  // just-stored password is cleared, so the keyring keeps no entry for a catalog that was never
  // saved.
  const auto save = [st, reply](catalog::Catalog c) {
    st->list.push_back(c);
    if (!keep(st, reply, "add")) {
      st->list.pop_back();
      if (c.has_password) platform::keyring_clear(SecretKind::Catalog, c.id, "", [](SecretStatus) {});
      return;
    }
    answer(reply, catalog_json(c));
  };
  // An empty password is treated like no password.
  if (!password || password->empty()) {
    save(c);
    return;
  }
  c.has_password = true;
  store_password(c.id, c.user, *password, reply, [save, c] { save(c); });
}

void update(const StatePtr& st, const Json& args, const Reply& reply) {
  const auto id = string_arg(args, "id");
  catalog::Catalog* found = id ? find(*st, *id) : nullptr;
  if (!found) {
    reply(false, "id: no such catalog");
    return;
  }
  std::string error;
  std::optional<std::string> title, user;
  if (!text_field(args, "title", catalog::kMaxTitle, title, error) ||
      !text_field(args, "user", catalog::kMaxUser, user, error)) {
    reply(false, "url: " + error);
    return;
  }
  const std::optional<std::string> password = string_arg(args, "password");
  // Copied because found may not stay valid once the keyring work below is pending.
  const catalog::Catalog old = *found;
  catalog::Catalog next = old;
  if (title && !title->empty()) next.title = *title;
  if (user) next.user = *user;
  // Reset before any async step, so password lookups started for the old credentials are
  // cancelled.
  reset(*st, old.id);
  // Looks the catalog up again by id because the list may have changed while the keyring call was
  // pending, and resets again because a session may have been built in between.
  const auto save = [st, reply, id = old.id](const catalog::Catalog& next) {
    catalog::Catalog* c = find(*st, id);
    if (!c) {
      reply(false, "id: the catalog was removed meanwhile");
      return;
    }
    const catalog::Catalog before = *c;
    *c = next;
    reset(*st, id);
    if (!keep(st, reply, "update")) {
      *c = before;
      return;
    }
    answer(reply, catalog_json(next));
  };
  // Clears under the old user name, which is where the existing password was stored.
  const auto clear_old = [old] {
    if (old.has_password) platform::keyring_clear(SecretKind::Catalog, old.id, old.user, [](SecretStatus) {});
  };
  // password has three states: absent keeps the stored one, "" removes it, and any other text
  // replaces it.
  if (password && password->empty()) {  // '' clears it
    clear_old();
    next.has_password = false;
    save(next);
    return;
  }
  if (password) {
    // When the user name is unchanged, the old entry is not cleared first; the store that follows
    // uses the same id and user.
    if (old.user != next.user) clear_old();
    next.has_password = true;
    store_password(next.id, next.user, *password, reply, [save, next] { save(next); });
    return;
  }
  // No keyring work is needed when there is no stored password or the user name stays the same.
  if (!old.has_password || old.user == next.user) {
    save(next);
    return;
  }
  // The kept password follows the account's new name.
  platform::keyring_lookup(SecretKind::Catalog, old.id, old.user,
                           [save, next, clear_old, reply](SecretStatus status, const std::string& kept) {
                             if (status != SecretStatus::Ok) {
                               catalog::Catalog without = next;
                               without.has_password = false;
                               save(without);
                               return;
                             }
                             // The old entry is cleared only after the password is stored under
                             // the new name, so a failed store leaves the old entry in place.
                             store_password(next.id, next.user, kept, reply, [save, next, clear_old] {
                               clear_old();
                               save(next);
                             });
                           });
}

void remove(const StatePtr& st, const Json& args, const Reply& reply) {
  const auto id = string_arg(args, "id");
  const catalog::Catalog* c = id ? find(*st, *id) : nullptr;
  if (!c) {
    reply(false, "id: no such catalog");
    return;
  }
  // Copied so the list can be restored if writing fails.
  const std::vector<catalog::Catalog> before = st->list;
  st->list.erase(std::find_if(st->list.begin(), st->list.end(), [&](const auto& x) { return x.id == *id; }));
  if (!keep(st, reply, "remove")) {
    st->list = before;
    return;
  }
  // The session and keyring entry are dropped only after the shorter list is saved, and the reply
  // is true whatever the keyring clear reports.
  reset(*st, *id);
  platform::keyring_clear(SecretKind::Catalog, *id, "", [reply](SecretStatus) { answer(reply, true); });
}

// The catalog and the scoped address of a fetch or download, or the answer refusing them.
bool scoped(const StatePtr& st, const Json& args, const Reply& reply, std::string& id, std::string& url) {
  const auto i = string_arg(args, "id");
  const auto u = string_arg(args, "url");
  const catalog::Catalog* c = i ? find(*st, *i) : nullptr;
  if (!c) {
    reply(false, "id: no such catalog");
    return false;
  }
  const auto origin = catalog::origin_of(c->url);
  // An unknown catalog is an error reply, but an address outside the catalog's scope is a "scope"
  // failure object sent as a successful reply.
  const auto target = origin && u ? catalog::scoped_url(*origin, *u) : std::nullopt;
  if (!target) {
    answer(reply, failure_json(catalog::failure("scope")));
    return false;
  }
  id = *i;
  url = *target;
  return true;
}

// A failure (401 and 403 too, as reason "auth") is {status: 0, reason, message}.
Json response_head(const CatalogResponse& r) {
  // A status of 0 or any failure reason, including 401 and 403, gives the failure object;
  // otherwise the head carries status, final url and type.
  if (r.status == 0 || !r.failure.reason.empty()) return failure_json(r.failure);
  return {{"status", r.status}, {"url", r.url}, {"type", r.type}};
}

void fetch(const StatePtr& st, const Json& args, const Reply& reply) {
  std::string id, url;
  if (!scoped(st, args, reply, id, url)) return;
  with_session(st, id, reply, [url, reply](const std::shared_ptr<CatalogSession>& session, const catalog::Catalog&) {
    CatalogRequest r;
    r.url = url;
    r.kind = catalog::Kind::Feed;
    platform::catalog_send(session, r, [reply](CatalogResponse a) {
      Json j = response_head(a);
      // Runs only for real HTTP answers, so non-2xx responses carry text too. For example, a 404
      // whose body cannot be read gets text "" instead of a failure.
      if (a.status != 0 && a.failure.reason.empty()) {
        const bool success = a.status >= 200 && a.status < 300;
        // A type not allowed for feeds gives empty text; a null from feed_text fails only on a
        // 2xx.
        auto text = catalog::type_allowed(catalog::Kind::Feed, a.type) ? catalog::feed_text(a.body, a.type)
                                                                       : std::optional<std::string>(std::string());
        if (!text && success) {
          answer(reply, failure_json({"type", "書庫傳回的資料不是可讀的文字"}));
          return;
        }
        j["text"] = text.value_or("");
      }
      answer(reply, j);
    });
  });
}

void download(const StatePtr& st, const Json& args, const Reply& reply) {
  std::string id, url;
  const auto transfer = string_arg(args, "transfer");
  // The transfer name must be 1 to 64 bytes long and is checked before the catalog is looked up.
  if (!transfer || transfer->empty() || transfer->size() > 64) {
    reply(false, "transfer: missing or too long");
    return;
  }
  if (!scoped(st, args, reply, id, url)) return;
  // Makes the owner-only transfer folder that the request saves into.
  g_mkdir_with_parents(st->transfer_dir.c_str(), 0700);
  const std::string name = *transfer;
  with_session(st, id, reply, [st, url, name, reply](const std::shared_ptr<CatalogSession>& session,
                                                      const catalog::Catalog&) {
    CatalogRequest r;
    r.url = url;
    r.kind = catalog::Kind::Download;
    r.save_dir = st->transfer_dir;
    // A negative total means the size is unknown and is sent to the page as null.
    r.progress = [st, name](uint64_t received, int64_t total) {
      if (st->page.progress)
        st->page.progress(Json{{"transfer", name}, {"received", received}, {"total", total >= 0 ? Json(total) : Json(nullptr)}}
                              .dump());
    };
    const uint64_t request = platform::catalog_send(session, r, [st, name, url, reply](CatalogResponse a) {
      // The name is forgotten on every outcome, so a later cancel for it answers false.
      st->transfers.erase(name);
      // A non-2xx status or a missing file counts as a failure, and any partly saved file is
      // deleted.
      if (a.status < 200 || a.status >= 300 || a.file.empty()) {
        if (!a.file.empty()) g_unlink(a.file.c_str());
        Json j = response_head(a);
        // For a real HTTP error, the reason becomes "http" and the message names the status, for
        // example 404.
        if (a.status != 0 && a.failure.reason.empty()) {
          j["reason"] = "http";
          j["message"] = "書庫回應了錯誤（" + std::to_string(a.status) + "）";
        }
        answer(reply, j);
        return;
      }
      // offer_download turns the saved path into what the page should use; without it the raw path
      // is sent.
      const std::string where = st->page.offer_download ? st->page.offer_download(a.file) : a.file;
      answer(reply, {{"status", a.status},
                     {"url", where},
                     {"name", catalog::download_name(a.disposition, a.url, a.type)},
                     {"type", a.type},
                     {"size", a.size}});
    });
    // Records the request number under the page's transfer name so cancel can find it.
    st->transfers[name] = request;
  });
}

// Replies true only for a known transfer that catalog_cancel reports as cancelled; an unknown name
// gives false, not an error.
void cancel(const StatePtr& st, const Json& args, const Reply& reply) {
  const auto transfer = string_arg(args, "transfer");
  const auto it = transfer ? st->transfers.find(*transfer) : st->transfers.end();
  answer(reply, it != st->transfers.end() && platform::catalog_cancel(it->second));
}

}  // namespace

CatalogHost::CatalogHost(std::string config_dir, std::string transfer_dir, std::string cover_key, Page page)
    : state_(std::make_shared<State>()) {
  state_->config_dir = std::move(config_dir);
  state_->transfer_dir = std::move(transfer_dir);
  state_->cover_key = std::move(cover_key);
  state_->page = std::move(page);
}

// The parse is done without exceptions, so bad JSON gives a value that is not an object and is
// refused here; catalog.list also needs an object.
void CatalogHost::handle(const std::string& command, const std::string& args_json, Reply reply) {
  const Json args = Json::parse(args_json, nullptr, false);
  if (!args.is_object()) {
    reply(false, command + ": the arguments must be an object");
    return;
  }
  if (command == "catalog.list") list(state_, reply);
  else if (command == "catalog.add") add(state_, args, reply);
  else if (command == "catalog.update") update(state_, args, reply);
  else if (command == "catalog.remove") remove(state_, args, reply);
  else if (command == "catalog.fetch") fetch(state_, args, reply);
  else if (command == "catalog.download") download(state_, args, reply);
  else if (command == "catalog.cancel") cancel(state_, args, reply);
  else reply(false, "command " + command + " is not available");
}

// Returns false only when the address is not the cover path, so the caller can handle it some
// other way. Otherwise it returns true and answers through respond, now or later.
bool CatalogHost::serve_cover(const std::string& url, platform::AsyncAnswer respond) {
  uri::Parts p;
  if (!uri::split(url, p) || !p.path || std::string(p.path.get()) != kCoverPath) return false;
  GHashTable* params = p.query ? g_uri_parse_params(p.query.get(), -1, "&", G_URI_PARAMS_NONE, nullptr) : nullptr;
  const auto param = [params](const char* name) -> std::string {
    const auto* v = params ? static_cast<const char*>(g_hash_table_lookup(params, name)) : nullptr;
    return v ? v : "";
  };
  // k is the cover key, c the catalog id and u the cover address; a missing parameter reads as "".
  const std::string key = param("k"), id = param("c"), address = param("u");
  if (params) g_hash_table_unref(params);
  const std::string& want = state_->cover_key;
  // Compared in constant time: the key is all that keeps a book's frames from this address.
  unsigned char diff = key.size() == want.size() ? 0 : 1;
  for (size_t i = 0; i < want.size() && i < key.size(); ++i) diff |= static_cast<unsigned char>(key[i] ^ want[i]);
  // An empty stored key refuses every request.
  if (want.empty() || diff) {
    respond(403, "text/plain", "");
    return true;
  }
  const catalog::Catalog* c = find(*state_, id);
  const auto origin = c ? catalog::origin_of(c->url) : std::nullopt;
  // An unknown catalog and an address outside its scope both get the same 403.
  const auto target = origin ? catalog::scoped_url(*origin, address) : std::nullopt;
  if (!target) {
    respond(403, "text/plain", "");
    return true;
  }
  // The reply's text is ignored, so an unknown catalog, an unusable address, a cancelled lookup or
  // a keyring failure all become 502.
  const Reply failed = [respond](bool, const std::string&) { respond(502, "text/plain", ""); };
  with_session(state_, id, failed, [target, respond](const std::shared_ptr<CatalogSession>& session,
                                                     const catalog::Catalog&) {
    CatalogRequest r;
    r.url = *target;
    r.kind = catalog::Kind::Cover;
    platform::catalog_send(session, r, [respond](CatalogResponse a) {
      // A non-2xx status passes through unchanged, and a status of 0 (no HTTP answer) becomes 502.
      if (a.status >= 200 && a.status < 300) respond(200, a.type, std::move(a.body));
      else respond(a.status == 0 ? 502 : a.status, "text/plain", "");
    });
  });
  return true;
}

}  // namespace velmora
