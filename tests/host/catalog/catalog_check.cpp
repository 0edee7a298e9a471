// The catalog commands (host/src/catalog.cpp) with the real transport against the servers
// tests/host/catalog.sh starts: calibre-server open, with Digest and with Basic authentication,
// and edge_server.py. Passwords go to the keyring of the private session the script runs this in.
#include "catalog.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using Json = nlohmann::json;
using velmora::CatalogHost;

namespace {

// Returns the variable's value, or an empty string when it is unset, so a run outside the script
// builds its addresses from "" instead of constructing a std::string from a null pointer.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Reads the whole file into memory and returns its SHA-256 as lowercase hex. An unreadable file
// yields an empty string, and both GLib buffers are freed before returning.
std::string sha256_file(const std::string& path) {
  gchar* data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &data, &length, nullptr)) return "";
  gchar* sum = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data), length);
  std::string out = sum;
  g_free(sum);
  g_free(data);
  return out;
}

// Counts every entry in the folder, files and subfolders alike. A folder that cannot be opened
// counts as 0, which the tests read as nothing left behind.
int files_in(const std::string& dir) {
  int n = 0;
  if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (g_dir_read_name(d)) ++n;
    g_dir_close(d);
  }
  return n;
}

// Reads the whole file as text. A missing file gives an empty string, because the failed stream
// supplies no characters.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a fresh temporary folder holding the host's configuration and transfer folders.
// The fixture records what the host hands back to the page: the path of the offered download and
// every progress report in order.
class Catalogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_dir_make_tmp creates a unique folder by filling in the XXXXXX. The returned string belongs
    // to the caller, so it is copied and then freed.
    gchar* d = g_dir_make_tmp("catalog-check-XXXXXX", nullptr);
    dir = d;
    g_free(d);
    config = dir + "/config";
    transfers = dir + "/transfers";
    CatalogHost::Page page;
    // Stands in for the page's download offer: it remembers the finished file's path so tests can
    // hash and later delete it, and it returns a fixed page address.
    page.offer_download = [this](const std::string& path) {
      offered = path;
      return "velmora://localhost/offered";
    };
    // Each report arrives as JSON text; it is parsed and kept. When a test has set on_progress,
    // that callback sees each report as it comes, which is how the cancel test acts mid-transfer.
    page.progress = [this](const std::string& json) {
      progress.push_back(Json::parse(json));
      if (on_progress) on_progress(progress.back());
    };
    // Both callbacks capture this, so the fixture must outlive the host; TearDown keeps that order
    // by resetting the host first.
    host = std::make_unique<CatalogHost>(config, transfers, "cover-key", page);
  }
  void TearDown() override {
    // The host goes first so no callback can reach a half-destroyed fixture. Only the most recent
    // offered file is unlinked here.
    host.reset();
    if (!offered.empty()) g_unlink(offered.c_str());
  }

  // Runs one command to its answer: the JSON value, or {"error": message} for a refusal.
  Json run(const std::string& command, const Json& args = Json::object()) {
    // The callback captures done and out by reference. That is sound only because the loop below
    // does not return until the callback has run or the deadline has passed.
    bool done = false;
    Json out;
    host->handle(command, args.dump(), [&](bool ok, const std::string& text) {
      out = ok ? Json::parse(text) : Json{{"error", text}};
      done = true;
    });
    // Each command gets 60 seconds of monotonic time. g_main_context_iteration with TRUE blocks
    // until some source on the default context fires, so the deadline is checked only between
    // events.
    const gint64 until = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
    while (!done && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
    // On a timeout the failure is recorded, but out is still returned as a null JSON value.
    EXPECT_TRUE(done) << command << " did not answer";
    return out;
  }
  // Adds a catalog with a fixed non-ASCII title and returns its id, or "" when the answer has
  // none. The empty defaults give the "none stored" case of the password test.
  std::string add(const std::string& url, const std::string& user = "", const std::string& password = "") {
    const Json c = run("catalog.add", {{"title", "測試"}, {"url", url}, {"user", user}, {"password", password}});
    EXPECT_TRUE(c.contains("id")) << c.dump();
    return c.value("id", "");
  }
  Json fetch(const std::string& id, const std::string& url) { return run("catalog.fetch", {{"id", id}, {"url", url}}); }

  // offered holds only the path of the latest offered download; each new offer overwrites it.
  std::string dir, config, transfers, offered;
  std::vector<Json> progress;
  std::function<void(const Json&)> on_progress;
  std::unique_ptr<CatalogHost> host;
};

// The href of the first link whose attributes hold `needle`.
std::string link_with(const std::string& feed, const std::string& needle) {
  // Finds needle anywhere in the feed, walks back to the nearest "<link", then forward to that
  // element's href, so needle may sit in any attribute, even the href itself. For example, with
  // <link rel="search" href="/s/{searchTerms}?a=1&amp;b=2"/> and needle "{searchTerms}", the
  // result is /s/{searchTerms}?a=1&b=2.
  const size_t at = feed.find(needle);
  if (at == std::string::npos) return "";
  const size_t open = feed.rfind("<link", at);
  const size_t href = feed.find("href=\"", open);
  if (open == std::string::npos || href == std::string::npos) return "";
  // The +6 skips the six characters of href=" ; end - href - 6 is then the length of the value.
  const size_t end = feed.find('"', href + 6);
  std::string h = feed.substr(href + 6, end - href - 6);
  // Only &amp; is turned back into &, with each pass searching from the start again; other
  // entities stay as written.
  for (size_t p; (p = h.find("&amp;")) != std::string::npos;) h.replace(p, 5, "&");
  return h;
}

// Resuming the search one past each match start lets overlapping matches count. For "<entry>" an
// overlap cannot occur.
size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

}  // namespace

// Walks the open server as a reader would: the root feed, the authors' navigation link, one
// author's feed, then the search template, checking the entry counts the script's library gives.
TEST_F(Catalogs, BrowseTheRootAnAuthorAndSearch) {
  const std::string base = env("VELMORA_CATALOG_OPEN");
  const std::string id = add(base + "/opds");
  Json root = fetch(id, base + "/opds");
  ASSERT_EQ(root.value("status", 0), 200) << root.dump();
  EXPECT_NE(root["type"].get<std::string>().find("atom+xml"), std::string::npos);
  const std::string text = root["text"];
  ASSERT_NE(text.find("<feed"), std::string::npos);

  // By author: the authors' list, then 閒人's books (five, in the series 閒話)
  const std::string authors = link_with(text, "/opds/navcatalog/4e617574686f7273");
  ASSERT_FALSE(authors.empty()) << text;
  Json list = fetch(id, base + authors);
  ASSERT_EQ(list.value("status", 0), 200) << list.dump();
  std::string author_feed_url;
  {
    // an entry's link follows its title: find the entry holding the name
    const std::string t = list["text"];
    const size_t at = t.find("<title>閒人</title>");
    ASSERT_NE(at, std::string::npos) << t.substr(0, 2000);
    const size_t href = t.find("href=\"", at);
    author_feed_url = t.substr(href + 6, t.find('"', href + 6) - href - 6);
    // The author's feed address gets the same &amp; unescaping that link_with applies.
    for (size_t p; (p = author_feed_url.find("&amp;")) != std::string::npos;) author_feed_url.replace(p, 5, "&");
  }
  Json books = fetch(id, base + author_feed_url);
  ASSERT_EQ(books.value("status", 0), 200) << books.dump();
  const std::string b = books["text"];
  EXPECT_EQ(count(b, "<entry>"), 5u) << b.substr(0, 3000);  // 閒人 wrote five (混排短篇 with 測試者)
  EXPECT_NE(b.find("閒話選"), std::string::npos);
  EXPECT_NE(b.find("application/epub+zip"), std::string::npos);

  // Search through the root feed's search link (calibre offers a template)
  std::string search = link_with(text, "{searchTerms}");
  ASSERT_FALSE(search.empty());
  // The term is percent-encoded as UTF-8 with no reserved characters let through. It then replaces
  // the 13 characters of "{searchTerms}".
  gchar* term = g_uri_escape_string("唐詩", nullptr, FALSE);
  search.replace(search.find("{searchTerms}"), 13, term);
  g_free(term);
  Json found = fetch(id, base + search);
  ASSERT_EQ(found.value("status", 0), 200) << found.dump();
  EXPECT_EQ(count(found["text"], "<entry>"), 1u);
  EXPECT_NE(found["text"].get<std::string>().find("唐詩三百首"), std::string::npos);

  // catalog.list answers an array; since this test made one add, the array has exactly one entry,
  // with the URL as it was given.
  Json all = run("catalog.list");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["url"], base + "/opds");
}

TEST_F(Catalogs, DownloadsMatchTheServedBytes) {
  const std::string base = env("VELMORA_CATALOG_OPEN");
  const std::string id = add(base + "/opds");
  // The transfer id names this download in progress reports, which is how the last report below is
  // matched to t1.
  Json got = run("catalog.download", {{"id", id}, {"url", base + "/get/epub/1"}, {"transfer", "t1"}});
  ASSERT_EQ(got.value("status", 0), 200) << got.dump();
  EXPECT_EQ(got["name"], "閒話選 - 閒人_1.epub");
  EXPECT_EQ(got["type"], "application/epub+zip");
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(sha256_file(offered), env("VELMORA_CATALOG_EPUB_SHA256"));
  // tellg on a stream opened at its end gives the file's size on disk, which must equal the size
  // in the answer.
  EXPECT_EQ(got["size"].get<uint64_t>(), static_cast<uint64_t>(std::ifstream(offered, std::ios::ate).tellg()));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["transfer"], "t1");
  // The final report must show the whole file received, with the total known.
  EXPECT_EQ(progress.back()["received"], got["size"]);
  EXPECT_EQ(progress.back()["total"], got["size"]);

  // The first file is removed here because TearDown unlinks only the latest offered path.
  g_unlink(offered.c_str());
  // the AZW3 of the book with three formats
  got = run("catalog.download", {{"id", id}, {"url", base + "/get/azw3/2"}, {"transfer", "t2"}});
  ASSERT_EQ(got.value("status", 0), 200) << got.dump();
  // Only the last five characters of the name, the extension, are checked.
  EXPECT_EQ(got["name"].get<std::string>().substr(got["name"].get<std::string>().size() - 5), ".azw3");
  g_unlink(offered.c_str());
  // Clearing offered lets the 404 case show that no new offer was made.
  offered.clear();
  // a book that is not there
  got = run("catalog.download", {{"id", id}, {"url", base + "/get/epub/9999"}, {"transfer", "t3"}});
  EXPECT_EQ(got.value("status", 0), 404) << got.dump();
  EXPECT_TRUE(offered.empty());
  // A refused download leaves the transfer folder empty, so no partial file remains.
  EXPECT_EQ(files_in(transfers), 0);
}

TEST_F(Catalogs, PasswordsRightWrongAndNone) {
  const std::string user = env("VELMORA_CATALOG_USER"), password = env("VELMORA_CATALOG_PASSWORD");
  // Both authenticating servers get the same sequence. Catalogs added in the first round, apart
  // from the removed one, stay listed through the second.
  for (const char* server : {"VELMORA_CATALOG_DIGEST", "VELMORA_CATALOG_BASIC"}) {
    SCOPED_TRACE(server);
    const std::string base = env(server);
    const std::string right = add(base + "/opds", user, password);
    Json r = fetch(right, base + "/opds");
    EXPECT_EQ(r.value("status", 0), 200) << r.dump();
    r = run("catalog.download", {{"id", right}, {"url", base + "/get/epub/1"}, {"transfer", "p"}});
    EXPECT_EQ(r.value("status", 0), 200) << r.dump();

    // a wrong password is offered once: the server.s 401 ends as reason auth (no loop)
    const std::string wrong = add(base + "/opds", user, password + "x");
    r = fetch(wrong, base + "/opds");
    // The default of -1 tells a missing field apart from the 0 the host reports when it refuses
    // without a usable HTTP answer.
    EXPECT_EQ(r.value("status", -1), 0) << r.dump();
    EXPECT_EQ(r.value("reason", ""), "auth");
    r = run("catalog.download", {{"id", wrong}, {"url", base + "/get/epub/1"}, {"transfer", "w"}});
    EXPECT_EQ(r.value("reason", ""), "auth") << r.dump();
    // none stored
    const std::string none = add(base + "/opds");
    r = fetch(none, base + "/opds");
    EXPECT_EQ(r.value("reason", ""), "auth") << r.dump();

    // fixed through update: the new password is used at once; '' clears it again
    Json u = run("catalog.update", {{"id", wrong}, {"password", password}});
    EXPECT_TRUE(u.value("hasPassword", false)) << u.dump();
    EXPECT_EQ(fetch(wrong, base + "/opds").value("status", 0), 200);
    // hasPassword stays true, yet the fetch below fails, because the server rejects the new name
    // with the stored password.
    u = run("catalog.update", {{"id", wrong}, {"user", user + "2"}});  // the password follows the name
    EXPECT_TRUE(u.value("hasPassword", false)) << u.dump();
    EXPECT_NE(fetch(wrong, base + "/opds").value("status", 0), 200);
    u = run("catalog.update", {{"id", wrong}, {"user", user}, {"password", ""}});
    EXPECT_FALSE(u.value("hasPassword", true)) << u.dump();
    EXPECT_EQ(fetch(wrong, base + "/opds").value("reason", ""), "auth");

    EXPECT_EQ(run("catalog.remove", {{"id", right}}), Json(true));
    // After removal the id is unknown, and the refusal comes back through run as {"error": ...}.
    EXPECT_EQ(fetch(right, base + "/opds").value("error", ""), "id: no such catalog");
  }
  // never in the kept list
  const std::string kept = read_file(config + "/catalogs.json");
  EXPECT_NE(kept.find("hasPassword"), std::string::npos);
  EXPECT_EQ(kept.find(password), std::string::npos);
}

TEST_F(Catalogs, RefusedAddressesAndAnswers) {
  const std::string edge = env("VELMORA_CATALOG_EDGE");
  const std::string id = add(edge + "/feed");
  EXPECT_EQ(fetch(id, edge + "/feed").value("status", 0), 200);
  // Each case must end with status 0, the given reason word and a non-empty message. The first two
  // addresses lie outside the catalog's own server.
  const struct {
    std::string url;
    const char* reason;
  } cases[] = {
      {env("VELMORA_CATALOG_OPEN") + "/opds", "scope"},
      {"https://example.com/opds", "scope"},
      {edge + "/redirect/6", "redirect"},
      {edge + "/to-http", "redirect"},
      {edge + "/huge", "too-large"},
      {edge + "/huge-length", "too-large"},
      {edge + "/binary", "type"},
  };
  for (const auto& c : cases) {
    const Json r = fetch(id, c.url);
    EXPECT_EQ(r.value("status", -1), 0) << c.url << " " << r.dump().substr(0, 300);
    EXPECT_EQ(r.value("reason", ""), c.reason) << c.url;
    EXPECT_FALSE(r.value("message", "").empty()) << c.url;
  }
  // five redirects are followed; the address answered is the last
  const Json five = fetch(id, edge + "/redirect/5");
  EXPECT_EQ(five.value("status", 0), 200) << five.dump();
  EXPECT_EQ(five.value("url", ""), edge + "/feed");

  // Each refused add must answer an error beginning with the given word; rfind(word, 0) == 0 is a
  // starts-with test.
  for (const auto& [url, word] : {std::pair<std::string, const char*>{"http://example.com/opds", "scheme:"},
                                  {"https://a@example.com/opds", "url:"},
                                  {"https://example.com/#x", "url:"},
                                  {"not an address", "url:"}}) {
    const Json r = run("catalog.add", {{"url", url}});
    EXPECT_EQ(r.value("error", "").rfind(word, 0), 0u) << url << " " << r.dump();
  }
  // The same plain-http address is accepted once allowHttp is set.
  EXPECT_TRUE(run("catalog.add", {{"url", "http://example.com/opds"}, {"allowHttp", true}}).contains("id"));
}

TEST_F(Catalogs, ACancelledDownloadLeavesNoFile) {
  const std::string edge = env("VELMORA_CATALOG_EDGE");
  const std::string id = add(edge + "/feed");
  bool cancelled = false;
  // This runs inside a progress report while the download is still going. The cancelled flag makes
  // sure cancel is sent once, at the first report showing received bytes.
  on_progress = [&](const Json& p) {
    if (!cancelled && p["received"].get<uint64_t>() > 0) {
      cancelled = true;
      // 20 << 20 is 20971520 bytes, the total the test expects for big.epub.
      EXPECT_EQ(p["total"], 20 << 20);
      EXPECT_GT(files_in(transfers), 0);  // the partial file is there while it runs
      // The cancel goes straight to host->handle rather than run, because run would start a second
      // wait loop inside the progress callback. Its answer is checked in its own callback.
      host->handle("catalog.cancel", Json{{"transfer", "slow"}}.dump(), [](bool ok, const std::string& text) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(text, "true");
      });
    }
  };
  const Json r = run("catalog.download", {{"id", id}, {"url", edge + "/big.epub"}, {"transfer", "slow"}});
  EXPECT_TRUE(cancelled);
  // A cancelled download answers the reason cancelled, offers nothing and leaves no file in the
  // transfer folder.
  EXPECT_EQ(r.value("reason", ""), "cancelled") << r.dump();
  EXPECT_TRUE(offered.empty());
  EXPECT_EQ(files_in(transfers), 0);
  // cancelling what has ended answers false
  EXPECT_EQ(run("catalog.cancel", {{"transfer", "slow"}}), Json(false));
}
