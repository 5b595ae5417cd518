// Profiles shared by the engine's tests, benchmark and fuzz target.
#pragma once

#include <string>
#include <vector>

#include "engine/record_names.h"
#include "records/profile.h"

namespace pivora::engine::fixtures {

// The defaults with gyro aiming on.
inline Profile default_gyro_profile() {
  Profile p;
  p.name = "gyro";
  p.gyro.enabled = true;
  return p;
}

// The gyro profile with the gyro driving something else than the mouse: 1 the pad's right
// stick, 2 the same by steering, 3 the right stick turned by stick rotation; 0 is the mouse.
inline Profile gyro_output_profile(int setup) {
  Profile p = default_gyro_profile();
  if (setup == 0) return p;
  p.gyro.output = GyroOutput::right_stick;
  p.virtual_gamepad = GamepadTarget::xbox_360;
  if (setup == 2) p.gyro.motion.mode = MotionMode::steering;
  if (setup == 3) p.gyro.motion.mode = MotionMode::stick_rotation;
  return p;
}

// Twenty actions of every trigger mode on single buttons, chords and stick directions, with a
// virtual pad driven by its default bindings.
inline Profile busy_profile() {
  Profile p;
  p.name = "busy";
  p.virtual_gamepad = GamepadTarget::xbox_360;
  p.touchpad.enabled = true;
  const char* inputs[] = {"south",
                          "east",
                          "south+east",
                          "west+north",
                          "left_shoulder",
                          "right_shoulder",
                          "left_shoulder+right_shoulder",
                          "dpad_up",
                          "dpad_down",
                          "dpad_left+dpad_up",
                          "left_stick_up",
                          "left_stick_left",
                          "right_stick_outer",
                          "left_trigger",
                          "right_trigger+south",
                          "touch1",
                          "touch_swipe_up",
                          "back",
                          "start+back",
                          "misc1"};
  const char* outputs[] = {"key:A", "key:B", "key:C+key:D", "mouse:left", "wheel:up"};
  const Trigger triggers[] = {Trigger::down,    Trigger::short_,   Trigger::long_,
                              Trigger::double_, Trigger::on_press, Trigger::on_release};
  for (int i = 0; i < 20; ++i) {
    Action a;
    a.name = "action " + std::to_string(i);
    a.input = inputs[i];
    a.output = outputs[i % 5];
    a.trigger = triggers[i % 6];
    if (a.output.starts_with("wheel:")) a.repeat_ms = 100;
    if (i % 7 == 3) a.toggle = true;
    if (i % 4 == 1) a.turbo_ms = 60;
    a.chord_wait_ms = static_cast<std::uint32_t>((i % 3) * 50);
    p.actions.push_back(a);
  }
  return p;
}

// A virtual DualSense that gets the touchpad passed through, with the pointer on.
inline Profile dualsense_profile() {
  Profile p;
  p.name = "dualsense";
  p.virtual_gamepad = GamepadTarget::dualsense;
  p.touchpad.enabled = true;
  p.touchpad.passthrough = true;
  Action a;
  a.name = "swipe";
  a.input = "touch_swipe_left";
  a.output = "key:LEFT";
  p.actions.push_back(a);
  return p;
}

}  // namespace pivora::engine::fixtures
