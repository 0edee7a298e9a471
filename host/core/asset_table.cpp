/*
 * Finds entries by binary search over a key-sorted asset table and inflates an entry's Brotli
 * stream into a string. Decompression only succeeds when the stream yields exactly the recorded
 * raw size.
 */
#include "asset_table.h"

#include <brotli/decode.h>

#include <algorithm>

namespace velmora {

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  const AssetEntry* begin = table.entries;
  const AssetEntry* end = table.entries + table.count;
  // lower_bound needs the bytewise key order the table keeps; it yields the first entry not below
  // `key`, so equality is checked next.
  const AssetEntry* it = std::lower_bound(
      begin, end, key, [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == end || it->key != key) return nullptr;
  return it;
}

bool decompress_asset(const AssetEntry& entry, std::string& out) {
  // One spare byte lets us notice a stream that decodes to more than raw_size.
  std::string buffer(entry.raw_size + 1, '\0');
  size_t decoded = buffer.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(
      entry.size, entry.data, &decoded, reinterpret_cast<std::uint8_t*>(buffer.data()));
  // A longer stream fills the spare byte, making `decoded` exceed raw_size.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.raw_size) return false;
  buffer.resize(decoded);
  out.swap(buffer);
  return true;
}

}  // namespace velmora
