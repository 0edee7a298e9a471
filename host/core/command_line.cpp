#include "command_line.h"

#include "velmora/config.h"

#include <glib.h>

#include <memory>

namespace velmora::cli {

namespace {

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A URI scheme followed by ':' ("file:", "https:"), as opposed to a relative path that happens
// to hold a colon ("第1卷:上.txt" has no valid scheme).
bool has_scheme(std::string_view s) {
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!g_ascii_isalpha(s[0])) return false;
  for (size_t i = 1; i < colon; ++i)
    if (!g_ascii_isalnum(s[i]) && s[i] != '+' && s[i] != '-' && s[i] != '.') return false;
  // Only a scheme followed by "://" counts, so "news:x" or "a:b.txt" is read as a relative file
  // name, not refused as an address.
  return s.substr(colon, 3) == "://";
}

}  // namespace

CommandLine parse(const std::vector<std::string>& args, std::string_view cwd) {
  CommandLine line;
  // Returns a copy of the line with its files cleared, so one bad argument discards everything
  // gathered before it.
  const auto usage = [&line](std::string message) {
    line.action = CommandLine::Usage;
    line.files.clear();
    line.message = std::move(message);
    return line;
  };
  const std::string base(cwd);
  bool options = true;
  for (const std::string& arg : args) {
    if (options && arg == "--") {
      options = false;
      continue;
    }
    // Arguments are read in order, so "-x --help" is a usage error while "--help -x" prints help.
    if (options && (arg == "--help" || arg == "-h")) {
      line.action = CommandLine::Help;
      line.files.clear();
      return line;
    }
    if (options && (arg == "--version" || arg == "-V")) {
      line.action = CommandLine::Version;
      line.files.clear();
      return line;
    }
    if (options && arg.size() > 1 && arg[0] == '-') return usage("未知的選項：" + arg);
    // These two checks are not gated by `options`, so after "--" an empty argument or a lone "-"
    // is still refused. A lone "-" never reaches the option check above, since that needs more
    // than one character.
    if (arg.empty()) return usage("檔名是空的");
    if (arg == "-") return usage("不能從標準輸入讀書，請給檔名");
    std::string path = arg;
    if (has_scheme(arg)) {
      if (!starts_with(arg, "file://")) return usage("只能開啟本機的檔案：" + arg);
      char* host = nullptr;
      std::unique_ptr<char, GFree> local(g_filename_from_uri(arg.c_str(), &host, nullptr));
      // GLib hands back the path of file://server/share/... as if it were local.
      const bool remote = host && std::string_view(host) != "localhost";
      g_free(host);
      if (!local || remote) return usage("看不懂這個檔案位址：" + arg);
      path = local.get();
    }
    if (base.empty() && !g_path_is_absolute(path.c_str())) return usage("不知道從哪個資料夾找：" + arg);
    // Lexical: "." and ".." segments and doubled slashes go; symbolic links stay as named.
    std::unique_ptr<char, GFree> absolute(g_canonicalize_filename(path.c_str(), base.empty() ? nullptr : base.c_str()));
    line.files.emplace_back(absolute.get());
  }
  return line;
}

std::string help_text() {
  const std::string title(config::kTitle);
  return "用法：velmora [選項] [檔案或資料夾…]\n"
         "\n" + title + "：直排閱讀中文電子書。\n"
         "給了檔案或資料夾，就把它們放上書架（ZIP 會展開，資料夾裡的書都會放上），\n"
         "並打開第一本書；書架上已經有的書，從上次讀到的地方打開。\n"
         "程式已經開著時，檔案交給開著的視窗，不會再開第二個。\n"
         "\n"
         "選項：\n"
         "  -h, --help       顯示這段說明\n"
         "  -V, --version    顯示版本\n"
         "  --               之後的引數都當檔名（檔名以 - 開頭時用）\n"
         "\n"
         "讀得懂：EPUB、Kindle（MOBI、AZW3）、FictionBook、漫畫（CBZ）、\n"
         "Word（DOCX）、OpenDocument（ODT）、Markdown、HTML、RTF、純文字、ZIP。\n";
}

std::string version_text() {
  return std::string(config::kTitle) + " (" + std::string(config::kProductName) + ") " +
         std::string(config::kVersion) + "\n";
}

std::vector<std::string> forwarded(const CommandLine& line, const std::string& program) {
  std::vector<std::string> out{program};
  out.insert(out.end(), line.files.begin(), line.files.end());
  return out;
}

}  // namespace velmora::cli
