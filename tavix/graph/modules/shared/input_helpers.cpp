/*
 * Turns a binding's raw pins into strengths, regions and sector picks, and times its outputs. For
 * timing, the "out_gap" and "out_dur" lists become a schedule, an output plan adds early releases
 * and the cut rule, and one runner turns plan, input and tick length into the names that are on.
 * The runner keeps its progress in the node state under the caller's key, so a binding must use
 * the same key on every tick for presses and releases to be noticed. Click latches and the tilt
 * estimate are likewise held by the caller and passed in by reference.
 */
#include "tavix/graph/modules/shared/input_helpers.h"

#include <array>
#include <cmath>
#include <limits>

#include "tavix/core/midi_pin.h"
#include "tavix/graph/bus_kinds.h"

namespace tavix::graph {

using core::Json;
using core::PinFrame;
using core::Signal;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The element as milliseconds turned into seconds, negative counting as 0; nothing for a
// missing or non-numeric element, or a NaN (which no clamp would catch).
std::optional<double> ms_element(const std::optional<std::span<const Json>>& items, std::size_t i) {
  // A list shorter than the outputs is allowed: the outputs past its end get no gap or no
  // duration.
  if (!items || i >= items->size()) return std::nullopt;
  // NaN serves as the default so that a non-numeric element can be told from a real 0.
  const double ms = core::param_f64(&(*items)[i], std::nan(""));
  if (std::isnan(ms)) return std::nullopt;
  return std::max(ms, 0.0) / 1000.0;
}

// Fills s (reusing its storage); false when there is no schedule.
template <class Source>
bool fill_schedule(const Source& src, std::size_t n, OutputSchedule& s) {
  // Gaps add up, so each start counts from the trigger and not from the output before: gaps of 0,
  // 100, 100 ms give starts of 0, 0.1 and 0.2 s. As negative gaps count as 0, starts never
  // decrease, and read_output_plan relies on that order.
  const auto gaps = core::param_array(src, "out_gap");
  const auto durs = core::param_array(src, "out_dur");
  s.starts.resize(n);
  s.durations.resize(n);
  // Infinity means no forced release, so the comparisons in run_sequence need no special case for
  // it.
  s.releases.assign(n, kInf);
  double t = 0.0;
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    t += ms_element(gaps, i).value_or(0.0);
    s.starts[i] = t;
    // A missing duration and a duration of 0 differ: without one the output lasts as long as the
    // input is held, while 0 ends it at its own start, so it is never on.
    s.durations[i] = ms_element(durs, i);
    any = any || t != 0.0 || s.durations[i].has_value();
  }
  return any;
}

// Leaves every release at infinity; the early releases are worked out in read_output_plan, which
// knows the output names.
template <class Source>
std::optional<OutputSchedule> read_schedule(const Source& src, std::size_t n) {
  OutputSchedule s;
  if (!fill_schedule(src, n, s)) return std::nullopt;
  return s;
}

template <class Source>
OutputPlan read_output_plan(const Source& src, std::span<const std::string_view> outputs) {
  OutputPlan plan;
  const std::size_t n = outputs.size();
  OutputSchedule s;
  // Returns the plan without a schedule, which run_sequence takes as outputs that simply follow
  // the input.
  if (!fill_schedule(src, n, s)) return plan;
  // A pin that fires again is let go shortly before: half the interval, at most 30 ms early.
  for (std::size_t i = 0; i < n; ++i) {
    // Only the next output of the same name matters, hence the break. Starts of 0 and 0.2 s
    // release the first at 0.17 s; starts 0.02 s apart release it 0.01 s early, since half the
    // interval is below the cap. Equal starts give a release at the start itself, so the earlier
    // entry never comes on and the later one carries the pin.
    for (std::size_t j = i + 1; j < n; ++j) {
      if (outputs[j] != outputs[i]) continue;
      s.releases[i] = s.starts[j] - std::min((s.starts[j] - s.starts[i]) / 2.0, 0.03);
      break;
    }
  }
  plan.schedule = std::move(s);
  const ActivationConfig cfg = ActivationConfig::from_params(src);
  // Three conditions must hold for a release to cut the sequence: sustain, a mode that parses to
  // press kind 0, and a mode other than "analog", which is excluded by name.
  plan.release_cut = cfg.sustain && PressKind::parse(cfg.mode) == 0 && cfg.mode != "analog";
  return plan;
}

// Runs in a fixed order: detect the input edge, judge every output at the current time, then
// advance the time. The tick that sees the press is therefore judged at 0 s, and the tick length
// counts from the next call on.
void run_sequence(const OutputPlan& plan, std::span<const std::string_view> outputs, bool active,
                  NodeState& state, SequenceKey key, float dt, std::vector<std::string_view>& on) {
  on.clear();
  if (!plan.schedule) {
    // Forgetting the entry means that a schedule which comes back while the input is held sees
    // last_input as false and starts as a new press.
    if (state.output_sequences) state.output_sequences->entries.erase(key);
    if (active) on.assign(outputs.begin(), outputs.end());
    return;
  }
  const OutputSchedule& s = *plan.schedule;
  // The plan and the names come in separately, so the shorter of the two bounds the loop and keeps
  // both indexes in range.
  const std::size_t n = std::min(outputs.size(), s.starts.size());

  if (!state.output_sequences) state.output_sequences = make_box<OutputSequenceTable>();
  SequenceState& seq = state.output_sequences->entries[key];
  // Only the edge starts a sequence. A press during a running sequence restarts it from 0, while
  // an input that stays held after the sequence has finished does not fire it again.
  if (active && !seq.last_input) {
    seq.hold.reset();
    seq.elapsed = 0.0;
    seq.running = true;
  } else if (!active && seq.last_input && seq.running) {
    // Time was advanced at the end of the last tick, so elapsed is the time from press to release:
    // two held ticks of 1/32 s give 0.0625 s. Outputs without a duration then last that long from
    // their own start.
    seq.hold = seq.elapsed;
    const double last_start = n > 0 ? *std::max_element(s.starts.begin(), s.starts.end()) : 0.0;
    // Cuts only while an output has yet to start. With starts of 0 and 0.1 s, a release at 0.0625
    // s stops everything at once; a release at 0.125 s lets the sequence run to its end.
    if (plan.release_cut && last_start > seq.elapsed) seq.running = false;
  }
  // Stored before the early return below, so that edges are tracked while no sequence runs and the
  // next press is recognised.
  seq.last_input = active;

  if (!seq.running) return;
  // The small margin absorbs rounding in the summed tick lengths, which could otherwise leave a
  // time just short of a start and delay the output by a tick.
  const double t = seq.elapsed + 1e-6;
  bool all_finished = true;
  for (std::size_t i = 0; i < n; ++i) {
    const double start = s.starts[i];
    bool is_on = start <= t && t < s.releases[i];
    if (is_on) {
      if (s.durations[i]) {
        is_on = t < start + *s.durations[i];
      } else if (seq.hold) {
        is_on = t < start + *seq.hold;
      }
    }
    if (is_on) on.push_back(outputs[i]);
    // Finished is not the opposite of on: an output that has not started is neither. An output
    // with no duration and no early release cannot finish before the input is let go, which keeps
    // the sequence running during a long hold.
    bool finished = t >= s.releases[i];
    if (!finished) {
      if (s.durations[i]) {
        finished = t >= start + *s.durations[i];
      } else if (seq.hold) {
        finished = t >= start + *seq.hold;
      }
    }
    all_finished = all_finished && finished;
  }
  if (all_finished) seq.running = false;
  seq.elapsed += dt;
}

float scalar(const Signal* s) {
  return s != nullptr ? s->magnitude() : 0.0f;
}

// The scalar view keeps the sign of numbers: axis values are signed.
float axis_value(const PinFrame& frame, std::string_view name) {
  const Signal* s = frame.get(name);
  if (s == nullptr || s->is_empty()) return 0.0f;
  return s->magnitude();
}

// A held note's pressure when one of its pressure-related pins is present; 0 for a released
// note; nothing otherwise.
std::optional<float> note_pressure(const PinFrame& frame, const core::MidiPin& pin,
                                   std::string_view name) {
  const Signal* note = frame.get(name);
  if (note == nullptr || !note->as_bool()) return 0.0f;
  for (core::MidiPinTag tag : {core::MidiPinTag::PolyAftertouch, core::MidiPinTag::ChannelPressure,
                               core::MidiPinTag::Velocity}) {
    // The copy keeps the note's other fields and swaps the tag, so name() gives the related pin of
    // the same note. The loop only looks for a pin that has a value; the pressure itself comes
    // from read_midi_note_pressure, whichever tag was found.
    core::MidiPin rel = pin;
    rel.tag = tag;
    const Signal* s = frame.get(rel.name());
    if (s != nullptr && s->has_value()) return read_midi_note_pressure(frame, name).second;
  }
  return std::nullopt;
}

}  // namespace

std::optional<OutputSchedule> OutputSchedule::from_params(const core::NodeParams& params,
                                                          std::size_t n) {
  return read_schedule(params, n);
}
std::optional<OutputSchedule> OutputSchedule::from_params(const Json& binding, std::size_t n) {
  return read_schedule(binding, n);
}

// Looks only at whether a list is there, not at its values: a list of zeros counts here although
// it yields no schedule.
bool OutputSequence::scheduled(const Json& binding) {
  return core::param_array(binding, "out_gap").has_value() ||
         core::param_array(binding, "out_dur").has_value();
}

void OutputSequence::follow(NodeState& state, SequenceKey key) {
  if (state.output_sequences) state.output_sequences->entries.erase(key);
}

OutputPlan OutputPlan::from_params(const core::NodeParams& params,
                                   std::span<const std::string_view> outputs) {
  return read_output_plan(params, outputs);
}
OutputPlan OutputPlan::from_params(const Json& binding, std::span<const std::string_view> outputs) {
  return read_output_plan(binding, outputs);
}

void OutputSequence::prepare(const OutputPlan& plan, std::span<const std::string_view> outputs,
                             bool input_active, NodeState& state, SequenceKey key, float dt,
                             std::vector<std::string_view>& on) {
  run_sequence(plan, outputs, input_active, state, key, dt, on);
}
// Builds the plan again on every call, so changed parameters act on the next tick, even in the
// middle of a running sequence.
void OutputSequence::prepare(const core::NodeParams& params,
                             std::span<const std::string_view> outputs, bool input_active,
                             NodeState& state, SequenceKey key, float dt,
                             std::vector<std::string_view>& on) {
  run_sequence(read_output_plan(params, outputs), outputs, input_active, state, key, dt, on);
}
void OutputSequence::prepare(const Json& binding, std::span<const std::string_view> outputs,
                             bool input_active, NodeState& state, SequenceKey key, float dt,
                             std::vector<std::string_view>& on) {
  run_sequence(read_output_plan(binding, outputs), outputs, input_active, state, key, dt, on);
}

float frame_magnitude(const PinFrame& frame, std::string_view name) {
  const Signal* s = frame.get(name);
  return s != nullptr ? s->magnitude() : 0.0f;
}

bool frame_flag(const PinFrame& frame, std::string_view name) {
  const Signal* s = frame.get(name);
  return s != nullptr && s->as_bool();
}

// Nothing means that the name is not a stick; a stick without data gives (0, 0). With only one
// axis pin set, that axis is ignored and the two-axis pin is tried.
std::optional<core::Vec2> stick_vector(const PinFrame& frame, std::string_view name) {
  const bool left = name == "left_stick";
  if (!left && name != "right_stick") return std::nullopt;
  const Signal* x = frame.get(left ? "left_stick_x" : "right_stick_x");
  const Signal* y = frame.get(left ? "left_stick_y" : "right_stick_y");
  if (x != nullptr && x->has_value() && y != nullptr && y->has_value()) {
    return core::Vec2{x->magnitude(), y->magnitude()};
  }
  const Signal* v = frame.get(name);
  if (v != nullptr && v->is_vec2()) return v->vec2_value();
  return core::Vec2{};
}

std::optional<float> analog_input_strength(const PinFrame& frame, std::string_view name) {
  if (const auto a = stick_direction_axis(name)) {
    // The sign turns the axis towards the named direction: for "left_stick_left" an x of -0.6
    // gives 0.6, and 0.6 gives -0.6, which is clamped to 0.
    return std::clamp(a->sign * axis_value(frame, a->axis), 0.0f, 1.0f);
  }
  if (const auto v = stick_vector(frame, name)) {
    // The length is capped because a full diagonal of (1, 1) would give about 1.41.
    return std::min(std::sqrt(v->x * v->x + v->y * v->y), 1.0f);
  }
  if (name == "touch1_pressure" || name == "touch2_pressure" || name == "left_trigger" ||
      name == "right_trigger") {
    return std::clamp(axis_value(frame, name), 0.0f, 1.0f);
  }
  if (const auto p = touch_pressure_pin(name)) {
    const Signal* s = frame.get(*p);
    // Unlike the pins above, a missing pressure reading does not count as 0 here: the name falls
    // through and ends as nothing.
    if (s != nullptr && s->has_value()) return std::clamp(s->magnitude(), 0.0f, 1.0f);
  }
  if (core::is_midi_pin(name)) {
    if (const auto pin = core::MidiPin::parse(name)) {
      if (pin->tag == core::MidiPinTag::Note) return note_pressure(frame, *pin, name);
      if (is_continuous_midi(pin->tag)) return std::min(scalar(frame.get(name)), 1.0f);
    }
  }
  return std::nullopt;
}

InputCombo eval_input_combo(std::span<const std::string_view> names, const PinFrame& frame) {
  InputCombo c;
  bool plain = false;
  bool plain_off = false;
  bool analog_active = false;
  for (std::string_view name : names) {
    if (const auto a = stick_direction_axis(name)) {
      const float h = std::clamp(a->sign * axis_value(frame, a->axis), 0.0f, 1.0f);
      (a->axis.ends_with("_x") ? c.x : c.y) += a->sign * h;
      analog_active = analog_active || h > 0.0f;
    } else if (name == "left_trigger" || name == "right_trigger") {
      const float g = std::clamp(axis_value(frame, name), 0.0f, 1.0f);
      c.x += g;
      analog_active = analog_active || g > 0.0f;
    } else {
      plain = true;
      const Signal* s = frame.get(name);
      if (s == nullptr || !s->as_bool()) plain_off = true;
    }
  }
  // With a plain name in the list, analog movement has no say in whether the combo is on; it only
  // feeds x and y. Without one, any analog term above 0 is enough, and an empty list is off.
  c.on = plain ? !plain_off : analog_active;
  return c;
}

namespace {

bool touch_flag(const PinFrame& frame, std::string_view name) {
  const Signal* s = frame.get(name);
  return s != nullptr && s->as_bool();
}

// The regions of the touchpad's thirds: 0 left, 1 center, 2 right.
int touch_region(float x) {
  // A touch exactly on a border counts as center.
  if (x < -1.0f / 3.0f) return 0;
  if (x > 1.0f / 3.0f) return 2;
  return 1;
}

// Click regions latch while the pad is clicked (sliding adds regions); touch regions are the
// touched thirds while it is not.
}  // namespace

void write_touch_regions(PinFrame& frame, std::vector<float>& click_regions) {
  const bool clicked = touch_flag(frame, "btn_touchpad");
  bool touched[3] = {false, false, false};
  static constexpr std::string_view kTouches[2][2] = {{"touch1_active", "touch1_x"},
                                                      {"touch2_active", "touch2_x"}};
  for (const auto& t : kTouches) {
    // The active flag is needed because a lifted touch can leave its last x behind, as
    // publish_touch_points does.
    if (touch_flag(frame, t[0])) touched[touch_region(axis_value(frame, t[1]))] = true;
  }
  if (click_regions.size() < 3) click_regions.resize(3, 0.0f);
  for (int r = 0; r < 3; ++r) {
    // Letting go of the click clears the latches, so each click starts empty. A click at x = -0.5
    // that slides to 0 ends with both left and center on.
    if (!clicked) {
      click_regions[r] = 0.0f;
    } else if (touched[r]) {
      click_regions[r] = 1.0f;
    }
  }
  bool any = false;
  static constexpr std::string_view kClick[3] = {"touchpad_left", "touchpad_center",
                                                 "touchpad_right"};
  static constexpr std::string_view kTouch[3] = {"touch_left", "touch_center", "touch_right"};
  for (int r = 0; r < 3; ++r) {
    const bool on = click_regions[r] > 0.5f;
    any = any || on;
    frame.set_str(kClick[r], Signal::make_bool(on));
    frame.set_str(kTouch[r], Signal::make_bool(touched[r] && !clicked));
  }
  // A click during which no touch was active latches nothing, so this pin stays false.
  frame.set_str("touchpad_any", Signal::make_bool(clicked && any));
}

std::uint8_t touch_pin_kind(std::string_view name) {
  if (name == "touch_left" || name == "touch_center" || name == "touch_right") return 0;
  if (name == "touch_swipe_x") return 1;
  if (name == "touch_swipe_y") return 2;
  return 3;
}

TouchGesture touch_gesture_of(std::string_view name) {
  if (name == "touch_left") return TouchGesture::Left;
  if (name == "touch_center") return TouchGesture::Center;
  if (name == "touch_right") return TouchGesture::Right;
  if (name == "touch_swipe_x") return TouchGesture::SwipeX;
  if (name == "touch_swipe_y") return TouchGesture::SwipeY;
  return TouchGesture::None;
}

// The thirds overwrite x and the swipes add to it, so order matters: a third followed by a swipe
// of 0.1 gives 0.76 from the right, while the swipe first is lost. The placed values of 0.66 lie
// beyond the 1/3 borders of touch_region. Nothing is clamped here.
bool apply_touch_gesture(TouchGesture gesture, core::Vec2 swipe, core::Vec2& point) {
  switch (gesture) {
    case TouchGesture::Left:
      point.x = -0.66f;
      return false;
    case TouchGesture::Center:
      point.x = 0.0f;
      return false;
    case TouchGesture::Right:
      point.x = 0.66f;
      return false;
    case TouchGesture::SwipeX:
      point.x += swipe.x;
      return true;
    case TouchGesture::SwipeY:
      point.y += swipe.y;
      return true;
    case TouchGesture::None:
      break;
  }
  return false;
}

// Not the same set as the names with an analog strength: "btn_touchpad" can have a strength
// through its pressure pin, yet is not special here.
bool is_special_input_name(std::string_view name) {
  if (stick_direction_axis(name)) return true;
  if (name == "touch1_pressure" || name == "touch2_pressure" || name == "left_trigger" ||
      name == "right_trigger" || name == "left_stick" || name == "right_stick") {
    return true;
  }
  if (core::is_imu_pin(name)) return true;
  if (core::is_midi_pin(name)) {
    if (const auto pin = core::MidiPin::parse(name)) {
      return pin->tag == core::MidiPinTag::Note || is_continuous_midi(pin->tag);
    }
  }
  return false;
}

void publish_touch_points(core::SignalBank& bank, std::span<const core::Vec2> points) {
  // The two touch points' catalogue pins: x, y and active of the first, then of the second.
  static const std::array<core::PinId, 6> kPins = [] {
    const core::PinCatalog& catalog = core::pin_catalog();
    return std::array<core::PinId, 6>{
        *catalog.index_of("touch1_x"),      *catalog.index_of("touch1_y"),
        *catalog.index_of("touch1_active"), *catalog.index_of("touch2_x"),
        *catalog.index_of("touch2_y"),      *catalog.index_of("touch2_active")};
  }();
  for (std::size_t t = 0; t < 2; ++t) {
    const core::PinId* pins = &kPins[3 * t];
    if (t >= points.size()) {
      // A touch without a point is only let go: the coordinates it had stay.
      bank.set(pins[2], Signal::make_bool(false));
      continue;
    }
    bank.set(pins[0], Signal::make_float(points[t].x));
    bank.set(pins[1], Signal::make_float(points[t].y));
    bank.set(pins[2], Signal::make_bool(true));
  }
}

void publish_imu_pins(PinFrame& frame, core::ImuTiltState& tilt, float dt) {
  const auto triple = [&](std::string_view a, std::string_view b,
                          std::string_view c) -> std::optional<std::array<float, 3>> {
    const Signal* x = frame.get(a);
    const Signal* y = frame.get(b);
    const Signal* z = frame.get(c);
    if (x == nullptr || y == nullptr || z == nullptr || x->is_empty() || y->is_empty() ||
        z->is_empty()) {
      return std::nullopt;
    }
    return std::array<float, 3>{x->as_f32(), y->as_f32(), z->as_f32()};
  };
  const auto gyro = triple("gyro_x", "gyro_y", "gyro_z");
  // Without a full gyro triple neither the tilt nor any pin is touched, so earlier pin values in
  // the frame remain. A missing accelerometer is passed on as nothing.
  if (!gyro) return;
  const auto accel = triple("accel_x", "accel_y", "accel_z");
  const std::array<float, 8> readings = core::imu_readings(tilt, *gyro, accel, dt);
  for (const core::ImuPinSpec& spec : core::imu_pin_specs()) {
    float v = readings[spec.axis];
    // A half pin shows one direction only: a reading of -0.4 gives 0.4 on the half with sign -1
    // and 0 on the other. Pins without a half sign keep the signed reading.
    if (spec.half_sign) {
      v *= *spec.half_sign;
      if (v < 0.0f) v = 0.0f;
    }
    frame.set_str(spec.name, Signal::make_float(v / core::imu_class_scale(spec.imu_class)));
  }
}

SectorPick nearest_sector_pick(float t, bool circular, SectorPick best,
                               std::span<const AreaSector* const> candidates) {
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const AreaSector* s = candidates[i];
    // Null candidates are skipped but still counted, so the index always refers to the list as
    // given.
    if (s == nullptr) continue;
    float d = t - s->angle;
    if (circular) {
      // Brings the difference to the short way round. For t = 0.02 and angle 0.95, -0.93 becomes
      // 0.07; for angle 0.1, -0.08 becomes 0.92 and then -0.08 again. fmod keeps the sign, hence
      // the step that adds a turn.
      d = std::fmod(d, 1.0f);
      if (d < 0.0f) d += 1.0f;
      if (d > 0.5f) d -= 1.0f;
    }
    const float ad = std::fabs(d);
    // Both comparisons are strict: a point on the sector's edge is outside, and an equal distance
    // does not replace the best. The best passed in may come from an earlier list, in which case
    // its index still refers to that list.
    if (ad < s->width / 2.0f && ad < best.distance) best = {i, ad};
  }
  return best;
}

std::optional<CellHaptic> read_cell_haptic(const Json& value) {
  if (value.is_number()) return CellHaptic{core::param_f32(&value, 0.0f), std::nullopt};
  if (!value.is_object()) return std::nullopt;
  const Json* s = core::find_param(value, "s");
  // The strength is required: an object with only "hz" gives nothing. "ms" and "soft" are read
  // only along with a numeric "hz".
  if (s == nullptr || !s->is_number()) return std::nullopt;
  CellHaptic h{core::param_f32(s, 0.0f), std::nullopt};
  const Json* hz = core::find_param(value, "hz");
  if (hz != nullptr && hz->is_number()) {
    CellHapticTone tone;
    tone.hz = core::param_f32(hz, 0.0f);
    tone.ms = core::param_f32(value, "ms", 12.0f);
    tone.soft = core::param_f32(value, "soft", 0.0f);
    h.tone = tone;
  }
  return h;
}

std::map<std::uint32_t, CellHaptic> parse_area_cell_haptics(const Json& object) {
  std::map<std::uint32_t, CellHaptic> cells;
  if (!object.is_object()) return cells;
  for (const auto& [k, v] : object.items()) {
    // The limit is the largest 32-bit value, so the cast below loses nothing.
    const auto id = core::parse_plus_decimal(k, 0xFFFFFFFFull);
    if (!id) continue;
    // "4" and "+4" are different keys for the same cell; the one visited later wins.
    if (auto h = read_cell_haptic(v)) cells.insert_or_assign(static_cast<std::uint32_t>(*id), *h);
  }
  return cells;
}

}  // namespace tavix::graph
