// Packs the front-end build into the program: every file compressed on its own as one Brotli
// stream, a minimal perfect hash over the paths, the sorted hashes of every script file and each
// page's inline-script hashes, written as one C++ source. The same input always gives the same
// bytes.
//
//   pack_assets <output .cpp> <function name> <input directory>... [--dump <directory>]
//
// The files of all input directories together form the table (a later directory's file replaces
// an earlier one's of the same path); the generated function `<function name>()` returns it.
// Prints the packed and unpacked totals. --dump also writes each packed entry as
// <directory>/<path>.br and the global script hashes, one a line, as <directory>/hashes.txt.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/assets/asset_table.h"

namespace fs = std::filesystem;
using pivora::desktop::assets::asset_hash;

namespace {

// Quality 11 and a 4 MiB window: the smallest output, paid for once at build time.
constexpr int kQuality = 11;
constexpr int kWindowBits = 22;

struct Entry {
  std::string path;
  std::string data;
  std::string packed;
};

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The text of every inline script element of a page (one without a src attribute).
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  const std::string folded = lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string tag = folded.substr(at + 7, tag_end - at - 7);
    const std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = false;
    for (std::size_t i = tag.find("src"); i != std::string::npos; i = tag.find("src", i + 1)) {
      const bool starts = i == 0 || std::isspace(static_cast<unsigned char>(tag[i - 1]));
      std::size_t j = i + 3;
      while (j < tag.size() && std::isspace(static_cast<unsigned char>(tag[j]))) ++j;
      if (starts && j < tag.size() && tag[j] == '=') has_src = true;
    }
    if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return out;
}

std::string literal(std::string_view bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      line += 1;
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
      line += 4;
    }
    if (line >= 96) {
      out += "\"\n    \"";
      line = 0;
    }
  }
  out += "\"";
  return out;
}

// Seeds per bucket so that every path lands in its own slot of `n`.
std::optional<std::vector<std::uint32_t>> perfect_hash(const std::vector<Entry>& entries,
                                                       std::size_t buckets,
                                                       std::vector<std::size_t>& slot_of) {
  const std::size_t n = entries.size();
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i)
    members[asset_hash(entries[i].path, 0) % buckets].push_back(i);
  std::vector<std::size_t> order(buckets);
  for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
  std::ranges::stable_sort(
      order, [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });
  std::vector<std::uint32_t> seeds(buckets, 1);
  std::vector<bool> taken(n, false);
  slot_of.assign(n, 0);
  for (const std::size_t b : order) {
    if (members[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t seed = 1; seed < 1'000'000 && !placed; ++seed) {
      std::vector<std::size_t> slots;
      for (const std::size_t i : members[b]) {
        const std::size_t slot = asset_hash(entries[i].path, seed) % n;
        if (taken[slot] || std::ranges::find(slots, slot) != slots.end()) break;
        slots.push_back(slot);
      }
      if (slots.size() != members[b].size()) continue;
      for (std::size_t k = 0; k < slots.size(); ++k) {
        taken[slots[k]] = true;
        slot_of[members[b][k]] = slots[k];
      }
      seeds[b] = seed;
      placed = true;
    }
    if (!placed) return std::nullopt;
  }
  return seeds;
}

int fail(const std::string& message) {
  std::cerr << "pack_assets: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<fs::path> dump;
  if (args.size() >= 2 && args[args.size() - 2] == "--dump") {
    dump = args.back();
    args.resize(args.size() - 2);
  }
  if (args.size() < 3) {
    return fail(
        "usage: pack_assets <output .cpp> <function name> <input directory>... "
        "[--dump <directory>]");
  }
  if (sodium_init() < 0) return fail("libsodium cannot start");
  const fs::path output = args[0];
  const std::string function = args[1];

  std::map<std::string, std::string> files;
  for (std::size_t d = 2; d < args.size(); ++d) {
    const fs::path input = args[d];
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(input, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      auto data = read_file(it->path());
      if (!data) return fail("cannot read " + it->path().string());
      std::string name = "/";
      name += it->path().lexically_relative(input).generic_string();
      files[name] = std::move(*data);
    }
    if (ec) return fail("cannot list " + input.string() + ": " + ec.message());
  }
  if (files.empty()) return fail("the input holds no files");
  std::vector<Entry> entries;
  for (auto& [path, data] : files) entries.push_back({path, std::move(data), {}});
  std::error_code ec;

  std::size_t packed_total = 0, unpacked_total = 0;
  std::vector<std::string> global_hashes;
  std::map<std::string, std::vector<std::string>> page_hashes;
  for (auto& e : entries) {
    e.packed = compress(e.data);
    if (e.packed.empty()) return fail("cannot compress " + e.path);
    packed_total += e.packed.size();
    unpacked_total += e.data.size();
    if (e.path.ends_with(".js")) global_hashes.push_back(sha256_source(e.data));
    if (e.path.ends_with(".html")) {
      auto& hashes = page_hashes[e.path];
      for (const auto& script : inline_scripts(e.data)) hashes.push_back(sha256_source(script));
    }
  }
  std::ranges::sort(global_hashes);

  std::vector<std::size_t> slot_of;
  std::optional<std::vector<std::uint32_t>> seeds;
  for (std::size_t buckets = (entries.size() + 1) / 2; !seeds; buckets *= 2) {
    seeds = perfect_hash(entries, buckets, slot_of);
    if (buckets > entries.size() * 8) return fail("no perfect hash found");
  }
  std::vector<std::size_t> in_slot(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) in_slot[slot_of[i]] = i;

  std::string src;
  src += "// Generated by pack_assets from the front-end build; do not edit.\n";
  src += "#include \"desktop/assets/embedded_assets.h\"\n\n";
  src += "namespace pivora::desktop::assets {\n\nconst AssetTable& " + function +
         "();\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    src += "constexpr char kPacked" + std::to_string(i) + "[] =\n    " +
           literal(entries[i].packed) + ";\n";
  }
  src += "\nconstexpr PackedAsset kEntries[] = {\n";
  for (const std::size_t i : in_slot) {
    src += "    {" + literal(entries[i].path) + ", {kPacked" + std::to_string(i) + ", " +
           std::to_string(entries[i].packed.size()) + "}, " +
           std::to_string(entries[i].data.size()) + "},\n";
  }
  src += "};\n\nconstexpr std::uint32_t kSeeds[] = {";
  for (std::size_t b = 0; b < seeds->size(); ++b) {
    src += (b ? ", " : "") + std::to_string((*seeds)[b]);
  }
  src += "};\n\nconstexpr std::string_view kGlobalHashes[] = {\n";
  for (const auto& h : global_hashes) src += "    " + literal(h) + ",\n";
  if (global_hashes.empty()) src += "    {},\n";
  src += "};\n\n";
  std::size_t p = 0;
  for (const auto& [page, hashes] : page_hashes) {
    src += "constexpr std::string_view kPage" + std::to_string(p++) + "[] = {";
    for (const auto& h : hashes) src += literal(h) + ", ";
    src += hashes.empty() ? "{}};\n" : "};\n";
  }
  src += "\nconstexpr PageHashes kPages[] = {\n";
  p = 0;
  for (const auto& [page, hashes] : page_hashes) {
    src += "    {" + literal(page) + ", kPage" + std::to_string(p++) + ", " +
           std::to_string(hashes.size()) + "},\n";
  }
  if (page_hashes.empty()) src += "    {{}, nullptr, 0},\n";
  src += "};\n\n}  // namespace\n\n";
  src += "const AssetTable& " + function + "() {\n";
  src += "  static constexpr AssetTable kTable{kEntries, " + std::to_string(entries.size()) +
         ", kSeeds, " + std::to_string(seeds->size()) + ", kGlobalHashes, " +
         std::to_string(global_hashes.size()) + ", kPages, " + std::to_string(page_hashes.size()) +
         "};\n  return kTable;\n}\n\n}  // namespace pivora::desktop::assets\n";

  // Written only when it changed, so an unchanged front-end recompiles nothing.
  if (read_file(output) != src) {
    const fs::path tmp = output.string() + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << src;
      if (!out) return fail("cannot write " + tmp.string());
    }
    fs::rename(tmp, output, ec);
    if (ec) return fail("cannot write " + output.string() + ": " + ec.message());
  }

  if (dump) {
    for (const auto& e : entries) {
      const fs::path file = *dump / (e.path.substr(1) + ".br");
      fs::create_directories(file.parent_path(), ec);
      std::ofstream(file, std::ios::binary | std::ios::trunc) << e.packed;
    }
    std::ofstream hashes(*dump / "hashes.txt", std::ios::binary | std::ios::trunc);
    for (const auto& h : global_hashes) hashes << h << "\n";
  }

  std::cout << "packed total: " << packed_total << " bytes\n"
            << "unpacked total: " << unpacked_total << " bytes\n";
  return 0;
}
