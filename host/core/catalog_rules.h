// The book catalogs (OPDS) the user added, free of any toolkit: the settings file (no password
// ever), which addresses may be added, which the host fetches for a catalog (its own origin
// only; redirects to HTTPS or back to the same origin), how long answers may be, which answer
// types each request takes, download file names, and failures told in words.
// host/src/catalog.cpp and the libsoup transport (host/platform/gtk/catalog_soup.cpp) use it.
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::catalog {

inline constexpr const char* kSettingsFile = "catalogs.json";
inline constexpr uint64_t kMaxFeedBytes = 8u << 20;
inline constexpr uint64_t kMaxCoverBytes = 10u << 20;
inline constexpr uint64_t kMaxDownloadBytes = 2ull << 30;
inline constexpr int kMaxRedirects = 5;
inline constexpr size_t kMaxTitle = 200, kMaxUser = 256, kMaxUrl = 4096;

struct Catalog {
  std::string id, title, url, user;
  bool has_password = false;  // a password for it is in the secret service
};

// The kept catalogs in the order added; empty when there are none. A damaged file reads as
// none (`error` says why), and is not overwritten by save() until the caller decides to.
std::vector<Catalog> load(const std::string& dir, std::string& error);
// Writes the list (a new file renamed over the old one, mode 0600; the folder made 0700).
bool save(const std::string& dir, const std::vector<Catalog>& list, std::string& error);

// The parts of an address that decide where a request may go.
struct Origin {
  std::string scheme;  // "https" or "http"
  std::string host;    // canonical (uri::canonical_host)
  int port = 0;
  bool operator==(const Origin&) const = default;
  bool loopback() const;
  std::string text() const;  // scheme://host[:port]
};

// A catalog's address as the user gave it, checked: refused with `reason` "url" (not an
// absolute http(s) address, user information, a fragment, spaces or control characters, too
// long) or "scheme" (another scheme; plain http off this machine without `allow_http`), and a
// message in Chinese.
struct Checked {
  std::string url;  // trimmed
  Origin origin;
};
std::optional<Checked> check_address(std::string_view url, bool allow_http, std::string& reason,
                                     std::string& message);

// The address to request for the page's `url` when it lies on the catalog's origin (`base`,
// the catalog's address): the same address without its fragment. nullopt otherwise (another
// scheme, host or port, user information, not absolute, control characters or spaces).
std::optional<std::string> scoped_url(const Origin& base, std::string_view url);

// The next address of a redirect from `from` to `location` (resolved against `from`): to any
// HTTPS address, or to the catalog's own origin; never with user information.
std::optional<std::string> redirect_target(const Origin& base, std::string_view from, std::string_view location);

// The origin of an absolute http(s) address.
std::optional<Origin> origin_of(std::string_view url);

// What an answer is for, and so which content types and lengths it may have.
enum class Kind { Feed, Cover, Download };
uint64_t max_bytes(Kind kind);
// Feed: text/*, XML or JSON (application/xml, *+xml, application/json, *+json); cover: image/*
// (not SVG, which may carry scripts); download: anything. A missing type is refused except for
// downloads.
bool type_allowed(Kind kind, std::string_view content_type);

// The file name of a download: Content-Disposition's filename* (UTF-8) or filename, else the
// last segment of the address's path, decoded; without any path, control or reserved
// characters, at most 200 bytes, never "." or ".." or hidden; "book" when nothing is left; an
// extension from the content type added when it has none.
std::string download_name(std::string_view disposition, std::string_view url, std::string_view content_type);

// A feed's bytes as UTF-8 text: kept when they are UTF-8 already (a byte-order mark dropped),
// otherwise converted from a UTF-16 byte-order mark, the Content-Type charset or the XML
// declaration's encoding; nullopt when none of these gives text.
std::optional<std::string> feed_text(std::string_view body, std::string_view content_type);

// A failure for the page: a reason word ("scope", "auth", "network", "tls", "timeout",
// "too-large", "redirect", "type", "cancelled", "local") and a message in Chinese.
struct Failure {
  std::string reason, message;
};
Failure failure(std::string_view reason);
Failure transport_failure(const GError* error);

}  // namespace velmora::catalog
