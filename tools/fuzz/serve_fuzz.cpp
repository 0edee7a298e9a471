// libFuzzer target for the host's request answering: every input is taken as a request URL
// (and as a navigation target) and answered from a small packed web root, under
// AddressSanitizer and UndefinedBehaviorSanitizer. Besides memory faults it checks what
// every answer must hold: a decoded key is valid UTF-8, a known asset or the start page is
// served, headers carry no line breaks, and HTML comes with its page policy.
#include "asset_table.h"
#include "serve.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velmora {
const AssetTable& fixture_assets();
}

namespace {

const velmora::PolicyOrigins kOrigins{"velmora://localhost", "ipc://localhost",
                                      "https://www.googleapis.com", "https://korvanex.net"};

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "invariant broken: %s (input of %zu bytes)\n", what, input.size());
  std::abort();
}

// Strict UTF-8 check (no over-long forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) { ++i; continue; }
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; if (b0 == 0xE0) lo = 0xA0; if (b0 == 0xED) hi = 0x9F; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; if (b0 == 0xF0) lo = 0x90; if (b0 == 0xF4) hi = 0x8F; }
    else return false;
    if (i + need >= s.size()) return false;
    for (size_t j = 1; j <= need; ++j) {
      const auto b = static_cast<unsigned char>(s[i + j]);
      if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF)) return false;
    }
    i += need + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);

  if (!valid_utf8(velmora::percent_decode_utf8(url))) fail("decoded text is not UTF-8", url);
  const std::string key = velmora::request_key(url);
  if (!valid_utf8(key)) fail("request key is not UTF-8", url);

  const velmora::Answer a = velmora::answer_request(velmora::fixture_assets(), kOrigins, url);
  // The fixture table has a start page, so every request is answered.
  if (a.status != 200 || a.key.empty()) fail("request not answered", url);
  if (a.headers.empty() || a.headers.front().first != "Content-Type" ||
      a.headers.front().second != a.content_type)
    fail("Content-Type is not the first header", url);
  for (const auto& [name, value] : a.headers)
    if (name.find_first_of("\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      fail("line break in a header", url);
  const bool html = a.key.size() >= 5 && a.key.compare(a.key.size() - 5, 5, ".html") == 0;
  if (html != (a.header("Content-Security-Policy") != nullptr))
    fail("page policy missing or misplaced", url);

  // A frame may only show the application origin, its Blob documents and about:blank/srcdoc.
  for (std::string_view origin : {std::string_view(kOrigins.app), std::string_view("http://127.0.0.1:8470")}) {
    if (!velmora::navigation_allowed(url, origin)) continue;
    const std::string own = std::string(origin) + "/", blob = "blob:" + own;
    if (url != origin && url.substr(0, own.size()) != own && url.substr(0, blob.size()) != blob &&
        url != "about:blank" && url != "about:srcdoc")
      fail("navigation allowed outside the application origin", url);
  }
  return 0;
}
