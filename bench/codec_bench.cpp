// Profile text through the record codec: TOML parse and read, compact JSON text (the engine's
// apply comparison and the validation size check), and JSON value conversion (layer overlay).

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "codec/toml_reader.h"
#include "records/profile_io.h"

namespace {

using pivora::codec::RecordIo;
using pivora::records::Profile;

// A large but realistic profile: 200 actions, 8 layers with their own actions, motion bindings.
Profile large_profile() {
  // The order of the steps matters: the default bindings are derived from virtual_gamepad, and the
  // layers copy actions that must already be in the list.
  Profile p;
  p.name = "基准配置";
  p.virtual_gamepad = pivora::records::GamepadTarget::dualsense;
  p.gamepad_bindings = pivora::records::default_gamepad_bindings(p.virtual_gamepad);
  p.gyro.enabled = true;
  for (int i = 0; i < 200; ++i) {
    pivora::records::Action a;
    a.name = "action " + std::to_string(i);
    a.input = i % 2 ? "south+r1" : "dpad_up";
    // The key number cycles from 1 to 12: action 0 gives key:F1, action 11 key:F12 and action 12
    // key:F1 again.
    a.output = "key:F" + std::to_string(i % 12 + 1);
    a.threshold = 0.35f;
    // Holds for 67 of the 200 actions, so the text mixes actions with and without a set turbo_ms.
    if (i % 3 == 0) a.turbo_ms = 50;
    p.actions.push_back(a);
  }
  for (int l = 0; l < 8; ++l) {
    pivora::records::Layer layer;
    layer.id = "layer" + std::to_string(l);
    layer.name = "层 " + std::to_string(l);
    layer.input = "left_trigger";
    layer.settings = pivora::codec::JsonObject(nlohmann::json::parse(
        R"({"gyro":{"sensitivity":2.0,"motion":{"flick":{"enabled":true}}}})"));
    // Each layer gets its own copies of the first ten actions, which adds 80 to the 200 of the
    // profile itself.
    for (int i = 0; i < 10; ++i) layer.actions.push_back(p.actions[static_cast<std::size_t>(i)]);
    layer.disabled_inputs = {"south", "east"};
    p.layers.push_back(layer);
  }
  for (int i = 0; i < 16; ++i) p.gyro.motion.bindings.emplace_back();
  return p;
}

// The text is built on the first call and kept, so repeated runs of the benchmark function read
// the same string without building it again.
const std::string& profile_text() {
  static const std::string text = RecordIo<Profile>::to_toml(large_profile()).value();
  return text;
}

void BM_ReadProfileToml(benchmark::State& state) {
  const std::string& text = profile_text();
  for (auto _ : state) {
    auto root = pivora::codec::parse_toml(text);
    auto profile = RecordIo<Profile>::from_toml(*root);
    benchmark::DoNotOptimize(profile);
  }
  // Set after the loop, when the iteration count is final. The size is that of the TOML text, so
  // this rate and the one for JSON text refer to inputs of different formats.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadProfileToml)->Unit(benchmark::kMicrosecond);

void BM_WriteProfileCompactJson(benchmark::State& state) {
  Profile p = large_profile();
  for (auto _ : state) {
    // The string is created and destroyed inside the loop, so its memory is part of the measured
    // cost.
    std::string text = RecordIo<Profile>::to_json_text(p);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteProfileCompactJson)->Unit(benchmark::kMicrosecond);

void BM_ProfileJsonValueRoundTrip(benchmark::State& state) {
  Profile p = large_profile();
  for (auto _ : state) {
    // Both directions are timed as one step, including the release of the temporary JSON value
    // between iterations.
    auto back = RecordIo<Profile>::from_json_value(RecordIo<Profile>::to_json_value(p));
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_ProfileJsonValueRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_ReadProfileJsonText(benchmark::State& state) {
  std::string text = RecordIo<Profile>::to_json_text(large_profile());
  for (auto _ : state) {
    auto profile = RecordIo<Profile>::from_json_text(text);
    benchmark::DoNotOptimize(profile);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadProfileJsonText)->Unit(benchmark::kMicrosecond);

}  // namespace
