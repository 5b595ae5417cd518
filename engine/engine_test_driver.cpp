/*
 * Turns a table of steps into engine calls and reads one observation back per step. The step
 * builders stamp their events with tick * kTickNs, and drive() uses the same scale for the
 * engine's clock, so both agree exactly. drive() fills the gaps between steps with idle ticks,
 * which needs steps in ascending tick order. The engine carries its state from one drive() call to
 * the next, but each call forgets the last tick of the one before.
 */
#include "engine/engine_test_driver.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <gtest/gtest.h>

#include "tavix/graph/modules/touch/touch_zones.h"
#include "tavix/graph/publish/automap.h"

namespace pivora::engine::test_driver {

namespace {

using tavix::devices::InputEvent;

// The position in this table is the button index sent in the event, from "btn_south" at 0 to
// "btn_misc6" at 25, so the order must not change.
constexpr std::array<std::string_view, 26> kButtons = {
    "btn_south",  "btn_east",  "btn_west",  "btn_north", "btn_back", "btn_guide", "btn_start",
    "btn_ls",     "btn_rs",    "btn_lb",    "btn_rb",    "dpad_up",  "dpad_down", "dpad_left",
    "dpad_right", "btn_misc1", "btn_rp1",   "btn_lp1",   "btn_rp2",  "btn_lp2",   "btn_touchpad",
    "btn_misc2",  "btn_misc3", "btn_misc4", "btn_misc5", "btn_misc6"};

// The two halves scale differently because int16 is not symmetric: 1.0 gives 32767 and -1.0 gives
// -32768, while 0.5 gives 16383.5, rounded to 16384. Values outside -1..1 are clamped first.
std::int16_t axis_value(float v) {
  const float c = std::clamp(v, -1.0f, 1.0f);
  return static_cast<std::int16_t>(std::lround(c >= 0.0f ? c * 32767.0f : c * 32768.0f));
}

// Sums only the movement. Held outputs and the pad are levels, which drive() reads once at the end
// of a step.
void accumulate(Observed& o, const OutputFrame& f) {
  o.mouse_dx += f.mouse_dx;
  o.mouse_dy += f.mouse_dy;
  o.scroll_x += f.scroll_x;
  o.scroll_y += f.scroll_y;
}

void idle_tick(Engine& e, std::uint64_t t, Observed& o) {
  e.reevaluate(t);
  // Read before advance() so that the movement of the re-evaluation is counted apart from that of
  // the tick.
  accumulate(o, e.frame());
  accumulate(o, e.advance(kTickSeconds, t));
}

}  // namespace

void install_evaluators() {
  static const bool once = [] {
    tavix::graph::install_publish_evaluators();
    tavix::graph::install_touch_zones_evaluator();
    return true;
  }();
  (void)once;
}

Engine make_engine(Profile profile) {
  install_evaluators();
  if (profile.name.empty()) profile.name = "driver";
  auto e = Engine::create(std::move(profile));
  EXPECT_TRUE(e) << e.error().render();
  // There is no engine to return after a refusal, so the whole test process ends, after the line
  // above has reported the error.
  if (!e) std::abort();
  return std::move(*e);
}

// A name that is not in the table gives 26, one past the last button.
std::uint8_t button_index(std::string_view pin) {
  const auto it = std::find(kButtons.begin(), kButtons.end(), pin);
  return static_cast<std::uint8_t>(it - kButtons.begin());
}

Step press(std::uint64_t tick, std::string_view pin) {
  return {tick, InputEvent::button(button_index(pin), true, tick * kTickNs), true};
}

Step release(std::uint64_t tick, std::string_view pin) {
  return {tick, InputEvent::button(button_index(pin), false, tick * kTickNs), true};
}

Step axis(std::uint64_t tick, std::uint8_t index, float value) {
  // The controller reports y positive down.
  if (index == 1 || index == 3) value = -value;
  return {tick, InputEvent::axis(index, axis_value(value), tick * kTickNs), true};
}

Step touch(std::uint64_t tick, std::uint8_t pad, std::uint8_t finger, bool down, float x, float y) {
  return {tick, InputEvent::touch(pad, finger, down, x, y, tick * kTickNs), true};
}

Step tick(std::uint64_t tick) {
  return {tick, std::nullopt, true};
}

std::vector<Observed> drive(Engine& engine, std::span<const Step> steps,
                            std::span<const std::string_view> pins) {
  std::vector<Observed> out;
  std::optional<std::uint64_t> last;
  for (const Step& step : steps) {
    Observed o;
    o.tick = step.tick;
    // The ticks between the previous step and this one.
    for (std::uint64_t k = last ? *last + 1 : step.tick; k < step.tick; ++k) {
      // Movement in the gap is dropped: with steps at ticks 0 and 3, what ticks 1 and 2 produce
      // appears in no observation.
      Observed skipped;
      idle_tick(engine, k * kTickNs, skipped);
    }
    const std::uint64_t t = step.tick * kTickNs;
    if (step.event) {
      accumulate(o, engine.process_event(*step.event, step.map));
      accumulate(o, engine.advance(kTickSeconds, t));
    } else {
      idle_tick(engine, t, o);
    }
    last = step.tick;
    const OutputFrame& f = engine.frame();
    o.held = f.held_outputs;
    o.pad = f.pad;
    for (const MappingStatus& s : engine.mapping_status()) o.labels.push_back(s.reason);
    for (std::string_view pin : pins) {
      const auto it = engine.input_map().find(tavix::core::PinKeyView{kSelectedBank, pin});
      // A pin missing from the input map reads as 0, the same as a pin at rest.
      o.pins.push_back(it == engine.input_map().end() ? 0.0f : it->second.as_f32());
    }
    out.push_back(std::move(o));
  }
  return out;
}

std::string labels_text(const Observed& o) {
  std::string s;
  for (const std::string& l : o.labels) {
    if (!s.empty()) s += ' ';
    s += l;
  }
  return s;
}

}  // namespace pivora::engine::test_driver
