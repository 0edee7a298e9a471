/*
 * Runs one start of the program. Its own arguments are parsed against its current folder, and
 * help, version and usage errors are answered before the bus is touched. Then prepare runs, the
 * application registers, start runs only where the name is owned, and g_application_run takes the
 * forwarded paths. In the owning process GApplication delivers each start's request, its own
 * first, to on_command_line, which parses it again and hands the files to open.
 */
#include "instance.h"

#include "command_line.h"
#include "velmora/config.h"

#include <cstdio>
#include <memory>

namespace velmora::instance {

namespace {

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// A request from a start, this one's or a later one's: its arguments are already absolute
// paths (see cli::forwarded), read again by the same rules.
int on_command_line(GApplication*, GApplicationCommandLine* request, gpointer data) {
  const auto* hooks = static_cast<const Hooks*>(data);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(request, &argc);
  std::vector<std::string> args;
  // Index 0 is the program name, which parse does not expect.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(request);
  const cli::CommandLine line = cli::parse(args, cwd ? cwd : "");
  // The requesting start prints this on its own stderr and exits with kUsage.
  if (line.action != cli::CommandLine::Run) {
    g_application_command_line_printerr(request, "%s\n", line.message.c_str());
    return kUsage;
  }
  if (hooks->open) hooks->open(line.files);
  return kOk;
}

}  // namespace

int run(GApplication* app, const std::string& program, const std::vector<std::string>& args, const Hooks& hooks) {
  std::unique_ptr<char, GFree> cwd(g_get_current_dir());
  const cli::CommandLine line = cli::parse(args, cwd.get());
  switch (line.action) {
    case cli::CommandLine::Help:
      std::fputs(cli::help_text().c_str(), stdout);
      return kOk;
    case cli::CommandLine::Version:
      std::fputs(cli::version_text().c_str(), stdout);
      return kOk;
    case cli::CommandLine::Usage:
      std::fprintf(stderr, "velmora: %s\n請用 velmora --help 看用法。\n", line.message.c_str());
      return kUsage;
    case cli::CommandLine::Run:
      break;
  }

  const auto failed = [](const std::string& why) {
    std::fprintf(stderr, "%s啟動失敗: %s\n", std::string(config::kTitle).c_str(), why.c_str());
    return kFailed;
  };
  std::string why;
  if (hooks.prepare && !hooks.prepare(why)) return failed(why);
  // Connected before g_application_run, which emits command-line for this start's own arguments in
  // the owning process; `hooks` is passed by address, not copied.
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), const_cast<Hooks*>(&hooks));
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    why = error ? error->message : "the application could not be registered";
    if (error) g_error_free(error);
    return failed(why);
  }
  if (!g_application_get_is_remote(app) && hooks.start && !hooks.start(why)) return failed(why);
  // A later start sends these to the running one and returns its answer; the first start
  // handles them itself.
  const std::vector<std::string> handed = cli::forwarded(line, program);
  std::vector<char*> argv;
  // argv points into `handed`, which must outlive g_application_run; the trailing nullptr ends it
  // like a C argv.
  for (const std::string& a : handed) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return g_application_run(app, static_cast<int>(handed.size()), argv.data());
}

}  // namespace velmora::instance
