// The activation settings every action-producing module reads from a binding, the input test of
// one input name under the binding's shaping, and the helpers that relate d-pad and stick
// directions to their axis pins and two-axis parents.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/imu_pins.h"
#include "tavix/core/midi_pin.h"
#include "tavix/core/node_params.h"
#include "tavix/core/pin_frame.h"
#include "tavix/graph/curves/piecewise.h"

namespace tavix::graph {

struct ActivationConfig {
  std::string_view mode = "down";  // borrowed from the parameters
  float window_ms = 200.0f;
  bool sustain = false;
  bool turbo = false;

  // Absent or mistyped keys keep the defaults; no range check.
  static ActivationConfig from_params(const core::NodeParams& params);
  static ActivationConfig from_params(const core::Json& binding);
};

struct PressKind {
  static constexpr std::uint8_t kDown = 0;
  static constexpr std::uint8_t kShort = 1;
  static constexpr std::uint8_t kLong = 2;
  static constexpr std::uint8_t kDouble = 3;
  static constexpr std::uint8_t kOnPress = 4;
  static constexpr std::uint8_t kOnRelease = 5;
  static constexpr std::uint8_t kSequence = 6;

  // "short" 1, "long" 2, "double" 3, "on_press" 4, "on_release" 5, "sequence" 6; 0 for anything
  // else ("down", "analog", and unknown or differently cased texts).
  static std::uint8_t parse(std::string_view mode);
};

// --- press timing ------------------------------------------------------------------------------
// Every binding owns five floats of its node's press-slot list, chosen by the binding's position:
//   [0] the input of the previous tick (1 or 0); the pulse phase in analog mode
//   [1] short and long: held seconds; double: seconds since the first press
//   [2] seconds left of the current output pulse
//   [3] short: seconds left of the replay; long: 1 once fired; double: phase 0..3
//   [4] turbo phase in seconds
inline constexpr std::size_t kPressSlotSize = 5;

// The slot of binding index, growing the list with zeros first (the list never shrinks).
std::span<float> press_slot(std::vector<float>& slots, std::size_t index);

// One tick of the press detector of kind (PressKind). The slot needs at least three values,
// four for short, long and double.
bool press_kind_step(bool active, std::uint8_t kind, float window_ms, bool sustain,
                     std::span<float> slot, float dt);

// The pulse train a turbo binding makes of its detector output: period max(window, 20 ms), on
// for the first half, restarting whenever the output goes off.
bool turbo_gate(bool fired, float window_ms, std::span<float> slot, float dt);

// The digital output of an analog binding: a pulse width (sustain) or a pulse rate that follows
// the value. Values below 0.01 switch it off and restart the phase.
bool analog_pulse_step(float value, float window_ms, bool sustain, bool turbo,
                       std::span<float> slot, float dt);

// MIDI output values of a binding, each in 0..1.
struct MidiVelocity {
  float vel = 100.0f / 127.0f;
  float on = 1.0f;
  float off = 0.0f;

  static MidiVelocity from_params(const core::NodeParams& params);
  static MidiVelocity from_params(const core::Json& binding);
};

struct AxisSign {
  std::string_view axis;
  float sign = 0.0f;
  friend bool operator==(const AxisSign&, const AxisSign&) = default;
};

// "left_stick_up" -> ("left_stick_y", +1) and the other seven stick directions; nothing else.
std::optional<AxisSign> stick_direction_axis(std::string_view name);
// The d-pad directions, then the stick directions.
std::optional<AxisSign> direction_axis(std::string_view name);
// "dpad_x"/"dpad_y" -> "dpad", and the same for both sticks.
std::optional<std::string_view> parent_vec_pin(std::string_view axis);

struct StickDirectionBit {
  std::uint8_t stick = 0;  // 0 left, 1 right
  std::uint8_t bit = 0;    // left 1, right 2, up 4, down 8
};
std::optional<StickDirectionBit> stick_direction_mask(std::string_view name);

// A binding's latched stick directions: byte 0 the left stick's bits, byte 1 the right's.
using StickLatch = std::array<std::uint8_t, 2>;

// Updates the latch from the frame's stick axes (each stick with a non-zero required mask) and
// tells whether every required bit is latched. Bits accumulate while the stick stays above 0.3,
// hold between 0.3 and 0.5 and clear below 0.3.
bool stick_direction_latch(std::uint8_t left_mask, std::uint8_t right_mask, StickLatch& latch,
                           const core::PinFrame& frame);

// Writes the eight stick direction Bool pins (axis-threshold rule), true or false.
void write_stick_direction_pins(core::PinFrame& frame);
// The same rule for one stick's axes: up, down, left, right.
std::array<bool, 4> stick_directions(float x, float y);

struct AxisClaims {
  std::map<std::string_view, std::array<bool, 2>> axes;  // axis -> (negative, positive)
  std::set<std::string_view> directions;
};
// Names are borrowed from the set's strings (axis names are static).
AxisClaims collect_direction_axes(std::span<const std::string_view> names);

// For each two-axis parent in the collector bank, writes into the frame the components whose
// own axis pin in that bank is missing or differs by more than 0.001.
void split_vec_parent_pins(const core::BusMap& bus, std::string_view collector_key,
                           core::PinFrame& frame);
// The same from the collector's bank found before (nullptr: none), read by catalogue ids.
void split_vec_parent_pins(const core::SignalBank* collector, core::PinFrame& frame);

// (is a MIDI note pin, the held note's pressure in 0..1): poly aftertouch, then channel pressure,
// then velocity of the same note; 0 while the note is released or without any of them.
std::pair<bool, float> read_midi_note_pressure(const core::PinFrame& frame, std::string_view name);

// (is a MIDI note pin, the velocity of the held note).
std::pair<bool, float> read_midi_note_velocity(const core::PinFrame& frame, std::string_view name);

// MIDI pins whose value moves over a range (controllers, pressure, pitch bend) rather than
// switching on and off.
bool is_continuous_midi(core::MidiPinTag t);

// (available, strength) of the names whose analog strength a frame can give.
std::pair<bool, float> frame_has_input(const core::PinFrame& frame, std::string_view name);

enum class InputTest : std::uint8_t { Inactive = 0, Active = 1, Undecided = 2 };

struct InputShaping {
  std::vector<curves::CurvePoint> curve;  // applied to the strength when not empty
  std::optional<float> threshold;
  core::ImuPinRanges imu;

  static InputShaping from_params(const core::NodeParams& params);
  static InputShaping from_params(const core::Json& binding);

  // Undecided means the shaping cannot judge the name; the caller reads the pin itself.
  InputTest test(const core::PinFrame& frame, std::string_view name) const;
  // 1 pressed, 0 not pressed, 2 undecided.
  std::uint8_t pressed_state(const core::PinFrame& frame, std::string_view name) const;
  // The test with undecided resolved by the pin's own boolean reading.
  bool active(const core::PinFrame& frame, std::string_view name) const;
  // Whether the curve shapes strengths (it needs two points).
  bool has_curve() const { return curve.size() >= 2; }
  // The curve at s clamped to 0..1, and the result clamped to 0..1; s itself without a curve.
  float shape(float s) const;
};

// The stick directions a chord names, as required latch bits per stick.
struct ChordMasks {
  std::uint8_t left = 0;
  std::uint8_t right = 0;
  bool any() const { return (left | right) != 0; }
};
ChordMasks chord_masks(std::span<const std::string_view> names);

// The chord test of binding index: every name active, the stick directions through the
// binding's eight-way latch (grown in latches) unless an explicit threshold decides them by
// strength. The latch moves only while every other name is active. An empty chord is active.
bool chord_active(const InputShaping& shaping, ChordMasks masks, std::size_t index,
                  std::span<const std::string_view> names, const core::PinFrame& frame,
                  std::vector<StickLatch>& latches);
bool chord_active(const InputShaping& shaping, std::size_t index,
                  std::span<const std::string_view> names, const core::PinFrame& frame,
                  std::vector<StickLatch>& latches);

}  // namespace tavix::graph
