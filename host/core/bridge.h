// The page bridge's host-side rules, free of any toolkit: which commands a window may send,
// which addresses the page may open in the system browser, and the decision for one request
// message. The platform backend carries the messages; host/src/app.cpp carries out decisions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::bridge {

// Command names as the page script sends them.
inline constexpr std::string_view kAppVersion = "app.version";
inline constexpr std::string_view kAppName = "app.name";
inline constexpr std::string_view kAppBundleId = "app.bundle_identifier";
inline constexpr std::string_view kStartDragging = "window.start_dragging";
inline constexpr std::string_view kToggleMaximize = "window.toggle_maximize";
inline constexpr std::string_view kOpenUrl = "opener.open_url";
// The files handed to the program (its command line, a later start) not yet taken by the page.
inline constexpr std::string_view kTakeOpened = "app.take_opened";
// Library synchronisation over the user's WebDAV folder (host/src/sync.cpp carries them out;
// webdav.h reads their arguments).
inline constexpr std::string_view kSyncConfigure = "sync.configure";
inline constexpr std::string_view kSyncConfig = "sync.config";
inline constexpr std::string_view kSyncForget = "sync.forget";
inline constexpr std::string_view kSyncTest = "sync.test";
inline constexpr std::string_view kSyncList = "sync.list";
inline constexpr std::string_view kSyncGetText = "sync.get_text";
inline constexpr std::string_view kSyncPutText = "sync.put_text";
inline constexpr std::string_view kSyncUploadSlot = "sync.upload_slot";
inline constexpr std::string_view kSyncPutFile = "sync.put_file";
inline constexpr std::string_view kSyncGetFile = "sync.get_file";
inline constexpr std::string_view kSyncMkcol = "sync.mkcol";
inline constexpr std::string_view kSyncRemove = "sync.remove";
// Book catalogs (OPDS) fetched by the host for the page (host/src/catalog.cpp).
inline constexpr std::string_view kCatalogList = "catalog.list";
inline constexpr std::string_view kCatalogAdd = "catalog.add";
inline constexpr std::string_view kCatalogUpdate = "catalog.update";
inline constexpr std::string_view kCatalogRemove = "catalog.remove";
inline constexpr std::string_view kCatalogFetch = "catalog.fetch";
inline constexpr std::string_view kCatalogDownload = "catalog.download";
inline constexpr std::string_view kCatalogCancel = "catalog.cancel";

// The permission table: each command granted, with the window label it is granted to.
struct Grant {
  std::string_view window;
  std::string_view command;
};
inline constexpr Grant kPermissions[] = {
    {"main", kAppVersion},     {"main", kAppName},         {"main", kAppBundleId},
    {"main", kStartDragging},  {"main", kToggleMaximize},  {"main", kOpenUrl},
    {"main", kTakeOpened},
    {"main", kSyncConfigure},  {"main", kSyncConfig},      {"main", kSyncForget},
    {"main", kSyncTest},       {"main", kSyncList},        {"main", kSyncGetText},
    {"main", kSyncPutText},    {"main", kSyncUploadSlot},  {"main", kSyncPutFile},
    {"main", kSyncGetFile},    {"main", kSyncMkcol},       {"main", kSyncRemove},
    {"main", kCatalogList},    {"main", kCatalogAdd},      {"main", kCatalogUpdate},
    {"main", kCatalogRemove},  {"main", kCatalogFetch},    {"main", kCatalogDownload},
    {"main", kCatalogCancel},
};

// Whether `command` is granted to the window labelled `window`.
bool granted(std::string_view window, std::string_view command);

// The open-URL scope: addresses on the maker's site. The site is an HTTPS origin; a plain-HTTP
// origin is taken only on a loopback host (127.0.0.1, localhost, ::1), for test builds.
struct UrlScope {
  std::string scheme;  // "https" (or "http" on loopback)
  std::string host;    // ASCII, lower case
  int port = 443;      // the one port admitted; absent in a URL means the scheme's default
  std::string path_pattern = "/*";
};

// Builds the scope of a site origin ("https://korvanex.net"); nullopt with `error` set when the
// origin is not one (another scheme, user information, a path, plain HTTP off loopback).
std::optional<UrlScope> scope_for_origin(std::string_view origin, std::string& error);

// When `url` lies inside the scope, the address to hand to the system: the same address with
// the host in its ASCII (IDNA) lower-case form and no default port. Otherwise nullopt. Refused:
// other schemes, user information (even empty), ports other than the scope's, hosts that are
// not the site's after IDNA and case folding (suffixes, look-alikes, a trailing dot,
// percent-escapes), relative references, white space, control characters and backslashes.
std::optional<std::string> match_scope(const UrlScope& scope, std::string_view url);

// Longest request message taken; anything longer is refused unread.
inline constexpr size_t kMaxMessageBytes = 64 * 1024;

// What the host knows when deciding a request.
struct Config {
  std::string token;         // the page secret the host put into the injected script
  std::string window;        // label of the window the message came from
  UrlScope scope;
  std::string version, name, bundle_id;
};

// The decision for one request: reject with a message, answer with a JSON value, or do one of
// the window, open-URL, opened-files, sync or catalog actions (answered once done).
struct Decision {
  enum Kind { Reject, Answer, StartDragging, ToggleMaximize, OpenUrl, TakeOpened, Sync, Catalog } kind = Reject;
  std::string text;  // Reject: the message; Answer: JSON; OpenUrl: the address; Sync, Catalog: the command
  std::string args = {};  // Sync, Catalog: the arguments object as JSON
};

// Decides one message: the JSON text {"token": …, "cmd": …, "args": {…}} the page posted.
// Refuses messages that are too long, not JSON, not an object, without the page secret, without
// a command, with non-object arguments, with a command not granted to the window (naming the
// command), or with a missing or out-of-scope address (naming the address).
Decision decide(const Config& config, std::string_view message);

// The page script (window drag, link interception, the `PageBridge` global) for one page
// secret and the key the catalog cover addresses carry. Injected into the application's top
// frame before the page's own scripts.
std::string page_script(std::string_view token, std::string_view cover_key = {});

}  // namespace velmora::bridge
