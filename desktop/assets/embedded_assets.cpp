/*
 * Serves files out of a read-only packed table. A request path is decoded and turned into a few
 * candidate keys, a perfect hash finds the entry of a key, and its Brotli stream is unpacked anew
 * on each call, as nothing is cached. The script hashes come straight from the table as views, so
 * they live as long as the table's data.
 */
#include "desktop/assets/embedded_assets.h"
#include "codec/hex.h"

#include <brotli/decode.h>

#include <algorithm>

namespace pivora::desktop::assets {

// The path hashed with seed 0 picks a bucket, and that bucket's seed hashes the path again to pick
// the slot. An unknown path also lands on some slot, so the stored path must be compared before
// the entry counts as found.
const PackedAsset* EmbeddedAssets::find(std::string_view path) const {
  const auto& t = *table_;
  // Either count at zero would make a modulo below divide by zero.
  if (t.entry_count == 0 || t.bucket_count == 0) return nullptr;
  const auto seed = t.seeds[asset_hash(path, 0) % t.bucket_count];
  const auto& entry = t.entries[asset_hash(path, seed) % t.entry_count];
  return entry.path == path ? &entry : nullptr;
}

// The hint sets just the first buffer size, and the buffer doubles while the decoder asks for
// room: with a hint of 100 and 250 bytes of content it grows from 100 to 200 to 400 and is cut to
// 250 at the end.
std::optional<std::string> brotli_decode(std::string_view packed, std::size_t size_hint) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  // The minimum keeps a hint of 0 from giving an empty buffer, which doubling would never enlarge.
  out.resize(std::max<std::size_t>(size_hint, 64));
  std::size_t available_in = packed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
  std::size_t written = 0;
  BrotliDecoderResult result;
  for (;;) {
    std::size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    written = out.size() - available_out;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    out.resize(out.size() * 2);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream cut short ends the loop asking for more input and fails here, as do bytes left over
  // after a complete stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::string> EmbeddedAssets::lookup_asset(std::string_view path) const {
  const auto* entry = find(path);
  if (!entry) return std::nullopt;
  return brotli_decode(entry->packed, entry->unpacked_size);
}

// The table is in slot order, so the list is sorted by path. An entry that does not unpack is
// still listed, with empty content.
std::vector<std::pair<std::string, std::string>> EmbeddedAssets::list_assets() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < table_->entry_count; ++i) {
    const auto& e = table_->entries[i];
    out.emplace_back(std::string(e.path),
                     brotli_decode(e.packed, e.unpacked_size).value_or(std::string()));
  }
  std::ranges::sort(out);
  return out;
}

std::vector<std::string_view> EmbeddedAssets::global_script_hashes() const {
  return {table_->global_hashes, table_->global_hashes + table_->global_hash_count};
}

// The page's own hashes come first, then the global ones. A page without a row gets an empty list,
// not even the global hashes.
std::vector<std::string_view> EmbeddedAssets::page_script_hashes(std::string_view path) const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < table_->page_count; ++i) {
    const auto& page = table_->pages[i];
    if (page.page != path) continue;
    out.assign(page.hashes, page.hashes + page.count);
    out.insert(out.end(), table_->global_hashes, table_->global_hashes + table_->global_hash_count);
    return out;
  }
  return out;
}

namespace {

// How many bytes at `at` belong to one UTF-8 sequence: `length` when the sequence is whole and
// valid, else 0 with `prefix` the bytes of its longest valid beginning (at least 1), which
// together count as one replacement character.
struct Utf8Step {
  std::size_t length;
  std::size_t prefix;
};

Utf8Step utf8_step(std::string_view s, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(at);
  if (c < 0x80) return {1, 1};
  std::size_t n = 0;
  // The bounds of the second byte, narrowed for four lead bytes: after E0 and F0 they shut out
  // overlong forms, after ED the surrogates, after F4 anything above U+10FFFF.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 1};
  }
  std::size_t got = 1;
  while (got < n && at + got < s.size()) {
    const unsigned char next = b(at + got);
    const bool fits = got == 1 ? (next >= lo && next <= hi) : (next >= 0x80 && next <= 0xBF);
    if (!fits) break;
    ++got;
  }
  // For E4 BD followed by x, two of three bytes fit, so the result is {0, 2} and x is read afresh.
  return got == n ? Utf8Step{n, n} : Utf8Step{0, got};
}

}  // namespace

// Percent escapes are resolved to bytes first, since one character may span several: %E4%BD%93
// becomes 体. Broken escapes such as %zz stay as written, and the result is not decoded again, so
// %2541 gives %41. The second pass replaces invalid UTF-8.
std::string decode_request_path(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      const int hi = codec::hex_digit(path[i + 1]);
      const int lo = codec::hex_digit(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(path[i]);
  }
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto step = utf8_step(bytes, i);
    if (step.length) {
      out.append(bytes, i, step.length);
      i += step.length;
    } else {
      out += "\xEF\xBF\xBD";
      i += step.prefix;
    }
  }
  return out;
}

// For "/settings/" the keys tried are "/settings", "/settings.html", "/settings/index.html" and
// last "/index.html", so an unknown path gets the start page if the table has it. One trailing
// slash goes before decoding, so an encoded one stays.
std::optional<ResolvedAsset> EmbeddedAssets::resolve(std::string_view request_path) const {
  std::string_view trimmed = request_path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = decode_request_path(trimmed);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    const std::string key = "/" + candidate;
    if (const auto* entry = find(key)) {
      auto bytes = brotli_decode(entry->packed, entry->unpacked_size);
      // An entry that is found but does not unpack ends the search; later candidates are not
      // tried.
      if (!bytes) return std::nullopt;
      return ResolvedAsset{key, std::move(*bytes)};
    }
  }
  return std::nullopt;
}

// The match is on the suffix and case-sensitive, so "/A.PNG" gets the general binary type.
std::string_view content_type_of(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".glb", "model/gltf-binary"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace pivora::desktop::assets
