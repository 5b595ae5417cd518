/*
 * Steps a touchpad state machine and adds its result to the mouse pins. The sink builds a frame
 * from the touch pins and passes it to trackpad_step, which picks the one-pad or two-pad logic;
 * without touch data it runs the idle step until the state goes stale. Both kinds of pad share the
 * previous finger positions in the state, and motion is the difference to them. Clicks and taps
 * outlive their cause as pulses, timers in seconds that run down by dt per tick.
 */
#include "tavix/graph/trackpad.h"

#include <algorithm>
#include <cmath>

namespace tavix::graph {
namespace {

constexpr float kPointerFactor = 700.0f;
constexpr float kScrollFactor = 60.0f;
constexpr double kPulse = 0.03;
constexpr double kHoldAfter = 0.17;
constexpr double kTapTime = 0.18;
constexpr float kTapPath = 0.05f;
constexpr double kIdleLimit = 0.1;

void remember(TrackpadState& s, const TrackpadFrame& f) {
  s.prev_t0_active = f.t0_active;
  s.prev_t0 = f.t0;
  s.prev_t1_active = f.t1_active;
  s.prev_t1 = f.t1;
}

void two_pad_step(TrackpadOutput& out, TrackpadState& s, const TrackpadFrame& f, double dt,
                  bool invert_scroll) {
  if (f.t0_active && s.prev_t0_active) {
    for (int a = 0; a < 2; ++a) {
      const float d = (f.t0[a] - s.prev_t0[a]) * kScrollFactor;
      out.scroll[a] = invert_scroll ? -d : d;
    }
  }
  if (f.t1_active && s.prev_t1_active) {
    for (int a = 0; a < 2; ++a) out.mouse[a] = (f.t1[a] - s.prev_t1[a]) * kPointerFactor;
  }
  // Must follow the deltas above, which would otherwise compare the frame with itself and come out
  // zero.
  remember(s, f);

  const bool b0 = f.click;
  const bool b1 = f.click2;
  // A button already held keeps its role when the other joins. In state 1 the second button turns
  // the pair into the middle button, and the pending click is dropped without a pulse.
  if (b0 && b1 && s.button_state != 2) {
    s.button_state = 3;
  } else {
    switch (s.button_state) {
      case 0:
        if (b0 || b1) {
          // Nothing is reported yet: release before kHoldAfter makes a pulse, and staying down
          // makes a hold.
          s.button_state = 1;
          s.button_index = b0 ? 0 : 1;
          s.button_timer = 0.0;
        }
        break;
      case 1: {
        const bool down = s.button_index == 0 ? b0 : b1;
        if (down) {
          s.button_timer += dt;
          // The press tick counts as 0, so at 1/128 s the hold starts 22 ticks later, at 0.1719 s.
          if (s.button_timer >= kHoldAfter) s.button_state = 2;
        } else {
          (s.button_index == 0 ? s.pulse_click : s.pulse_click2) = kPulse;
          s.button_state = 0;
        }
        break;
      }
      case 2:
        // The hold ends without a pulse, since the button was already reported while down.
        if (!(s.button_index == 0 ? b0 : b1)) s.button_state = 0;
        break;
      default:
        // Releasing one of the two buttons keeps the middle button, so the remaining one cannot
        // start a click of its own.
        if (!b0 && !b1) s.button_state = 0;
        break;
    }
  }
  if (s.button_state == 2) {
    // The pad click is the right button, the second click the left.
    if (s.button_index == 0) {
      out.right = true;
      out.left = s.pulse_click2 > 0.0;
    } else {
      out.left = true;
      out.right = s.pulse_click > 0.0;
    }
  } else {
    out.right = s.pulse_click > 0.0;
    out.left = s.pulse_click2 > 0.0;
  }
  out.middle = s.button_state == 3 ? 1 : 0;
  // Lowered after the outputs are read, so a pulse set in this tick shows at once. At 1/128 s,
  // 0.03 s lasts four ticks.
  s.pulse_click = std::max(s.pulse_click - dt, 0.0);
  s.pulse_click2 = std::max(s.pulse_click2 - dt, 0.0);
}

void start_touch(TrackpadState& s, std::uint64_t n) {
  s.touching = true;
  s.clicked = false;
  s.path = 0.0f;
  s.touch_time = 0.0;
  s.max_fingers = n;
}

void one_pad_step(TrackpadOutput& out, TrackpadState& s, const TrackpadFrame& f, double dt,
                  bool invert_scroll) {
  const std::uint64_t n = (f.t0_active ? 1u : 0u) + (f.t1_active ? 1u : 0u);
  // Compares with the previous tick, so it has to be computed before remember overwrites those
  // flags.
  const bool changed = f.t0_active != s.prev_t0_active || f.t1_active != s.prev_t1_active;
  if (n > 0 && !changed) {
    // Fingers that stay down: their mean travel. A change in the set of fingers takes no
    // delta, so lifting or adding a finger never jumps the pointer.
    std::array<float, 2> delta{};
    for (int a = 0; a < 2; ++a) {
      if (f.t0_active) delta[a] += f.t0[a] - s.prev_t0[a];
      if (f.t1_active) delta[a] += f.t1[a] - s.prev_t1[a];
      delta[a] /= static_cast<float>(n);
    }
    if (n == 1) {
      for (int a = 0; a < 2; ++a) out.mouse[a] = delta[a] * kPointerFactor;
    } else {
      for (int a = 0; a < 2; ++a) {
        const float d = delta[a] * kScrollFactor;
        out.scroll[a] = invert_scroll ? -d : d;
      }
    }
    remember(s, f);
    if (s.touching) {
      s.path += std::hypot(delta[0], delta[1]);
      s.touch_time += dt;
      s.max_fingers = std::max(s.max_fingers, n);
    } else {
      // Reached when two_pad_step handled the previous tick: it remembers the fingers but starts
      // no touch.
      start_touch(s, n);
    }
  } else {
    remember(s, f);
    if (n > 0 && s.touching) {
      s.touch_time += dt;
      // Keeps the highest count of the touch, so two fingers lifted one after the other still tap
      // right. Time goes on here, while the path does not grow.
      s.max_fingers = std::max(s.max_fingers, n);
    } else if (n > 0) {
      start_touch(s, n);
    } else if (s.touching) {
      // The lift tick adds no time: touch_time holds the sum up to the last tick with a finger
      // down.
      s.touching = false;
      // Written so that a NaN path is no tap.
      if (!s.clicked && s.touch_time <= kTapTime && s.path <= kTapPath) {
        (s.max_fingers <= 1 ? s.tap_left : s.tap_right) = kPulse;
      }
    }
  }

  bool held_left = false;
  bool held_right = false;
  if (f.click) {
    // The button is chosen once, at the press, from the fingers then down; none counts as left.
    // Lifting a finger later does not switch it, and clicked keeps the touch from also ending as a
    // tap.
    if (s.click_state == 2) {
      s.click_state = n >= 2 ? 1 : 0;
      s.clicked = true;
    }
    held_left = s.click_state == 0;
    held_right = s.click_state == 1;
  } else {
    s.click_state = 2;
  }
  out.left = held_left || s.tap_left > 0.0;
  out.right = held_right || s.tap_right > 0.0;
  out.middle = 0;
  s.tap_left = std::max(s.tap_left - dt, 0.0);
  s.tap_right = std::max(s.tap_right - dt, 0.0);
}

using core::PinId;

// The catalogue ids of the touch pins the sink reads, looked up once.
struct TouchPinIds {
  PinId touch1_active, touch1_x, touch1_y, touch2_active, touch2_x, touch2_y, btn_touchpad,
      btn_misc2;
  // and of the mouse pins it writes
  PinId mouse_move, scroll_move_y, scroll_move_x, mouse_left, mouse_right, mouse_middle;
};

const TouchPinIds& touch_pin_ids() {
  static const TouchPinIds ids = [] {
    const core::PinCatalog& catalog = core::pin_catalog();
    const auto id = [&](std::string_view name) { return catalog.index_of(name).value(); };
    // Filled by position, so the names must stay in the field order of TouchPinIds; a swap would
    // still compile, as the fields share one type.
    return TouchPinIds{id("touch1_active"), id("touch1_x"),      id("touch1_y"),
                       id("touch2_active"), id("touch2_x"),      id("touch2_y"),
                       id("btn_touchpad"),  id("btn_misc2"),     id("mouse_move"),
                       id("scroll_move_y"), id("scroll_move_x"), id("mouse_left"),
                       id("mouse_right"),   id("mouse_middle")};
  }();
  return ids;
}

}  // namespace

void trackpad_step(TrackpadOutput& out, TrackpadState& state, const TrackpadFrame& frame, float dt,
                   bool invert_scroll) {
  state.idle_time = 0.0;
  out = TrackpadOutput{};
  if (frame.two_pads) {
    two_pad_step(out, state, frame, dt, invert_scroll);
  } else {
    one_pad_step(out, state, frame, dt, invert_scroll);
  }
}

void trackpad_idle_step(TrackpadOutput& out, TrackpadState& state, float dt) {
  // Taken before trackpad_step below, which sets idle_time to zero; the sum is stored back at the
  // end. With ticks of 0.03 s, three run and the fourth, at 0.12 s, reports stale.
  const double total = state.idle_time + static_cast<double>(dt);
  if (total > kIdleLimit) {
    out.middle = 2;
    return;
  }
  // Marks the touch as clicked, so the empty frame below ends it without a tap.
  state.clicked = true;
  // Cleared here because the empty frame takes the one-pad path, which leaves the two-pad button
  // state alone. That path also clears the previous contacts, so returning data gives no jump.
  state.button_state = 0;
  state.tap_left = state.tap_right = state.pulse_click = state.pulse_click2 = 0.0;
  trackpad_step(out, state, TrackpadFrame{}, dt, true);
  state.idle_time = total;
}

bool is_keymouse_device(std::string_view device) {
  // The dot is part of the prefix, so "virtual.keymouse2" does not match.
  return device == "virtual.keymouse" || device.starts_with("virtual.keymouse.");
}

void trackpad_sink_step(std::optional<TrackpadState>& state, const core::DevSignalView& view,
                        const TrackpadSettings& settings, std::string_view device,
                        core::BankIdCache& device_bank, core::MutableBusView output_bus, float dt) {
  TrackpadOutput out;
  const TouchPinIds& ids = touch_pin_ids();
  // Nothing writes either bus while the pins are read, so the banks are found once.
  const core::DevSignalView::CatalogBanks banks = view.catalog_banks();
  const core::Signal* t0_active = banks.read(ids.touch1_active);
  const core::Signal* t1_active = banks.read(ids.touch2_active);
  // The presence of either pin counts as touch data, even when its value is false; a lifted finger
  // thus gets a normal step and can still tap.
  if (t0_active != nullptr || t1_active != nullptr) {
    const auto read_bool = [&](PinId id) {
      const core::Signal* s = banks.read(id);
      return s != nullptr && s->as_bool();
    };
    const auto read_f32 = [&](PinId id) {
      const core::Signal* s = banks.read(id);
      return s != nullptr ? s->as_f32() : 0.0f;
    };
    TrackpadFrame f;
    f.t0_active = t0_active != nullptr && t0_active->as_bool();
    f.t0 = {read_f32(ids.touch1_x), read_f32(ids.touch1_y)};
    f.t1_active = t1_active != nullptr && t1_active->as_bool();
    f.t1 = {read_f32(ids.touch2_x), read_f32(ids.touch2_y)};
    f.click = read_bool(ids.btn_touchpad);
    const core::Signal* pads = view.resolve("__touch_pads");
    // Having a value is enough; the value itself is not looked at.
    f.two_pads = pads != nullptr && pads->has_value();
    f.click2 = read_bool(ids.btn_misc2);
    if (!state) state.emplace();
    trackpad_step(out, *state, f, dt, settings.invert_scroll);
  } else if (state) {
    trackpad_idle_step(out, *state, dt);
    // Returns before anything is written, so a stale state adds nothing to the bus. The next tick
    // with touch data creates a new one.
    if (out.middle == 2) {
      state.reset();
      return;
    }
  } else {
    return;
  }
  const float mx = out.mouse[0] * settings.speed;
  const float my = out.mouse[1] * settings.speed;
  // The device's bank by its kept id; the pins are catalogue pins, with the same id on every bus.
  const core::BankId bank = device_bank.find_or_make(output_bus, device);
  if (mx != 0.0f || my != 0.0f) {
    output_bus.accumulate(bank, ids.mouse_move, core::Signal::make_vec2(mx, my));
  }
  const float sy = out.scroll[1] * settings.scroll_speed;
  const float sx = out.scroll[0] * settings.scroll_speed;
  if (sy != 0.0f) output_bus.accumulate(bank, ids.scroll_move_y, core::Signal::make_float(sy));
  if (sx != 0.0f) output_bus.accumulate(bank, ids.scroll_move_x, core::Signal::make_float(sx));
  // Buttons are written on each tick that gets here, released ones as false, unlike motion, which
  // is skipped at zero.
  output_bus.accumulate(bank, ids.mouse_left, core::Signal::make_bool(out.left));
  output_bus.accumulate(bank, ids.mouse_right, core::Signal::make_bool(out.right));
  output_bus.accumulate(bank, ids.mouse_middle, core::Signal::make_bool(out.middle == 1));
}

}  // namespace tavix::graph
