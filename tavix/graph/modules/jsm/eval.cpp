// The "module.jsm" node's prepare step (its parameters through tables, its tab set) and its tick
// as a row of named steps; the steps that stand on their own live beside this file (node_tick.h).
#include "tavix/graph/modules/jsm/eval.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "tavix/core/param_table.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/modules/actions/support.h"
#include "tavix/graph/modules/jsm/node_tick.h"
#include "tavix/graph/modules/jsm/text.h"

namespace tavix::graph {

namespace jsm {

namespace {

// FNV-1a over the bytes of each text and a 0xFF byte after it.
struct Fingerprint {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void byte(std::uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  void text(std::string_view s) {
    for (char c : s) byte(static_cast<std::uint8_t>(c));
    byte(0xFF);
  }
  void number(std::uint64_t n) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(n >> (8 * i)));
  }
};

}  // namespace

// One entry of "jsm_tabs"; an entry that is no object is a tab without name or text.
constexpr auto kJsmTabParams =
    core::param_table(core::text("name", &JsmTab::name, ""), core::text("text", &JsmTab::text, ""));

namespace {

// One entry of "_macro_ports"; an entry without a port is left out.
std::optional<JsmPortRef> read_jsm_port_ref(const core::Json& e) {
  auto p = read_macro_port(e);
  if (!p) return std::nullopt;
  return JsmPortRef{std::move(p->name), std::move(p->pin)};
}

constexpr auto kJsmTabsParams =
    core::param_table(core::list("jsm_tabs", &JsmTabs::tabs, kJsmTabParams),
                      core::list("_macro_ports", &JsmTabs::ports, read_jsm_port_ref));

}  // namespace

JsmTabs read_jsm_tabs(const core::NodeParams& params, std::uint64_t active_tab) {
  JsmTabs t;
  core::read_params(params, kJsmTabsParams, t);
  const std::uint64_t index = active_tab < t.tabs.size() ? active_tab : 0;
  if (!t.tabs.empty()) t.active = t.tabs[index].name;
  Fingerprint f;
  f.text(t.active);
  f.number(t.ports.size());
  for (const JsmPortRef& p : t.ports) {
    f.text(p.name);
    f.text(p.pin);
  }
  for (const JsmTab& tab : t.tabs) {
    f.text(tab.name);
    f.text(tab.text);
  }
  t.fingerprint = f.h;
  return t;
}

float stick_turn_rate(StickTurnTracker& state, JsmPair left, JsmPair right, float dt) {
  return state.step(core::Vec2{left.x, left.y}, core::Vec2{right.x, right.y}, dt);
}

}  // namespace jsm

namespace jsm_node {
namespace {

// What the bindings of every running program asked for together.
struct Merged {
  jsm::GyroActionSet gyro;
  const std::string* tab = nullptr;
  bool reset = false;
  std::optional<jsm::JsmRumble> rumble;
};

// Everything one tick works out on its way to publishing.
struct JsmTick {
  GyroSample sample;                 // the gyro sample the engine left for this tick
  const NodeState* graph = nullptr;  // the graph's own state: last tick's macro values
  std::shared_ptr<const jsm::JsmTabs> tabs;
  PinFrame frame;
  // Gravity and the motion stick.
  std::optional<jsm::GravityEstimate> gravity;
  bool gravity_valid = false;
  jsm::JsmVec3 g{};
  JsmPair motion{};
  // The touchpad.
  TouchpadGridInput touch_in;
  TouchpadGridOutput touch;
  // What the key queries read, and the lean.
  StepContext ctx;
  float glen = 0.0f;
  float orient_c = 0.0f;  // gravity along the controller's orientation axis
  bool lean_ok = false;
  std::string key_scratch;
  // The bindings' merged results, then the aim and the virtual sticks.
  Merged merged;
  jsm::AimTickOutput aim;
  jsm::JsmVirtualSticks vsticks;
};

// The pressed query of a program's keys.
struct PressedIn {
  const JsmRunProgram* program;
  JsmTick* tick;
  bool operator()(const JsmTarget& t) const {
    return key_pressed(t, key_info(*program, t, tick->key_scratch), tick->ctx);
  }
};

void merge_output(JsmNodeState& st, const JsmRunProgram& rp, const jsm::JsmBindOutput& out,
                  Merged& m) {
  for (std::size_t o = 0; o < out.active.size(); ++o) {
    if (out.active[o] != 0 && rp.node_outputs[o] != jsm::kNoKey) st.active[rp.node_outputs[o]] = 1;
  }
  m.gyro.bits = static_cast<std::uint8_t>(m.gyro.bits | out.gyro.bits);
  for (const jsm::JsmFlickRequest& f : out.flicks) st.flicks.push_back(f);
  if (m.tab == nullptr) m.tab = out.tab;
  if (!m.rumble) m.rumble = out.rumble;
  m.reset = m.reset || out.reset;
}

// Whether the pad-mode query holds for a key: a trigger whose pull goes to the pad.
TriggerRoutedToPad pad_query(const jsm::JsmStickSettings& s) {
  return TriggerRoutedToPad{s.zl_mode.code == jsm::JsmTriggerModeCode::Pad,
                            s.zr_mode.code == jsm::JsmTriggerModeCode::Pad};
}

void set_neutral(jsm::GravityTracker& g, const std::optional<jsm::GravityEstimate>& gravity) {
  g.calibration.reset();
  if (!gravity || !gravity->valid) return;
  const jsm::JsmVec3 d = gravity->direction;
  const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (!(len > 0.0f)) return;
  const float x = d.x / len;
  const float y = d.y / len;
  const float z = d.z / len;
  // The rotation carrying u = (x, y, z) onto v = (0, -1, 0).
  const float dot = -y;
  if (dot < -0.9999f) {
    g.calibration =
        core::Quat{1.0f, 0.0f, 0.0f, static_cast<float>(std::cos(std::numbers::pi / 2))};
    return;
  }
  // Axis u x v = (y*0 - z*(-1), z*0 - x*0, x*(-1) - y*0) = (z, 0, -x).
  core::Quat q{z, 0.0f, -x, 1.0f + dot};
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  q = core::Quat{q.x / n, q.y / n, q.z / n, q.w / n};
  g.calibration = q;
}

jsm::JsmGyroTickMode tick_mode(std::uint8_t mode) {
  switch (mode) {
    case 1:
      return jsm::JsmGyroTickMode::NewSampleOwnDt;
    case 2:
      return jsm::JsmGyroTickMode::NoSample;
    case 3:
      return jsm::JsmGyroTickMode::Reset;
    default:
      return jsm::JsmGyroTickMode::NewSample;
  }
}

// The node's state, made on the first tick, with the program of the tab set compiled.
JsmNodeState& node_state(NodeStateTable& table, std::uint64_t key, const JsmNodeParams& p,
                         JsmTick& t) {
  NodeState& generic = node_state_or_default(table, key);
  t.sample = generic.gyro_sample;
  generic.gyro_sample.mode = 0;
  const bool fresh = generic.jsm == nullptr;
  if (fresh) {
    generic.jsm = make_box<JsmNodeState>();
    generic.jsm->bank = fmt::format("collector:{}", key);
  }
  JsmNodeState& st = *generic.jsm;
  // A static tab set stays the one the node started with.
  t.tabs = p.static_tabs && st.shared_tabs != nullptr ? st.shared_tabs : p.tabs;
  if (fresh && p.static_tabs) st.shared_tabs = t.tabs;
  create_or_recompile(st, *t.tabs);
  const auto graph_it = table.find(kGraphStateKey);
  t.graph = graph_it == table.end() ? nullptr : &graph_it->second;
  return st;
}

// The tick's effective settings: the program's, with the setting assignments made so far and
// the chord settings of the held keys; then the stick latches and flicks in progress.
jsm::JsmSettings& tick_settings(JsmNodeState& st) {
  const JsmRunProgram& rp = *st.program;
  jsm::jsm_held_modifiers(st.bind, rp.bind, st.held);
  // The resolution (overrides, then chord settings of the held keys) is redone only when one of
  // its inputs changed; the tick then adjusts its own copy.
  if (st.resolved_program != rp.serial || st.resolved_overrides != st.overrides_version ||
      st.resolved_held != st.held) {
    jsm::resolve_jsm_settings(st.resolved, rp.program, st.overrides, st.held);
    st.resolved_program = rp.serial;
    st.resolved_overrides = st.overrides_version;
    st.resolved_held = st.held;
  }
  st.tick = st.resolved;
  jsm::JsmSettings& s = st.tick.settings;
  for (int i = 0; i < 2; ++i) {
    jsm::JsmStickConfig& cfg = i == 0 ? s.sticks.left_stick : s.sticks.right_stick;
    jsm::AimStickInput& in = st.analog.sticks[i];
    const bool by_chord = i == 0 ? st.tick.left_mode_by_chord : st.tick.right_mode_by_chord;
    if (by_chord) {
      in.latch = true;
    } else if (in.latch) {
      cfg.mode = jsm::JsmStickMode::of(JsmStickModeCode::Latched);
    }
    if (st.aim.flick_sticks[i].flicking && cfg.mode.code != JsmStickModeCode::Flick &&
        cfg.mode.code != JsmStickModeCode::FlickOnly) {
      cfg.mode = jsm::JsmStickMode::of(JsmStickModeCode::FlickOnly);
    }
  }
  return s;
}

// Gravity from the accelerometer, and the motion stick it tilts.
void track_motion(JsmNodeState& st, const jsm::JsmSettings& s, float dt, JsmTick& t) {
  const FixedPins& ids = fixed_pins();
  std::optional<jsm::JsmVec3> accel;
  if (any_accel(t.frame)) {
    accel = jsm::JsmVec3{slot_number(t.frame, ids.accel[0]), slot_number(t.frame, ids.accel[1]),
                         slot_number(t.frame, ids.accel[2])};
  }
  t.gravity = jsm::track_gravity(st.gravity, accel, dt);
  t.gravity_valid = t.gravity && t.gravity->valid;
  t.g = t.gravity_valid ? t.gravity->direction : jsm::JsmVec3{};
  if (!t.gravity_valid) return;
  const jsm::JsmVec3 g = t.g;
  const float h = std::sqrt(g.x * g.x + g.z * g.z);
  if (h > 0.0f) {
    const float a = std::atan2(h, -g.y);
    const float pi = std::numbers::pi_v<float>;
    t.motion = {g.x * a / (pi * h), -g.z * a / (pi * h)};
  }
  if (s.sticks.motion_stick.invert_x != 0) t.motion.x = -t.motion.x;
  if (s.sticks.motion_stick.invert_y != 0) t.motion.y = -t.motion.y;
}

// The touchpad's fingers through the grid, and the touch position as a MIDI source.
void touchpad_step(JsmNodeState& st, const jsm::JsmSettings& s, JsmTick& t) {
  const FixedPins& ids = fixed_pins();
  for (int n = 0; n < 2; ++n) {
    t.touch_in.fingers[n].position = {slot_number(t.frame, ids.touch[n][0]),
                                      slot_number(t.frame, ids.touch[n][1])};
    t.touch_in.fingers[n].down = slot_bool(t.frame, ids.touch[n][2]);
  }
  TouchpadGridConfig cfg;
  cfg.sensitivity = {s.touch.touchpad_sens.x, s.touch.touchpad_sens.y};
  cfg.stick_radius = std::max(s.touch.touch_stick_radius, 0.000001f);
  cfg.columns = s.touch.grid_columns;
  cfg.rows = s.touch.grid_rows;
  cfg.mode = static_cast<std::uint8_t>(s.touch.touchpad_mode);
  t.touch = touchpad_grid_step(st.touch, cfg, t.touch_in,
                               {s.sticks.touch_stick.invert_x, s.sticks.touch_stick.invert_y});
  const auto& first = t.touch_in.fingers[0];
  if (first.down) {
    st.touch_stick = {std::clamp((first.position[0] + 1.0f) * 0.5f, 0.0f, 1.0f),
                      std::clamp(1.0f - (first.position[1] + 1.0f) * 0.5f, 0.0f, 1.0f)};
  }
}

// The sticks (the two real ones, the motion stick and the touch sticks) and the triggers.
void analog_step(JsmNodeState& st, const jsm::JsmSettings& s, float dt, const JsmTick& t) {
  const FixedPins& ids = fixed_pins();
  jsm::JsmAnalogInput ain;
  for (int i = 0; i < 2; ++i) {
    const Signal* trigger = slot(t.frame, ids.trigger[i]);
    ain.triggers[i] = {trigger != nullptr, trigger != nullptr ? trigger->as_f32() : 0.0f};
  }
  ain.sticks[0] = read_stick_slots(t.frame, 0);
  ain.sticks[1] = read_stick_slots(t.frame, 1);
  ain.sticks[2] = t.motion;
  ain.sticks[3] = {t.touch.stick1[0], t.touch.stick1[1]};
  ain.sticks[4] = {t.touch.stick2[0], t.touch.stick2[1]};
  ain.digital_triggers = {slot_bool(t.frame, ids.digital_trigger[0]),
                          slot_bool(t.frame, ids.digital_trigger[1])};
  ain.touchpad_touched = t.touch_in.fingers[0].down || t.touch_in.fingers[1].down;
  ain.touchpad_clicked = slot_bool(t.frame, ids.touchpad_click);
  jsm::jsm_analog_step(st.analog, s.sticks, dt, ain);
}

// The motion stick's neutral taken at load, and the key queries' context with the lean.
void lean_step(JsmNodeState& st, const jsm::JsmSettings& s, JsmTick& t) {
  if (st.program->program.neutral_at_load && !st.gravity.calibration && t.gravity_valid) {
    set_neutral(st.gravity, t.gravity);
  }
  StepContext& ctx = t.ctx;
  ctx.frame = &t.frame;
  ctx.macros = &st.macros;
  ctx.analog = &st.analog;
  ctx.midi = &s.midi;
  ctx.touch_down = {t.touch.cell1_valid != 0, t.touch.cell2_valid != 0};
  ctx.touch_cell = {t.touch.cell1, t.touch.cell2};
  const jsm::JsmVec3 g = t.g;
  t.glen = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
  switch (s.sticks.controller_orientation) {
    case jsm::JsmOrientation::Forward:
      t.orient_c = g.x;
      break;
    case jsm::JsmOrientation::Left:
      t.orient_c = g.z;
      break;
    case jsm::JsmOrientation::Right:
      t.orient_c = -g.z;
      break;
    case jsm::JsmOrientation::Backward:
      t.orient_c = -g.x;
      break;
  }
  t.lean_ok = t.gravity_valid && t.glen != 0.0f && std::isfinite(t.glen);
  if (t.lean_ok) {
    const float c = t.orient_c / t.glen;
    const float sn = std::sin(s.motion.lean_threshold * std::numbers::pi_v<float> / 180.0f);
    ctx.lean_left = c < -sn;
    ctx.lean_right = c > sn;
  }
}

// The bindings of the running program, then of the retired ones (whose keys held at the switch
// stay pressed until released); their results merge into the node's outputs.
const jsm::JsmBindOutput& binding_steps(JsmNodeState& st, const jsm::JsmSettings& s, float dt,
                                        JsmTick& t) {
  const TriggerRoutedToPad pad = pad_query(s.sticks);
  auto is_pad = [&pad](const JsmTarget& target) { return pad(target.code); };
  std::fill(st.active.begin(), st.active.end(), std::uint8_t{0});
  st.flicks.clear();
  const JsmRunProgram& rp = *st.program;
  const PressedIn current{&rp, &t};
  const jsm::JsmBindOutput& cur =
      jsm::jsm_bind_tick(st.bind, rp.bind, current, s.timing, dt, is_pad);
  merge_output(st, rp, cur, t.merged);
  for (JsmRetired& r : st.retired) {
    jsm::jsm_held_modifiers(r.bind, r.program->bind, st.held);
    jsm::JsmTickSettings rs;
    jsm::resolve_jsm_settings(rs, r.program->program, {}, st.held);
    const PressedIn base{r.program.get(), &t};
    const ListedTargetHeld held_and_pressed(r.held, base);
    const jsm::JsmBindOutput& ro = jsm::jsm_bind_tick(r.bind, r.program->bind, held_and_pressed,
                                                      rs.settings.timing, dt, is_pad);
    merge_output(st, *r.program, ro, t.merged);
    std::erase_if(r.held, [&](const JsmTarget& target) { return !base(target); });
  }
  return cur;
}

// The commands and setting assignments of every program's bindings.
void apply_commands(JsmNodeState& st, const jsm::JsmBindOutput& cur, const JsmTick& t) {
  auto apply = [&](const jsm::JsmBindOutput& o) {
    for (const jsm::JsmOutput* c : o.commands) {
      if (jsm::ieq(jsm::jsm_trim(c->name), "SET_MOTION_STICK_NEUTRAL")) {
        set_neutral(st.gravity, t.gravity);
      }
    }
    for (const jsm::JsmOutput* a : o.assignments) {
      std::erase_if(st.overrides,
                    [&](const jsm::JsmSettingOverride& x) { return x.name == a->name; });
      ++st.overrides_version;
      st.overrides.push_back(
          jsm::JsmSettingOverride{a->name, a->value, jsm::classify_jsm_setting(a->name)});
    }
  };
  apply(cur);
  for (const JsmRetired& r : st.retired) apply(r.bind.out);
}

// Gyro aiming, with the flicks the bindings asked for queued first.
void aim_step(JsmNodeState& st, const jsm::JsmSettings& s, float dt, JsmTick& t) {
  const FixedPins& ids = fixed_pins();
  const jsm::JsmVec3 gyro{slot_number(t.frame, ids.gyro[0]) * 2000.0f,
                          slot_number(t.frame, ids.gyro[1]) * 2000.0f,
                          slot_number(t.frame, ids.gyro[2]) * 2000.0f};
  for (const jsm::JsmFlickRequest& f : st.flicks) {
    if (st.aim.queued_flicks.size() >= jsm::kQueuedFlickCapacity) break;
    st.aim.queued_flicks.push_back(
        jsm::QueuedFlick{f.own_time, st.aim.time, f.degrees, 0.0f, 0.0f});
  }
  const jsm::GravityEstimate gest = t.gravity_valid ? *t.gravity : jsm::GravityEstimate{};
  const PressedIn current{st.program.get(), &t};
  jsm::jsm_aim_tick(t.aim, st.aim, s.gyro, s.motion, s.virtual_sticks, s.accel, gest, dt, gyro,
                    std::span<const jsm::AimStickInput, 2>(st.analog.sticks.data(), 2),
                    t.merged.gyro, current, tick_mode(t.sample.mode), t.sample.dt);
}

// Steering from the lean, and the virtual sticks the gyro and the sticks drive.
void virtual_sticks_step(JsmNodeState& st, const jsm::JsmSettings& s, float dt, JsmTick& t) {
  jsm::SteerInput steer;
  if (t.lean_ok) {
    float a = std::acos(std::clamp(t.orient_c / t.glen, -1.0f, 1.0f)) * 57.29578f;
    if (t.g.y > 0.0f) a = 180.0f - a;
    const float lo = s.sticks.motion_stick.deadzone_inner * 180.0f;
    const float range = 180.0f - (1.0f - s.sticks.motion_stick.deadzone_outer) * 180.0f - lo;
    float x = 0.0f;
    if (range > 0.0f) {
      x = std::clamp((a - lo) / range, 0.0f, 1.0f);
    } else {
      x = a > lo ? 1.0f : 0.0f;
    }
    steer = jsm::SteerInput{true, 1.0f, std::pow(x, s.gyro.stick_power)};
  }
  jsm::jsm_virtual_sticks(t.vsticks, st.wind, s.virtual_sticks, dt, st.analog.sticks,
                          s.gyro.stick_power, t.aim.gyro_stick,
                          JsmPair{t.aim.stick_turn, t.aim.reserved}, steer);
}

// The node's outlets: an empty first one, the macro outlets, the calibration measures, the
// gyro speed and the stick rotation's.
void write_outlets(std::vector<Signal>& out, const JsmNodeState& st, const JsmNodeParams& p,
                   core::BusView bus, const JsmTick& t,
                   const std::array<Signal, 5>& rotation_outlets) {
  out.clear();
  out.push_back(Signal::empty());
  for (std::size_t i = 1; i < p.slots; ++i) {
    out.push_back(
        i - 1 < p.macro_outs.size()
            ? macro_outlet(st, p.macro_outs[i - 1], st.ids.macro_outlets[i - 1], bus, t.graph)
            : Signal::empty());
  }
  out.push_back(Signal::make_float(st.cal_accum));
  out.push_back(Signal::make_float(st.cal_largest));
  out.push_back(Signal::make_float(t.aim.gyro_speed));
  for (const Signal& r : rotation_outlets) out.push_back(r);
}

// A tab switch or reset the bindings asked for (the request is copied before finished retired
// programs are dropped).
void follow_tab_request(JsmNodeState& st, const JsmTick& t) {
  const jsm::JsmTabs& tabs = *t.tabs;
  std::optional<std::string> target;
  if (t.merged.reset) {
    target = tabs.active;
  } else if (t.merged.tab != nullptr && *t.merged.tab != st.current_tab) {
    for (const jsm::JsmTab& tab : tabs.tabs) {
      if (tab.name == *t.merged.tab) {
        target = tab.name;
        break;
      }
    }
  }
  std::erase_if(st.retired, [](const JsmRetired& r) { return r.held.empty() && r.bind.idle(); });
  if (target) switch_tab(st, tabs, *target);
}

}  // namespace
}  // namespace jsm_node

namespace {

// The node's parameters as given, with its macros and macro outlets; the tabs and macro ports are
// read by their own table.
struct JsmNodeSettings {
  enum class Measure : std::uint8_t { None, Yaw, Pitch };
  std::uint64_t active_tab;
  bool strict;
  bool static_tabs;
  std::string device;
  std::string collector;
  std::string feedback_device;
  Measure cal_measure;
  bool cal_stick_output;
  std::vector<core::MacroPort> macros;
  std::vector<std::string_view> macro_outs;
};

using JsmSet = JsmNodeSettings;
constexpr auto kJsmNodeParams = core::param_table(
    core::number("jsm_active_tab", &JsmSet::active_tab, std::uint64_t{0}),
    core::flag("jsm_strict", &JsmSet::strict, false),
    core::flag("_pivora_static_jsm", &JsmSet::static_tabs, false),
    core::text("_automap_device_id", &JsmSet::device, ""),
    core::text("_automap_collector_id", &JsmSet::collector, ""),
    core::text("_jsm_dest_dev", &JsmSet::feedback_device, ""),
    core::choice("cal_measure", &JsmSet::cal_measure, JsmSet::Measure::None,
                 {{"yaw", JsmSet::Measure::Yaw}, {"pitch", JsmSet::Measure::Pitch}}),
    core::choice("cal_output", &JsmSet::cal_stick_output, false, {{"stick", true}}),
    core::list("jsm_macros", &JsmSet::macros, core::macro_port_of),
    core::list("jsm_macro_outs", &JsmSet::macro_outs, core::text_item));

std::uint64_t next_jsm_params_serial() {
  static std::atomic<std::uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Turn measuring runs only while "cal_measure" names an axis.
std::optional<jsm::CalibrationParams> calibration_of(const JsmNodeSettings& given) {
  if (given.cal_measure == JsmSet::Measure::None) return std::nullopt;
  jsm::CalibrationParams c;
  c.measure = given.cal_measure == JsmSet::Measure::Yaw ? jsm::CalibrationParams::Measure::Yaw
                                                        : jsm::CalibrationParams::Measure::Pitch;
  c.stick_output = given.cal_stick_output;
  return c;
}

}  // namespace

void prepare_jsm_node(const Node& node, PreparedParams& out) {
  JsmNodeParams& p = out.emplace<JsmNodeParams>();
  const core::NodeParams& params = node.params;
  JsmNodeSettings given;
  core::read_params(params, kJsmNodeParams, given);
  p.tabs = std::make_shared<const jsm::JsmTabs>(jsm::read_jsm_tabs(params, given.active_tab));
  p.strict = given.strict;
  p.static_tabs = given.static_tabs;
  p.device_id = std::move(given.device);
  p.collector_id = std::move(given.collector);
  if (!given.feedback_device.empty()) {
    p.feedback_bank = fmt::format("feedback_override:{}", given.feedback_device);
  }
  for (std::string_view pin : given.macro_outs) {
    JsmNodeParams::MacroOut mo;
    mo.pin = pin;
    for (const core::MacroPort& port : given.macros) {
      if (core::macro_pin_name(port.id) != pin) continue;
      switch (port.kind) {
        case core::MacroPortKind::Float:
          mo.kind = core::SignalKind::Float;
          break;
        case core::MacroPortKind::Bool:
          mo.kind = core::SignalKind::Bool;
          break;
        case core::MacroPortKind::Vec2:
          mo.kind = core::SignalKind::Vec2;
          break;
        case core::MacroPortKind::Any:
          mo.kind = core::SignalKind::Empty;
          break;
      }
      break;
    }
    p.macro_outs.push_back(std::move(mo));
  }
  p.slots = std::max<std::size_t>(1, static_cast<std::size_t>(node.output_count));
  p.calibration = calibration_of(given);
  p.serial = next_jsm_params_serial();
}

void eval_jsm_node(std::vector<Signal>& out, const PreparedParams& params, std::uint64_t key,
                   core::BusView device_bus, core::MutableBusView node_bus, NodeStateTable& table,
                   float dt) {
  using namespace jsm_node;
  static const JsmNodeParams kDefaults = [] {
    JsmNodeParams d;
    d.tabs = std::make_shared<const jsm::JsmTabs>();
    d.serial = next_jsm_params_serial();
    return d;
  }();
  const JsmNodeParams* pp = params.get<JsmNodeParams>();
  const JsmNodeParams& p = pp != nullptr ? *pp : kDefaults;

  JsmTick t;
  JsmNodeState& st = node_state(table, key, p, t);
  t.frame = read_input_frame(st, p, device_bus, node_bus, t.graph);
  const jsm::JsmSettings& s = tick_settings(st);
  track_motion(st, s, dt, t);
  touchpad_step(st, s, t);
  analog_step(st, s, dt, t);
  lean_step(st, s, t);
  const jsm::JsmBindOutput& cur = binding_steps(st, s, dt, t);
  apply_commands(st, cur, t);
  aim_step(st, s, dt, t);
  virtual_sticks_step(st, s, dt, t);
  std::array<Signal, 5> rotation_outlets;
  publish_tick(st,
               PublishInput{p, s, t.frame, device_bus, t.aim, t.vsticks, t.touch, t.merged.rumble,
                            t.sample, dt},
               node_bus, rotation_outlets);
  write_outlets(out, st, p, node_bus, t, rotation_outlets);
  follow_tab_request(st, t);
}

namespace {

void jsm_module(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  eval_jsm_node(call.result, params, key, call.working_bus, call.node_bus, call.table, call.dt);
}

constexpr ModuleEntry kJsmModule{"module.jsm", prepare_jsm_node, jsm_module, OutputShape::Result};

}  // namespace

void install_jsm_evaluators() {
  install_module(kJsmModule);
}

}  // namespace tavix::graph
