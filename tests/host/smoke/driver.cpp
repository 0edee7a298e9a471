// velmora-smoke: starts the desktop host exactly as the program does (same start-up, window,
// asset serving and profile), and once the start page has loaded, runs JavaScript steps in the
// real page, saving a PNG of the window after each. Used by tests/host/smoke.sh and the
// cold-start benchmark; not installed.
//
//   velmora-smoke --out DIR [--prelude FILE] [--timeout SECONDS] [--first-paint EPOCH_MS]
//                 [--attach NAME=FILE]... [--expect-crash STEP] STEP.js... [-- ARG...]
//
// The arguments after `--` are the program's own (files to open): the driver is then the
// program as `velmora ARG...` starts it, and later starts hand their files to it.
// A step file is the body of an async function evaluated in the page (the prelude's helpers
// are in scope); it fails by throwing. Its JSON result is printed. Each attached file is handed
// to the steps as `smokeFile(NAME)`, a File with the file's bytes (the page can reach no local
// file by itself). The step named by --expect-crash is expected to end with the page's web
// process (the caller kills it meanwhile): the driver then waits for the page to load again,
// prints how long that took, and goes on with the next step. --first-paint reports the
// time from EPOCH_MS (when the caller started the process) to the page's first paint, and when
// the host passed its steps before the window (display, context, profile, window).
#include "app.h"
#include "platform.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Step {
  std::string name, body;
};

std::vector<Step> g_steps;
std::string g_prelude, g_out;
// JavaScript that fills `smokeFiles` (name -> base64) with the attached files
std::string g_attached;
double g_started_ms = -1;
std::string g_milestones;  // "display 312, context 330, ..." (ms after g_started_ms)
size_t g_next = 0;
bool g_started = false;
std::string g_expect_crash;
// Set while the page is gone: when the expected crash was reported, and when the page came back.
double g_crashed_ms = -1;
bool g_reloaded = false;

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}
int g_status = 0;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "velmora-smoke: cannot read " << path << "\n";
    std::exit(2);
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A JavaScript string literal of an ASCII or UTF-8 name.
std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

std::string base_name(const std::string& path) {
  std::string b = path.substr(path.find_last_of('/') + 1);
  const size_t dot = b.rfind('.');
  return dot == std::string::npos ? b : b.substr(0, dot);
}

void finish(int status) {
  g_status = status;
  velmora::platform::quit();
}

void run_next(velmora::platform::Window& w) {
  if (g_next == g_steps.size()) {
    finish(g_status);
    return;
  }
  const Step& step = g_steps[g_next++];
  static const std::string files =
      "const smokeFiles = {};\n" + g_attached +
      "const smokeFile = (name, type = '') => {\n"
      "  const b = atob(smokeFiles[name]), bytes = new Uint8Array(b.length);\n"
      "  for (let i = 0; i < b.length; i++) bytes[i] = b.charCodeAt(i);\n"
      "  return new File([bytes], name, { type });\n"
      "};\n";
  velmora::platform::evaluate(w, files + g_prelude + "\n" + step.body, [&w, &step](bool ok, const std::string& result) {
    if (!ok && step.name == g_expect_crash && g_crashed_ms < 0) {
      std::cout << "step " << step.name << ": ended with the web process (" << result << ")" << std::endl;
      g_crashed_ms = now_ms();
      if (g_reloaded) {
        std::cout << "page back before the step reported its end" << std::endl;
        run_next(w);
      }
      return;
    }
    std::cout << "step " << step.name << ": " << (ok ? "ok " : "FAILED ") << result << std::endl;
    if (!ok) g_status = 1;
    const std::string png = g_out + "/" + step.name + ".png";
    velmora::platform::snapshot(w, png, [&w, ok, png](bool saved, const std::string& error) {
      if (!saved) std::cout << "snapshot " << png << " failed: " << error << std::endl;
      if (!ok) finish(1);
      else run_next(w);
    });
  });
}

// Resolves with the epoch time of the first paint (paint timing when the engine has it,
// otherwise the second animation frame after load).
const char* kFirstPaint = R"JS(
  const entry = () => performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint')
                   || performance.getEntriesByType('paint').find(e => e.name === 'first-paint');
  let e = entry();
  if (!e) await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  e = entry();
  return { at: performance.timeOrigin + (e ? e.startTime : performance.now()), kind: e ? e.name : 'frame',
           navigation: performance.timeOrigin };
)JS";

}  // namespace

int main(int argc, char** argv) {
  int timeout = 120;
  std::vector<std::string> program_args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      program_args.assign(argv + i + 1, argv + argc);
      break;
    }
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "velmora-smoke: missing value after " << a << "\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--out") g_out = value();
    else if (a == "--prelude") g_prelude = read_file(value());
    else if (a == "--timeout") timeout = std::atoi(value().c_str());
    else if (a == "--first-paint") g_started_ms = std::atof(value().c_str());
    else if (a == "--expect-crash") g_expect_crash = value();
    else if (a == "--attach") {
      const std::string spec = value();
      const size_t eq = spec.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::cerr << "velmora-smoke: --attach wants NAME=FILE\n";
        return 2;
      }
      const std::string bytes = read_file(spec.substr(eq + 1));
      gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
      g_attached += "smokeFiles[" + json_string(spec.substr(0, eq)) + "] = '" + b64 + "';\n";
      g_free(b64);
    }
    else g_steps.push_back({base_name(a), read_file(a)});
  }
  if (g_out.empty()) {
    std::cerr << "usage: velmora-smoke --out DIR [--prelude FILE] [--timeout S] [--first-paint MS] STEP.js...\n";
    return 2;
  }
  g_mkdir_with_parents(g_out.c_str(), 0755);

  velmora::StartHooks hooks;
  hooks.milestone = [](const char* step) {
    if (g_started_ms < 0) return;
    char part[64];
    std::snprintf(part, sizeof part, "%s%s %.0f", g_milestones.empty() ? "" : ", ", step, now_ms() - g_started_ms);
    g_milestones += part;
  };
  hooks.window_created = [timeout](velmora::platform::Window&) {
    g_timeout_add_seconds(static_cast<guint>(timeout), [](gpointer) -> gboolean {
      std::cout << "velmora-smoke: timed out" << std::endl;
      finish(1);
      return G_SOURCE_REMOVE;
    }, nullptr);
  };
  hooks.page_loaded = [](velmora::platform::Window& w) {
    if (g_started) {
      // Only the reload after an expected crash goes on; other later loads are a fault of their own.
      if (!g_expect_crash.empty() && !g_reloaded) {
        g_reloaded = true;
        std::cout << "page loaded again" << std::endl;
        if (g_crashed_ms >= 0) {
          std::printf("page back %.0f ms after the web process ended\n", now_ms() - g_crashed_ms);
          std::fflush(stdout);
          run_next(w);
        }
      }
      return;
    }
    g_started = true;
    if (g_started_ms >= 0) {
      velmora::platform::evaluate(w, kFirstPaint, [&w](bool ok, const std::string& json) {
        if (ok) {
          auto number = [&json](const char* name) {
            const size_t p = json.find(std::string("\"") + name + "\":");
            return p == std::string::npos ? 0.0 : std::atof(json.c_str() + p + std::strlen(name) + 3);
          };
          std::printf("host cold start to first paint: %.0f ms (page navigation began at %.0f ms; %s)\n",
                      number("at") - g_started_ms, number("navigation") - g_started_ms, json.c_str());
          std::printf("host steps (ms after the start): %s\n", g_milestones.c_str());
          std::fflush(stdout);
        } else {
          std::cout << "first paint: FAILED " << json << std::endl;
          g_status = 1;
        }
        run_next(w);
      });
      return;
    }
    run_next(w);
  };
  const int host_status = velmora::run_host(argv[0], program_args, hooks);
  return host_status != 0 ? host_status : g_status;
}
