// Time to answer asset requests from the compiled-in table, as the desktop host does for each
// request of the web view: key resolution, Brotli decompression, content type and headers.
// Prints one "name: median X ms (target ≤ Y ms)" line per kind of asset.
#include "asset_table.h"
#include "serve.h"
#include "velmora/config.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const velmora::PolicyOrigins kOrigins{std::string(velmora::config::kAppOrigin),
                                      std::string(velmora::config::kIpcOrigin),
                                      std::string(velmora::config::kGoogleBooksOrigin),
                                      std::string(velmora::config::kMakerOrigin)};

size_t g_sink = 0;  // keeps the answers observable so nothing is optimised away

// Milliseconds for each of `rounds` answers of `url`.
std::vector<double> time_requests(const std::string& url, int rounds) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    const velmora::Answer a = velmora::answer_request(velmora::embedded_assets(), kOrigins, url);
    const auto t1 = Clock::now();
    g_sink += a.body.size() + a.headers.size();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return ms;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void report(const char* name, const std::vector<double>& samples, size_t assets, const char* target) {
  std::vector<double> sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  const double p95 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
  std::printf("%s: median %.3f ms%s%s%s (%zu assets, %zu requests, p95 %.3f ms, max %.3f ms)\n", name,
              median(samples), target ? " (target ≤ " : "", target ? target : "", target ? " ms)" : "",
              assets, samples.size(), p95, sorted.empty() ? 0 : sorted.back());
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

int main() {
  const velmora::AssetTable& table = velmora::embedded_assets();
  const int rounds = 21;
  std::vector<double> start_page, page_assets, slices, others;
  size_t n_page = 0, n_slices = 0, n_others = 0;

  for (const char* url : {"/", "/index.html"}) {
    const auto t = time_requests(url, rounds);
    start_page.insert(start_page.end(), t.begin(), t.end());
  }
  for (size_t i = 0; i < table.count; ++i) {
    const std::string key(table.entries[i].key);
    const auto t = time_requests(key, rounds);
    if (ends_with(key, ".woff2")) {
      slices.insert(slices.end(), t.begin(), t.end());
      ++n_slices;
    } else if (key.rfind("/vendor/", 0) != 0 && key.rfind("/sample/", 0) != 0 &&
               (ends_with(key, ".html") || ends_with(key, ".css") || ends_with(key, ".js"))) {
      // What the start page pulls in: the page, its style sheets and the module graph.
      page_assets.insert(page_assets.end(), t.begin(), t.end());
      ++n_page;
    } else {
      others.insert(others.end(), t.begin(), t.end());
      ++n_others;
    }
  }
  report("serve start page (/ and /index.html, with policy)", start_page, 1, nullptr);
  report("serve start-page assets (html, css, js modules)", page_assets, n_page, nullptr);
  report("serve one font slice (decompress + headers)", slices, n_slices, "1");
  report("serve other assets (vendor scripts, licences, sample book)", others, n_others, nullptr);
  return g_sink == 0;  // an empty table answers nothing: report failure
}
