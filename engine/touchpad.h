// The engine's touchpad plumbing: the pointer graph that turns the touchpad into mouse motion,
// scrolling and clicks, the swipe graph that turns swipes into d-pad presses, the choice of the
// two reported touch points, and the touchpad runtime with its resets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_graph.h"
#include "engine/record_names.h"
#include "records/profile.h"
#include "tavix/core/node_params.h"
#include "tavix/core/pin_id_cache.h"

namespace pivora::engine {

// The mouse buttons the touchpad pointer holds, by their bit in held_buttons.
inline constexpr std::array<std::string_view, 3> kTouchButtons = {"mouse:left", "mouse:right",
                                                                  "mouse:middle"};

struct TouchPoint {
  float x = 0.0f;  // 0..1 across the pad
  float y = 0.0f;
  bool active = false;
  bool operator==(const TouchPoint&) const = default;
};

// The swipe-to-d-pad zone map entries of one finger: up, down, left, right.
class SwipeZoneMaps {
 public:
  explicit SwipeZoneMaps(int finger) : finger_(finger) {}
  // The next entry, or nothing once the four directions are used up.
  std::optional<tavix::core::Json> next();

 private:
  int finger_;
  std::size_t position_ = 0;
};

// The touchpad pointer graph: the touch pins of the selected controller routed to
// "virtual.keymouse.pivora_touchpad" with the profile's speeds.
std::vector<graph::Node> touchpad_graph_nodes(const TouchpadConfig& config);
EngineGraph build_touchpad_graph(const TouchpadConfig& config);
// Whether the two configurations give the pointer graph the same nodes: the same speeds, bit for
// bit, and the same scroll direction (the switches only decide whether the graph runs).
bool same_touchpad_graph(const TouchpadConfig& a, const TouchpadConfig& b);

// The touch swipe graph: a touch-zone node mapping a swipe of either finger to the d-pad pin of
// its direction on "pivora.touch_swipes", held until the finger lifts.
std::vector<graph::Node> touch_swipe_graph_nodes();

// Touch 1 and touch 2 from the four contacts (touchpad 0 fingers 0 and 1, touchpad 1 fingers 0
// and 1). Split: the first active finger of each touchpad; else touchpad 0's two fingers.
std::array<TouchPoint, 2> select_touch_points(const std::array<TouchPoint, 4>& points, bool split);

struct TouchpadRuntime {
  // Swipe part.
  EngineGraph swipe_graph;
  std::optional<std::uint64_t> last_swipe_ns;
  bool swipe_armed = false;
  graph::InputSamples swipe_source;  // the touch pins of one swipe tick, refilled in place
  PinSlots swipe_source_slots;
  MapLayout swipe_source_layout;  // renewed when a write adds a pin
  // The swipe graph's output bank and pins on its output bus.
  tavix::core::BankIdCache swipe_bank_id;
  tavix::core::PinIdCache swipe_pin_ids;
  std::optional<bool> swipe_split_mode;  // the "field_mode" last given (true: "split")
  // The swipe graph as prepared for the other field mode once it was needed: a change of mode
  // swaps the two (they tick on the same node states and buses) rather than preparing the
  // touch-zone node again.
  graph::Graph swipe_other_graph;
  // The last swipe tick saw no contact. Swipes show only while their finger is down, so a
  // further tick without a contact publishes nothing and changes no state: it is not run.
  bool swipe_idle = false;
  // Pointer part.
  EngineGraph pointer_graph;
  std::vector<std::string> held_outputs;
  // The same as bits: 1 "mouse:left", 2 "mouse:right", 4 "mouse:middle".
  std::uint8_t held_buttons = 0;
  std::optional<std::uint64_t> last_pointer_ns;
  graph::InputSamples touch_bus;  // the pointer graph's inputs of one run, refilled in place
  PinSlots touch_bus_slots;
  MapLayout touch_bus_layout;  // renewed when a write adds a pin
  // The pointer graph's output bank and pins on its output bus.
  tavix::core::BankIdCache pointer_bank_id;
  tavix::core::PinIdCache pointer_pin_ids;
  // The last pointer run saw no contact and no pad button, and published no motion, scroll or
  // button. The trackpad then has no touch, pulse or held button pending, so a further run
  // without contact or button publishes nothing and changes no state: it is not run.
  bool pointer_idle = false;
  std::array<float, 2> scroll_remainder{};
  bool touchpad_armed = false;

  std::array<TouchPoint, 4> touch_points{};
  bool two_touchpads = false;
  TouchpadConfig config;

  static TouchpadRuntime create(const TouchpadConfig& config);
  // The swipe part alone: node states, the last swipe time and the armed flag cleared.
  void clear_hold();
  // Leaves no node state, hold or held output behind; keeps the graphs and the configuration.
  void reset();
};

// Writes touch 1 and touch 2 the way the touch graphs read them ("touch1_active", "touch1_x",
// "touch1_y" and the same for touch 2): x from -1 at the left to 1, y from -1 at the bottom.
// `slots` remembers their entries of `map` under the numbers 0 to 5.
void write_touch_pins(graph::InputSamples& map, PinSlots& slots,
                      const std::array<TouchPoint, 2>& touch);

// Whole wheel notches of a scroll amount plus the carried remainder, rounded half away from
// zero (saturating; NaN gives 0); the remainder keeps the rest.
std::int32_t take_scroll_notches(float amount, float& remainder);

// The touch routing state under its other name.
using TouchRouting = TouchpadRuntime;

// The six names as owned strings, in order.
std::array<std::string, 6> owned_pin_names(const std::array<std::string_view, 6>& names);

}  // namespace pivora::engine
