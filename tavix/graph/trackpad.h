// A controller touchpad as a desktop trackpad: one finger moves the pointer, two fingers scroll,
// a short still touch taps a click (left with one finger, right with two), and the pad's click
// button clicks by finger count. Controllers with two separate pads use the first as a scroll
// pad and the second as a pointer pad, their two click buttons as right and left, and both
// together as the middle button. The caller reads the pins, scales the result and writes the
// mouse pins; this state machine reads and writes none.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tavix/core/busmap.h"
#include "tavix/core/dev_signal_view.h"
#include "tavix/core/pin_id_cache.h"

namespace tavix::graph {

struct TrackpadFrame {
  bool t0_active = false;
  std::array<float, 2> t0{};  // touch units -1..1, y up
  bool t1_active = false;
  std::array<float, 2> t1{};
  bool click = false;     // "btn_touchpad"
  bool two_pads = false;  // the device has two pads
  bool click2 = false;    // "btn_misc2"
};

struct TrackpadOutput {
  std::array<float, 2> mouse{};   // counts before the caller's speed factor
  std::array<float, 2> scroll{};  // before the caller's scroll factor
  bool left = false;
  bool right = false;
  std::uint8_t middle = 0;  // 1 held, 0 not, 2 (idle step only) the state is stale
};

struct TrackpadState {
  std::uint64_t button_state = 0;  // two pads: 0 idle, 1 one down, 2 one held, 3 both (middle)
  std::uint64_t button_index = 0;  // 0 click, 1 click2
  double button_timer = 0.0;
  bool prev_t0_active = false;
  std::array<float, 2> prev_t0{};
  bool prev_t1_active = false;
  std::array<float, 2> prev_t1{};
  double touch_time = 0.0;
  std::uint64_t max_fingers = 0;
  double tap_left = 0.0;
  double tap_right = 0.0;
  double pulse_click = 0.0;
  double pulse_click2 = 0.0;
  double idle_time = 0.0;
  float path = 0.0f;
  bool touching = false;
  bool clicked = false;
  std::uint8_t click_state = 2;  // one pad: 0 left held, 1 right held, 2 released
};

// One tick with touch data; out starts from zero.
void trackpad_step(TrackpadOutput& out, TrackpadState& state, const TrackpadFrame& frame, float dt,
                   bool invert_scroll);

// One tick without touch data: ends a touch and releases every button; past 0.1 s of such ticks
// it sets out.middle to 2 and changes nothing, and the caller drops the state.
void trackpad_idle_step(TrackpadOutput& out, TrackpadState& state, float dt);

// The keyboard-and-mouse devices whose sinks drive the pointer from a touchpad: the device
// itself and the engine's named ones under it ("virtual.keymouse.pivora_touchpad").
bool is_keymouse_device(std::string_view device);

struct TrackpadSettings {
  bool invert_scroll = true;  // unless the sink asks for reversed scrolling
  float speed = 1.0f;         // on the pointer motion
  float scroll_speed = 1.0f;  // on the scroll motion
};

// One tick of a sink's trackpad: reads the touch pins through the view, steps the state (created
// on the first tick with touch data, an idle step without, dropped once stale) and adds the
// mouse pins into the device's bank of the output bus, whose id device_bank keeps from tick to
// tick.
void trackpad_sink_step(std::optional<TrackpadState>& state, const core::DevSignalView& view,
                        const TrackpadSettings& settings, std::string_view device,
                        core::BankIdCache& device_bank, core::MutableBusView output_bus, float dt);

}  // namespace tavix::graph
