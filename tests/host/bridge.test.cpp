// The bridge's rules: the open-URL scope, the permission table and the decision for a request
// message, including malformed and oversized ones.
#include "bridge.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace bridge = velmora::bridge;
using bridge::Decision;

// Builds the scope the open-URL tests match against from the configured origin. A failed parse is
// reported with its error text, but the test goes on with a default-constructed UrlScope, so later
// matches fail instead of dereferencing an empty optional.
bridge::UrlScope site() {
  std::string error;
  auto scope = bridge::scope_for_origin("https://korvanex.net", error);
  EXPECT_TRUE(scope) << error;
  return scope.value_or(bridge::UrlScope{});
}

// One row of the open-URL table: a label printed on failure, the address a page asks to open, and
// the exact form match_scope must hand back.
struct ScopeCase {
  const char* what;
  // A std::string rather than a C string, so a row can carry an embedded zero byte: the last row
  // is built with an explicit length of 23, which keeps the NUL and the x after it.
  std::string url;
  const char* handed;  // nullptr: refused
};

// Only https on the site's host and default port is handed over. The result is normalised: scheme
// and host are lower-cased, full-width letters fold, ":443" is dropped and a bare origin gains
// "/", while paths, dot segments, queries and fragments stay as written. Other schemes, hosts,
// look-alikes, user parts, ports and malformed strings all yield nothing.
TEST(OpenUrlScope, AddressesOnTheSiteOnly) {
  const ScopeCase cases[] = {
      // every path under the site
      {"root", "https://korvanex.net/", "https://korvanex.net/"},
      {"no path at all", "https://korvanex.net", "https://korvanex.net/"},
      {"store page", "https://korvanex.net/velmora/store/", "https://korvanex.net/velmora/store/"},
      {"encoded id", "https://korvanex.net/velmora/store/%E6%9B%B8/", "https://korvanex.net/velmora/store/%E6%9B%B8/"},
      {"query and fragment", "https://korvanex.net/velmora/dl/a1?book=x&y=%20#top",
       "https://korvanex.net/velmora/dl/a1?book=x&y=%20#top"},
      {"dot segments stay on the site", "https://korvanex.net/a/../../b", "https://korvanex.net/a/../../b"},
      {"explicit default port", "https://korvanex.net:443/x", "https://korvanex.net/x"},
      {"upper-case scheme", "HTTPS://korvanex.net/x", "https://korvanex.net/x"},
      {"upper-case host", "https://KorVanex.NET/x", "https://korvanex.net/x"},
      {"full-width letters fold to the site", "https://\uff4b\uff4f\uff52\uff56\uff41\uff4e\uff45\uff58.net/x", "https://korvanex.net/x"},
      // other schemes
      {"plain http", "http://korvanex.net/", nullptr},
      {"javascript", "javascript:alert(1)", nullptr},
      {"file", "file:///etc/passwd", nullptr},
      {"file on the host", "file://korvanex.net/etc/passwd", nullptr},
      {"data", "data:text/html,<b>x</b>", nullptr},
      {"ftp", "ftp://korvanex.net/", nullptr},
      {"mailto", "mailto:shop@korvanex.net", nullptr},
      // other hosts
      {"another site", "https://example.com/", nullptr},
      {"google books", "https://www.googleapis.com/books/v1/volumes?q=isbn:9789573317241", nullptr},
      {"subdomain", "https://www.korvanex.net/", nullptr},
      {"host as suffix", "https://evilkorvanex.net/", nullptr},
      {"host as hyphenated suffix", "https://evil-korvanex.net/", nullptr},
      {"host as prefix", "https://korvanex.net.evil.com/", nullptr},
      {"trailing dot", "https://korvanex.net./", nullptr},
      {"percent-encoded dot", "https://korvanex%2Enet/", nullptr},
      {"percent-encoded letter", "https://%6Borvanex.net/", nullptr},
      {"Cyrillic look-alike", "https://korv\u0430nex.net/", nullptr},
      {"Greek look-alike", "https://k\u03bfrvanex.net/", nullptr},
      {"punycode look-alike", "https://xn--korvnex-4fg.net/", nullptr},
      {"IP address", "https://127.0.0.1/", nullptr},
      // user information
      {"site as user", "https://korvanex.net@evil.com/", nullptr},
      {"backslash before @", "https://evil.com\\@korvanex.net/", nullptr},
      {"user and password", "https://user:pw@korvanex.net/", nullptr},
      {"empty user", "https://@korvanex.net/", nullptr},
      // ports
      {"port 8443", "https://korvanex.net:8443/", nullptr},
      {"port 80", "https://korvanex.net:80/", nullptr},
      {"port out of range", "https://korvanex.net:99999/", nullptr},
      // malformed
      {"empty", "", nullptr},
      {"a lone slash", "/", nullptr},
      {"relative path", "velmora/store/", nullptr},
      {"scheme-relative", "//korvanex.net/", nullptr},
      {"no slashes", "https:korvanex.net/x", nullptr},
      {"empty host", "https:///korvanex.net/", nullptr},
      {"space", "https://korvanex.net/a b", nullptr},
      {"leading space", " https://korvanex.net/", nullptr},
      {"line break in host", "https://korva\nnex.net/", nullptr},
      {"backslash in path", "https://korvanex.net\\evil.com/", nullptr},
      {"NUL", std::string("https://korvanex.net/\0x", 23), nullptr},
  };
  const auto scope = site();
  for (const auto& c : cases) {
    const auto handed = bridge::match_scope(scope, c.url);
    if (c.handed) {
      // ASSERT rather than EXPECT, because the next line dereferences handed and must not run on
      // an empty optional.
      ASSERT_TRUE(handed) << c.what << ": " << c.url;
      EXPECT_EQ(*handed, c.handed) << c.what;
    } else {
      // For a wrongly accepted address the message shows what it was turned into; value_or keeps
      // the streaming well-defined when the optional is empty.
      EXPECT_FALSE(handed) << c.what << ": " << c.url << " was handed over as " << handed.value_or("");
    }
  }
}

// Checks which configured origins scope_for_origin accepts: https with a bare host, in any case
// and with or without a trailing slash, or plain http on a loopback address or localhost. A path,
// a user part, a missing scheme, an empty string, ftp, or http on a public host are refused.
TEST(OpenUrlScope, SiteOriginFromConfiguration) {
  struct Case {
    const char* origin;
    bool ok;
  } cases[] = {
      {"https://korvanex.net", true},   {"https://korvanex.net/", true},  {"HTTPS://Korvanex.Net", true},
      {"http://127.0.0.1:8123", true},  {"http://localhost:9", true},     {"http://korvanex.net", false},
      {"https://korvanex.net/store", false}, {"https://u@korvanex.net", false}, {"korvanex.net", false},
      {"", false},                      {"ftp://korvanex.net", false},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so each case starts with an empty string and a message left by an
    // earlier refusal cannot satisfy the check below.
    std::string error;
    EXPECT_EQ(bridge::scope_for_origin(c.origin, error).has_value(), c.ok) << c.origin << " " << error;
    // The error text must be empty exactly when the origin is accepted and filled on every
    // refusal.
    EXPECT_EQ(error.empty(), c.ok) << c.origin;
  }
  // A loopback origin of a test build admits its own port only.
  std::string error;
  const auto local = bridge::scope_for_origin("http://127.0.0.1:8123", error);
  ASSERT_TRUE(local);
  EXPECT_EQ(bridge::match_scope(*local, "http://127.0.0.1:8123/velmora/store/").value_or(""),
            "http://127.0.0.1:8123/velmora/store/");
  // Without a port the http address means port 80, which is not 8123, so it is refused.
  EXPECT_FALSE(bridge::match_scope(*local, "http://127.0.0.1/velmora/store/"));
  // The same host and port under https is another origin and is refused.
  EXPECT_FALSE(bridge::match_scope(*local, "https://127.0.0.1:8123/"));
}

// Each kPermissions entry must name the main window and be granted there but not to "settings".
// The refused list shows that granting compares the exact string, with no case folding or
// trimming: "APP.VERSION" and "app.version " fail, although app.version itself is answered in
// BridgeRequest.
TEST(Permissions, TableGrantsItsCommandsToMainOnly) {
  for (const auto& g : bridge::kPermissions) {
    EXPECT_EQ(g.window, "main");
    EXPECT_TRUE(bridge::granted(g.window, g.command)) << g.command;
    EXPECT_FALSE(bridge::granted("settings", g.command)) << g.command;
  }
  for (const char* refused : {"window.close", "window.set_size", "window.set_title", "opener.open_path",
                              "opener.reveal_item_in_dir", "APP.VERSION", "app.version ", ""})
    EXPECT_FALSE(bridge::granted("main", refused)) << refused;
}

// The answers below quote these values back: app.version, app.name and app.bundle_identifier
// expect the fourth, fifth and sixth values as JSON strings, and the first is the token request()
// sends by default.
bridge::Config config() {
  return {"s3cret-token", "main", site(), "0.2.1", "velmora", "net.korvanex.velmora"};
}

// Plain concatenation, not a JSON encoder: cmd and token go in unescaped and args is spliced raw.
// For example, request("app.version") gives {"token":"...","cmd":"app.version","args":{}}, and
// request("x", "[1]") puts an array where decide wants an object.
std::string request(const std::string& cmd, const std::string& args = "{}", const std::string& token = "s3cret-token") {
  return R"({"token":")" + token + R"(","cmd":")" + cmd + R"(","args":)" + args + "}";
}

// Granted commands either answer or map to an action kind, and opener.open_url passes on only
// in-scope addresses, in normalised form. Every failure rejects: a bad or prefixed token, a
// missing or non-string cmd, non-object args, an extra "with" program, malformed or oversized
// input, or an ungranted command, even one under the catalog prefix.
TEST(BridgeRequest, Decisions) {
  struct Case {
    const char* what;
    std::string message;
    Decision::Kind kind;
    // For Answer the whole text is compared, so answers are JSON-encoded (a string comes back in
    // quotes). Action kinds expect an empty text, except OpenUrl, which carries the normalised
    // address, and Catalog, which carries the command name.
    std::string text;  // expected answer, or a part of the rejection message
  } cases[] = {
      {"version", request("app.version"), Decision::Answer, "\"0.2.1\""},
      {"version without args", R"({"token":"s3cret-token","cmd":"app.version"})", Decision::Answer, "\"0.2.1\""},
      {"name", request("app.name"), Decision::Answer, "\"velmora\""},
      {"bundle id", request("app.bundle_identifier"), Decision::Answer, "\"net.korvanex.velmora\""},
      {"drag", request("window.start_dragging"), Decision::StartDragging, ""},
      {"maximise", request("window.toggle_maximize", "null"), Decision::ToggleMaximize, ""},
      {"take the opened files", request("app.take_opened"), Decision::TakeOpened, ""},
      {"open on the site", request("opener.open_url", R"({"url":"https://KORVANEX.net/velmora/store/x/"})"),
       Decision::OpenUrl, "https://korvanex.net/velmora/store/x/"},
      {"open elsewhere", request("opener.open_url", R"({"url":"https://www.googleapis.com/books/v1/volumes"})"),
       Decision::Reject, "https://www.googleapis.com/books/v1/volumes"},
      {"open without address", request("opener.open_url"), Decision::Reject, "missing argument url"},
      {"open a number", request("opener.open_url", R"({"url":42})"), Decision::Reject, "missing argument url"},
      {"open with a program", request("opener.open_url", R"({"url":"https://korvanex.net/","with":"sh"})"),
       Decision::Reject, "named program"},
      {"catalog fetch", request("catalog.fetch", R"({"id":"a","url":"https://x/"})"), Decision::Catalog, "catalog.fetch"},
      {"catalog command not granted", request("catalog.delete_everything"), Decision::Reject, "catalog.delete_everything"},
      {"command not granted", request("window.close"), Decision::Reject, "window.close"},
      {"unknown command", request("fs.read_file", R"({"path":"/etc/passwd"})"), Decision::Reject, "fs.read_file"},
      {"arguments not an object", request("app.version", "[1]"), Decision::Reject, "must be an object"},
      {"no command", R"({"token":"s3cret-token"})", Decision::Reject, "no command"},
      {"command not a string", R"({"token":"s3cret-token","cmd":7})", Decision::Reject, "no command"},
      {"no secret", R"({"cmd":"app.version"})", Decision::Reject, "frame the host initialised"},
      {"wrong secret", request("app.version", "{}", "s3cret-tokex"), Decision::Reject, "frame the host initialised"},
      {"prefix of the secret", request("app.version", "{}", "s3cret"), Decision::Reject, "frame the host initialised"},
      {"not JSON", "not json", Decision::Reject, "not JSON"},
      {"empty", "", Decision::Reject, "not JSON"},
      {"cut short", request("app.version").substr(0, 30), Decision::Reject, "not JSON"},
      {"a string", "\"app.version\"", Decision::Reject, "not a request object"},
      {"null", "null", Decision::Reject, "not a request object"},
      {"deeply nested", std::string(30000, '[') + std::string(30000, ']'), Decision::Reject, "not a request object"},
      {"10 MB", request("app.version", "{\"pad\":\"" + std::string(10 << 20, 'x') + "\"}"), Decision::Reject,
       "over the limit"},
  };
  const auto c0 = config();
  for (const auto& c : cases) {
    const Decision d = bridge::decide(c0, c.message);
    EXPECT_EQ(d.kind, c.kind) << c.what << ": " << d.text;
    // Rejections are matched by substring, so only the named command, address or reason is fixed
    // and the wording around it may change.
    if (c.kind == Decision::Reject) EXPECT_NE(d.text.find(c.text), std::string::npos) << c.what << ": " << d.text;
    else EXPECT_EQ(d.text, c.text) << c.what;
  }
  // A window the table grants nothing to is refused, naming the command.
  auto other = c0;
  // Copying c0 and changing only the window isolates the permission check: the same app.version
  // request answered above must now be rejected.
  other.window = "settings";
  const Decision d = bridge::decide(other, request("app.version"));
  EXPECT_EQ(d.kind, Decision::Reject);
  EXPECT_NE(d.text.find("app.version"), std::string::npos);
}

}  // namespace
