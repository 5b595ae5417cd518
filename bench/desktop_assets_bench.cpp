// The embedded front-end as a page request meets it: decoding the largest file of the table, and
// serving one page with its policy (lookup, decoding, fresh nonces, merged script sources).
#include <benchmark/benchmark.h>

#include "desktop/context/context.h"
#include "desktop/context/policy.h"

namespace {

using namespace pivora::desktop::context;
namespace assets = pivora::desktop::assets;

// Compares decoded sizes, not packed ones, and keeps the earlier entry on a tie. The search starts
// from entry 0, so the table must hold at least one.
const assets::PackedAsset& largest() {
  const auto& table = assets::generated_asset_table();
  const assets::PackedAsset* best = &table.entries[0];
  for (std::size_t i = 0; i < table.entry_count; ++i) {
    if (table.entries[i].unpacked_size > best->unpacked_size) best = &table.entries[i];
  }
  return *best;
}

void BM_DecodeLargestAsset(benchmark::State& state) {
  const assets::EmbeddedAssets assets(assets::generated_asset_table());
  const auto& entry = largest();
  state.SetLabel(std::string(entry.path));
  for (auto _ : state) {
    auto bytes = assets.lookup_asset(entry.path);
    benchmark::DoNotOptimize(bytes);
  }
  // Counts decoded bytes, so the reported throughput is that of the output.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry.unpacked_size));
}
BENCHMARK(BM_DecodeLargestAsset);

void BM_PolicyOfOnePage(benchmark::State& state) {
  // The context is built once outside the loop, so the timing covers serving alone. The callback
  // discards the text it is given.
  const auto context = generated_context(assets::EmbeddedAssets(assets::generated_asset_table()),
                                         {program_icon(), 32, [](std::string_view) {}});
  for (auto _ : state) {
    auto page = serve_page(context, "/");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_PolicyOfOnePage);

void BM_PolicyMergeOnly(benchmark::State& state) {
  const auto context = generated_context(assets::EmbeddedAssets(assets::generated_asset_table()),
                                         {program_icon(), 32, [](std::string_view) {}});
  // The page text and its script hashes are fetched before the loop, which leaves only the policy
  // work in the timing. If the lookup finds nothing, html is empty.
  const auto html = context.assets.lookup_asset("/index.html").value_or("");
  const auto hashes = context.assets.page_script_hashes("/index.html");
  for (auto _ : state) {
    // random_nonce is passed as a function, not as a ready value, so generating nonces stays
    // inside the measured call.
    auto page = police_page(html, context.config.policy, hashes, random_nonce);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_PolicyMergeOnly);

}  // namespace
