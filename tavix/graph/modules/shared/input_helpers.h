// Helpers that the binding modules (map action, remapper, menu, touch zones, area mapper, the gyro
// lean stage) share for reading their inputs from a pin frame and for timing their outputs.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/core/imu_pins.h"
#include "tavix/core/node_params.h"
#include "tavix/core/pin_frame.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph {

// Each stick's pins: its vector, then its x and y axes.
inline constexpr std::array<std::array<std::string_view, 3>, 2> kStickVectorAndAxes = {{
    {"left_stick", "left_stick_x", "left_stick_y"},
    {"right_stick", "right_stick_x", "right_stick_y"},
}};

// Start times, durations and latest release times (seconds after the trigger) of a binding's
// output pins.
struct OutputSchedule {
  std::vector<double> starts;
  std::vector<std::optional<double>> durations;
  std::vector<double> releases;

  // Nothing when every start is 0 and no output has a duration: the outputs then follow the
  // input directly.
  static std::optional<OutputSchedule> from_params(const core::NodeParams& params, std::size_t n);
  static std::optional<OutputSchedule> from_params(const core::Json& binding, std::size_t n);
};

// A binding's output sequence as its tick runs it, read once from the binding: the schedule with
// each output's latest release (nothing when the outputs follow the input), and whether letting
// go of a sustained press cuts the sequence short.
struct OutputPlan {
  std::optional<OutputSchedule> schedule;
  bool release_cut = false;

  // outputs: the binding's output names, in order.
  static OutputPlan from_params(const core::NodeParams& params,
                                std::span<const std::string_view> outputs);
  static OutputPlan from_params(const core::Json& binding,
                                std::span<const std::string_view> outputs);
};

struct SequenceState {
  std::optional<double> hold;  // how long the input was held, set on release
  double elapsed = 0.0;        // seconds since the trigger
  bool running = false;
  bool last_input = false;
};

// (kind chosen by the caller, binding index)
using SequenceKey = std::pair<std::uint8_t, std::uint64_t>;

struct OutputSequenceTable {
  std::map<SequenceKey, SequenceState> entries;
};

struct OutputSequence {
  // Whether the binding schedules its outputs ("out_gap" or "out_dur" given as a list); without
  // a schedule every output follows the input, and `follow` does the same as `prepare`.
  static bool scheduled(const core::Json& binding);
  static void follow(NodeState& state, SequenceKey key);

  // Advances the binding's sequence by one tick and lists into `on` the output names that are on
  // this tick, in list order.
  static void prepare(const OutputPlan& plan, std::span<const std::string_view> outputs,
                      bool input_active, NodeState& state, SequenceKey key, float dt,
                      std::vector<std::string_view>& on);
  // The same, reading the plan from the binding first.
  static void prepare(const core::NodeParams& params, std::span<const std::string_view> outputs,
                      bool input_active, NodeState& state, SequenceKey key, float dt,
                      std::vector<std::string_view>& on);
  static void prepare(const core::Json& binding, std::span<const std::string_view> outputs,
                      bool input_active, NodeState& state, SequenceKey key, float dt,
                      std::vector<std::string_view>& on);
};

// A frame pin's magnitude (0 when it is missing) and its flag (false when missing).
float frame_magnitude(const core::PinFrame& frame, std::string_view name);
bool frame_flag(const core::PinFrame& frame, std::string_view name);

// The analog strength of a special input in 0..1; nothing for plain pins and unknown names.
std::optional<float> analog_input_strength(const core::PinFrame& frame, std::string_view name);

// "left_stick" / "right_stick": both axis pins when set, else the two-axis pin, else (0, 0).
std::optional<core::Vec2> stick_vector(const core::PinFrame& frame, std::string_view name);

struct InputCombo {
  float x = 0.0f;
  float y = 0.0f;
  bool on = false;
};
// Stick directions and triggers add analog terms; every other name must be held.
InputCombo eval_input_combo(std::span<const std::string_view> names, const core::PinFrame& frame);

// The touch region pins of a frame: "touchpad_left", "touchpad_center", "touchpad_right" latch
// while the pad is clicked (a touch in that third since the click began), "touchpad_any" is the
// click with any latch, and "touch_left", "touch_center", "touch_right" are the thirds touched
// while the pad is not clicked. click_regions holds the three latches (grown to three).
void write_touch_regions(core::PinFrame& frame, std::vector<float>& click_regions);

// 0 "touch_left"/"touch_center"/"touch_right", 1 "touch_swipe_x", 2 "touch_swipe_y", 3 others.
std::uint8_t touch_pin_kind(std::string_view name);

// What a touch-gesture output name does to its synthetic touch point.
enum class TouchGesture : std::uint8_t { None, Left, Center, Right, SwipeX, SwipeY };
TouchGesture touch_gesture_of(std::string_view name);
// Moves a synthetic touch point by one gesture output: the thirds place it across the pad, the
// swipes add swipe's x or y. True for a swipe.
bool apply_touch_gesture(TouchGesture gesture, core::Vec2 swipe, core::Vec2& point);

bool is_special_input_name(std::string_view name);

// The first two points become touch1 and touch2; the active flags follow the point count.
void publish_touch_points(core::SignalBank& bank, std::span<const core::Vec2> points);

// The gravity estimate a module keeps in its node state for its IMU direction pins.
struct ImuTiltState : core::ImuTiltState {};

// Writes the 24 IMU direction pins from the frame's gyro (and accelerometer) pins.
void publish_imu_pins(core::PinFrame& frame, core::ImuTiltState& tilt, float dt);

// A sector of an area layout: centre angle and width, in turns.
struct AreaSector {
  float angle = 0.0f;
  float width = 0.0f;
};
struct SectorPick {
  std::optional<std::size_t> index;  // into the candidate list; nothing for the starting best
  float distance = std::numeric_limits<float>::infinity();  // |d| of the pick
};
// The candidate whose sector holds angle t and lies nearest to it; ties keep the earlier best.
SectorPick nearest_sector_pick(float t, bool circular, SectorPick best,
                               std::span<const AreaSector* const> candidates);

// The candidates whose cell id is not in ids (all of them with keep_all), in order.
template <class T, class IdOf>
std::vector<T> filter_area_candidates(std::span<const T> candidates,
                                      const std::unordered_set<std::uint32_t>& ids, bool keep_all,
                                      IdOf id_of) {
  std::vector<T> out;
  for (const T& c : candidates) {
    if (keep_all || !ids.contains(id_of(c))) out.push_back(c);
  }
  return out;
}

struct CellHapticTone {
  float hz = 0.0f;
  float ms = 12.0f;
  float soft = 0.0f;
};
struct CellHaptic {
  float strength = 0.0f;
  std::optional<CellHapticTone> tone;
};
// A number is a strength; an object with a numeric "s" a strength with a tone when "hz" is a
// number; anything else nothing.
std::optional<CellHaptic> read_cell_haptic(const core::Json& value);
// Keys of decimal cell ids ("+" allowed, 32 bits) to their haptic settings; other keys skipped.
std::map<std::uint32_t, CellHaptic> parse_area_cell_haptics(const core::Json& object);

}  // namespace tavix::graph
