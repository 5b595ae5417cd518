// The refresh of the pins the mapping reads, run after every button, axis and touch event and
// whenever the engine restarts its runtime state.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/bindings.h"
#include "engine/engine.h"
#include "engine/engine_clock.h"
#include "tavix/graph/tick.h"

namespace pivora::engine {

namespace {

using tavix::core::PinKeyView;
using tavix::core::Signal;

// The conditioning never steps further than this at once.
constexpr double kMaxConditioningStep = 0.05;

constexpr std::string_view kSwipeBank = "pivora.touch_swipes";
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSwipeGraphPins = {{
    {"touch_swipe_up", "dpad_up"},
    {"touch_swipe_down", "dpad_down"},
    {"touch_swipe_left", "dpad_left"},
    {"touch_swipe_right", "dpad_right"},
}};
// The swipe graph's pins of kSwipeGraphPins, in order.
constexpr std::array<std::string_view, 4> kSwipeOutputPins = {"dpad_up", "dpad_down", "dpad_left",
                                                              "dpad_right"};
// Blanked while the touchpad is passed through to a virtual DualSense; their remembered entries
// follow the swipe pins'.
constexpr std::array<std::string_view, 3> kBlankedTouchPins = {"btn_touchpad", "touch1_active",
                                                               "touch2_active"};

}  // namespace

// Inline in the refresh: a call to refresh_touch_swipes with no finger down costs a button
// event a tenth of its time.
[[gnu::always_inline]] inline bool Engine::swipes_idle_at(std::uint64_t now_ns) const {
  const TouchpadRuntime& tp = touchpad_;
  const auto& points = tp.touch_points;
  return tp.swipe_idle && tp.swipe_armed &&
         !(points[0].active | points[1].active | points[2].active | points[3].active) &&
         !(swipe_pins_[0] | swipe_pins_[1] | swipe_pins_[2] | swipe_pins_[3]) &&
         tp.swipe_split_mode == tp.two_touchpads && tp.last_swipe_ns &&
         now_ns >= *tp.last_swipe_ns && now_ns - *tp.last_swipe_ns <= kSwipeGapNs &&
         base_view().derived_stamp() == swipe_pins_stamp_;
}

std::uint64_t Engine::swipes_wake_ns(std::uint64_t refreshed_ns) const {
  return swipes_idle_at(refreshed_ns) ? *touchpad_.last_swipe_ns + kSwipeGapNs : 0;
}

// Inline in the refresh: a call to refresh_stick for a stick that did not move costs a button
// event a tenth of its time.
[[gnu::always_inline]] inline bool Engine::stick_reading_holds(bool left, bool was_outer) {
  const std::size_t i = left ? 0 : 1;
  const StickReading& last = stick_readings_[i];
  if (!(stick_pins_current_[i] && last.valid && shortcuts_ && base_shared_ && !measurement_axis_ &&
        base_stick_zones_[i] == last.zone)) {
    return false;
  }
  const InputConfig& input = profile_.input;
  const float outer = left ? stick_zones_.left_outer : stick_zones_.right_outer;
  return last.v == active_input_.stick(left) &&
         last.threshold == stick_zone_threshold(outer, stick_zones_.hysteresis, was_outer) &&
         last.mode == (left ? input.lstick_directions : input.rstick_directions) &&
         last.overlap == (left ? input.lstick_overlap_degrees : input.rstick_overlap_degrees);
}

void Engine::refresh_inputs(double now, bool keep_state) {
  // Clock.
  double previous = last_refresh_time_;
  if (std::isnan(previous)) previous = now;
  const double current = std::isnan(now) ? previous : std::max(now, previous);
  const double dt = std::max(0.0, current - previous);
  last_refresh_time_ = current;
  const float step = static_cast<float>(std::min(dt, kMaxConditioningStep));

  // The previous refresh's outer flags drive the hysteresis; pins that hold their stick's
  // reading tell it from the reading.
  const auto was_outer = [&](bool left) {
    const std::size_t i = left ? 0 : 1;
    if (stick_pins_current_[i] && shortcuts_) {
      return stick_readings_[i].zone.kind == StickZoneKind::outer;
    }
    return stick_was_outer(input_map_, stick_pin_slots_, left);
  };
  const bool left_was_outer = was_outer(true);
  const bool right_was_outer = was_outer(false);

  // Stick vectors, then both conditioning processors.
  put_raw_pin(32, "left_stick", Signal::make_vec2(raw_axes_[0], raw_axes_[1]));
  put_raw_pin(33, "right_stick", Signal::make_vec2(raw_axes_[2], raw_axes_[3]));
  // The parts below that most refreshes skip lie out of line, so that the code a refresh runs
  // stays together: the refresh runs after every event, from a cold start after each sleep.
  // The conditioning is compared only after it changed. The base goes its own way while the
  // active conditioning is another, and follows the active view again once that conditions as
  // the base does and the two run alike (see below).
  const auto check_conditioning = [this]() __attribute__((cold, noinline)) {
    conditioning_checked_ = active_input_.conditioning_stamp();
    conditioning_shared_ = active_input_.conditioning() == shared_conditioning_;
    if (!conditioning_shared_ && base_shared_) {
      base_input_.take_state_from(active_input_);
      base_shared_ = false;
    }
  };
  if (!shortcuts_ || active_input_.conditioning_stamp() != conditioning_checked_) {
    check_conditioning();
  }
  // The trigger stages are timed by the refresh's instant, which a re-run after a shut gate
  // takes as every re-run before it would have.
  const std::uint64_t current_ns = seconds_to_ns(current);
  active_input_.tick(raw_input_map_, raw_input_layout_.value(), step, !keep_state, raw_writes(0),
                     current_ns);
  raw_changes_[0].clear();
  // Only while a layer conditions the inputs otherwise than the base.
  const auto tick_base = [this](float dt, bool reset, std::uint64_t at) __attribute__((noinline)) {
    base_input_.tick(raw_input_map_, raw_input_layout_.value(), dt, reset, raw_writes(1), at);
    raw_changes_[1].clear();
  };
  if (!base_shared_) tick_base(step, !keep_state, current_ns);
  // Back on the base's conditioning: the base view is the active one again from the moment the
  // two publish and stage alike, so that the refresh and the gate work on one view.
  if (!base_shared_ && conditioning_shared_ && shortcuts_ &&
      active_input_.runs_alike(base_input_)) {
    base_shared_ = true;
  }

  // The active view copied into the map the mapping reads: only the entries the processor wrote
  // since the last copy, while the map's copies hold what that copy left.
  // The sticks' own pins stay as the last refresh wrote them, unless the copy emptied them.
  const graph::InputSamples& processed = std::as_const(active_input_).processed();
  const PinMirror::KeptPins kept = shortcuts_ ? is_stick_reading_pin : nullptr;
  const bool paired_anew =
      shortcuts_ ? input_mirror_.copy_written(input_map_, processed, active_input_.layout(), kept,
                                              active_input_.written(), input_map_writes_)
                 : input_mirror_.copy(input_map_, processed, active_input_.layout(), kept,
                                      input_map_writes_);
  active_input_.forget_written();
  if (paired_anew || !shortcuts_) [[unlikely]]
    stick_pins_current_ = {false, false};

  // A touchpad passed through to a virtual DualSense triggers no mapping.
  const auto blank_touch_pins = [this]() __attribute__((noinline)) {
    input_map_writes_.add_all();
    for (std::size_t i = 0; i < kBlankedTouchPins.size(); ++i) {
      const std::size_t slot = kSwipeGraphPins.size() + i;
      derived_pin_slots_.at(input_map_, slot, kBlankedTouchPins[i]) = Signal::make_bool(false);
      base_view().put_derived(slot, kBlankedTouchPins[i], Signal::make_bool(false));
    }
  };
  if (profile_.virtual_gamepad == GamepadTarget::dualsense && profile_.touchpad.passthrough) {
    blank_touch_pins();
  }

  // Touch swipes, stick directions and zones.
  // Idle, the swipe step would only move its clock.
  if (keep_state && shortcuts_ && base_shared_ && swipes_idle_at(current_ns)) {
    touchpad_.last_swipe_ns = current_ns;
  } else {
    refresh_touch_swipes(current, keep_state);
  }
  if (!stick_reading_holds(true, left_was_outer)) refresh_stick(true, left_was_outer);
  if (!stick_reading_holds(false, right_was_outer)) refresh_stick(false, right_was_outer);

  // Suppressed inputs read zero.
  mute_suppressed_inputs();
}

void Engine::refresh_touch_swipes(double now, bool keep_state) {
  TouchpadRuntime& tp = touchpad_;
  const std::uint64_t now_ns = seconds_to_ns(now);
  const std::array<TouchPoint, 2> touch = select_touch_points(tp.touch_points, tp.two_touchpads);
  const bool any_down = touch[0].active || touch[1].active;

  std::array<bool, 4> swiped{};
  if (!keep_state) {
    tp.clear_hold();
    tp.last_swipe_ns = now_ns;
    tp.swipe_armed = !any_down;
  } else {
    float dt_touch = 0.0f;
    if (tp.last_swipe_ns && now_ns >= *tp.last_swipe_ns &&
        now_ns - *tp.last_swipe_ns <= kSwipeGapNs) {
      dt_touch = static_cast<float>(static_cast<double>(now_ns - *tp.last_swipe_ns) / 1e9);
    } else {
      tp.clear_hold();
    }
    tp.last_swipe_ns = now_ns;
    // A finger already on the pad when detection restarted is ignored until every finger lifts.
    if (!any_down) tp.swipe_armed = true;
    if (tp.swipe_armed) {
      const bool split = tp.two_touchpads;
      if (tp.swipe_split_mode != split) {
        if (tp.swipe_split_mode) {
          if (tp.swipe_other_graph.nodes().empty()) {
            tp.swipe_other_graph = graph::Graph::from_nodes(touch_swipe_graph_nodes());
          }
          std::swap(tp.swipe_graph.graph, tp.swipe_other_graph);
        }
        const tavix::core::Json mode(split ? "split" : "single");
        const auto& params = tp.swipe_graph.graph.nodes()[0].params;
        if (const auto it = params.find("field_mode"); it == params.end() || it->second != mode) {
          tp.swipe_graph.graph.edit_node(0).params.insert_or_assign("field_mode", mode);
        }
        tp.swipe_split_mode = split;
        tp.swipe_idle = false;
      }
      if (any_down || !tp.swipe_idle) {
        const std::size_t before = tp.swipe_source.size();
        write_touch_pins(tp.swipe_source, tp.swipe_source_slots, touch);
        if (tp.swipe_source.size() != before) tp.swipe_source_layout.renew();
        graph::eval_graph_tick(tp.swipe_graph.graph, tp.swipe_graph.states, tp.swipe_source,
                               tp.swipe_source_layout.value(), dt_touch, tp.swipe_graph.eval);
        // By ids kept while the bus's tables stay the same.
        const tavix::core::BusMap& bus = tp.swipe_graph.eval.output_bus;
        const tavix::core::SignalBank* bank = tp.swipe_bank_id.bank(bus, kSwipeBank);
        const auto ids = tp.swipe_pin_ids.resolve(bus, kSwipeOutputPins);
        for (std::size_t i = 0; i < kSwipeGraphPins.size(); ++i) {
          const Signal* s = bank != nullptr && ids[i] ? bank->get(*ids[i]) : nullptr;
          swiped[i] = s != nullptr && s->as_bool();
        }
        tp.swipe_idle = !any_down;
      }
    }
  }
  // The same pins again are left as they are: the view kept them, and the mirror copied them
  // from it into the input map (which holds them apart only while the base has a view of its
  // own). Written again, they mark the whole map written: a touch event costs 7-10 % more.
  ControllerInput& view = base_view();
  if (shortcuts_ && base_shared_ && swiped == swipe_pins_ &&
      view.derived_stamp() == swipe_pins_stamp_) {
    return;
  }
  input_map_writes_.add_all();
  for (std::size_t i = 0; i < kSwipeGraphPins.size(); ++i) {
    derived_pin_slots_.at(input_map_, i, kSwipeGraphPins[i].first) = Signal::make_bool(swiped[i]);
    view.put_derived(i, kSwipeGraphPins[i].first, Signal::make_bool(swiped[i]));
  }
  swipe_pins_ = swiped;
  swipe_pins_stamp_ = view.derived_stamp();
}

void Engine::refresh_stick(bool left, bool was_outer) {
  const std::string_view stick = left ? std::string_view("left_stick") : "right_stick";
  // The full refresh reads the entries by name.
  const auto stick_of = [&](ControllerInput& in) {
    return shortcuts_ ? in.stick(left) : std::as_const(in).processed_vec2(stick);
  };
  std::array<float, 2> v = stick_of(active_input_);
  const auto flick = profile_.gyro.motion.flick.stick;
  if (measurement_axis_ && (flick == Stick::left) == left) {
    // The turn measurement holds the flick stick.
    v = {0.0f, 0.0f};
    active_input_.copy_written_over();
    input_map_writes_.add_all();
    put_selected_pin(input_map_, stick, Signal::make_vec2(0.0f, 0.0f));
    put_selected_pin(input_map_, left ? "left_stick_x" : "right_stick_x", Signal::make_float(0.0f));
    put_selected_pin(input_map_, left ? "left_stick_y" : "right_stick_y", Signal::make_float(0.0f));
  }
  const InputConfig& input = profile_.input;
  const StickDirections mode = left ? input.lstick_directions : input.rstick_directions;
  const std::optional<float> overlap =
      left ? input.lstick_overlap_degrees : input.rstick_overlap_degrees;
  const float outer = left ? stick_zones_.left_outer : stick_zones_.right_outer;
  const float threshold = stick_zone_threshold(outer, stick_zones_.hysteresis, was_outer);
  // Directions and zone are functions of the vector and the settings alone: a stick that did
  // not move since the last refresh keeps them.
  StickReading& last = stick_readings_[left ? 0 : 1];
  bool& current = stick_pins_current_[left ? 0 : 1];
  const bool kept = last.valid && last.v == v && last.threshold == threshold && last.mode == mode &&
                    last.overlap == overlap;
  if (kept && current && shortcuts_ && base_shared_ && !measurement_axis_) {
    // The pins hold this reading, and the base view is this one: only the base zone's own
    // hysteresis may place it apart.
    StickZone& base = base_stick_zones_[left ? 0 : 1];
    const float base_threshold =
        stick_zone_threshold(outer, stick_zones_.hysteresis, base.kind == StickZoneKind::outer);
    base = base_threshold == threshold ? last.zone
                                       : locate_stick_zone(zone_area_, v[0], v[1], base_threshold);
    return;
  }
  // The pins hold the reading that a new one replaces: only those it changes are written.
  std::optional<StickPinsHeld> held;
  if (!kept) {
    if (current && last.valid && shortcuts_) held = StickPinsHeld{last.strengths, last.zone};
    last.strengths = stick_direction_strengths(v[0], v[1], mode, overlap);
    last.zone = locate_stick_zone(zone_area_, v[0], v[1], threshold);
    last.v = v;
    last.threshold = threshold;
    last.mode = mode;
    last.overlap = overlap;
    last.valid = true;
    current = false;
  }
  const StickZone zone = last.zone;
  if (!current) {
    write_stick_pins(input_map_, stick_pin_slots_, left, last.strengths, zone,
                     held ? &*held : nullptr, &input_map_writes_);
    current = true;
  }

  StickZone& base = base_stick_zones_[left ? 0 : 1];
  const std::array<float, 2> w = stick_of(base_view());
  const float base_threshold =
      stick_zone_threshold(outer, stick_zones_.hysteresis, base.kind == StickZoneKind::outer);
  base = (w == v && base_threshold == threshold)
             ? zone
             : locate_stick_zone(zone_area_, w[0], w[1], base_threshold);
}

void Engine::resolve_suppressed_inputs() {
  suppressed_pins_.clear();
  for (const std::string& name : suppressed_inputs_) {
    // A name that is no input name is taken as a pin of its own ("left_stick").
    suppressed_pins_.push_back(lookup_input_name(name).value_or(std::string_view(name)));
  }
  suppressed_sticks_ = {suppressed_inputs_.contains("left_stick"),
                        suppressed_inputs_.contains("right_stick")};
  suppressed_entries_.clear();
  suppressed_layout_ = 0;
}

void Engine::mute_suppressed_entries() {
  const std::uint64_t layout = input_layout_.of_growing(input_map_);
  if (layout != suppressed_layout_ || suppressed_size_ != input_map_.size() ||
      suppressed_entries_.size() != suppressed_pins_.size()) {
    suppressed_entries_.clear();
    for (const std::string_view pin : suppressed_pins_) {
      const auto it = input_map_.find(PinKeyView{kSelectedBank, pin});
      suppressed_entries_.push_back(it == input_map_.end() ? nullptr : &it->second);
    }
    suppressed_layout_ = layout;
    suppressed_size_ = input_map_.size();
  }
  for (Signal* entry : suppressed_entries_) {
    if (entry != nullptr) *entry = zero_of_kind(*entry);
  }
  active_input_.copy_written_over();
  input_map_writes_.add_all();
  // A muted stick pin no longer holds its reading.
  stick_pins_current_ = {false, false};
}

}  // namespace pivora::engine
