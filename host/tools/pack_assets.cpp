// Packs a web root into an asset table: every file Brotli-compressed into one blob (linked in
// with an assembler .incbin), a small generated C++ index (keys, offsets, sizes, per-page
// inline-script hashes) and the script hash list of the page policy.
//
//   pack_assets --root DIR --out DIR --name NAME [--function FN]
//
// Writes OUT/NAME.bin, OUT/NAME.S, OUT/NAME_index.cpp and OUT/NAME.manifest. A file is only
// rewritten when its content changes, and an entry whose bytes are unchanged since the last
// run reuses its compressed form from the previous blob, so repeated builds are cheap.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path root, out;
  std::string name, function = "embedded_assets";
};

struct Entry {
  std::string key;
  std::string stored;   // bytes that go into the table (HTML with LF line ends)
  std::string digest;   // hex SHA-256 of `stored`, the compression cache key
  std::string compressed;
  std::vector<std::string> inline_hashes;
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool read_file_if_exists(const fs::path& p, std::string& out) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  out = read_file(p);
  return true;
}

// Writes only when the content differs, so that build tools see unchanged outputs as such.
void write_if_changed(const fs::path& p, const std::string& content) {
  std::string old;
  if (read_file_if_exists(p, old) && old == content) return;
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) fail("cannot write " + tmp.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

std::string sha256(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  if (!EVP_Digest(bytes.data(), bytes.size(), d, nullptr, EVP_sha256(), nullptr))
    fail("SHA-256 failed");
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The policy source for a script body: 'sha256-<base64 digest>'.
std::string csp_hash(std::string_view text) { return "'sha256-" + base64(sha256(text)) + "'"; }

std::string crlf_to_lf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

// An HTML parser's input preprocessing: CR LF and lone CR both become LF.
std::string html_newlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string extension(const std::string& key) {
  const size_t slash = key.rfind('/');
  const size_t dot = key.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return lower(key.substr(dot + 1));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Position of the end tag "</name" (ASCII case-insensitive, followed by space, "/" or ">")
// at or after `from`, or npos.
size_t find_end_tag(const std::string& low, const std::string& name, size_t from) {
  const std::string needle = "</" + name;
  for (size_t p = low.find(needle, from); p != std::string::npos; p = low.find(needle, p + 1)) {
    const size_t after = p + needle.size();
    if (after >= low.size() || is_space(low[after]) || low[after] == '/' || low[after] == '>')
      return p;
  }
  return std::string::npos;
}

// The text of every inline script element (one without a src attribute), found the way an
// HTML tokenizer does: comments skipped, script/style/textarea/title content taken as raw text.
std::vector<std::string> inline_scripts(const std::string& html) {
  const std::string low = lower(html);
  std::vector<std::string> scripts;
  size_t i = 0;
  while (i < low.size()) {
    if (low.compare(i, 4, "<!--") == 0) {
      const size_t end = low.find("-->", i + 4);
      i = end == std::string::npos ? low.size() : end + 3;
      continue;
    }
    if (low[i] != '<') { ++i; continue; }
    std::string tag;
    for (const char* t : {"script", "style", "textarea", "title"}) {
      const size_t len = std::char_traits<char>::length(t);
      if (low.compare(i + 1, len, t) == 0 && i + 1 + len < low.size() &&
          (is_space(low[i + 1 + len]) || low[i + 1 + len] == '>' || low[i + 1 + len] == '/')) {
        tag = t;
        break;
      }
    }
    if (tag.empty()) { ++i; continue; }
    // Walk the attributes up to the closing ">", noting a src attribute.
    size_t p = i + 1 + tag.size();
    bool has_src = false;
    while (p < low.size() && low[p] != '>') {
      if (is_space(low[p]) || low[p] == '/') { ++p; continue; }
      const size_t name_start = p;
      while (p < low.size() && !is_space(low[p]) && low[p] != '=' && low[p] != '>' && low[p] != '/') ++p;
      if (low.compare(name_start, p - name_start, "src") == 0 && p - name_start == 3) has_src = true;
      while (p < low.size() && is_space(low[p])) ++p;
      if (p < low.size() && low[p] == '=') {
        ++p;
        while (p < low.size() && is_space(low[p])) ++p;
        if (p < low.size() && (low[p] == '"' || low[p] == '\'')) {
          const size_t close = low.find(low[p], p + 1);
          p = close == std::string::npos ? low.size() : close + 1;
        } else {
          while (p < low.size() && !is_space(low[p]) && low[p] != '>') ++p;
        }
      }
    }
    const size_t content = p < low.size() ? p + 1 : low.size();
    size_t end = find_end_tag(low, tag, content);
    if (end == std::string::npos) end = low.size();
    if (tag == "script" && !has_src) scripts.push_back(html.substr(content, end - content));
    i = end;
    if (i < low.size()) ++i;
  }
  return scripts;
}

std::string compress(const Entry& e) {
  const std::string ext = extension(e.key);
  const bool text = ext == "html" || ext == "js" || ext == "css" || ext == "txt" || ext.empty() ||
                    ext == "json" || ext == "svg";
  // Text gets the densest setting; font slices are Brotli inside already and only need a
  // cheap wrapper, which keeps a full pack of the fonts quick.
  const int quality = text ? 11 : 4;
  std::string out(BrotliEncoderMaxCompressedSize(e.stored.size()) + 64, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, e.stored.size(),
                             reinterpret_cast<const uint8_t*>(e.stored.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    fail("Brotli compression failed for " + e.key);
  out.resize(size);
  return out;
}

// A C++ string literal for arbitrary bytes (octal escapes for anything unusual).
std::string cpp_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string join(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : " ") + p;
  return s;
}

Options parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) fail("missing value after " + a);
    const std::string v = argv[++i];
    if (a == "--root") o.root = v;
    else if (a == "--out") o.out = v;
    else if (a == "--name") o.name = v;
    else if (a == "--function") o.function = v;
    else fail("unknown option " + a);
  }
  if (o.root.empty() || o.out.empty() || o.name.empty())
    fail("usage: pack_assets --root DIR --out DIR --name NAME [--function FN]");
  for (char c : o.name + o.function)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') fail("names must be identifiers");
  return o;
}

// Previous run: digest -> compressed bytes, read back from the old blob through the manifest.
std::map<std::string, std::string> load_cache(const Options& o) {
  std::map<std::string, std::string> cache;
  std::string manifest, blob;
  if (!read_file_if_exists(o.out / (o.name + ".manifest"), manifest) ||
      !read_file_if_exists(o.out / (o.name + ".bin"), blob))
    return cache;
  std::istringstream lines(manifest);
  std::string digest;
  size_t offset = 0, size = 0;
  while (lines >> digest >> offset >> size)
    if (offset <= blob.size() && size <= blob.size() - offset)
      cache[digest] = blob.substr(offset, size);
  return cache;
}

int run(const Options& o) {
  std::error_code ec;
  if (!fs::is_directory(o.root, ec)) fail("web root " + o.root.string() + " is not a folder");
  fs::create_directories(o.out);

  std::vector<Entry> entries;
  for (auto it = fs::recursive_directory_iterator(o.root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string leaf = it->path().filename().string();
    if (!leaf.empty() && leaf[0] == '.') {  // hidden files and folders are not part of the site
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    Entry e;
    e.key = "/" + it->path().lexically_relative(o.root).generic_string();
    e.stored = read_file(it->path());
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.key < b.key; });
  if (std::none_of(entries.begin(), entries.end(),
                   [](const Entry& e) { return e.key == "/index.html"; }))
    fail("web root " + o.root.string() + " has no index.html");

  std::vector<std::string> script_hashes;
  for (Entry& e : entries) {
    const std::string ext = extension(e.key);
    if (ext == "html") {
      e.stored = html_newlines(e.stored);
      for (const std::string& s : inline_scripts(e.stored)) e.inline_hashes.push_back(csp_hash(s));
    } else if (ext == "js") {
      script_hashes.push_back(csp_hash(crlf_to_lf(e.stored)));
    }
  }

  const auto cache = load_cache(o);
  std::string blob, manifest;
  std::vector<size_t> offsets;
  size_t reused = 0;
  for (Entry& e : entries) {
    e.digest = hex(sha256(e.stored));
    const auto hit = cache.find(e.digest);
    if (hit != cache.end()) {
      e.compressed = hit->second;
      ++reused;
    } else {
      e.compressed = compress(e);
    }
    // 16-byte alignment keeps every entry's start tidy; nothing depends on it.
    while (blob.size() % 16) blob.push_back('\0');
    offsets.push_back(blob.size());
    manifest += e.digest + " " + std::to_string(blob.size()) + " " +
                std::to_string(e.compressed.size()) + "\n";
    blob += e.compressed;
  }
  if (blob.empty()) blob.push_back('\0');

  const std::string sym = "velmora_blob_" + o.name;
  const fs::path blob_path = fs::absolute(o.out / (o.name + ".bin"));

  std::string asm_src;
  asm_src += "/* generated by pack_assets: the compressed asset blob */\n";
  asm_src += "    .section .rodata\n    .balign 16\n";
  asm_src += "    .globl " + sym + "\n    .type " + sym + ", @object\n";
  asm_src += sym + ":\n    .incbin " + cpp_literal(blob_path.string()) + "\n";
  asm_src += "    .size " + sym + ", . - " + sym + "\n";
  asm_src += "    .section .note.GNU-stack,\"\",@progbits\n";

  std::string cpp;
  cpp += "// generated by pack_assets from the web root; do not edit\n";
  cpp += "#include \"asset_table.h\"\n\n";
  cpp += "extern \"C\" const unsigned char " + sym + "[];\n\n";
  cpp += "namespace velmora {\nnamespace {\n";
  cpp += "const AssetEntry kEntries[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    cpp += "    {" + cpp_literal(e.key) + ", " + sym + " + " + std::to_string(offsets[i]) + ", " +
           std::to_string(e.compressed.size()) + ", " + std::to_string(e.stored.size()) + ", " +
           cpp_literal(join(e.inline_hashes)) + "},\n";
  }
  cpp += "};\n}  // namespace\n\n";
  cpp += "const AssetTable& " + o.function + "() {\n";
  cpp += "  static const AssetTable table{kEntries, " + std::to_string(entries.size()) + ", " +
         cpp_literal(join(script_hashes)) + ", " + std::to_string(script_hashes.size()) + "};\n";
  cpp += "  return table;\n}\n\n}  // namespace velmora\n";

  write_if_changed(o.out / (o.name + ".bin"), blob);
  write_if_changed(o.out / (o.name + ".S"), asm_src);
  write_if_changed(o.out / (o.name + "_index.cpp"), cpp);
  write_if_changed(o.out / (o.name + ".manifest"), manifest);
  std::cout << "pack_assets: " << entries.size() << " assets from " << o.root.string() << ", "
            << script_hashes.size() << " scripts, " << blob.size() << " bytes compressed ("
            << reused << " reused)\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parse_args(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "pack_assets: " << e.what() << "\n";
    return 1;
  }
}
