/*
 * Builds one fixed, heavily populated Profile in memory and returns it by value, for the
 * benchmarks to serialise, parse or wrap in a message. The top-level settings come first, then the
 * action list, then the layers, which copy their actions out of that list, so the action loop has
 * to run before the layer loop. Names, inputs and outputs are derived from the loop indices alone,
 * so repeated runs measure the same data.
 */
#pragma once

// The large profile the profile and protocol benchmarks read and write.

#include <string>

#include <nlohmann/json.hpp>

#include "records/profile_io.h"

namespace pivora::bench {

using namespace pivora::records;

// 200 actions, 8 layers with their own settings and actions, motion bindings and turns, a
// custom filter, and every section away from its defaults somewhere.
inline Profile large_profile() {
  Profile p;
  p.name = "大型配置";
  p.virtual_gamepad = GamepadTarget::dualsense;
  // The bindings are derived from the target assigned just above, so that assignment must come
  // first.
  p.gamepad_bindings = default_gamepad_bindings(p.virtual_gamepad);
  p.stick_rebound_ms = 40;
  p.layer_reset_input = "back+start";
  p.input.deadzone_left = 0.08f;
  p.input.lstick_directions = StickDirections::eight_way;
  p.stick_mouse.enabled = true;
  p.stick_mouse.response_points = std::vector<FloatPair>{{0.0f, 0.0f}, {0.6f, 0.35f}, {1.0f, 1.0f}};
  p.gyro.enabled = true;
  p.gyro.activation = "left_trigger";
  p.gyro.pause_input = "right_stick_click";
  p.gyro.jsm_response.right_unpower = 0.5f;
  p.gyro.right_stick_curve = RightStickCurve{};
  p.gyro.motion.space = Space::player;
  p.gyro.motion.flick.enabled = true;
  p.gyro.motion.trackball.horizontal_input = "right_stick_x";
  for (int i = 0; i < 12; ++i) {
    MotionBinding b;
    b.name = "体感 " + std::to_string(i);
    b.input = i % 2 ? "imu_tilt_left" : "imu_tilt_right";
    b.output = "key:F" + std::to_string(i + 1);
    b.curve = {{0.0f, 0.0f}, {0.5f, 0.2f}, {1.0f, 1.0f}};
    p.gyro.motion.bindings.push_back(b);
  }
  p.gyro.motion.turns.resize(4);
  FilterConfig filter;
  filter.id = "steady";
  filter.name = "稳定";
  filter.source = "return input";
  filter.params = {{"strength", 0.1}, {"window", 3.0}};
  p.gyro.motion.custom_filters.push_back(filter);
  static const char* const kInputs[] = {"south",        "east",          "west",
                                        "north",        "dpad_up",       "dpad_down",
                                        "left_trigger", "right_trigger", "left_shoulder+south"};
  for (int i = 0; i < 200; ++i) {
    Action a;
    a.name = "动作 " + std::to_string(i);
    // Index 30, for example, reads "north" (30 % 9 = 3), sends key:E (30 % 26 = 4), has threshold
    // 0.25, and gets both turbo and the long trigger, since 30 divides by 3 and by 5.
    a.input = kInputs[i % 9];
    a.output = "key:" + std::string(1, static_cast<char>('A' + i % 26));
    a.threshold = 0.25f + 0.01f * static_cast<float>(i % 10);
    if (i % 3 == 0) a.turbo_ms = 50;
    if (i % 5 == 0) a.trigger = Trigger::long_;
    p.actions.push_back(a);
  }
  for (int l = 0; l < 8; ++l) {
    Layer layer;
    layer.id = "layer-" + std::to_string(l);
    layer.name = "层 " + std::to_string(l);
    layer.input = l % 2 ? "left_shoulder" : "right_shoulder";
    layer.activation_mode = l % 2 ? LayerMode::toggle : LayerMode::hold;
    layer.settings = pivora::codec::JsonObject(
        nlohmann::json::parse(R"({"gyro":{"sensitivity":2.0,"motion":{"flick":{"enabled":true}}},)"
                              R"("stick_mouse":{"speed":800.0}})"));
    // Copies the first 16 actions into each layer, 128 copies over the 8 layers; p.actions must
    // hold at least 16 entries here.
    for (int i = 0; i < 16; ++i) layer.actions.push_back(p.actions[static_cast<std::size_t>(i)]);
    layer.disabled_inputs = {"south", "east"};
    p.layers.push_back(layer);
  }
  return p;
}

}  // namespace pivora::bench
