// Output names of JoyShockMapper configuration text: what a binding item produces (a key, mouse
// button or pad button pin, a wheel step, a gyro action, a flick, rumble, or nothing), the names
// it knows but this system cannot produce with their hints, and the gyro-action pin names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavix/graph/modules/jsm/aim.h"
#include "tavix/graph/modules/jsm/midi.h"

namespace tavix::graph::jsm {

// One binding item's target. Output names make pin, scroll, gyro_action, calibrate, flick,
// rumble, nothing and unsupported; the binding-line reader makes the others.
struct JsmOutput {
  enum class Kind : std::uint8_t {
    Pin = 0,
    Scroll = 1,
    GyroAction = 2,
    Calibrate = 3,
    Flick = 4,
    Rumble = 5,
    Command = 6,
    SettingAssignment = 7,
    TabSwitch = 8,
    Reset = 9,
    Nothing = 10,
    Unsupported = 11,
    Midi = 12,
    PinValue = 13,
  };
  Kind kind = Kind::Nothing;
  std::string name;       // Pin, Scroll, PinValue: the pin; Unsupported: the name as written;
                          // Command: the text; SettingAssignment: the setting; TabSwitch: the tab
  std::string value;      // SettingAssignment
  std::string_view hint;  // Unsupported
  GyroAction gyro_action = GyroAction::GyroOn;
  bool timed = false;      // Flick
  float seconds = 0.0f;    // Flick, when timed
  float degrees = 0.0f;    // Flick: negative to the left
  float first = 0.0f;      // Rumble
  float second = 0.0f;     // Rumble
  float pin_value = 0.0f;  // PinValue
  JsmMidiName midi;        // Midi

  friend bool operator==(const JsmOutput&, const JsmOutput&) = default;
};

// One row of the media-key catalogue.
struct JsmMediaKey {
  std::string_view pin;
  std::string_view label;
  std::string_view short_label;
  std::string_view jsm_name;
  std::uint16_t virtual_key;
  std::uint16_t hid_usage;
};
std::span<const JsmMediaKey> jsm_media_keys();

std::optional<JsmOutput> parse_jsm_output_name(std::string_view text);
// A flick name ("FLICK_L90", "FLICK_R180_250MS") of an upper-cased text.
std::optional<JsmOutput> parse_flick_name(std::string_view upper);

// "__jsm_gyro:" and the action's short name ("__jsm_gyro:InvertX"), and back, case-sensitively.
std::string jsm_gyro_pin_name(GyroAction action);
std::optional<GyroAction> parse_jsm_gyro_pin(std::string_view pin);

}  // namespace tavix::graph::jsm
