// The asset table and request answering, against a small web root
// (tests/fixtures/host-tree) packed at build time by the real packer.
#include "asset_table.h"
#include "serve.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace velmora {
// The table the real packer built from the fixture web root; every test but the hand-made one
// reads from it.
const AssetTable& fixture_assets();
}

namespace {

using velmora::Answer;
using velmora::AssetEntry;
using velmora::AssetTable;

// The application origin comes first and is echoed as the allowed origin; the IPC origin and the
// two https origins appear among the policy's sources as the tests below check.
const velmora::PolicyOrigins kOrigins{"velmora://localhost", "ipc://localhost",
                                      "https://www.googleapis.com", "https://korvanex.net"};

// Hashes computed outside this code base (openssl dgst -sha256 -binary | base64).
const std::string kAppJsHash = "'sha256-4+zGwKgCKawDtKWGUIMC+5CzRoisQojdeg58VR2bOY4='";
const std::string kInlineHash1 = "'sha256-VnJlLm1IwHv6w1NGK/I+8szKVwzJfoReqPkfjZNAkCI='";
const std::string kInlineHash2 = "'sha256-8QJ2SmskTw0nGavvP8lhC99qQR0kOI+14lpNKs7L/qc='";

// Answers one URL from the fixture table with the fixed origins.
Answer get(std::string_view url) {
  return velmora::answer_request(velmora::fixture_assets(), kOrigins, url);
}

// Keeps empty pieces: "a;;b" gives a, an empty piece and b, and an empty input gives one empty
// piece.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

// Sources of one directive of a policy header, in order.
std::vector<std::string> directive(const std::string& policy, std::string_view name) {
  // Returns the words after the first part whose leading word equals name, or an empty list when
  // no part does; spaces after each ';' are dropped before the name is read.
  for (std::string part : split(policy, ';')) {
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    std::istringstream words(part);
    std::string first;
    words >> first;
    if (first != name) continue;
    std::vector<std::string> sources;
    for (std::string w; words >> w;) sources.push_back(w);
    return sources;
  }
  return {};
}

// Decompressed content of one table entry; a missing or undecodable key records a failure and
// gives an empty string.
std::string file_bytes(std::string_view key) {
  const AssetEntry* e = velmora::find_asset(velmora::fixture_assets(), key);
  std::string out;
  if (!e || !velmora::decompress_asset(*e, out)) ADD_FAILURE() << "no asset " << key;
  return out;
}

// Keys are compared as bytes, so uppercase /LICENSE sorts before the lowercase names and the key
// starting with a multi-byte character comes last; the dot file is left out.
TEST(AssetTable, PackerKeepsEveryVisibleFileAndSkipsHiddenOnes) {
  const AssetTable& t = velmora::fixture_assets();
  std::vector<std::string> keys;
  // count bounds the entries array, so every packed key is collected in table order.
  for (size_t i = 0; i < t.count; ++i) keys.emplace_back(t.entries[i].key);
  const std::vector<std::string> expected = {
      "/LICENSE",  "/about.html", "/app-crlf.js",   "/app.js",        "/fonts/slice.woff2",
      "/index.html", "/inline.html", "/notes.txt", "/style.css", "/sub/index.html",
      "/\xE6\x9B\xB8/\xE7\x9B\xAE\xE9\x8C\x84.txt"};
  EXPECT_EQ(keys, expected);  // sorted bytewise, no "/.hidden-note"
  EXPECT_EQ(file_bytes("/app.js"),
            "export const answer = 42;\nexport function twice(n) {\n  return 2 * n;\n}\n");
  // Scripts are stored as they are; HTML has its line ends made LF.
  EXPECT_NE(file_bytes("/app-crlf.js").find("\r\n"), std::string::npos);
  EXPECT_EQ(file_bytes("/inline.html").find('\r'), std::string::npos);
}

TEST(AssetTable, ScriptHashesOnePerScriptTakenOverLfText) {
  const AssetTable& t = velmora::fixture_assets();
  // app-crlf.js is the CR LF copy of app.js: both give app.js's hash.
  EXPECT_EQ(t.script_hash_count, 2u);
  EXPECT_EQ(std::string(t.script_hashes), kAppJsHash + " " + kAppJsHash);
  const AssetEntry* inline_page = velmora::find_asset(t, "/inline.html");
  ASSERT_NE(inline_page, nullptr);
  // The commented-out script, the one with src and the text inside <style> are not scripts.
  EXPECT_EQ(std::string(inline_page->inline_hashes), kInlineHash1 + " " + kInlineHash2);
  // A page with no inline scripts has an empty list.
  EXPECT_EQ(velmora::find_asset(t, "/index.html")->inline_hashes, "");
}

TEST(RequestKey, StepsOfKeyResolution) {
  struct Case {
    const char* url;
    const char* key;
  } cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"velmora://localhost", "index.html"},
      {"velmora://localhost/", "index.html"},
      {"velmora://localhost/app.js?x=1#top", "app.js"},
      {"http://127.0.0.1:8470/fonts/", "fonts"},
      {"/fonts//", "fonts/"},            // only one trailing slash goes
      {"//app.js", "/app.js"},           // only one leading slash goes
      {"/a%20b.txt", "a b.txt"},
      {"/%E6%9B%B8/x", "\xE6\x9B\xB8/x"},
      {"/%zz%4", "%zz%4"},               // malformed escapes stay
      {"/%2e%2e/app.js", "../app.js"},
      {"/%00", ""},                      // a NUL byte, checked below
      {"/%C0%AE%C0%AE/", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // over-long "."
      {"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                // surrogate
      {"/%E6%9B", "\xEF\xBF\xBD"},       // truncated sequence is one replacement
      {"/%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"/?", "index.html"},
  };
  for (const Case& c : cases) {
    const std::string url = c.url;
    std::string expected = c.key;
    // A NUL cannot live inside a C string literal, so that row's key is built here.
    if (url == "/%00") expected = std::string(1, '\0');
    EXPECT_EQ(velmora::request_key(url), expected) << "url " << url;
  }
}

// Lookup tries the key, key plus .html and key plus /index.html, and otherwise the start page,
// always with status 200. The content type follows the requested extension even on a fallback, so
// /missing.js gets text/javascript with the start page's body, while /missing.png gets text/html.
TEST(AnswerRequest, KeysFallbacksAndContentTypes) {
  struct Case {
    const char* url;
    const char* key;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"velmora://localhost/", "/index.html", "text/html"},
      {"/fonts/", "/index.html", "text/html"},            // a folder gives the start page
      {"/fonts", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/app.js?x=1", "/app.js", "text/javascript"},
      {"/app.js#frag", "/app.js", "text/javascript"},
      {"/style.css", "/style.css", "text/css"},
      {"/notes.txt", "/notes.txt", "text/plain"},
      {"/LICENSE", "/LICENSE", "application/octet-stream"},
      {"/fonts/slice.woff2", "/fonts/slice.woff2", "application/font-woff"},
      {"/about", "/about.html", "text/html"},             // key + ".html"
      {"/sub", "/sub/index.html", "text/html"},           // key + "/index.html"
      {"/sub/", "/sub/index.html", "text/html"},
      {"/%E6%9B%B8/%E7%9B%AE%E9%8C%84.txt", "/\xE6\x9B\xB8/\xE7\x9B\xAE\xE9\x8C\x84.txt", "text/plain"},
      {"/missing", "/index.html", "text/html"},
      {"/missing.js", "/index.html", "text/javascript"},  // the requested extension decides
      {"/missing.png", "/index.html", "text/html"},
      {"/App.js", "/index.html", "text/javascript"},      // keys are case-sensitive
      {"/.hidden-note", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    const Answer a = get(c.url);
    EXPECT_EQ(a.status, 200) << c.url;
    EXPECT_EQ(a.key, c.key) << c.url;
    EXPECT_EQ(a.content_type, c.type) << c.url;
    ASSERT_NE(a.header("Content-Type"), nullptr);
    EXPECT_EQ(*a.header("Content-Type"), c.type) << c.url;
    ASSERT_NE(a.header("Access-Control-Allow-Origin"), nullptr) << c.url;
    EXPECT_EQ(*a.header("Access-Control-Allow-Origin"), "velmora://localhost") << c.url;
    // The body must be exactly the stored content of the key that was chosen.
    EXPECT_EQ(a.body, file_bytes(c.key)) << c.url;
  }
}

// Every answer serving an HTML page carries the policy, even /missing.js, whose type is
// text/javascript but whose body is the start page. script-src starts with 'self' and lists one
// hash per script asset, two here, plus the page's own inline hashes, two for inline.html.
TEST(AnswerRequest, PolicyOnEveryHtmlAnswerAndOnNothingElse) {
  for (const char* url : {"/", "/fonts/", "/about", "/inline.html", "/sub/", "/missing.js"}) {
    const Answer a = get(url);
    const std::string* csp = a.header("Content-Security-Policy");
    ASSERT_NE(csp, nullptr) << url;
    const std::vector<std::string> script_src = directive(*csp, "script-src");
    ASSERT_FALSE(script_src.empty()) << url;
    EXPECT_EQ(script_src[0], "'self'") << url;
    size_t hashes = 0;
    for (const auto& s : script_src) hashes += s.rfind("'sha256-", 0) == 0;
    const size_t inline_count = a.key == "/inline.html" ? 2 : 0;
    EXPECT_EQ(hashes, 2 + inline_count) << url;  // one per script asset + the page's own
    EXPECT_EQ(directive(*csp, "default-src"), (std::vector<std::string>{"'self'", "blob:", "data:"}));
    EXPECT_EQ(directive(*csp, "style-src"),
              (std::vector<std::string>{"'self'", "'unsafe-inline'", "blob:"}));
    EXPECT_EQ(directive(*csp, "img-src"),
              (std::vector<std::string>{"'self'", "blob:", "data:", "https://korvanex.net"}));
    EXPECT_EQ(directive(*csp, "font-src"), (std::vector<std::string>{"'self'", "blob:", "data:"}));
    EXPECT_EQ(directive(*csp, "frame-src"), (std::vector<std::string>{"'self'", "blob:"}));
    EXPECT_EQ(directive(*csp, "connect-src"),
              (std::vector<std::string>{"'self'", "blob:", "ipc:", "ipc://localhost",
                                        "https://www.googleapis.com", "https://korvanex.net"}));
  }
  // Order is 'self', then the table's script hashes, then the page's inline hashes.
  const std::string inline_policy = *get("/inline.html").header("Content-Security-Policy");
  const std::vector<std::string> src = directive(inline_policy, "script-src");
  EXPECT_EQ(src, (std::vector<std::string>{"'self'", kAppJsHash, kAppJsHash, kInlineHash1, kInlineHash2}));

  // Answers serving non-HTML assets carry no policy.
  for (const char* url : {"/app.js", "/style.css", "/notes.txt", "/LICENSE", "/fonts/slice.woff2"})
    EXPECT_EQ(get(url).header("Content-Security-Policy"), nullptr) << url;
}

// No table key matches any of these, and dot segments are not resolved, so /sub/../app.js and
// /./app.js fall to the start page like the rest; each answer must still name a key present in the
// table.
TEST(AnswerRequest, TraversalOnlyEverReachesTableKeys) {
  const AssetTable& t = velmora::fixture_assets();
  for (const std::string& url : std::vector<std::string>{
       "/../", "/../../etc/passwd", "/%2e%2e/", "/%2e%2e/%2e%2e/etc/passwd", "/%2E%2E%2Fapp.js",
        "/..%2fLICENSE", "/%00", "/app.js%00", "/app.js%00.html", "/%C0%AE%C0%AE/%C0%AFetc/passwd",
        "/%E0%80%AE%E0%80%AE/", "/%F0%80%80%AE", "/sub/../app.js", "/./app.js", "\\..\\app.js",
        "/%5c..%5capp.js", "velmora://other/../../etc/passwd", "/" + std::string(5000, 'a')}) {
    const Answer a = get(url);
    EXPECT_EQ(a.status, 200) << url;
    EXPECT_NE(velmora::find_asset(t, a.key), nullptr) << url;
    EXPECT_EQ(a.key, "/index.html") << url;
  }
}

TEST(AnswerRequest, DamagedEntryIsTreatedAsAbsent) {
  // A hand-made table: "/app.js" holds bytes that are no Brotli stream, "/about.html" decodes
  // to fewer bytes than recorded; both fall through the chain to the start page.
  auto brotli = [](const std::string& text) {
    // The buffer is the encoder's worst-case size plus slack; n goes in as the room and comes back
    // as the bytes written, which the resize keeps.
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    size_t n = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &n,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
  };
  const std::string garbage = "not brotli at all";
  const std::string about = brotli("<p>about</p>");
  const std::string index = brotli("<p>start</p>");
  // Each entry gives key, stored bytes, their length, the length after decoding and the inline
  // hashes; /about.html records 40 though its text is 12 bytes.
  const AssetEntry entries[] = {
      {"/about.html", reinterpret_cast<const uint8_t*>(about.data()), about.size(), 40, ""},
      {"/app.js", reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size(), 10, ""},
      {"/index.html", reinterpret_cast<const uint8_t*>(index.data()), index.size(), 12, ""},
  };
  // Three entries, and an empty script-hash list whose count is 0.
  const AssetTable table{entries, 3, "", 0};
  for (const char* url : {"/app.js", "/about", "/about.html"}) {
    const Answer a = velmora::answer_request(table, kOrigins, url);
    EXPECT_EQ(a.key, "/index.html") << url;
    EXPECT_EQ(a.body, "<p>start</p>") << url;
  }
  // With no usable start page there is nothing to answer with.
  const AssetTable broken{entries, 2, "", 0};
  const Answer a = velmora::answer_request(broken, kOrigins, "/");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.header("Content-Security-Policy"), nullptr);
}

TEST(AnswerRequest, PolicyNamesTheConfiguredApplicationOrigin) {
  const velmora::PolicyOrigins preview{"http://127.0.0.1:43121", "ipc://localhost",
                                       "https://www.googleapis.com", "https://korvanex.net"};
  const Answer a = velmora::answer_request(velmora::fixture_assets(), preview, "/app.js");
  // The allowed origin follows whatever application origin is configured, here a local preview
  // address.
  EXPECT_EQ(*a.header("Access-Control-Allow-Origin"), "http://127.0.0.1:43121");
}

}  // namespace

namespace {

// Allowed are the application origin with any path, blob URLs made on it, about:blank and
// about:srcdoc; a host that only starts with localhost, other schemes, data:, javascript: and the
// empty string are refused.
TEST(Navigation, FramesStayOnTheApplicationOrigin) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"velmora://localhost/index.html", true},
      {"velmora://localhost/", true},
      {"velmora://localhost", true},
      {"blob:velmora://localhost/5f0c6c1e-2a4b-4c1d-9d7e-0a1b2c3d4e5f", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"velmora://localhostile/index.html", false},
      {"velmora://other/index.html", false},
      {"blob:https://korvanex.net/5f0c6c1e", false},
      {"file:///home/reader/book.epub", false},
      {"https://korvanex.net/velmora/store/", false},
      {"http://localhost/", false},
      {"data:text/html,<p>x</p>", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(velmora::navigation_allowed(c.url, "velmora://localhost"), c.allowed) << c.url;
}

}  // namespace
