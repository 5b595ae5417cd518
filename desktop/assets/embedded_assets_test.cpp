#include "desktop/assets/embedded_assets.h"

#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

namespace pivora::desktop::assets {

const AssetTable& test_asset_table();

namespace {

// The test table packs the placeholder, then the test site over it.
std::map<std::string, std::string> source_files() {
  std::map<std::string, std::string> files;
  for (const auto* dir : {"placeholder", "testdata/site"}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      files["/" + e.path().lexically_relative(dir).generic_string()] =
          std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return files;
}

std::string script_hash(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

TEST(EmbeddedAssets, EveryEntryDecodesToItsSourceAndIsFoundByItsPath) {
  const EmbeddedAssets assets(test_asset_table());
  const auto sources = source_files();
  ASSERT_EQ(assets.table().entry_count, sources.size());
  for (const auto& [path, bytes] : sources) {
    EXPECT_EQ(assets.lookup_asset(path), bytes) << path;
  }
  EXPECT_EQ(assets.lookup_asset("/missing.js"), std::nullopt);
  EXPECT_EQ(assets.lookup_asset("index.html"), std::nullopt);  // exact paths only
  const auto listed = assets.list_assets();
  EXPECT_EQ(listed,
            (std::vector<std::pair<std::string, std::string>>(sources.begin(), sources.end())));
}

TEST(EmbeddedAssets, ScriptHashesCoverEveryScriptFileSortedAndEachPagesInlineScripts) {
  const EmbeddedAssets assets(test_asset_table());
  std::vector<std::string> expected;
  for (const auto& [path, bytes] : source_files()) {
    if (path.ends_with(".js")) expected.push_back(script_hash(bytes));
  }
  std::ranges::sort(expected);
  const auto globals = assets.global_script_hashes();
  EXPECT_EQ(std::vector<std::string>(globals.begin(), globals.end()), expected);
  for (const auto& h : globals) EXPECT_EQ(h.size(), 53u) << h;

  EXPECT_EQ(assets.page_script_hashes("/index.html"), globals);
  const auto policy_page = assets.page_script_hashes("/policy.html");
  ASSERT_EQ(policy_page.size(), globals.size() + 1);
  EXPECT_EQ(policy_page.front(), script_hash("\n      window.__LISTED_RAN__ = true;\n    "));
  EXPECT_TRUE(assets.page_script_hashes("/theme-init.js").empty());
}

TEST(EmbeddedAssets, TheResolverFindsPagesTheWayABrowserAsksForThem) {
  const EmbeddedAssets assets(test_asset_table());
  struct Row {
    const char* request;
    const char* found;
  };
  const Row rows[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/placeholder.js/", "/assets/placeholder.js"},
      {"/assets/placeholder.js//", "/index.html"},  // only one trailing slash goes
      {"/obs", "/obs.html"},
      {"/obs%2Ehtml", "/obs.html"},
      {"/obs%2ehtml", "/obs.html"},
      {"%2Fobs", "/obs.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/guide/index", "/guide/index.html"},
      {"/nothing/here", "/index.html"},
      {"/%FF", "/index.html"},
      {"/obs%", "/index.html"},
  };
  for (const auto& row : rows) {
    const auto found = assets.resolve(row.request);
    ASSERT_TRUE(found.has_value()) << row.request;
    EXPECT_EQ(found->path, row.found) << row.request;
    EXPECT_EQ(found->bytes, assets.lookup_asset(row.found)) << row.request;
  }
}

TEST(EmbeddedAssets, PercentEscapesDecodeAndBadUtf8BecomesReplacementCharacters) {
  struct Row {
    const char* path;
    const char* decoded;
  };
  const Row rows[] = {
      {"/a%20b", "/a b"},
      {"%E4%BD%A0%E5%A5%BD", "你好"},
      {"%FF", "\uFFFD"},
      {"%E4%BD", "\uFFFD"},  // a cut sequence is one character
      {"%E4%BDx", "\uFFFDx"},
      {"%C0%AF", "\uFFFD\uFFFD"},           // overlong forms are refused byte by byte
      {"%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},  // surrogates are no UTF-8
      {"%F0%9F%8E%AE", "🎮"},
      {"%zz%2", "%zz%2"},
      {"%%41", "%A"},
  };
  for (const auto& row : rows) EXPECT_EQ(decode_request_path(row.path), row.decoded) << row.path;
}

TEST(EmbeddedAssets, ContentTypes) {
  EXPECT_EQ(content_type_of("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_of("/assets/a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_of("/assets/a.glb"), "model/gltf-binary");
  EXPECT_EQ(content_type_of("/assets/x.unknown"), "application/octet-stream");
}

TEST(EmbeddedAssets, ABrokenStreamDoesNotDecode) {
  EXPECT_EQ(brotli_decode("not brotli at all", 10), std::nullopt);
  EXPECT_EQ(brotli_decode("", 0), std::nullopt);
}

}  // namespace
}  // namespace pivora::desktop::assets
