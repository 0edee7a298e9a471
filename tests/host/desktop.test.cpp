// The program as a desktop citizen: its command line, the hand-over of a later start's files to
// the running program over a real (private) session bus, the profile lock, the remembered
// window state and the drawing mode chosen for the machine's graphics.
#include "command_line.h"
#include "compositing.h"
#include "profile_lock.h"
#include "window_state.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using velmora::cli::CommandLine;
using Files = std::vector<std::string>;

// --- command line ------------------------------------------------------------------------

struct LineCase {
  // Label handed to SCOPED_TRACE, so a failing row is named in the report.
  const char* what;
  Files args;
  // The action parse must choose; for Help, Version and Usage rows the file list must come back
  // empty.
  CommandLine::Action action;
  Files files;              // Run: the paths expected
  // Rows that give no message keep the empty default, and find of an empty string succeeds on any
  // message, so only Usage rows really check text.
  const char* message = "";  // Usage: a piece of the message
};

// Each row parses against one working folder. Relative names are joined to it and ".." drops its
// last part, so "../其他/b c.fb2" becomes "/home/讀者/其他/b c.fb2"; a trailing slash is cut. In the
// rows shown, Help and Version win whether they come before or after a file name, while an unknown
// option turns the whole line into Usage.
TEST(CommandLine, Table) {
  // The folder holds non-ASCII text, a space and '#', so joining must neither escape nor cut at
  // them.
  const std::string cwd = "/home/讀者/下載 #1";
  const LineCase cases[] = {
      {"no arguments", {}, CommandLine::Run, {}},
      {"relative names, Chinese, spaces and #", {"書 名#1.epub", "../其他/b c.fb2"}, CommandLine::Run,
       {cwd + "/書 名#1.epub", "/home/讀者/其他/b c.fb2"}},
      {"absolute path and a folder with a trailing slash", {"/書/閒話集.azw3", "./資料夾/"}, CommandLine::Run,
       {"/書/閒話集.azw3", cwd + "/資料夾"}},
      {"a colon is not a scheme", {"第1卷:上.txt"}, CommandLine::Run, {cwd + "/第1卷:上.txt"}},
      {"file address, escaped", {"file:///tmp/%E6%9B%B8%20%231.epub"}, CommandLine::Run, {"/tmp/書 #1.epub"}},
      {"-- ends the options", {"--", "-開頭.txt", "--help"}, CommandLine::Run, {cwd + "/-開頭.txt", cwd + "/--help"}},
      {"--help", {"a.epub", "--help"}, CommandLine::Help, {}},
      {"-h", {"-h"}, CommandLine::Help, {}},
      {"--version", {"--version", "a.epub"}, CommandLine::Version, {}},
      {"-V", {"-V"}, CommandLine::Version, {}},
      {"unknown long option", {"a.epub", "--frobnicate"}, CommandLine::Usage, {}, "未知的選項：--frobnicate"},
      {"unknown short option", {"-x"}, CommandLine::Usage, {}, "未知的選項：-x"},
      {"a web address", {"https://example.org/a.epub"}, CommandLine::Usage, {}, "只能開啟本機的檔案"},
      {"a file address with a host", {"file://server/share/a.epub"}, CommandLine::Usage, {}, "看不懂"},
      {"standard input", {"-"}, CommandLine::Usage, {}, "標準輸入"},
      {"an empty argument", {""}, CommandLine::Usage, {}, "空的"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandLine line = velmora::cli::parse(c.args, cwd);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.files, c.files);
    EXPECT_NE(line.message.find(c.message), std::string::npos) << line.message;
  }
  // Without a folder to start from, only absolute paths can be read.
  EXPECT_EQ(velmora::cli::parse({"a.epub"}, "").action, CommandLine::Usage);
  // An absolute path needs no folder and comes back unchanged.
  EXPECT_EQ(velmora::cli::parse({"/a.epub"}, "").files, Files{"/a.epub"});
}

// The help must name the usage line and every option the table above accepts; the version text
// must start with the program's name followed by a space.
TEST(CommandLine, HelpAndVersionTexts) {
  const std::string help = velmora::cli::help_text();
  for (const char* piece : {"用法：velmora", "--help", "--version", "-V", "--"})
    EXPECT_NE(help.find(piece), std::string::npos) << piece;
  // rfind with position 0 looks for a match only at the start, so a result of 0 is a prefix test.
  EXPECT_EQ(velmora::cli::version_text().rfind("硯舟閣 (velmora) ", 0), 0u) << velmora::cli::version_text();
}

// --- hand-over between starts ------------------------------------------------------------

// A folder for one test, removed with everything in it.
struct TempDir {
  std::string path;
  TempDir() {
    // g_dir_make_tmp fills in the XXXXXX to give a new folder; its string is copied here and then
    // freed.
    char* p = g_dir_make_tmp("velmora-desktop-XXXXXX", nullptr);
    path = p;
    g_free(p);
  }
  ~TempDir() {
    // The folder is removed through the shell with the path in single quotes, which keeps spaces
    // and '#' inside one word; a failed removal is reported as a test failure, not an abort.
    const std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path;
  }
};

// Result of one spawned run: captured output and error text, and an exit code that stays -1 when
// the program could not start or did not exit normally.
struct Spawned {
  std::string out, err;
  int status = -1;
};

// argv is taken by value so each string's data() gives the writable char* that g_spawn_sync wants;
// the list is ended with nullptr.
Spawned spawn(std::vector<std::string> argv) {
  std::vector<char*> a;
  for (std::string& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  Spawned r;
  char *out = nullptr, *err = nullptr;
  GError* error = nullptr;
  int wait = 0;
  // G_SPAWN_SEARCH_PATH lets the first word be a bare program name found on PATH. On a failed
  // start the GError text goes into err and status stays -1.
  if (!g_spawn_sync(nullptr, a.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &wait, &error)) {
    r.err = error->message;
    g_error_free(error);
    return r;
  }
  r.out = out;
  r.err = err;
  g_free(out);
  g_free(err);
  // A child ended by a signal is reported as -1, the same as one that never started.
  r.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  return r;
}

struct HandOverCase {
  const char* what;
  Files later_args;
  std::string expected;  // the first start's output after "start\nopen\n"; @ stands for the folder
};

// Each row runs both starts of the probe inside one private bus session: the first start owns the
// name and, after its own request, launches the later start with the row's arguments in dir.
TEST(OneInstance, LaterStartsHandOverTheirFiles) {
  char* bus = g_find_program_in_path("dbus-run-session");
  // Only whether a path was found is used, so the string is freed at once.
  g_free(bus);
  if (!bus) GTEST_SKIP() << "dbus-run-session is not installed";
  TempDir tmp;
  // The later start's working folder has a space, '#' and non-ASCII text, and sits one level under
  // tmp.path, so "../其他" resolves to tmp.path + "/其他".
  const std::string dir = tmp.path + "/下載 #1";
  ASSERT_EQ(g_mkdir_with_parents(dir.c_str(), 0700), 0);
  const HandOverCase cases[] = {
      {"files named relative to the later start's folder, one of them missing",
       {"書 名#1.epub", "../其他/b c.fb2", "--", "-開頭.txt", "不存在.epub"},
       "open\n  @/書 名#1.epub\n  " + tmp.path + "/其他/b c.fb2\n  @/-開頭.txt\n  @/不存在.epub\nlater exited 0\n"},
      {"no files: the running window is raised", {}, "open\nlater exited 0\n"},
      {"--version is answered by the later start itself", {"--version"}, "硯舟閣 (velmora) "},
      {"a usage error never reaches the running program", {"--bogus", "a.epub"}, "later exited 2\n"},
  };
  for (const HandOverCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv{"dbus-run-session", "--", VELMORA_INSTANCE_PROBE, "first", "net.korvanex.velmora.probe", dir};
    argv.insert(argv.end(), c.later_args.begin(), c.later_args.end());
    const Spawned r = spawn(argv);
    // The whole run must end with status 0; the probe's output and errors are printed if it does
    // not.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string expected = c.expected;
    // Every @ is swapped for dir, the search restarting from the front after each swap; for
    // example "@/不存在.epub" becomes dir + "/不存在.epub".
    for (size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, dir);
    // The first start prints start from its start hook, then open with no paths for its own empty
    // request, before anything comes from the later start.
    const std::string head = "start\nopen\n";
    ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out << r.err;
    const std::string rest = r.out.substr(head.size());
    // The later start writes its version text to the same output, so only a prefix is compared; it
    // must still end with 0 and the running program must get no second request.
    if (c.later_args == Files{"--version"}) {
      EXPECT_EQ(rest.rfind(expected, 0), 0u) << rest;
      EXPECT_NE(rest.find("later exited 0\n"), std::string::npos) << rest;
      EXPECT_EQ(rest.find("open"), std::string::npos) << rest;
    } else {
      // Other rows must match exactly: a usage error prints only the later start's status 2, and
      // files arrive as one request with every path made absolute, including one that does not
      // exist.
      EXPECT_EQ(rest, expected) << r.err;
    }
    // The later start's own open hook must never have run.
    EXPECT_EQ(r.out.find("later ran on its own"), std::string::npos);
  }
}

// --- profile lock ------------------------------------------------------------------------

TEST(ProfileLock, OneHolderAtATime) {
  TempDir tmp;
  // The path goes through a folder that does not exist yet, so acquire must make the parents.
  const std::string profile = tmp.path + "/資料/net.korvanex.velmora";
  std::string error;
  {
    auto first = velmora::ProfileLock::acquire(profile, error);
    ASSERT_TRUE(first) << error;
    // A second holder is refused while the first one lives, and the refusal must come with the
    // checked message.
    EXPECT_FALSE(velmora::ProfileLock::acquire(profile, error));
    EXPECT_NE(error.find("另一個開著的硯舟閣"), std::string::npos) << error;
  }
  // Leaving the block destroyed the first lock and so freed the profile; the lock made here is a
  // temporary dropped at once.
  EXPECT_TRUE(velmora::ProfileLock::acquire(profile, error)) << "released with its holder: " << error;
  // A profile path through a plain file cannot be made.
  ASSERT_TRUE(g_file_set_contents((tmp.path + "/file").c_str(), "x", 1, nullptr));
  // Cleared so the next check sees only the message of the failing call.
  error.clear();
  EXPECT_FALSE(velmora::ProfileLock::acquire(tmp.path + "/file/profile", error));
  EXPECT_NE(error.find("cannot make the profile folder"), std::string::npos) << error;
}

// --- window state ------------------------------------------------------------------------

TEST(WindowState, ReadsWhatItCanUse) {
  namespace ws = velmora::window_state;
  struct Case {
    const char* what;
    const char* text;
    bool usable;
    // Value-initialised for rows that parse must reject, since only usable rows read it.
    ws::State expected{};
  };
  const Case cases[] = {
      {"everything", "[window]\nwidth=1400\nheight=900\nx=40\ny=30\nmaximized=true\n", true, {1400, 900, true, 40, 30, true}},
      {"below the minimum: raised", "[window]\nwidth=300\nheight=200\n", true, {900, 600, false, 0, 0, false}},
      {"half a position is none", "[window]\nwidth=1000\nheight=700\nx=5\nmaximized=no\n", true, {1000, 700, false, 0, 0, false}},
      {"negative position kept", "[window]\nwidth=1000\nheight=700\nx=-1800\ny=0\n", true, {1000, 700, true, -1800, 0, false}},
      {"no height", "[window]\nwidth=1000\n", false},
      {"not a number", "[window]\nwidth=wide\nheight=700\n", false},
      {"absurd size", "[window]\nwidth=99999\nheight=700\n", false},
      {"zero size", "[window]\nwidth=0\nheight=0\n", false},
      {"not a key file", "\x89PNG\r\n\x1a\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 900 by 600 is the smallest size: a positive size below it is raised, 300 by 200 becoming 900
    // by 600, while a zero or huge size, a missing or non-numeric dimension, or text that is no
    // key file makes the whole state unusable. A position needs both x and y; negative values are
    // kept.
    const auto s = ws::parse(c.text, 900, 600);
    ASSERT_EQ(s.has_value(), c.usable);
    if (!s) continue;
    EXPECT_EQ(s->width, c.expected.width);
    EXPECT_EQ(s->height, c.expected.height);
    EXPECT_EQ(s->has_position, c.expected.has_position);
    // x and y are compared only when a position was read.
    if (s->has_position) EXPECT_EQ(std::make_pair(s->x, s->y), std::make_pair(c.expected.x, c.expected.y));
    EXPECT_EQ(s->maximized, c.expected.maximized);
    // What is written reads back the same.
    const auto again = ws::parse(ws::format(*s), 900, 600);
    ASSERT_TRUE(again);
    EXPECT_EQ(ws::format(*again), ws::format(*s));
  }
}

TEST(WindowState, PositionOnlyWhereTheWindowCanBeFound) {
  namespace ws = velmora::window_state;
  // Two monitors side by side as x, y, width, height: the second starts at x 1920 and is only 1024
  // rows tall.
  const std::vector<ws::Rect> two = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    const char* what;
    ws::State s;
    bool usable;
  };
  // The window is 1280 by 820 in every row. At x 3150 only 50 columns lie on the second monitor,
  // which ends at 3200; at x -1200 only 80 lie on the first; at y 1070 only 10 rows lie on the
  // first monitor; each is refused.
  const Case cases[] = {
      {"on the first monitor", {1280, 820, true, 100, 100, false}, true},
      {"on the second monitor", {1280, 820, true, 2000, 50, false}, true},
      {"mostly past the right edge", {1280, 820, true, 3150, 100, false}, false},
      {"mostly past the left edge", {1280, 820, true, -1200, 0, false}, false},
      {"title strip above the screen", {1280, 820, true, 100, -30, false}, false},
      {"below every monitor", {1280, 820, true, 100, 1070, false}, false},
      {"no position", {1280, 820, false, 0, 0, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ws::position_usable(c.s, two), c.usable) << c.what;
  EXPECT_FALSE(ws::position_usable({1280, 820, true, 100, 100, false}, {})) << "no monitors known";
}

// --- drawing mode ------------------------------------------------------------------------

TEST(Compositing, OffOnlyWithoutAGpuUnlessOverridden) {
  using velmora::Compositing;
  struct Case {
    const char* what;
    std::vector<std::string> devices;  // files made under a fresh /dev stand-in ("dri/" makes the folder)
    const char* override_value;
    Compositing expected;
  };
  // Without an override, a card or render node under dri, or an nvidia0 entry at the top, turns
  // drawing on; a dri folder holding anything else does not. Only the exact words on and off
  // override, so yes and ON are ignored.
  const Case cases[] = {
      {"no dri folder", {}, "", Compositing::Off},
      {"empty dri folder", {"dri/"}, "", Compositing::Off},
      {"dri folder without cards", {"dri/by-path"}, "", Compositing::Off},
      {"render node", {"dri/renderD128"}, "", Compositing::Engine},
      {"card only", {"dri/card0"}, "", Compositing::Engine},
      {"NVIDIA's own driver", {"nvidia0"}, "", Compositing::Engine},
      {"forced on without a GPU", {}, "on", Compositing::Engine},
      {"forced off with a GPU", {"dri/renderD128"}, "off", Compositing::Off},
      {"unknown override ignored", {"dri/renderD128"}, "yes", Compositing::Engine},
      {"unknown override ignored, no GPU", {}, "ON", Compositing::Off},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh empty folder as the devices root, so rows cannot see each other's
    // files.
    gchar* dir = g_dir_make_tmp("velmora-dev-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    const std::string dev = dir;
    g_free(dir);
    for (const std::string& d : c.devices) {
      const std::string path = dev + "/" + d;
      // A trailing slash means a folder to make and nothing more.
      if (path.back() == '/') {
        ASSERT_EQ(g_mkdir_with_parents(path.c_str(), 0700), 0);
        continue;
      }
      // Parents are made first, then an empty file, so only the entry's name can matter to the
      // choice.
      gchar* parent = g_path_get_dirname(path.c_str());
      ASSERT_EQ(g_mkdir_with_parents(parent, 0700), 0);
      g_free(parent);
      ASSERT_TRUE(g_file_set_contents(path.c_str(), "", 0, nullptr));
    }
    EXPECT_EQ(velmora::choose_compositing(dev, c.override_value), c.expected) << c.what;
    // Entries go before their folders, since a folder is only removed once empty; results are not
    // checked, so removing dri twice or where none exists just fails quietly.
    for (const std::string& d : c.devices) g_remove((dev + "/" + d).c_str());
    g_remove((dev + "/dri").c_str());
    g_remove(dev.c_str());
  }
  // A devices root that does not exist counts as having no GPU.
  EXPECT_EQ(velmora::choose_compositing("/nonexistent/velmora-dev", ""), Compositing::Off) << "no devices folder";
}

}  // namespace
