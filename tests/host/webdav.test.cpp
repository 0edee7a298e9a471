// The sync folder's rules: server and folder checks, request addresses from the page's paths,
// reading PROPFIND answers (and refusing those that point outside the folder or carry a
// DOCTYPE), redirects, entity tags and dates, failure messages, the commands' arguments, and
// the settings and password files.
#include "bridge.h"
#include "sync_config.h"
#include "webdav.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace {

namespace webdav = velmora::webdav;

// 硯舟閣, percent-encoded
constexpr const char* kFolder = "%E7%A1%AF%E8%88%9F%E9%96%A3";

// Builds the Target for a plain-HTTP loopback server at /dav/ with an empty folder. As the
// ServerAndFolder cases show, an empty folder falls back to the percent-encoded default segment
// kFolder, so addresses built from this Target start with base(). A refusal is reported with
// EXPECT rather than ASSERT so the helper can still return, and value_or hands back a default
// Target in that case.
webdav::Target local() {
  std::string field, error;
  auto t = webdav::parse_target("http://127.0.0.1:8080/dav/", "", field, error);
  EXPECT_TRUE(t) << error;
  return t.value_or(webdav::Target{});
}

// The folder address that local() resolves to: the server path, the default folder segment, and a
// closing slash. Request addresses and redirect targets are compared against it.
std::string base() { return std::string("http://127.0.0.1:8080/dav/") + kFolder + "/"; }

TEST(SyncTarget, ServerAndFolder) {
  struct Case {
    const char* url;
    const char* folder;
    const char* field;  // nullptr: accepted
    // Checked only for accepted cases; refused cases leave them empty.
    std::string origin, base_path;
  } cases[] = {
      {"https://cloud.example/remote.php/dav/files/alice/", "", nullptr, "https://cloud.example",
       std::string("/remote.php/dav/files/alice/") + kFolder + "/"},
      {" HTTPS://Cloud.Example:443/dav ", nullptr, nullptr, "https://cloud.example", std::string("/dav/") + kFolder + "/"},
      {"https://nas.example:5006", "/書/硯舟閣/", nullptr, "https://nas.example:5006",
       std::string("/%E6%9B%B8/") + kFolder + "/"},
      {"https://nas.example/files/%e6%9b%b8/a%20b/", "x", nullptr, "https://nas.example", "/files/%E6%9B%B8/a%20b/x/"},
      {"https://nas.example/檔/", "x", nullptr, "https://nas.example", "/%E6%AA%94/x/"},
      {"http://127.0.0.1:8080/", "s", nullptr, "http://127.0.0.1:8080", "/s/"},
      {"http://127.9.8.7/", "s", nullptr, "http://127.9.8.7", "/s/"},
      {"http://[::1]:9/d/", "s", nullptr, "http://[::1]:9", "/d/s/"},
      {"http://LOCALHOST:81", "s", nullptr, "http://localhost:81", "/s/"},
      // plain HTTP off this machine, other schemes, credentials, queries, malformed
      {"http://nas.local/", "", "url", "", ""},
      {"http://10.0.0.1/", "", "url", "", ""},
      {"http://128.0.0.1/", "", "url", "", ""},
      {"ftp://127.0.0.1/", "", "url", "", ""},
      {"https://alice:pw@cloud.example/", "", "url", "", ""},
      {"https://alice@cloud.example/", "", "url", "", ""},
      {"https://cloud.example/dav?x=1", "", "url", "", ""},
      {"https://cloud.example/dav#top", "", "url", "", ""},
      {"https://cloud.example/a/../b", "", "url", "", ""},
      {"https://cloud.example/a/%2e%2e/b", "", "url", "", ""},
      {"https://cloud.example/a%2fb/", "", "url", "", ""},
      {"https://cloud.example/a//b/", "", "url", "", ""},
      {"https://cloud.example/%zz/", "", "url", "", ""},
      {"https://cloud.example/a b/", "", "url", "", ""},
      {"https://cloud.ex%61mple/", "", "url", "", ""},
      {"https://cloud.example\\@evil.example/", "", "url", "", ""},
      {"https://cloud.example:0/", "", "url", "", ""},
      {"cloud.example/dav", "", "url", "", ""},
      {"", "", "url", "", ""},
      // the folder: one or more plain segments
      {"https://cloud.example/", "../x", "folder", "", ""},
      {"https://cloud.example/", "a/./b", "folder", "", ""},
      {"https://cloud.example/", "a//b", "folder", "", ""},
      {"https://cloud.example/", "a\\b", "folder", "", ""},
      {"https://cloud.example/", "100%", "folder", "", ""},
      {"https://cloud.example/", "a\tb", "folder", "", ""},
  };
  for (const auto& c : cases) {
    std::string field, error;
    // A null folder is passed as "", so the second case goes through the same default-folder rule
    // as an empty string.
    const auto t = webdav::parse_target(c.url, c.folder ? c.folder : "", field, error);
    if (!c.field) {
      ASSERT_TRUE(t) << c.url << ": " << error;
      EXPECT_EQ(t->origin, c.origin) << c.url;
      EXPECT_EQ(t->base_path, c.base_path) << c.url;
    } else {
      EXPECT_FALSE(t) << c.url << " / " << c.folder << " was accepted";
      // On refusal `field` must name the input at fault, so the page can point at the right
      // setting.
      EXPECT_EQ(field, c.field) << c.url << " / " << c.folder;
      EXPECT_FALSE(error.empty());
    }
  }
}

// check_path decides which page-relative paths may name a member of the folder. An accepted path
// is encoded so that no character can change the request's meaning: "a b/c+d&e?#.json" becomes
// "a%20b/c%2Bd%26e%3F%23.json". A trailing slash is kept for a collection. Dot segments, empty
// segments, a leading slash, backslashes, encoded slashes or dots, control characters, NUL and
// invalid UTF-8 are all refused.
TEST(SyncPaths, PageRelativePaths) {
  const auto t = local();
  struct Case {
    std::string path;
    // Whether the empty path may stand for the folder itself; the same empty path is refused when
    // this is false.
    bool root;
    const char* url;  // after the folder; nullptr: refused
  } cases[] = {
      {"library/abc.json", false, "library/abc.json"},
      {"books/0a1b.epub", false, "books/0a1b.epub"},
      {"library/", false, "library/"},
      {"devices/我的電腦.json", false, "devices/%E6%88%91%E7%9A%84%E9%9B%BB%E8%85%A6.json"},
      {"a b/c+d&e?#.json", false, "a%20b/c%2Bd%26e%3F%23.json"},
      {"", true, ""},
      {"", false, nullptr},
      {"../x", false, nullptr},
      {"a/../b", false, nullptr},
      {"./a", false, nullptr},
      {"a/.", false, nullptr},
      {"a//b", false, nullptr},
      {"/library/x.json", false, nullptr},
      {"library\\x.json", false, nullptr},
      {"a%2fb", false, nullptr},
      {"%2e%2e/x", false, nullptr},
      {"a\tb", false, nullptr},
      {"a\nb", false, nullptr},
      {std::string("a\0b", 3), false, nullptr},
      {"\xff.json", false, nullptr},
      {"library//", false, nullptr},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto p = webdav::check_path(c.path, c.root, error);
    if (c.url) {
      ASSERT_TRUE(p) << c.path << ": " << error;
      EXPECT_EQ(webdav::request_url(t, *p), base() + c.url) << c.path;
      // Every address built from an accepted path must also pass in_scope with server scope off,
      // so what request_url makes and what in_scope allows stay in agreement.
      EXPECT_TRUE(webdav::in_scope(t, webdav::request_url(t, *p), false)) << c.path;
    } else {
      EXPECT_FALSE(p) << "accepted: " << c.path;
    }
  }
  // With argument 1 the prefix is exactly the folder address.
  EXPECT_EQ(webdav::folder_prefix_url(t, 1), base());
  // server_url is the server address as configured, without the folder segment.
  EXPECT_EQ(webdav::server_url(t), "http://127.0.0.1:8080/dav/");
  EXPECT_TRUE(webdav::in_scope(t, webdav::server_url(t), true));
  // The server address is in scope only when server scope is asked for. Even then, an address
  // differing only in port is out of scope.
  EXPECT_FALSE(webdav::in_scope(t, webdav::server_url(t), false));
  EXPECT_FALSE(webdav::in_scope(t, "http://127.0.0.1:8081/dav/", true));
}

// A multistatus document around the given <response> elements, with the DAV: prefix `p`.
std::string multistatus(const std::string& responses, const std::string& p = "D") {
  // The prefix `p` is declared for the DAV: namespace, so the tests can show that parsing goes by
  // namespace and not by the prefix letters.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + p + ":multistatus xmlns:" + p + "=\"DAV:\">" + responses +
         "</" + p + ":multistatus>";
}

// A single 200 response whose default property is an empty resourcetype, which marks a
// non-collection member. Its elements are written with the D: prefix, so it fits only a
// multistatus with the default prefix unless the text is rewritten, as the prefix check further
// down does.
std::string response(const std::string& href, const std::string& props = "<D:resourcetype/>") {
  return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
         "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

// Three answers written in different styles must give the same kind of Entry values. Paths are
// relative to the folder and decoded ("%E6%9B%B8" becomes the character), and a collection's
// trailing slash is dropped ("library/" becomes "library"). A missing size or date gives -1. A
// padded length "  42 " reads as 42. A bare tag abc123 is given quotes. "Sun, 06 Nov 1994 08:49:37
// GMT" becomes 784111777000 ms, and 1970 00:00:01 becomes 1000. The 404 propstat for a missing
// property is ignored.
TEST(SyncListing, ReadsWhatServersWrite) {
  const auto t = local();
  const std::string folder = std::string("/dav/") + kFolder + "/";
  // As Apache's mod_dav writes it: D: and lp1: prefixes, a 404 propstat for missing properties.
  const std::string apache = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns0="DAV:">
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/">
<D:href>)" + folder + R"(library/</D:href>
<D:propstat><D:prop><lp1:resourcetype><D:collection/></lp1:resourcetype>
<lp1:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</lp1:getlastmodified><lp1:getetag>"1000-5f"</lp1:getetag>
</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
<D:propstat><D:prop><ns0:getcontentlength/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat>
</D:response>
<D:response xmlns:lp1="DAV:">
<D:href>)" + folder + R"(library/a%20b.json</D:href>
<D:propstat><D:prop><lp1:resourcetype/><lp1:getcontentlength>  42 </lp1:getcontentlength>
<lp1:getetag>"2a-5f"</lp1:getetag><lp1:getlastmodified>Thu, 01 Jan 1970 00:00:01 GMT</lp1:getlastmodified>
</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
</D:response>
</D:multistatus>)";
  // As rclone writes it: lower-case d:, a bare entity tag, a full address of the same origin.
  const std::string rclone = R"(<?xml version="1.0" encoding="UTF-8"?><d:multistatus xmlns:d="DAV:">)"
                             R"(<d:response><d:href>http://127.0.0.1:8080)" + folder + R"(books/%E6%9B%B8.epub</d:href>)"
                             R"(<d:propstat><d:prop><d:resourcetype></d:resourcetype><d:getcontentlength>7</d:getcontentlength>)"
                             R"(<d:getetag>abc123</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>)"
                             R"(</d:multistatus>)";
  // The default namespace, CDATA, a member answered with a status of its own, a relative
  // reference, a name the page cannot address, other namespaces' elements.
  const std::string plain = R"(<multistatus xmlns="DAV:" xmlns:x="urn:other"><x:note>hi</x:note>)"
                            R"(<response><href><![CDATA[)" + folder + R"(]]></href><propstat><prop><resourcetype><collection/></resourcetype>)"
                            R"(<x:getetag>"not-dav"</x:getetag></prop><status>HTTP/1.1 200 OK</status></propstat></response>)"
                            R"(<response><href>)" + folder + R"(gone.json</href><status>HTTP/1.1 404 Not Found</status></response>)"
                            R"(<response><href>devices/x.json</href><propstat><prop><getetag>W/"w1"</getetag></prop>)"
                            R"(<status>HTTP/1.1 200 OK</status></propstat></response>)"
                            R"(<response><href>)" + folder + R"(100%25.json</href><propstat><prop/><status>HTTP/1.1 200 OK</status></propstat></response>)"
                            R"(</multistatus>)";
  // `request` is the address that was listed; relative hrefs such as "devices/x.json" are resolved
  // against it.
  struct Case {
    const char* what;
    std::string body;
    std::string request;
    std::vector<webdav::Entry> expected;
  } cases[] = {
      {"apache", apache, base() + "library/",
       {{"library", "\"1000-5f\"", -1, true, 784111777000}, {"library/a b.json", "\"2a-5f\"", 42, false, 1000}}},
      {"rclone", rclone, base() + "books/", {{"books/書.epub", "\"abc123\"", 7, false, -1}}},
      {"default namespace", plain, base(), {{"", "", -1, true, -1}, {"devices/x.json", "W/\"w1\"", -1, false, -1}}},
  };
  for (const auto& c : cases) {
    std::string error;
    // Entry values are compared field by field: path, tag, size, collection flag, and modification
    // time in milliseconds.
    const auto entries = webdav::parse_multistatus(t, c.request, c.body, error);
    ASSERT_TRUE(entries) << c.what << ": " << error;
    ASSERT_EQ(entries->size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < entries->size(); ++i) {
      const auto& e = (*entries)[i];
      const auto& x = c.expected[i];
      EXPECT_EQ(e.path, x.path) << c.what;
      EXPECT_EQ(e.etag, x.etag) << c.what << " " << x.path;
      EXPECT_EQ(e.size, x.size) << c.what << " " << x.path;
      EXPECT_EQ(e.dir, x.dir) << c.what << " " << x.path;
      EXPECT_EQ(e.modified_ms, x.modified_ms) << c.what << " " << x.path;
    }
  }
}

// A "%25" in the configured server path stays encoded both in request addresses and in the hrefs
// matched against them. Only the part below the folder is decoded into a member name, so the
// listing gives plain "x.json".
TEST(SyncListing, ServerPathWithAnEscapedPercent) {
  // An account named "a%b": its own segment is no member name, and stays usable.
  std::string field, error;
  const auto odd = webdav::parse_target("https://h.example/files/a%25b/", "s", field, error);
  ASSERT_TRUE(odd) << error;
  const auto p = webdav::check_path("x.json", false, error);
  ASSERT_TRUE(p);
  EXPECT_EQ(webdav::request_url(*odd, *p), "https://h.example/files/a%25b/s/x.json");
  EXPECT_TRUE(webdav::in_scope(*odd, webdav::request_url(*odd, *p), false));
  const auto entries = webdav::parse_multistatus(*odd, "https://h.example/files/a%25b/s/",
                                                 multistatus(response("/files/a%25b/s/x.json")), error);
  ASSERT_TRUE(entries) << error;
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].path, "x.json");
}

// Unlike the dropped members in the previous test, one href that leaves the folder makes the whole
// answer fail, with "refused" in the error, even alongside a valid response. Dot segments are
// refused as written, whatever folding them would give. Encoded separators, NUL, malformed
// escapes, another scheme, host or port, user information, a query, and an empty href are refused
// too.
TEST(SyncListing, RefusesAnswersPointingElsewhere) {
  const auto t = local();
  const std::string folder = std::string("/dav/") + kFolder + "/";
  const std::string inside = response(folder + "library/ok.json");
  const std::string hrefs[] = {
      "/dav/other/x.json",                                   // beside the folder
      "/dav/",                                               // its parent
      folder + "../other/x.json",                            // dot-dot as written
      folder + "library/../../x",                            // dot-dot that stays "inside" after folding
      folder + "./x.json",                                   // a dot segment
      folder + "%2e%2e/x.json",                              // encoded dot-dot
      folder + "%2E%2e%2Fx.json",                            // encoded dot-dot and slash
      folder + "a%2fb.json",                                 // encoded slash
      folder + "a%5cb.json",                                 // encoded backslash
      folder + "a%00b.json",                                 // encoded NUL
      folder + "a%zzb.json",                                 // malformed escape
      folder + "a//b.json",                                  // empty segment
      folder + "a\\b.json",                                  // backslash
      "http://evil.example" + folder + "x.json",             // another host
      "https://127.0.0.1:8080" + folder + "x.json",          // another scheme
      "http://127.0.0.1:8081" + folder + "x.json",           // another port
      "http://user@127.0.0.1:8080" + folder + "x.json",      // user information
      "//evil.example" + folder + "x.json",                  // scheme-relative, another host
      folder + "x.json?y=1",                                 // a query
      "../../x.json",                                        // relative, climbing out
      "",                                                    // empty
  };
  for (const std::string& href : hrefs) {
    std::string error;
    // The bad href is listed after a good response, so refusal cannot depend on position.
    const auto entries = webdav::parse_multistatus(t, base() + "library/", multistatus(inside + response(href)), error);
    EXPECT_FALSE(entries) << "accepted an answer naming " << href;
    EXPECT_NE(error.find("refused"), std::string::npos) << href << ": " << error;
  }
  // Documents refused as a whole: a DOCTYPE (with or without entities), entities not predefined,
  // not multistatus, not XML, undeclared prefixes, too large.
  const std::string bomb = R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;">)"
                           R"(<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;">]><D:multistatus xmlns:D="DAV:">)" +
                           response(folder + "&lol3;") + "</D:multistatus>";
  const std::string external = R"(<?xml version="1.0"?><!DOCTYPE m SYSTEM "http://127.0.0.1:1/x.dtd">)" + multistatus(inside);
  // These documents fail as a whole for being unsafe, not multistatus, undeclared, malformed,
  // truncated or oversized. Only a non-empty error is required here, not the word "refused".
  const std::string documents[] = {
      bomb,
      external,
      multistatus(response(folder + "&lol;")),
      multistatus(response(folder + "&#x2F;..")),
      "<D:error xmlns:D=\"DAV:\"/>",
      "<multistatus><response/></multistatus>",  // no DAV: namespace
      "not xml at all",
      "",
      multistatus(inside).substr(0, 80),
      "<D:multistatus xmlns:D=\"DAV:\"><Q:response/></D:multistatus>",
      multistatus(inside + std::string(webdav::kMaxTextBytes, ' ')),
  };
  for (const std::string& doc : documents) {
    std::string error;
    EXPECT_FALSE(webdav::parse_multistatus(t, base(), doc, error)) << doc.substr(0, 120);
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  // The good response on its own is accepted, so each refusal above comes from what was added to
  // it.
  EXPECT_TRUE(webdav::parse_multistatus(t, base(), multistatus(inside), error)) << error;
  // The same under another prefix.
  std::string renamed = inside;
  // Rewrites every "D:" to "lp1:", both opening and closing tags. The replacement contains no
  // "D:", so searching again from the same position moves on and cannot loop.
  for (size_t at = renamed.find("D:"); at != std::string::npos; at = renamed.find("D:", at)) renamed.replace(at, 2, "lp1:");
  EXPECT_TRUE(webdav::parse_multistatus(t, base(), multistatus(renamed, "lp1"), error)) << error;
}

// redirect_target resolves a Location against the request address `from` and gives the absolute
// address to follow, or nothing. "b.json" resolves beside a.json. Lower-case escapes of the folder
// name are accepted and come back in the upper-case form base() uses. Leaving the folder, or
// changing the scheme, host, port, credentials or query, is refused.
TEST(SyncRedirects, OnlyUnderTheFolder) {
  const auto t = local();
  const std::string from = base() + "library/a.json";
  struct Case {
    std::string location;
    // Whether the request was made on the server address. Only then may it be redirected to the
    // server root "/dav/".
    bool server_scope;
    std::string followed;  // "" refused
  } cases[] = {
      {base() + "library/b.json", false, base() + "library/b.json"},
      {"b.json", false, base() + "library/b.json"},
      {std::string("/dav/") + kFolder + "/moved/a.json", false, base() + "moved/a.json"},
      {"/dav/%e7%a1%af%e8%88%9f%e9%96%a3/x/", false, base() + "x/"},
      {"/dav/", true, "http://127.0.0.1:8080/dav/"},
      {"/dav/", false, ""},
      {"/elsewhere/a.json", false, ""},
      {"../../other/a.json", false, ""},
      {"https://127.0.0.1:8080" + std::string("/dav/") + kFolder + "/a.json", false, ""},
      {"http://evil.example/dav/" + std::string(kFolder) + "/a.json", false, ""},
      {"http://127.0.0.1:8080/dav/" + std::string(kFolder) + "/a.json?x", false, ""},
      {"http://u:p@127.0.0.1:8080/dav/" + std::string(kFolder) + "/a.json", false, ""},
      {"%2e%2e/%2e%2e/x", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    const auto next = webdav::redirect_target(t, from, c.location, c.server_scope);
    // value_or("") turns a refusal into the empty string the table expects.
    EXPECT_EQ(next.value_or(""), c.followed) << c.location;
  }
}

// valid_etag accepts quoted opaque tags, the weak W/ form, an empty quoted tag, and "*". It
// refuses bare text, inner quotes, spaces, non-ASCII bytes, and line breaks that would otherwise
// reach a request header. normalize_etag trims and quotes a bare tag, and gives "" when the text
// holds a quote. parse_http_date reads only the GMT date form, returning milliseconds since the
// epoch (784111777 s becomes 784111777000) or -1.
TEST(SyncValues, EntityTagsAndDates) {
  for (const char* ok : {"\"abc\"", "W/\"abc\"", "\"\"", "*", "\"5f-1a2b\""}) EXPECT_TRUE(webdav::valid_etag(ok)) << ok;
  for (const char* bad : {"abc", "\"a\"b\"", "\"a b\"", "\"a\r\nX-Evil: 1\"", "W/abc", "\"", "", "\"\xe6\x9b\xb8\""})
    EXPECT_FALSE(webdav::valid_etag(bad)) << bad;
  EXPECT_EQ(webdav::normalize_etag(" abc "), "\"abc\"");
  EXPECT_EQ(webdav::normalize_etag("\"abc\""), "\"abc\"");
  EXPECT_EQ(webdav::normalize_etag("a\"b"), "");
  EXPECT_EQ(webdav::parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777000);
  EXPECT_EQ(webdav::parse_http_date("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
  for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 PST", "Sun, 32 Nov 1994 08:49:37 GMT",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "1994-11-06T08:49:37Z"})
    EXPECT_EQ(webdav::parse_http_date(bad), -1) << bad;
}

// check_precondition takes whether the member exists, the server's current tag, and the page's
// If-Match and If-None-Match. It decides whether the condition already fails, and which headers
// still go to the server. Tags are compared ignoring the weak marker, but only a strong current
// tag is sent. For example, current W/"a" with If-Match "a" passes yet sends no If-Match. When the
// server names no tag, the page's own tag is sent as given.
TEST(SyncValues, ConditionalWrites) {
  struct Case {
    bool exists;
    // `current` is empty when the server gave no tag for the member.
    const char *current, *if_match, *if_none_match;
    bool fails;
    // The headers expected to be sent; "" means that header is left out.
    const char *send_match, *send_none_match;
  } cases[] = {
      // If-None-Match: * creates only
      {false, "", "", "*", false, "", "*"},
      {true, "\"a\"", "", "*", true, "", ""},
      {true, "", "", "*", true, "", ""},
      // If-Match: the opaque tags must agree; a strong current tag is sent, a weak one is not
      {true, "\"a\"", "\"a\"", "", false, "\"a\"", ""},
      {true, "\"a\"", "W/\"a\"", "", false, "\"a\"", ""},
      {true, "W/\"a\"", "W/\"a\"", "", false, "", ""},
      {true, "W/\"a\"", "\"a\"", "", false, "", ""},
      {true, "\"b\"", "\"a\"", "", true, "", ""},
      {true, "W/\"b\"", "W/\"a\"", "", true, "", ""},
      {false, "", "\"a\"", "", true, "", ""},
      {false, "", "*", "", true, "", ""},
      {true, "\"a\"", "*", "", false, "*", ""},
      // the server names no tag: the page's goes to it
      {true, "", "\"a\"", "", false, "\"a\"", ""},
      // If-None-Match with a tag
      {true, "\"a\"", "", "\"a\"", true, "", ""},
      {true, "\"b\"", "", "\"a\"", false, "", "\"a\""},
      // nothing asked
      {true, "\"a\"", "", "", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto p = webdav::check_precondition(c.exists, c.current, c.if_match, c.if_none_match);
    const std::string what = std::string(c.exists ? "exists " : "absent ") + c.current + " If-Match " + c.if_match +
                             " If-None-Match " + c.if_none_match;
    EXPECT_EQ(p.fails, c.fails) << what;
    EXPECT_EQ(p.if_match, c.send_match) << what;
    EXPECT_EQ(p.if_none_match, c.send_none_match) << what;
  }
}

// transport_failure maps a GError's domain and code to a reason word and a message containing the
// expected words. A domain it does not map (here a file error) falls back to "network".
// status_failure does the same for HTTP statuses, and an unmapped one such as 418 gives "http"
// with the number in the message.
TEST(SyncFailures, ToldToTheUser) {
  struct ErrorCase {
    GQuark domain;
    int code;
    const char* reason;
    const char* words;
  } errors[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "unreachable", "連不上伺服器"},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "unreachable", "逾時"},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, "unreachable", "連不上伺服器"},
      {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, "unreachable", "伺服器中斷了連線"},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "name", "找不到這個伺服器名稱"},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, "name", "找不到這個伺服器名稱"},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "certificate", "憑證不被信任"},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, "tls", "安全連線"},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled", "取消"},
      {G_FILE_ERROR, G_FILE_ERROR_FAILED, "network", "連線失敗"},
  };
  for (const auto& c : errors) {
    GError* e = g_error_new_literal(c.domain, c.code, "detail");
    const auto f = webdav::transport_failure(e);
    g_error_free(e);
    EXPECT_EQ(f.reason, c.reason) << c.words;
    EXPECT_NE(f.message.find(c.words), std::string::npos) << f.message;
  }
  struct StatusCase {
    int status;
    const char* reason;
    const char* words;
  } statuses[] = {
      {401, "auth", "帳號或密碼不對（401）"}, {403, "forbidden", "403"},  {404, "not_found", "404"},
      {405, "not_dav", "不是 WebDAV 資料夾"},  {412, "precondition", "412"}, {507, "no_space", "伺服器空間已滿（507）"},
      {500, "server", "500"},                 {418, "http", "418"},
  };
  for (const auto& c : statuses) {
    const auto f = webdav::status_failure(c.status);
    EXPECT_EQ(f.reason, c.reason) << c.status;
    EXPECT_NE(f.message.find(c.words), std::string::npos) << f.message;
  }
  // failure(reason) keeps whatever reason it is given, for failures that come from no error or
  // status.
  for (const char* reason : {"too_large", "redirect", "bad_answer", "hash", "not_dav", "not_folder", "not_configured"})
    EXPECT_EQ(webdav::failure(reason).reason, reason);
}

// read_command turns a command name and its JSON arguments into a checked command, or into an
// error naming the field at fault. The empty path is allowed for list and mkcol but not for remove
// or get_text. get_file takes no ifMatch, and remove takes no ifNoneMatch. An unknown command is
// "not available", and non-object arguments are refused as not an "object".
TEST(SyncCommands, ArgumentsChecked) {
  const std::string sha(64, 'a');
  struct Case {
    const char* name;
    std::string args;
    // For refused cases, checked as a substring of the error text.
    const char* refused;  // a part of the refusal; nullptr: accepted
  } cases[] = {
      {"sync.configure", R"({"url":"https://cloud.example/dav/","user":"alice","password":"pw"})", nullptr},
      {"sync.configure", R"({"url":"https://cloud.example/dav/","user":"alice","folder":"書"})", nullptr},
      {"sync.configure", R"({"url":"http://nas.example/","user":"alice","password":"pw-secret"})", "url"},
      {"sync.configure", R"({"url":"https://cloud.example/","user":"alice","folder":"../x"})", "folder"},
      {"sync.configure", R"({"url":"https://cloud.example/","user":""})", "user"},
      {"sync.configure", R"({"url":"https://cloud.example/","user":"a:b"})", "user"},
      {"sync.configure", R"({"url":"https://cloud.example/","user":"a","password":7})", "password"},
      {"sync.configure", R"({"user":"a"})", "url"},
      {"sync.config", "{}", nullptr},
      {"sync.test", "{}", nullptr},
      {"sync.test", R"({"url":"https://cloud.example/","user":"a"})", nullptr},
      {"sync.list", R"({"path":""})", nullptr},
      {"sync.list", R"({"path":"library/"})", nullptr},
      {"sync.list", "{}", "path"},
      {"sync.get_text", R"({"path":"library/a.json"})", nullptr},
      {"sync.get_text", R"({"path":"library/"})", "path"},
      {"sync.get_text", R"({"path":"../a.json"})", "path"},
      {"sync.put_text", R"({"path":"library/a.json","text":"{}","ifMatch":"\"e1\""})", nullptr},
      {"sync.put_text", R"({"path":"library/a.json","text":"{}","ifNoneMatch":"*"})", nullptr},
      {"sync.put_text", R"({"path":"library/a.json"})", "text"},
      {"sync.put_text", R"({"path":"library/a.json","text":"x","ifMatch":"e1\r\nX: y"})", "ifMatch"},
      {"sync.put_file", R"({"path":"books/a.epub","slot":"0f8e3a1c-0000-4000-8000-000000000000","sha256":")" + sha + "\"}",
       nullptr},
      {"sync.put_file", R"({"path":"books/a.epub","slot":"velmora://localhost/.velmora-sync/up/0f8e3a1c-0000-4000-8000-000000000000"})",
       nullptr},
      {"sync.put_file", R"({"path":"books/a.epub","slot":"../../etc"})", "slot"},
      {"sync.put_file", R"({"path":"books/a.epub","slot":"ab","sha256":"xyz"})", "sha256"},
      {"sync.get_file", R"({"path":"books/a.epub","sha256":")" + std::string(64, 'F') + "\"}", nullptr},
      {"sync.get_file", R"({"path":"books/a.epub","ifMatch":"\"e\""})", "ifMatch"},
      {"sync.mkcol", R"({"path":""})", nullptr},
      {"sync.remove", R"({"path":"library/a.json","ifMatch":"\"e\""})", nullptr},
      {"sync.remove", R"({"path":""})", "path"},
      {"sync.remove", R"({"path":"a","ifNoneMatch":"*"})", "ifNoneMatch"},
      {"sync.format_disk", "{}", "not available"},
      {"sync.list", "[]", "object"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto cmd = webdav::read_command(c.name, c.args, error);
    if (!c.refused) {
      EXPECT_TRUE(cmd) << c.name << " " << c.args << ": " << error;
    } else {
      EXPECT_FALSE(cmd) << c.name << " " << c.args;
      EXPECT_NE(error.find(c.refused), std::string::npos) << error;
      // Only one case carries "pw-secret", and it is refused for its url, so this checks that the
      // refusal does not echo the password it was given.
      EXPECT_EQ(error.find("pw-secret"), std::string::npos) << "a refusal repeats the password: " << error;
    }
  }
  std::string error;
  // A slot given as the full upload address is reduced to the identifier after the last path
  // segment prefix.
  const auto slot = webdav::read_command(
      "sync.put_file", R"({"path":"books/a.epub","slot":"velmora://localhost/.velmora-sync/up/0f8e-ab"})", error);
  ASSERT_TRUE(slot) << error;
  EXPECT_EQ(slot->slot, "0f8e-ab");
  const auto get = webdav::read_command("sync.get_file", R"({"path":"books/a.epub","sha256":")" + std::string(64, 'F') + "\"}", error);
  ASSERT_TRUE(get) << error;
  // A sha256 in upper case is lowered, so later comparisons can be exact.
  EXPECT_EQ(get->sha256, std::string(64, 'f'));
  const auto list = webdav::read_command("sync.list", R"({"path":"library"})", error);
  ASSERT_TRUE(list) << error;
  // A list path without a closing slash is still read as a collection.
  EXPECT_TRUE(list->path.dir);

  // The bridge hands sync commands on with their arguments, to the main window only.
  velmora::bridge::Config config;
  config.token = "t";
  config.window = "main";
  const auto d = velmora::bridge::decide(config, R"({"token":"t","cmd":"sync.list","args":{"path":"library/"}})");
  EXPECT_EQ(d.kind, velmora::bridge::Decision::Sync);
  EXPECT_EQ(d.text, "sync.list");
  EXPECT_EQ(d.args, R"({"path":"library/"})");
  config.window = "settings";
  EXPECT_EQ(velmora::bridge::decide(config, R"({"token":"t","cmd":"sync.list","args":{}})").kind,
            velmora::bridge::Decision::Reject);
}

// Each test gets a fresh temporary root. `dir` is a nested config directory that SetUp does not
// create, so the code under test must make it. TearDown clears the files with sync_config::remove,
// then removes the empty directories from the bottom up. g_rmdir removes only empty directories,
// so a file left behind leaves the tree in place.
class SyncFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    gchar* d = g_dir_make_tmp("velmora-sync-XXXXXX", nullptr);
    ASSERT_TRUE(d);
    root = d;
    g_free(d);
    dir = root + "/config/net.korvanex.velmora";
  }
  void TearDown() override {
    velmora::sync_config::remove(dir);
    g_rmdir(dir.c_str());
    g_rmdir((root + "/config").c_str());
    g_rmdir(root.c_str());
  }
  // Permission bits of a path, or 0 when stat fails.
  static unsigned mode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  // Entries in `dir`, or 0 when it cannot be opened.
  size_t files_in_dir() const {
    size_t n = 0;
    if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
      while (g_dir_read_name(d)) ++n;
      g_dir_close(d);
    }
    return n;
  }
  std::string root, dir;
};

// umask(0) lets any mode the code does not set explicitly show through, so 0700 for the directory
// and 0600 for both files must be set on purpose. The two save_secret calls with the same address
// and user leave only the second password. A count of exactly two files shows no temporary file
// survived. The password mixes non-ASCII, a space, a backslash, '=' and '#', which the file format
// must keep intact.
TEST_F(SyncFiles, SettingsAndPasswordKeptForTheUserOnly) {
  namespace sc = velmora::sync_config;
  EXPECT_FALSE(sc::load(dir));
  std::string error;
  // In order: url, user, folder, enabled, and the secret store name; load must give each of them
  // back.
  const sc::Settings s{"https://cloud.example/dav/", "alice", "書/硯舟閣", true, "file"};
  // A permissive umask does not widen the files.
  const mode_t old = umask(0);
  ASSERT_TRUE(sc::save(dir, s, error)) << error;
  ASSERT_TRUE(sc::save_secret(dir, "https://cloud.example/dav/", "alice", "pä ss\\w=ord#1", error)) << error;
  ASSERT_TRUE(sc::save_secret(dir, "https://cloud.example/dav/", "alice", "pä ss\\w=ord#2", error)) << error;
  umask(old);
  EXPECT_EQ(mode(dir), 0700u);
  EXPECT_EQ(mode(dir + "/sync.ini"), 0600u);
  EXPECT_EQ(mode(dir + "/sync-secret"), 0600u);
  EXPECT_EQ(files_in_dir(), 2u) << "a temporary file was left behind";
  const auto back = sc::load(dir);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->url, s.url);
  EXPECT_EQ(back->user, s.user);
  EXPECT_EQ(back->folder, s.folder);
  EXPECT_TRUE(back->enabled);
  EXPECT_EQ(back->secret_store, "file");
  EXPECT_EQ(sc::load_secret(dir, "https://cloud.example/dav/", "alice").value_or(""), "pä ss\\w=ord#2");
  // The secret is keyed by both address and user, so changing either one finds nothing.
  EXPECT_FALSE(sc::load_secret(dir, "https://cloud.example/dav/", "bob"));
  EXPECT_FALSE(sc::load_secret(dir, "https://other.example/dav/", "alice"));
  // The settings file names no password.
  gchar* text = nullptr;
  ASSERT_TRUE(g_file_get_contents((dir + "/sync.ini").c_str(), &text, nullptr, nullptr));
  // The settings file must not contain the password; it is looked for by its first characters.
  EXPECT_EQ(std::string(text).find("pä"), std::string::npos);
  g_free(text);
  sc::remove(dir);
  // After remove, neither the settings nor the secret load, and the directory holds no files.
  EXPECT_FALSE(sc::load(dir));
  EXPECT_FALSE(sc::load_secret(dir, "https://cloud.example/dav/", "alice"));
  EXPECT_EQ(files_in_dir(), 0u);
}

}  // namespace
