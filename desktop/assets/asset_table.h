// The shape of the generated asset table, shared by the packing tool's output and its readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pivora::desktop::assets {

struct PackedAsset {
  std::string_view path;    // "/index.html"
  std::string_view packed;  // one Brotli stream
  std::size_t unpacked_size;
};

struct PageHashes {
  std::string_view page;
  const std::string_view* hashes;
  std::size_t count;
};

struct AssetTable {
  // Entries in slot order of the perfect hash: the entry of a path sits at
  // slot_of(path, seeds[bucket_of(path)]).
  const PackedAsset* entries;
  std::size_t entry_count;
  const std::uint32_t* seeds;
  std::size_t bucket_count;
  // Sorted ascending.
  const std::string_view* global_hashes;
  std::size_t global_hash_count;
  const PageHashes* pages;
  std::size_t page_count;
};

// A 64-bit hash of the path under `seed` (FNV-1a with a final mix).
constexpr std::uint64_t asset_hash(std::string_view path, std::uint32_t seed) {
  std::uint64_t h = 14695981039346656037ull ^ (std::uint64_t{seed} * 0x9E3779B97F4A7C15ull);
  for (const char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace pivora::desktop::assets
