// The program's command line: `velmora [FILE…]`, `--help`, `--version`. Free of any toolkit, so
// the same rules read this process's arguments and those a later start hands to the running
// window (with the folder that start was made in).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::cli {

struct CommandLine {
  enum Action { Run, Help, Version, Usage } action = Run;
  // Run: the files and folders named, as absolute paths in the order given. They are not
  // checked here: a missing or unreadable file is reported by the import like a failed drop.
  std::vector<std::string> files;
  // Usage: what is wrong, in words.
  std::string message;
};

// Reads the arguments after the program name. Relative paths are taken from `cwd` (absolute);
// `file://` addresses name local files; `--` ends the options. Options: --help/-h,
// --version/-V. Anything else starting with '-' is a usage error, as are other addresses and
// empty arguments.
CommandLine parse(const std::vector<std::string>& args, std::string_view cwd);

// The text --help prints (in Chinese, with the option names in English).
std::string help_text();

// The line --version prints: "硯舟閣 (velmora) 0.2.1".
std::string version_text();

// The arguments a start hands over to the instance already running: the program name and the
// absolute paths alone (no option, nothing that depends on the start's folder).
std::vector<std::string> forwarded(const CommandLine& line, const std::string& program);

}  // namespace velmora::cli
