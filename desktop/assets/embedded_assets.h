// The front-end compiled into the program: every file of its build, each compressed on its own,
// found by exact path in constant time, decompressed on every lookup; the script hashes the
// page policy needs; and the resolver that turns a request path into a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/assets/asset_table.h"

namespace pivora::desktop::assets {

struct ResolvedAsset {
  std::string path;  // the table path found, "/index.html"
  std::string bytes;
};

class EmbeddedAssets {
 public:
  explicit EmbeddedAssets(const AssetTable& table) : table_(&table) {}

  // The uncompressed bytes of the entry with exactly this path.
  std::optional<std::string> lookup_asset(std::string_view path) const;
  std::vector<std::pair<std::string, std::string>> list_assets() const;
  // The page's own inline-script hashes, then the global ones, in stored order; empty for a path
  // that is no page.
  std::vector<std::string_view> page_script_hashes(std::string_view path) const;
  std::vector<std::string_view> global_script_hashes() const;

  // A request path as a browser sends it: one trailing slash dropped, percent-escapes decoded
  // (bytes that are not UTF-8 become U+FFFD), the leading slash dropped, empty meaning
  // "index.html"; then the path, the path with ".html", the path with "/index.html", and
  // finally "index.html". None only when even that is missing.
  std::optional<ResolvedAsset> resolve(std::string_view request_path) const;

  const PackedAsset* find(std::string_view path) const;
  const AssetTable& table() const { return *table_; }

 private:
  const AssetTable* table_;
};

// The table the build packed from the front-end.
const AssetTable& generated_asset_table();

// The content type a served file goes out with, by its extension.
std::string_view content_type_of(std::string_view path);

// Decodes one Brotli stream; none when it does not decode.
std::optional<std::string> brotli_decode(std::string_view packed, std::size_t size_hint);

// Percent-escapes decoded, invalid UTF-8 replaced by U+FFFD.
std::string decode_request_path(std::string_view path);

}  // namespace pivora::desktop::assets
