// The one seam between the host's logic and the desktop it runs on: a native window holding a
// web view that is fed from the asset table. Backends live in host/platform/<name>/ (GTK 3 +
// WebKitGTK in host/platform/gtk/); nothing else in the host includes toolkit headers.
//
// All functions are called on the main thread, and every callback arrives on it.
#pragma once

#include "catalog_rules.h"
#include "instance.h"
#include "serve.h"
#include "webdav.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

class Window;  // owned by the backend; lives until the process ends

struct WindowOptions {
  std::string label;          // "main"
  std::string title;
  int width = 0, height = 0;  // initial inner size, logical pixels
  int min_width = 0, min_height = 0;
  std::string app_scheme;     // requests for this scheme are answered by Handlers::serve
  std::string app_origin;     // the main frame never leaves it
  std::string start_url;
  std::string profile_dir;    // persistent web storage (IndexedDB, localStorage)
  std::string cache_dir;
  std::string icon_name;      // themed icon name; compiled-in pictures are used as well
  // The bridge's page script: runs in the top frame of the application origin before the
  // page's own scripts (never in a book's frame). Needs Handlers::message.
  std::string bridge_script;
  // Where the window's size, position and maximised state are kept between runs (read at
  // creation, written as they change); empty: not kept.
  std::string state_file;
  // A private folder for sync transfers (upload slots, downloaded books); emptied when the
  // window is made. Empty: no upload slots.
  std::string transfer_dir;
  // False: the view paints straight into the window's buffer instead of compositing its layers
  // through OpenGL (chosen where OpenGL would be a software renderer).
  bool composite = true;
};

// Result of a page-side call: ok with a JSON value, or failed with a message.
using Reply = std::function<void(bool ok, const std::string& json_or_message)>;

// An answer given later: status, content type and body.
using AsyncAnswer = std::function<void(int status, const std::string& type, std::string body)>;

struct Handlers {
  // Answers a request for a URL of the application scheme.
  std::function<Answer(const std::string& url)> serve;
  // Asked first: takes a request it answers later (through `respond`, once, on the main loop)
  // by returning true. Unset or false: `serve` answers.
  std::function<bool(const std::string& url, AsyncAnswer respond)> serve_async;
  // A message posted by an injected page script through the bridge channel; the reply
  // resolves or rejects the page's promise. Unset: no channel is offered.
  std::function<void(Window& window, const std::string& json, Reply reply)> message;
  // The main frame finished loading a page.
  std::function<void(Window& window)> loaded;
  // The window was closed (the application ends after this: it was its only window).
  std::function<void()> closed;
};

// Runs the program as the desktop application `app_id` (one per session, see instance.h) for
// the arguments after `program`: hooks.start connects to the display and prepares, hooks.open
// gets every start's files. Ends when the window closes, on quit(), or on SIGINT/SIGTERM
// (closing the window as the user would). Returns the exit status.
int run_application(const std::string& app_id, const std::string& program, const std::vector<std::string>& args,
                    const instance::Hooks& hooks);

// Connects to the display. False with a description when there is none.
bool init(std::string& error);

// Creates and shows the window with its web view, then starts loading options.start_url. Call
// from hooks.open (the application has started by then); the window keeps it running.
Window* create_window(const WindowOptions& options, Handlers handlers, std::string& error);

// Brings the window to the front (a later start handed it files, or asked for it).
void present(Window& window);

// Offers local files and folders to the page (folders give their files, walked in name order):
// the JSON array the page reads them by, an entry per file {"name", "url", "modified"} whose
// url the page fetches from the application origin, or {"name", "error"} for a path that is
// missing or no file. Only the latest few offers stay readable.
std::string offer_files(Window& window, const std::vector<std::string>& paths);

// Adds a script that runs in every page and frame of the application origin before the page's
// own scripts.
void add_page_script(Window& window, const std::string& source);

// Name of the bridge channel the page posts to: window.webkit.messageHandlers[<name>].
inline constexpr const char* kBridgeChannel = "velmora";

// Host-to-page message: calls the page function `receiver` with the JSON value.
void deliver_message(Window& window, const std::string& receiver, const std::string& json);

// The system's own window move, following the pointer while the primary button is held (a
// press already released starts nothing); and maximise/restore.
void start_window_drag(Window& window);
void toggle_maximized(Window& window);

// Hands a URL to the system's default handler for its scheme (through the desktop portal when
// sandboxed); `done` reports once it is handed over, or why it could not be.
void open_url(const std::string& url, std::function<void(bool ok, const std::string& error)> done);

// Runs `function_body` (may use await) as an async function in the page's main frame and
// reports its JSON-serialised result, or the exception's message.
void evaluate(Window& window, const std::string& function_body, Reply reply);

// Writes a PNG of the visible page.
void snapshot(Window& window, const std::string& png_path,
              std::function<void(bool ok, const std::string& error)> done);

// Ends run_application (the window is closed first).
void quit();

// --- library synchronisation -------------------------------------------------------------
// The WebDAV transport (webdav_soup.cpp): one HTTP session per server and account, basic
// authentication, time-outs, redirects followed only under the sync folder, answers capped.

struct DavRequest {
  std::string method;        // OPTIONS, PROPFIND, GET, PUT, MKCOL or DELETE
  std::string url;           // absolute, from webdav::request_url and the like
  bool server_scope = false; // may address the server address's path, not only the folder
  int depth = 1;             // PROPFIND: 0 or 1
  std::string if_match, if_none_match;
  std::string body;          // PUT: the text sent (with content_type)
  std::string body_file;     // PUT: a file sent instead of `body`
  std::string content_type;
  std::string save_dir;      // GET: a 2xx answer is streamed into a new file here, not into `body`
  std::string sha256;        // with save_dir: expected lower-case hex SHA-256; a mismatch fails
};

struct DavResponse {
  int status = 0;            // HTTP status; 0 when there is no usable answer (see failure)
  webdav::Failure failure;
  std::string url;           // the address finally answered (after redirects)
  std::string etag;          // the ETag header, normalised ("" when none)
  std::string dav;           // the DAV header
  std::string body;          // the answer's text (at most webdav::kMaxTextBytes)
  std::string file;          // with save_dir: the saved file, the caller's to remove
  uint64_t size = 0;         // bytes of the body read
};

class DavSession;

// A session for the target; `user` empty sends no credentials. The password stays in the
// session (never logged) until it is dropped.
std::shared_ptr<DavSession> dav_session(const webdav::Target& target, const std::string& user,
                                        const std::string& password);

// Sends one request without blocking; `done` is called once, on the main loop. A request whose
// address is outside the session's folder (or server path, with server_scope) is not sent.
void dav_send(const std::shared_ptr<DavSession>& session, DavRequest request, std::function<void(DavResponse)> done);

// The system's secret service (secret_store.cpp). Each kind of password has a schema of its
// own, so they never collide: the sync password under net.korvanex.velmora.sync with the
// attributes server and user, a catalog's under net.korvanex.velmora.catalog with the
// attributes catalog (its id) and user. Unavailable: no secret service answers (no session
// bus, nothing providing it).
enum class SecretStatus { Ok, NotFound, Unavailable, Failed };
enum class SecretKind { Sync, Catalog };
// `key` is the server (Sync) or the catalog id (Catalog).
void keyring_store(SecretKind kind, const std::string& key, const std::string& user, const std::string& password,
                   std::function<void(SecretStatus, const std::string& error)> done);
void keyring_lookup(SecretKind kind, const std::string& key, const std::string& user,
                    std::function<void(SecretStatus, const std::string& password)> done);
// Removes the password for key and user; with an empty `user`, every password for the key.
void keyring_clear(SecretKind kind, const std::string& key, const std::string& user,
                   std::function<void(SecretStatus)> done);
// The sync password (SecretKind::Sync).
inline void keyring_store(const std::string& server, const std::string& user, const std::string& password,
                          std::function<void(SecretStatus, const std::string& error)> done) {
  keyring_store(SecretKind::Sync, server, user, password, std::move(done));
}
inline void keyring_lookup(const std::string& server, const std::string& user,
                           std::function<void(SecretStatus, const std::string& password)> done) {
  keyring_lookup(SecretKind::Sync, server, user, std::move(done));
}
inline void keyring_clear(const std::string& server, const std::string& user, std::function<void(SecretStatus)> done) {
  keyring_clear(SecretKind::Sync, server, user, std::move(done));
}

// Transfers between the page and the host (sync_files.cpp): the page POSTs a file's bytes to
// an upload slot's one-time address, and fetches a downloaded file once from its address.
struct Upload {
  std::string path;  // the received file in the transfer folder, the caller's to remove
  uint64_t size = 0;
  std::string sha256;
};
// A new slot: its address on the application origin; `token` names it. Only the latest few
// slots stay open; a body over webdav::kMaxFileBytes is refused.
std::string open_upload_slot(Window& window, std::string& token);
// The slot's file once its POST has been received in full; the slot is closed.
std::optional<Upload> take_upload(Window& window, const std::string& token);
// Serves the file at `path` (in the transfer folder) once under a new address, then removes it.
std::string offer_download(Window& window, const std::string& path);

// --- book catalogs -----------------------------------------------------------------------
// The catalog transport (catalog_soup.cpp): GET only, one HTTP session per catalog, Digest or
// Basic authentication answered through libsoup with the stored password once (a second
// challenge ends as a 401) and only on the catalog's own origin, redirects checked by
// catalog::redirect_target, a connect and an I/O time-out, answers capped and type-checked by
// catalog.h's rules, downloads streamed into a private file with progress.

struct CatalogRequest {
  std::string url;  // checked already (catalog::scoped_url)
  catalog::Kind kind = catalog::Kind::Feed;
  std::string save_dir;  // Download: the answer is streamed into a new file "download-…" here
  // Download: bytes received and the length announced (-1 when none), at most ten times a second.
  std::function<void(uint64_t received, int64_t total)> progress;
};

struct CatalogResponse {
  int status = 0;            // HTTP status; 0 when there is no usable answer (see failure)
  catalog::Failure failure;  // status 0, and 401/403 ("auth")
  std::string url;           // the address finally answered (after redirects)
  std::string type;          // Content-Type
  std::string disposition;   // Content-Disposition
  std::string body;          // Feed, Cover: the answer's bytes (capped)
  std::string file;          // Download: the saved file (2xx only), the caller's to remove
  uint64_t size = 0;
};

class CatalogSession;

// A session for the catalog at `origin`; `user` empty offers no credentials. The password
// stays in the session (never logged) until it is dropped.
std::shared_ptr<CatalogSession> catalog_session(const catalog::Origin& origin, const std::string& user,
                                                const std::string& password);

// Sends one GET without blocking; `done` is called once, on the main loop. Returns a number
// that catalog_cancel takes.
uint64_t catalog_send(const std::shared_ptr<CatalogSession>& session, CatalogRequest request,
                      std::function<void(CatalogResponse)> done);
// Stops a request under way: it ends as "cancelled", a partial file removed. False when it
// has ended already.
bool catalog_cancel(uint64_t request);

}  // namespace velmora::platform
