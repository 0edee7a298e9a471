// The asset table: the web root compiled into the program, one Brotli-compressed entry per
// file, keyed by its path ("/index.html", "/fonts/fonts.css"), plus the script hashes the
// page policy needs. Tables are generated at build time by host/tools/pack_assets.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

struct AssetEntry {
  std::string_view key;          // "/" + path under the web root, UTF-8, case-sensitive
  const std::uint8_t* data;      // Brotli stream
  std::size_t size;              // compressed size in bytes
  std::size_t raw_size;          // size after decompression
  std::string_view inline_hashes;  // HTML only: CSP sources of its inline scripts, space-separated
};

struct AssetTable {
  const AssetEntry* entries;     // sorted by key, bytewise
  std::size_t count;
  std::string_view script_hashes;  // one "'sha256-…'" per JavaScript asset, space-separated
  std::size_t script_hash_count;
};

// Exact-key lookup; nullptr when absent.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// Decompresses an entry into `out`; false (and `out` unspecified) when the stream is damaged
// or does not yield exactly raw_size bytes.
bool decompress_asset(const AssetEntry& entry, std::string& out);

// The front end compiled into this program (generated from src/).
const AssetTable& embedded_assets();

}  // namespace velmora
