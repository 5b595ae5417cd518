// The validation gate on a realistic profile: with eight layers it checks the layer rules and
// then overlays and validates all 255 combinations, as happens whenever a layered profile is
// loaded or applied; without layers it is the cost of every engine build and reconfiguration.
// Goals (Release): at most 50 ms with layers, at most 1 ms without.

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "engine/layers.h"
#include "engine/profile_validation.h"

namespace {

using namespace pivora::engine;

Action action(int i) {
  static const char* const kInputs[] = {"south",          "east",          "west",
                                        "north",          "dpad_up",       "dpad_down",
                                        "left_trigger",   "right_trigger", "left_shoulder+south",
                                        "right_stick_up", "touch1",        "left_stick_outer"};
  Action a;
  a.name = "动作 " + std::to_string(i);
  a.input = kInputs[i % 12];
  a.output =
      i % 7 == 0 ? "wheel:down+key:CTRL" : "key:" + std::string(1, static_cast<char>('A' + i % 26));
  if (i % 7 == 0) a.repeat_ms = 60;
  if (i % 3 == 0) a.turbo_ms = 50;
  if (i % 5 == 0) a.trigger = Trigger::long_;
  return a;
}

// 64 base actions and 8 layers of 8 actions each (128 in all), default xbox bindings, gyro aim
// with motion bindings, turns, a custom filter and curves; each layer overrides some gyro, stick
// and touchpad settings.
Profile realistic_profile(bool layers) {
  Profile p;
  p.name = "验证基准";
  p.virtual_gamepad = GamepadTarget::xbox_360;
  p.gamepad_bindings = default_gamepad_bindings(p.virtual_gamepad);
  p.stick_rebound_ms = 40;
  p.layer_reset_input = "back+start";
  p.stick_mouse.response_points = std::vector<FloatPair>{{0.0f, 0.0f}, {0.6f, 0.35f}, {1.0f, 1.0f}};
  p.gyro.enabled = true;
  p.gyro.activation = "left_trigger";
  p.gyro.pause_input = "right_stick_click";
  RightStickCurve curve;
  curve.points = {{0, 0, 1.5f}, {0.5f, 0.3f, 1}, {1, 1, 1}};
  curve.bezier_points = {{0, 0},       {0.2f, 0.1f}, {0.4f, 0.3f}, {0.5f, 0.5f},
                         {0.6f, 0.6f}, {0.8f, 0.9f}, {1, 1}};
  p.gyro.right_stick_curve = curve;
  for (int i = 0; i < 8; ++i) {
    MotionBinding b;
    b.name = "体感 " + std::to_string(i);
    b.input = i % 2 ? "imu_tilt_left" : "imu_gyro_yaw";
    b.output = "key:F" + std::to_string(i + 1);
    b.curve = {{0.0f, 0.0f}, {0.5f, 0.2f}, {1.0f, 1.0f}};
    p.gyro.motion.bindings.push_back(b);
  }
  p.gyro.motion.turns.resize(4);
  FilterConfig filter;
  filter.id = "pass";
  filter.name = "直通";
  filter.source = "fn process(sample, params) {\n    [sample.x, sample.y, sample.z]\n}\n";
  filter.params = {{"strength", 0.1}};
  p.gyro.motion.custom_filters.push_back(filter);
  for (int i = 0; i < 64; ++i) p.actions.push_back(action(i));
  if (!layers) return p;
  for (int l = 0; l < 8; ++l) {
    Layer layer;
    layer.id = "layer-" + std::to_string(l);
    layer.name = "层 " + std::to_string(l);
    layer.input = l % 2 ? "left_shoulder" : "right_shoulder+dpad_left";
    layer.activation_mode = l % 2 ? LayerMode::toggle : LayerMode::hold;
    layer.settings = pivora::codec::JsonObject(nlohmann::json::parse(
        R"({"gyro":{"sensitivity":)" + std::to_string(1.0 + l * 0.25) +
        R"(,"motion":{"flick":{"deadzone":0.8}}},"stick_mouse":{"speed":800.0},)"
        R"("touchpad":{"pointer_speed":1.5},"feedback":{"rumble_gain":0.5}})"));
    for (int i = 0; i < 8; ++i) layer.actions.push_back(action(64 + l * 8 + i));
    layer.disabled_inputs = {"south", "east"};
    p.layers.push_back(layer);
  }
  return p;
}

void validate(benchmark::State& state, bool layers) {
  const Profile profile = realistic_profile(layers);
  if (auto r = validate_profile(profile); !r) {
    state.SkipWithError(r.error().render().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = validate_profile(profile);
    benchmark::DoNotOptimize(r);
  }
}

void BM_ValidateProfileEightLayers(benchmark::State& state) {
  validate(state, true);
}
BENCHMARK(BM_ValidateProfileEightLayers)->Unit(benchmark::kMillisecond);

void BM_ValidateProfileWithoutLayers(benchmark::State& state) {
  validate(state, false);
}
BENCHMARK(BM_ValidateProfileWithoutLayers)->Unit(benchmark::kMicrosecond);

// One layer switch of the running engine: the effective profile of two active layers.
void BM_ApplyLayerOverlay(benchmark::State& state) {
  const Profile profile = realistic_profile(true);
  const std::uint32_t active[] = {1, 4};
  for (auto _ : state) {
    auto effective = apply_layer_overlay(profile, active);
    benchmark::DoNotOptimize(effective);
  }
}
BENCHMARK(BM_ApplyLayerOverlay)->Unit(benchmark::kMicrosecond);

}  // namespace
