// The catalog rules (host/core/catalog_rules.h): which addresses may be added and fetched,
// where redirects may go, answer types, download names, feed text, and the kept list.
#include "catalog_rules.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace velmora::catalog;

namespace {

// Returns a new directory under the temporary folder, with a random suffix in place of the X's;
// the tests leave it in place afterwards.
std::string temp_dir() {
  gchar* d = g_dir_make_tmp("catalog-test-XXXXXX", nullptr);
  std::string out = d;
  g_free(d);
  return out;
}

// Reads the whole file through its stream buffer; used to compare the set-aside copy byte for byte
// with what was written.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// check_address trims surrounding spaces and accepts an internationalised host. Plain http is
// accepted on loopback names (any 127.x address, [::1], localhost in any case), and on other hosts
// only when allow_http is set. Reason "scheme" marks a disallowed scheme, ftp included; "url"
// marks everything else, including file: addresses, user parts, fragments, spaces, bad ports and
// encoded hosts.
TEST(CatalogRules, AddressesForAdding) {
  struct Case {
    const char* url;
    bool allow_http;
    const char* reason;  // "" when accepted
  } cases[] = {
      {"https://books.example/opds", false, ""},
      {"  https://書庫.example:8443/opds?lang=zh  ", false, ""},
      {"http://127.0.0.1:8080/opds", false, ""},
      {"http://127.9.9.9/opds", false, ""},
      {"http://[::1]:8080/opds", false, ""},
      {"http://localhost/opds", false, ""},
      {"HTTP://LOCALHOST/opds", false, ""},
      {"http://books.example/opds", false, "scheme"},
      {"http://books.example/opds", true, ""},
      {"http://128.0.0.1/opds", false, "scheme"},
      {"http://localhost.evil.example/opds", false, "scheme"},
      {"ftp://books.example/opds", true, "scheme"},
      {"file:///home/u/opds.xml", true, "url"},
      {"https://user:pw@books.example/opds", false, "url"},
      {"https://@books.example/opds", false, "url"},
      {"https://books.example/opds#top", false, "url"},
      {"books.example/opds", false, "url"},
      {"", false, "url"},
      {"https://books.example/a b", false, "url"},
      {"https://books.example:99999/", false, "url"},
      {"https://books%2eexample/", false, "url"},
  };
  for (const auto& c : cases) {
    std::string reason, message;
    const auto got = check_address(c.url, c.allow_http, reason, message);
    // An empty reason in the table means accepted; any non-empty one is the exact code a refusal
    // must report.
    if (!*c.reason) {
      EXPECT_TRUE(got) << c.url << ": " << message;
    } else {
      EXPECT_FALSE(got) << c.url;
      EXPECT_EQ(reason, c.reason) << c.url;
      // A refusal must fill message as well as the short reason code.
      EXPECT_FALSE(message.empty()) << c.url;
    }
  }
  std::string reason, message;
  const auto idn = check_address("https://書庫.example:8443/opds", false, reason, message);
  ASSERT_TRUE(idn);
  // The stored origin carries the host in its punycode form and keeps the non-default port 8443.
  EXPECT_EQ(idn->origin.text(), "https://xn--1xtr8p.example:8443");
}

TEST(CatalogRules, FetchScopeIsTheCatalogsOrigin) {
  const Origin base = *origin_of("http://127.0.0.1:8080/opds");
  const struct {
    const char* url;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"http://127.0.0.1:8080/opds/navcatalog/4e?offset=10", "http://127.0.0.1:8080/opds/navcatalog/4e?offset=10"},
      {"http://127.0.0.1:8080/get/epub/1#frag", "http://127.0.0.1:8080/get/epub/1"},
      {"HTTP://127.0.0.1:8080/x", "HTTP://127.0.0.1:8080/x"},
      {"http://127.0.0.1:8081/opds", nullptr},
      {"http://127.0.0.1/opds", nullptr},
      {"https://127.0.0.1:8080/opds", nullptr},
      {"http://localhost:8080/opds", nullptr},
      {"http://u@127.0.0.1:8080/opds", nullptr},
      {"/opds", nullptr},
      {"http://127.0.0.1:8080/a\nb", nullptr},
      {"javascript:alert(1)", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = scoped_url(base, c.url);
    // The message streams *got, which gtest evaluates only when the expectation fails, that is,
    // when got holds a value.
    if (c.want) EXPECT_EQ(got.value_or("(refused)"), c.want) << c.url;
    else EXPECT_FALSE(got) << c.url << " → " << *got;
  }
  // a default port written out is the same origin
  EXPECT_TRUE(scoped_url(*origin_of("https://books.example/opds"), "https://books.example:443/x"));
}

// The Location is resolved against the address redirected from: "c" from /a/b becomes /a/c and
// "/feed#x" becomes /feed without the fragment. The result is allowed only back to the catalog's
// own origin or to an https host without user info. Other http hosts or ports, a downgrade from
// https, other schemes, an empty location or a space are refused.
TEST(CatalogRules, RedirectsGoToHttpsOrBackToTheCatalog) {
  const Origin loop = *origin_of("http://127.0.0.1:8080/opds");
  const Origin secure = *origin_of("https://books.example/opds");
  const struct {
    const Origin* base;
    const char* from;
    const char* location;
    const char* want;
  } cases[] = {
      {&loop, "http://127.0.0.1:8080/a/b", "c", "http://127.0.0.1:8080/a/c"},
      {&loop, "http://127.0.0.1:8080/a/b", "/feed#x", "http://127.0.0.1:8080/feed"},
      {&loop, "http://127.0.0.1:8080/a", "https://cdn.example/book.epub", "https://cdn.example/book.epub"},
      {&loop, "http://127.0.0.1:8080/a", "http://127.0.0.2:8080/feed", nullptr},
      {&loop, "http://127.0.0.1:8080/a", "http://127.0.0.1:9090/feed", nullptr},
      {&secure, "https://books.example/a", "http://books.example/feed", nullptr},
      {&secure, "https://books.example/a", "https://u:p@cdn.example/x", nullptr},
      {&secure, "https://books.example/a", "ftp://books.example/x", nullptr},
      {&secure, "https://books.example/a", "", nullptr},
      {&secure, "https://books.example/a", "https://cdn.example/a b", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = redirect_target(*c.base, c.from, c.location);
    if (c.want) EXPECT_EQ(got.value_or("(refused)"), c.want) << c.location;
    else EXPECT_FALSE(got) << c.location << " → " << *got;
  }
}

// Feeds accept XML, JSON and HTML types, compared without case and ignoring parameters. Covers
// accept raster image types but not SVG or a bare "image/". An empty type is refused for feeds and
// covers but accepted for downloads.
TEST(CatalogRules, AnswerTypes) {
  const struct {
    Kind kind;
    const char* type;
    bool ok;
  } cases[] = {
      {Kind::Feed, "application/atom+xml;profile=opds-catalog;kind=acquisition", true},
      {Kind::Feed, "application/opds+json", true},
      {Kind::Feed, "application/json; charset=utf-8", true},
      {Kind::Feed, "text/html", true},
      {Kind::Feed, "Application/XML", true},
      {Kind::Feed, "application/octet-stream", false},
      {Kind::Feed, "image/png", false},
      {Kind::Feed, "", false},
      {Kind::Cover, "image/jpeg", true},
      {Kind::Cover, "image/svg+xml", false},
      {Kind::Cover, "image/", false},
      {Kind::Cover, "text/html", false},
      {Kind::Cover, "", false},
      {Kind::Download, "application/epub+zip", true},
      {Kind::Download, "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(type_allowed(c.kind, c.type), c.ok) << c.type;
  // Size limits in bytes: 8u << 20 is 8,388,608 (8 MiB), covers get 10 MiB, and 2ull << 30 is
  // 2,147,483,648 (2 GiB) for downloads.
  EXPECT_EQ(max_bytes(Kind::Feed), 8u << 20);
  EXPECT_EQ(max_bytes(Kind::Cover), 10u << 20);
  EXPECT_EQ(max_bytes(Kind::Download), 2ull << 30);
}

// A UTF-8 filename* beats filename, while one in another charset is ignored in favour of filename.
// Directories and leading dots are stripped, control characters are removed, and quotes and <>:|?
// become underscores. Without a usable header name, the decoded last URL segment is used, else
// "book". A missing extension comes from the type: "../../.bashrc" as text/plain gives
// "bashrc.txt".
TEST(CatalogRules, DownloadNames) {
  // A 305-byte name; the cut must keep the result within 200 bytes and still end in ".epub".
  const std::string long_name = std::string(300, 'a') + ".epub";
  const struct {
    const char* disposition;
    const char* url;
    const char* type;
    std::string want;
  } cases[] = {
      // calibre's: both forms, the UTF-8 one wins
      {"attachment; filename=\"Xian Hua Xuan - Xian Ren _1.epub\"; "
       "filename*=utf-8''%E9%96%92%E8%A9%B1%E9%81%B8%20-%20%E9%96%92%E4%BA%BA_1.epub",
       "http://h/get/epub/1", "application/epub+zip", "閒話選 - 閒人_1.epub"},
      {"attachment; filename=\"a \\\"quoted\\\" name.azw3\"", "http://h/x", "", "a _quoted_ name.azw3"},
      {"attachment; filename=plain.txt", "http://h/x", "text/plain", "plain.txt"},
      {"attachment; filename=\"../../.bashrc\"", "http://h/x", "text/plain", "bashrc.txt"},
      {"attachment; filename=\"C:\\\\evil\\\\x.epub\"", "http://h/x", "", "x.epub"},
      {"attachment; filename=\"a\x01\x1f" "b.epub\"", "http://h/x", "", "ab.epub"},
      {"attachment; filename*=utf-8''%E2%80%AEbupe.exe", "http://h/x", "", "bupe.exe"},
      {"attachment; filename*=iso-8859-1''caf%E9.epub; filename=cafe.epub", "http://h/x", "", "cafe.epub"},
      {"", "http://h/books/%E6%9B%B8.epub?x=1", "application/epub+zip", "書.epub"},
      {"", "http://h/get/epub/7", "application/epub+zip", "7.epub"},
      {"", "http://h/get/azw3/7", "application/x-mobi8-ebook; charset=binary", "7.azw3"},
      {"", "http://h/", "application/epub+zip", "book.epub"},
      {"", "http://h/..", "", "book"},
      {"attachment; filename=\"...\"", "http://h/a.fb2", "", "a.fb2"},
      {"", "http://h/%FF%FE", "text/plain", "book.txt"},
      {"attachment; filename=\"a<b>:c|d?.epub\"", "http://h/x", "", "a_b__c_d_.epub"},
      {nullptr, nullptr, nullptr, ""},
  };
  // The table ends with an all-null row, and the loop stops there before passing null pointers to
  // download_name.
  for (const auto& c : cases) {
    if (!c.url) break;
    EXPECT_EQ(download_name(c.disposition, c.url, c.type), c.want) << c.disposition << " " << c.url;
  }
  const std::string cut = download_name("attachment; filename=\"" + long_name + "\"", "http://h/x", "");
  EXPECT_LE(cut.size(), 200u);
  EXPECT_EQ(cut.substr(cut.size() - 5), ".epub");
  // cut at a character boundary
  std::string ideographs;
  // Each copy is three percent-encoded bytes, so the name is 301 bytes long; the result must stay
  // valid UTF-8, which a cut through one of these sequences would break.
  for (int i = 0; i < 100; ++i) ideographs += "%E6%9B%B8";
  const std::string wide = download_name("attachment; filename*=utf-8''x" + ideographs, "http://h/x", "text/plain");
  EXPECT_TRUE(g_utf8_validate(wide.data(), static_cast<gssize>(wide.size()), nullptr));
  EXPECT_LE(wide.size(), 204u);
}

// Bodies are turned into UTF-8: a leading UTF-8 byte order mark is removed, and a charset from the
// Content-Type or the XML declaration is converted, with the declaration left in place.
// Undecodable bytes or an unknown charset give nullopt. The two 10-byte bodies are built with an
// explicit length so their zero bytes survive.
TEST(CatalogRules, FeedText) {
  const std::string feed = "<feed>書</feed>";
  const struct {
    std::string body;
    const char* type;
    std::optional<std::string> want;
  } cases[] = {
      {feed, "application/atom+xml", feed},
      {"\xEF\xBB\xBF" + feed, "application/atom+xml", feed},
      {std::string("\xFF\xFE<\0a\0>\0\xF8\x66", 10), "application/xml", "<a>書"},
      {std::string("\xFE\xFF\0<\0a\0>\x66\xF8", 10), "application/xml", "<a>書"},
      {"<feed>\xD5\xE2</feed>", "application/atom+xml; charset=gbk", "<feed>这</feed>"},
      {"<?xml version='1.0' encoding='big5'?><feed>\xAE\xD1</feed>", "text/xml",
       "<?xml version='1.0' encoding='big5'?><feed>書</feed>"},
      {"<feed>\xFF\xFF</feed>", "application/atom+xml", std::nullopt},
      {"<feed>\xFF\xFF</feed>", "application/atom+xml; charset=no-such-charset", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(feed_text(c.body, c.type), c.want) << c.type;
}

TEST(CatalogRules, KeptListRoundTripsAndADamagedOneIsKeptAside) {
  // The config subfolder does not exist yet: the first load must return an empty list with no
  // error, and save must succeed on the missing folder.
  const std::string dir = temp_dir() + "/config";
  std::string error;
  EXPECT_TRUE(load(dir, error).empty());
  EXPECT_TRUE(error.empty());
  const std::vector<Catalog> list = {{"a1", "書庫 \"一\"", "https://books.example/opds", "讀者", true},
                                     {"b2", "本機", "http://127.0.0.1:8080/opds", "", false}};
  ASSERT_TRUE(save(dir, list, error)) << error;
  const std::string path = dir + "/" + kSettingsFile;
  struct stat st {};
  ASSERT_EQ(g_stat(path.c_str(), &st), 0);
  // Masking with 0777 keeps the permission bits only: owner read and write, nothing for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto back = load(dir, error);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].title, list[0].title);
  EXPECT_EQ(back[0].user, "讀者");
  EXPECT_TRUE(back[0].has_password);
  EXPECT_EQ(back[1].url, list[1].url);
  EXPECT_FALSE(back[1].has_password);

  // Cut-off JSON, an object instead of an array, and an entry without an id must each count as
  // damaged.
  for (const char* damaged : {"[{\"id\": \"a\"", "{\"id\": \"a\"}", "[{\"title\": \"no id\"}]"}) {
    // The temporary stream truncates the file and closes at the end of the statement, so load sees
    // the whole text.
    std::ofstream(path) << damaged;
    error.clear();
    EXPECT_TRUE(load(dir, error).empty()) << damaged;
    EXPECT_FALSE(error.empty()) << damaged;
    // The damaged text must be kept unchanged under the .damaged name, and the original name must
    // be freed.
    EXPECT_EQ(read_file(path + ".damaged"), damaged);
    EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) << "a damaged list would be overwritten";
  }
}
