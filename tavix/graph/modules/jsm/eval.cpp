#include "tavix/graph/modules/jsm/eval.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "tavix/core/midi_pin.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/core/pin_frame.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/compute/compute_node.h"
#include "tavix/graph/modules/actions/support.h"
#include "tavix/graph/modules/jsm/feedback.h"
#include "tavix/graph/modules/jsm/text.h"
#include "tavix/graph/modules/jsm/unicode.h"
#include "tavix/graph/modules/remapper/passthrough.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

using core::PinFrame;
using core::Signal;
using jsm::JsmButton;
using jsm::JsmPair;
using jsm::JsmSource;
using jsm::JsmStickModeCode;
using jsm::JsmTarget;
using Src = JsmSource::Kind;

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

JsmTabs read_jsm_tabs(const core::NodeParams& params) {
  JsmTabs t;
  if (const auto tabs = core::param_array(params, "jsm_tabs")) {
    for (const core::Json& e : *tabs) {
      JsmTab tab;
      if (e.is_object()) {
        tab.name = std::string(core::param_str(core::find_param(e, "name"), ""));
        tab.text = std::string(core::param_str(core::find_param(e, "text"), ""));
      }
      t.tabs.push_back(std::move(tab));
    }
  }
  std::uint64_t index = core::param_u64(params, "jsm_active_tab", 0);
  if (index >= t.tabs.size()) index = 0;
  if (!t.tabs.empty()) t.active = t.tabs[index].name;
  if (const auto ports = core::param_array(params, "_macro_ports")) {
    for (const core::Json& e : *ports) {
      if (auto p = read_macro_port(e)) t.ports.push_back(JsmPortRef{p->name, p->pin});
    }
  }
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

std::optional<CalibrationParams> read_calibration_params(const core::NodeParams& params) {
  const core::Json* m = core::find_param(params, "cal_measure");
  if (m == nullptr || !m->is_string()) return std::nullopt;
  const std::string& measure = m->get_ref<const std::string&>();
  CalibrationParams c;
  if (measure == "yaw") {
    c.measure = CalibrationParams::Measure::Yaw;
  } else if (measure == "pitch") {
    c.measure = CalibrationParams::Measure::Pitch;
  } else {
    return std::nullopt;
  }
  const core::Json* o = core::find_param(params, "cal_output");
  c.stick_output = o != nullptr && o->is_string() && o->get_ref<const std::string&>() == "stick";
  return c;
}

float stick_turn_rate(StickTurnTracker& state, JsmPair left, JsmPair right, float dt) {
  return state.step(core::Vec2{left.x, left.y}, core::Vec2{right.x, right.y}, dt);
}

}  // namespace jsm

JsmFramePin JsmFramePin::of(std::string_view name) {
  JsmFramePin p;
  p.name = name;
  if (const auto id = core::pin_catalog().index_of(name)) p.id = *id;
  return p;
}

const Signal* JsmFramePin::get(const PinFrame& frame) const {
  if (id != kDynamic) {
    const std::span<const Signal> s = frame.slots();
    return id < s.size() && !s[id].is_empty() ? &s[id] : nullptr;
  }
  if (name.empty() || frame.dynamic().empty()) return nullptr;
  const auto it = frame.dynamic().find(name);
  return it == frame.dynamic().end() ? nullptr : &it->second;
}

namespace {

constexpr float kMinThreshold = 1.0f / 8388608.0f;  // 2^-23
constexpr std::size_t kMaxRetired = 4;

core::PinId catalog_id(std::string_view name) {
  return core::pin_catalog().index_of(name).value_or(JsmFramePin::kDynamic);
}

// The catalogue pins the tick reads and writes by name in the Parts, resolved once.
struct FixedPins {
  core::PinId accel[3];
  core::PinId gyro[3];
  core::PinId trigger[2];
  core::PinId digital_trigger[2];
  core::PinId touchpad_click;
  core::PinId touch[2][3];  // x, y, active
  core::PinId stick[2][3];  // vec, x, y
  core::PinId dpad_up, dpad_down, dpad_left, dpad_right, dpad_x, dpad_y, dpad;
  core::PinId mouse_move;
};
const FixedPins& fixed_pins() {
  static const FixedPins k = [] {
    FixedPins f{};
    const char* accel[3] = {"accel_x", "accel_y", "accel_z"};
    const char* gyro[3] = {"gyro_x", "gyro_y", "gyro_z"};
    for (int i = 0; i < 3; ++i) {
      f.accel[i] = catalog_id(accel[i]);
      f.gyro[i] = catalog_id(gyro[i]);
    }
    f.trigger[0] = catalog_id("left_trigger");
    f.trigger[1] = catalog_id("right_trigger");
    f.digital_trigger[0] = catalog_id("btn_lt_dig");
    f.digital_trigger[1] = catalog_id("btn_rt_dig");
    f.touchpad_click = catalog_id("btn_touchpad");
    const char* touch[2][3] = {{"touch1_x", "touch1_y", "touch1_active"},
                               {"touch2_x", "touch2_y", "touch2_active"}};
    const char* stick[2][3] = {{"left_stick", "left_stick_x", "left_stick_y"},
                               {"right_stick", "right_stick_x", "right_stick_y"}};
    for (int n = 0; n < 2; ++n) {
      for (int i = 0; i < 3; ++i) {
        f.touch[n][i] = catalog_id(touch[n][i]);
        f.stick[n][i] = catalog_id(stick[n][i]);
      }
    }
    f.dpad_up = catalog_id("dpad_up");
    f.dpad_down = catalog_id("dpad_down");
    f.dpad_left = catalog_id("dpad_left");
    f.dpad_right = catalog_id("dpad_right");
    f.dpad_x = catalog_id("dpad_x");
    f.dpad_y = catalog_id("dpad_y");
    f.dpad = catalog_id("dpad");
    f.mouse_move = catalog_id("mouse_move");
    return f;
  }();
  return k;
}

const Signal* slot(const PinFrame& f, core::PinId id) {
  const std::span<const Signal> s = f.slots();
  return id < s.size() && !s[id].is_empty() ? &s[id] : nullptr;
}
bool slot_bool(const PinFrame& f, core::PinId id) {
  const Signal* s = slot(f, id);
  return s != nullptr && s->as_bool();
}
float slot_number(const PinFrame& f, core::PinId id) {
  const Signal* s = slot(f, id);
  return s != nullptr ? s->as_f32() : 0.0f;
}
JsmPair read_stick_slots(const PinFrame& f, int stick) {
  const auto& ids = fixed_pins().stick[stick];
  if (const Signal* s = slot(f, ids[0]); s != nullptr && s->is_vec2()) {
    const core::Vec2 v = s->vec2_value();
    return {v.x, v.y};
  }
  return {slot_number(f, ids[1]), slot_number(f, ids[2])};
}
bool any_accel(const PinFrame& f) {
  const auto& a = fixed_pins().accel;
  return slot(f, a[0]) != nullptr || slot(f, a[1]) != nullptr || slot(f, a[2]) != nullptr;
}

// Writes into the node's output bank by id.
struct BankOut {
  core::BusMap& bus;
  core::BankId bank;
  void set(core::PinId pin, Signal s) const { bus.bank_at(bank).set(pin, s); }
  const Signal* get(core::PinId pin) const { return bus.bank_at(bank).get(pin); }
  void stick(int which, float x, float y) const {
    const auto& ids = fixed_pins().stick[which];
    set(ids[0], Signal::make_vec2(x, y));
    set(ids[1], Signal::make_float(x));
    set(ids[2], Signal::make_float(y));
  }
};

struct StickPins {
  std::string_view vec;
  std::string_view x;
  std::string_view y;
};
constexpr StickPins kLeftStick{"left_stick", "left_stick_x", "left_stick_y"};
constexpr StickPins kRightStick{"right_stick", "right_stick_x", "right_stick_y"};
constexpr const StickPins& stick_pins(int stick) {
  return stick == 0 ? kLeftStick : kRightStick;
}

bool skip_mode(jsm::JsmTriggerModeCode c) {
  return c != jsm::JsmTriggerModeCode::NoFull && c != jsm::JsmTriggerModeCode::Pad;
}

std::uint8_t code_of(JsmStickModeCode c) {
  return static_cast<std::uint8_t>(c);
}

// The pressed and released values of an output pin by its catalogue kind.
void output_values(JsmNodeOutput& o) {
  const core::DevicePin* row = core::find_device_pin(o.name);
  const core::PinKind kind = row != nullptr ? row->kind : core::PinKind::Bool;
  switch (kind) {
    case core::PinKind::Number:
      o.pressed = Signal::make_float(1.0f);
      o.released = Signal::make_float(0.0f);
      break;
    case core::PinKind::Int:
      o.pressed = Signal::make_int(1);
      o.released = Signal::make_int(0);
      break;
    case core::PinKind::Vec2:
      o.pressed = Signal::make_bool(true);
      o.released = Signal::make_vec2(0.0f, 0.0f);
      break;
    default:
      o.pressed = Signal::make_bool(true);
      o.released = Signal::make_bool(false);
      break;
  }
}

std::uint16_t intern_output(JsmNodeState& st, const std::string& name) {
  for (std::size_t i = 0; i < st.outputs.size(); ++i) {
    if (st.outputs[i].name == name) return static_cast<std::uint16_t>(i);
  }
  JsmNodeOutput o;
  o.name = name;
  o.catalog_id = catalog_id(name);
  output_values(o);
  st.dpad_output = st.dpad_output || name == "dpad_right" || name == "dpad_left" ||
                   name == "dpad_up" || name == "dpad_down";
  o.trigger = name == "left_trigger" || name == "right_trigger";
  if (const auto pin = core::MidiPin::parse(name)) {
    o.route = JsmNodeOutput::Route::Midi;
    o.midi_tag = static_cast<std::uint8_t>(pin->tag);
    if (pin->tag == core::MidiPinTag::Note) {
      core::MidiPin vel = *pin;
      vel.tag = core::MidiPinTag::Velocity;
      o.vel_pin = vel.name();
      vel.tag = core::MidiPinTag::PolyAftertouch;
      o.pat_pin = vel.name();
    }
  } else if (name.starts_with("macro:") || name.starts_with("flick:") ||
             (name.starts_with("menu:") && name.size() > 5)) {
    o.route = JsmNodeOutput::Route::Macro;
  }
  st.outputs.push_back(std::move(o));
  st.active.resize(st.outputs.size(), 0);
  return static_cast<std::uint16_t>(st.outputs.size() - 1);
}

// The runtime form of a compiled program; its outputs join the node's output-name set.
std::unique_ptr<JsmRunProgram> make_run_program(JsmNodeState& st, jsm::JsmProgram program) {
  static std::atomic<std::uint64_t> next_serial{0};
  auto rp = std::make_unique<JsmRunProgram>();
  rp->serial = next_serial.fetch_add(1, std::memory_order_relaxed) + 1;
  rp->program = std::move(program);
  rp->bind = jsm::prepare_jsm_bind_program(rp->program);
  const jsm::JsmSettings& s = rp->program.settings;
  const std::size_t n = rp->bind.keys.size();
  rp->sources.resize(n);
  rp->key_pins.resize(n);
  rp->analog.resize(n, 0);
  auto add_read = [&](std::string_view pin) {
    if (pin.empty()) return;
    if (std::find(rp->read_set.begin(), rp->read_set.end(), pin) == rp->read_set.end()) {
      rp->read_set.emplace_back(pin);
    }
  };
  for (std::size_t k = 0; k < n; ++k) {
    const JsmTarget& key = rp->bind.keys[k];
    const JsmSource src = jsm::jsm_target_source(key);
    rp->sources[k] = src;
    rp->analog[k] = JsmTarget::contained_in(key, rp->program.analog_keys) ? 1 : 0;
    switch (src.kind) {
      case Src::Pin:
        add_read(src.pin);
        break;
      case Src::EitherPin:
      case Src::Trigger:
        add_read(src.pin2);
        if (src.kind == Src::EitherPin) add_read(src.pin);
        break;
      case Src::MidiInput: {
        const std::optional<std::uint8_t> in = s.midi.midi_in_channel;
        std::optional<std::uint8_t> ch;
        if (key.midi.channel_selector == jsm::JsmMidiChannelSelector::One) {
          ch = static_cast<std::uint8_t>(std::clamp<int>(key.midi.channel, 1, 16) - 1);
        } else if (key.midi.channel_selector == jsm::JsmMidiChannelSelector::Default && in) {
          ch = static_cast<std::uint8_t>(std::min<int>(std::max<int>(*in, 1), 16) - 1);
        }
        rp->key_pins[k] = jsm::jsm_midi_pin_name(key.midi, ch);
        for (const std::string& pin :
             jsm::jsm_midi_input_pins(key.midi, in.has_value(), in.value_or(0))) {
          add_read(pin);
        }
        break;
      }
      case Src::MacroPort:
        rp->key_pins[k] = jsm::format_macro_pin_name(key.macro_id);
        break;
      case Src::TouchpadTouched:
      case Src::TouchStick:
        rp->touch_keys = true;
        break;
      case Src::MotionStickDirection:
      case Src::Lean:
        rp->motion_keys = true;
        break;
      default:
        break;
    }
  }
  rp->key_reads.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    rp->key_reads[k] = {JsmFramePin::of(rp->sources[k].pin), JsmFramePin::of(rp->sources[k].pin2),
                        JsmFramePin::of(rp->key_pins[k])};
  }
  for (const jsm::JsmBinding& b : rp->program.bindings) {
    for (const jsm::JsmAction& a : b.actions) {
      if (a.target.kind == jsm::JsmOutput::Kind::Flick) rp->has_flick = true;
    }
  }
  rp->node_outputs.resize(rp->bind.outputs.size());
  for (std::size_t o = 0; o < rp->bind.outputs.size(); ++o) {
    // Gyro actions are not pins; they still get an entry so the map stays parallel.
    rp->node_outputs[o] =
        rp->bind.output_gyro[o] ? jsm::kNoKey : intern_output(st, rp->bind.outputs[o]);
  }
  return rp;
}

// What a tick's pressed and analog queries read.
struct StepContext {
  const PinFrame* frame = nullptr;
  const jsm::JsmAnalogState* analog = nullptr;
  const jsm::JsmMidiSettings* midi = nullptr;
  std::array<bool, 2> touch_down{};
  std::array<std::uint8_t, 2> touch_cell{};
  bool lean_left = false;
  bool lean_right = false;
};

struct KeyInfo {
  JsmSource src;
  std::string_view pin;  // MIDI input or macro port pin
  bool analog = false;
  std::array<JsmFramePin, 3> reads;  // src.pin, src.pin2 and pin
};

bool key_pressed(const JsmTarget& key, const KeyInfo& info, const StepContext& c) {
  const JsmSource& src = info.src;
  const PinFrame& f = *c.frame;
  const auto truth = [&f](const JsmFramePin& p) {
    const Signal* s = p.get(f);
    return s != nullptr && s->as_bool();
  };
  const auto number = [&f](const JsmFramePin& p) {
    const Signal* s = p.get(f);
    return s != nullptr ? s->as_f32() : 0.0f;
  };
  switch (src.kind) {
    case Src::Pin:
      return truth(info.reads[0]);
    case Src::EitherPin:
      return truth(info.reads[0]) || truth(info.reads[1]);
    case Src::Trigger:
    case Src::FullPull:
    case Src::StickDirection:
    case Src::MotionStickDirection:
    case Src::TouchpadTouched:
      return c.analog->pressed.contains(key.code);
    case Src::Lean:
      return src.side == 0 ? c.lean_left : c.lean_right;
    case Src::TouchStick:
      if (src.cell > 0) {
        return (c.touch_down[0] && c.touch_cell[0] == src.cell) ||
               (c.touch_down[1] && c.touch_cell[1] == src.cell);
      }
      return c.analog->pressed.contains(key.code);
    case Src::MidiInput: {
      switch (key.midi.kind) {
        case jsm::JsmMidiKind::Controller:
        case jsm::JsmMidiKind::Controller14:
        case jsm::JsmMidiKind::Nrpn:
        case jsm::JsmMidiKind::Rpn:
        case jsm::JsmMidiKind::PitchBend:
        case jsm::JsmMidiKind::ChannelPressure: {
          float v = number(info.reads[2]);
          if (key.midi.kind == jsm::JsmMidiKind::PitchBend) {
            v = key.midi.number == 1 ? std::max(v, 0.0f)
                                     : (key.midi.number == 2 ? std::max(-v, 0.0f) : std::fabs(v));
          }
          const float t =
              info.analog ? kMinThreshold : std::max(c.midi->midi_in_threshold, kMinThreshold);
          return v >= t;
        }
        default:
          return truth(info.reads[2]);
      }
    }
    case Src::MacroPort: {
      const float w = number(info.reads[2]);
      if (key.number == 1) {
        return key.threshold == 0 ? w > 0.0f : w >= static_cast<float>(key.threshold) / 100.0f;
      }
      return info.analog ? w > 0.0f : w >= 0.5f;
    }
    default:
      return false;
  }
}

// (kind, value): kind 0 unipolar, 1 bipolar, 2 not analog.
std::pair<int, float> key_analog(const JsmTarget& key, const KeyInfo& info, const PinFrame& f) {
  const JsmSource& src = info.src;
  const auto number = [&f](const JsmFramePin& p) {
    const Signal* s = p.get(f);
    return s != nullptr ? s->as_f32() : 0.0f;
  };
  switch (src.kind) {
    case Src::Trigger: {
      if (const Signal* s = info.reads[0].get(f); s != nullptr) {
        return {0, std::clamp(s->as_f32(), 0.0f, 1.0f)};
      }
      if (const Signal* d = info.reads[1].get(f); d != nullptr) {
        return {0, d->as_bool() ? 1.0f : 0.0f};
      }
      return {0, 0.0f};
    }
    case Src::FullPull:
      return {0, std::clamp(number(info.reads[0]), 0.0f, 1.0f)};
    case Src::MidiInput:
      switch (key.midi.kind) {
        case jsm::JsmMidiKind::Note:
          return {0, read_midi_note_pressure(f, info.pin).second};
        case jsm::JsmMidiKind::Controller:
        case jsm::JsmMidiKind::Controller14:
        case jsm::JsmMidiKind::Nrpn:
        case jsm::JsmMidiKind::Rpn:
        case jsm::JsmMidiKind::ChannelPressure:
          return {0, number(info.reads[2])};
        case jsm::JsmMidiKind::PitchBend:
          return {key.midi.number == 0 ? 1 : 0, number(info.reads[2])};
        default:
          return {2, 0.0f};
      }
    case Src::MacroPort:
      return {0, number(info.reads[2])};
    default:
      return {2, 0.0f};
  }
}

// The key information of a target: from the program's table when it is one of its keys.
KeyInfo key_info(const JsmRunProgram& rp, const JsmTarget& key, std::string& scratch) {
  const std::uint16_t k = rp.bind.key_index(key);
  if (k != jsm::kNoKey) {
    return {rp.sources[k], rp.key_pins[k], rp.analog[k] != 0, rp.key_reads[k]};
  }
  // A key outside the program's keys (a gyro button): read the way a key would be.
  KeyInfo info{jsm::jsm_target_source(key), {}, false, {}};
  if (key.code == JsmButton::MacroPort) {
    scratch = jsm::format_macro_pin_name(key.macro_id);
    info.pin = scratch;
  } else if (key.code == JsmButton::Midi) {
    std::optional<std::uint8_t> ch;
    if (key.midi.channel_selector == jsm::JsmMidiChannelSelector::One) {
      ch = static_cast<std::uint8_t>(std::clamp<int>(key.midi.channel, 1, 16) - 1);
    }
    scratch = jsm::jsm_midi_pin_name(key.midi, ch);
    info.pin = scratch;
  }
  info.reads = {JsmFramePin::of(info.src.pin), JsmFramePin::of(info.src.pin2),
                JsmFramePin::of(info.pin)};
  return info;
}

struct Merged {
  jsm::GyroActionSet gyro;
  const std::string* tab = nullptr;
  bool reset = false;
  std::optional<jsm::JsmRumble> rumble;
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

void reset_motion_state(JsmNodeState& st) {
  st.analog = jsm::JsmAnalogState{};
  st.touch = TouchpadGridState{};
  st.wind = jsm::WindState{};
  st.rotation = StickRotationState{};
  st.aim = jsm::GyroAimState{};
}

void install_program(JsmNodeState& st, std::unique_ptr<JsmRunProgram> rp) {
  st.program = std::move(rp);
  st.bind = jsm::JsmBindState::new_for_program(st.program->bind, {}, {});
}

jsm::JsmProgram compile_tab(const jsm::JsmTabs& tabs, std::string_view name) {
  std::string_view text;
  for (const jsm::JsmTab& t : tabs.tabs) {
    if (t.name == name) {
      text = t.text;
      break;
    }
  }
  return jsm::compile_jsm_tab(text, tabs.tabs, tabs.ports);
}

// A tab's program, compiled once per tab set: a tab switch, and a reset request (which a held
// binding sends on every tick), would otherwise compile the tab's text again each time.
const jsm::JsmProgram& compiled_tab(JsmNodeState& st, const jsm::JsmTabs& tabs,
                                    std::string_view name) {
  for (const auto& [tab, program] : st.compiled_tabs) {
    if (tab == name) return program;
  }
  return st.compiled_tabs.emplace_back(std::string(name), compile_tab(tabs, name)).second;
}

void create_or_recompile(JsmNodeState& st, const jsm::JsmTabs& tabs) {
  if (st.program != nullptr && st.fingerprint == tabs.fingerprint) return;
  st.fingerprint = tabs.fingerprint;
  st.current_tab = tabs.active;
  st.compiled_tabs.clear();
  install_program(st, make_run_program(st, compiled_tab(st, tabs, tabs.active)));
  st.retired.clear();
  st.overrides.clear();
  ++st.overrides_version;
  reset_motion_state(st);
  st.gravity = jsm::GravityTracker{};
}

void switch_tab(JsmNodeState& st, const jsm::JsmTabs& tabs, const std::string& target) {
  st.current_tab = target;
  auto next = make_run_program(st, compiled_tab(st, tabs, target));
  std::vector<JsmTarget> pressed = jsm::sorted_keys(st.bind, st.program->bind);
  std::vector<JsmTarget> held;
  jsm::jsm_held_modifiers(st.bind, st.program->bind, held);
  jsm::JsmBindState next_state = jsm::JsmBindState::new_for_program(next->bind, pressed, held);
  if (st.retired.size() >= kMaxRetired) st.retired.erase(st.retired.begin());
  st.retired.push_back(JsmRetired{std::move(st.program), std::move(st.bind), std::move(pressed)});
  st.program = std::move(next);
  st.bind = std::move(next_state);
  st.overrides.clear();
  ++st.overrides_version;
  reset_motion_state(st);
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

bool is_gyro_sens_set(const jsm::JsmGyroSettings& g) {
  return g.min_gyro_sens.x != 0.0f || g.min_gyro_sens.y != 0.0f || g.max_gyro_sens.x != 0.0f ||
         g.max_gyro_sens.y != 0.0f;
}

void add_taken(std::vector<std::string>& taken, std::string_view pin) {
  if (std::find(taken.begin(), taken.end(), pin) == taken.end()) taken.emplace_back(pin);
}
void add_taken_stick(std::vector<std::string>& taken, int stick) {
  const StickPins& p = stick_pins(stick);
  add_taken(taken, p.vec);
  add_taken(taken, p.x);
  add_taken(taken, p.y);
}

// Everything of a tick's settings that the taken set depends on.
JsmClaimKey claim_key(const JsmRunProgram& rp, const jsm::JsmSettings& s) {
  const auto b = [](auto v) { return static_cast<std::uint8_t>(v); };
  JsmClaimKey k;
  k.program = rp.serial;
  k.modes = {b(s.sticks.left_stick.mode.code),
             b(s.sticks.left_stick.mode.side),
             b(s.sticks.right_stick.mode.code),
             b(s.sticks.right_stick.mode.side),
             b(s.virtual_sticks.gyro_output),
             b(s.virtual_sticks.flick_stick_output),
             b(s.sticks.zl_mode.code),
             b(s.sticks.zl_mode.pad),
             b(s.sticks.zr_mode.code),
             b(s.sticks.zr_mode.pad),
             b(s.touch.touchpad_mode),
             b(s.sticks.touch_stick.mode.code),
             b(s.motion.gyro_space),
             b(s.sticks.motion_stick.mode.code),
             b(is_gyro_sens_set(s.gyro)),
             0};
  return k;
}

// The taken set of the program under the tick's settings.
void fill_taken_set(JsmNodeState& st, const jsm::JsmSettings& s) {
  std::vector<std::string>& taken = st.taken;
  taken.clear();
  const JsmRunProgram& rp = *st.program;
  const jsm::JsmStickSettings& ps = rp.program.settings.sticks;
  const std::array<const jsm::JsmStickConfig*, 2> sticks{&s.sticks.left_stick,
                                                         &s.sticks.right_stick};
  for (const JsmSource& src : rp.sources) {
    if (src.kind == Src::Trigger) add_taken(taken, src.pin);
    if (src.kind == Src::FullPull) {
      const bool left = src.pin == "left_trigger";
      if (skip_mode((left ? ps.zl_mode : ps.zr_mode).code)) add_taken(taken, src.pin);
    }
    if (src.kind == Src::StickDirection && code_of(sticks[src.stick & 1]->mode.code) < 12) {
      add_taken_stick(taken, src.stick & 1);
    }
  }
  for (int i = 0; i < 2; ++i) {
    const std::uint8_t c = code_of(sticks[i]->mode.code);
    if (c >= 2 && c <= 11) {
      add_taken_stick(taken, i);
      if (c >= 7 && c <= 10) add_taken_stick(taken, sticks[i]->mode.side & 1);
    }
  }
  for (jsm::JsmGyroOutput out :
       {s.virtual_sticks.gyro_output, s.virtual_sticks.flick_stick_output}) {
    if (out == jsm::JsmGyroOutput::LeftStick) add_taken_stick(taken, 0);
    if (out == jsm::JsmGyroOutput::RightStick) add_taken_stick(taken, 1);
  }
  for (int i = 0; i < 2; ++i) {
    const jsm::JsmTriggerMode m = i == 0 ? s.sticks.zl_mode : s.sticks.zr_mode;
    if (m.code != jsm::JsmTriggerModeCode::Pad) continue;
    add_taken(taken, i == 0 ? "left_trigger" : "right_trigger");
    add_taken(taken, m.pad == 0 ? "left_trigger" : "right_trigger");
  }
  const jsm::JsmTouchpadMode tm = s.touch.touchpad_mode;
  if (tm != jsm::JsmTouchpadMode::PsTouchpad &&
      (rp.touch_keys || tm == jsm::JsmTouchpadMode::Mouse || tm == jsm::JsmTouchpadMode::Midi ||
       code_of(s.sticks.touch_stick.mode.code) < 12)) {
    for (std::string_view p :
         {"touch1_x", "touch1_y", "touch1_active", "touch2_x", "touch2_y", "touch2_active"}) {
      add_taken(taken, p);
    }
  }
  const auto space = static_cast<std::uint8_t>(s.motion.gyro_space);
  if ((space >= 1 && space <= 4) || code_of(s.sticks.motion_stick.mode.code) < 12 ||
      rp.motion_keys) {
    for (std::string_view p : {"accel_x", "accel_y", "accel_z"}) add_taken(taken, p);
  }
  if (s.virtual_sticks.gyro_output == jsm::JsmGyroOutput::PsMotion ||
      s.virtual_sticks.gyro_output == jsm::JsmGyroOutput::Midi || is_gyro_sens_set(s.gyro)) {
    for (std::string_view p : {"gyro_x", "gyro_y", "gyro_z"}) add_taken(taken, p);
  }
}

// The taken set and the consumed marks of the read and taken sets; rebuilt only when the program
// or a mode they depend on changed since the last tick.
void build_taken_set(JsmNodeState& st, const jsm::JsmSettings& s) {
  const JsmClaimKey key = claim_key(*st.program, s);
  if (key == st.taken_for && key.program != 0) return;
  st.taken_for = key;
  fill_taken_set(st, s);
  st.claims.build(st.program->read_set, st.taken);
  st.consumed.clear();
  for_each_consumed_name(st.program->read_set, st.taken, [&st](std::string_view name) {
    JsmNodeOutput& c = st.consumed.emplace_back();
    c.name = fmt::format("__consumed__:{}", name);
  });
  st.bus_generation = 0;  // the marks' ids are resolved with the other bus ids
}

bool midi_continuous(std::uint8_t tag) {
  const auto t = static_cast<core::MidiPinTag>(tag);
  return is_continuous_midi(t) || t == core::MidiPinTag::Tempo;
}

Signal midi_released(std::uint8_t tag) {
  using T = core::MidiPinTag;
  switch (static_cast<T>(tag)) {
    case T::Note:
    case T::ProgramChange:
    case T::Transport:
    case T::TransportPlaying:
    case T::SysEx:
      return Signal::make_bool(false);
    default:
      return Signal::make_float(0.0f);
  }
}

// The pin_value action of a binding for an output of its program, when it has one.
std::optional<float> pin_value_of(const JsmRunProgram& rp, std::uint32_t binding,
                                  std::uint16_t output) {
  const jsm::JsmBindProgram::Binding& b = rp.bind.bindings[binding];
  for (const auto& event : b.events) {
    for (const auto& a : event) {
      if (a.kind == jsm::JsmOutput::Kind::PinValue && a.output == output) {
        return a.target->pin_value;
      }
    }
  }
  return std::nullopt;
}

// Calls fn(program, key, binding, program output) for every running item of every program
// that holds the node output: the current program first, then the retired ones.
template <class Fn>
void for_each_node_holder(const JsmNodeState& st, std::uint16_t node_output, Fn&& fn) {
  auto visit = [&](const JsmRunProgram& rp, const jsm::JsmBindState& bs) {
    for (std::size_t o = 0; o < rp.node_outputs.size(); ++o) {
      if (rp.node_outputs[o] != node_output) continue;
      const auto po = static_cast<std::uint16_t>(o);
      jsm::for_each_holder(bs, po, [&](std::uint16_t key1, std::uint32_t binding) {
        fn(rp, rp.bind.keys[key1], key1, binding, po);
      });
    }
  };
  visit(*st.program, st.bind);
  for (const JsmRetired& r : st.retired) visit(*r.program, r.bind);
}

// The output bank's id and the output pins' ids, resolved again only when the bus's tables
// changed since the last tick (a new bank or pin name anywhere, or a reset).
void resolve_bus_ids(JsmNodeState& st, core::BusMap& bus) {
  if (st.bus_generation == bus.generation() && st.bus_generation != 0 &&
      st.bus_outputs == st.outputs.size()) {
    return;
  }
  st.bank_id = bus.bank_index(st.bank);
  for (JsmNodeOutput& o : st.outputs) {
    if (o.route == JsmNodeOutput::Route::Bank) o.bus_pin = bus.pin_index(o.name);
  }
  for (JsmNodeOutput& c : st.consumed) c.bus_pin = bus.pin_index(c.name);
  st.bus_generation = bus.generation();
  st.bus_outputs = st.outputs.size();
}

void publish_outputs(JsmNodeState& st, const PinFrame& frame, const jsm::JsmSettings& s,
                     core::BusMap& bus) {
  const std::string_view bank = st.bank;
  const BankOut out{bus, st.bank_id};
  for (std::size_t i = 0; i < st.outputs.size(); ++i) {
    const JsmNodeOutput& o = st.outputs[i];
    const bool active = st.active[i] != 0;
    const auto id = static_cast<std::uint16_t>(i);
    if (!active && JsmFramePin{o.catalog_id, o.name}.get(frame) != nullptr) continue;
    auto analog_of = [&](const JsmRunProgram& rp, std::uint16_t key1) {
      const KeyInfo info{rp.sources[key1], rp.key_pins[key1], rp.analog[key1] != 0,
                         rp.key_reads[key1]};
      return key_analog(rp.bind.keys[key1], info, frame);
    };
    switch (o.route) {
      case JsmNodeOutput::Route::Macro: {
        if (!active) break;
        bool analog = false;
        float level = 0.0f;
        for_each_node_holder(st, id,
                             [&](const JsmRunProgram& rp, const JsmTarget&, std::uint16_t k,
                                 std::uint32_t, std::uint16_t) {
                               const auto [kind, v] = analog_of(rp, k);
                               if (kind == 2) return;
                               analog = true;
                               level = strongest_binding_level(
                                   level, std::array<float, 1>{v},
                                   [](float x) { return std::optional<float>(x); });
                             });
        bus.write_if_stronger("macro", o.name, analog ? Signal::make_float(level) : o.pressed);
        break;
      }
      case JsmNodeOutput::Route::Midi: {
        using T = core::MidiPinTag;
        const auto tag = static_cast<T>(o.midi_tag);
        if (tag == T::Note) {
          bool first = true;
          bool analog = false;
          float v = 0.0f;
          for_each_node_holder(st, id,
                               [&](const JsmRunProgram& rp, const JsmTarget&, std::uint16_t k,
                                   std::uint32_t, std::uint16_t) {
                                 if (!first) return;
                                 first = false;
                                 const auto [kind, value] = analog_of(rp, k);
                                 analog = kind != 2;
                                 v = value;
                               });
          if (active) {
            const float vel = analog ? std::min(std::max(std::fabs(v), 1.0f / 127.0f), 1.0f)
                                     : static_cast<float>(s.midi.midi_velocity) / 127.0f;
            set_output_pin(bank, o.vel_pin, Signal::make_float(vel), bus);
          }
          set_output_pin(bank, o.pat_pin,
                         Signal::make_float(active && analog ? std::min(std::fabs(v), 1.0f) : 0.0f),
                         bus);
          set_output_pin(bank, o.name, Signal::make_bool(active), bus);
        } else if (!active) {
          set_output_pin(bank, o.name, midi_released(o.midi_tag), bus);
        } else if (midi_continuous(o.midi_tag)) {
          const bool pb = tag == T::PitchBend;
          bool any = false;
          float best = 0.0f;
          float sum = 0.0f;
          for_each_node_holder(
              st, id,
              [&](const JsmRunProgram& rp, const JsmTarget&, std::uint16_t k, std::uint32_t binding,
                  std::uint16_t po) {
                any = true;
                const auto [kind, v0] = analog_of(rp, k);
                const float v = kind == 2 ? 1.0f : v0;
                const bool bipolar = kind == 1;
                if (!pb) {
                  const float c = std::clamp(bipolar ? 0.5f + 0.5f * v : v, 0.0f, 1.0f);
                  if (std::fabs(c) > std::fabs(best)) best = c;
                  return;
                }
                if (const auto pv = pin_value_of(rp, binding, po)) {
                  sum += *pv * (bipolar ? std::clamp(v, 0.0f, 1.0f) : std::min(std::fabs(v), 1.0f));
                } else {
                  sum += std::clamp(v, -1.0f, 1.0f);
                }
              });
          float value = 1.0f;
          if (!any && pb) {
            // The pin_value action that names this pin gives the bend.
            for (std::size_t po = 0; po < st.program->node_outputs.size(); ++po) {
              if (st.program->node_outputs[po] != id) continue;
              for (std::uint32_t b = 0; b < st.program->bind.bindings.size(); ++b) {
                if (auto pv = pin_value_of(*st.program, b, static_cast<std::uint16_t>(po))) {
                  value = *pv;
                }
              }
            }
          } else if (any) {
            value = pb ? std::clamp(sum, -1.0f, 1.0f) : best;
          }
          set_output_pin(bank, o.name, Signal::make_float(value), bus);
        } else {
          set_output_pin(bank, o.name, Signal::make_bool(true), bus);
        }
        break;
      }
      case JsmNodeOutput::Route::Bank: {
        if (!active) {
          out.set(o.bus_pin, o.released);
          break;
        }
        Signal value = o.pressed;
        if (o.trigger) {
          bool first = true;
          for_each_node_holder(
              st, id,
              [&](const JsmRunProgram& rp, const JsmTarget& key, std::uint16_t k, std::uint32_t,
                  std::uint16_t) {
                if (!first) return;
                first = false;
                if (key.code != JsmButton::Midi && key.code != JsmButton::MacroPort) return;
                const auto [kind, v] = analog_of(rp, k);
                if (kind != 2) value = Signal::make_float(std::min(std::fabs(v), 1.0f));
              });
        }
        out.set(o.bus_pin, value);
        break;
      }
    }
  }
}

void publish_dpad(const JsmNodeState& st, const BankOut& out) {
  if (!st.dpad_output) return;
  const FixedPins& ids = fixed_pins();
  auto on = [&](core::PinId pin) {
    const Signal* s = out.get(pin);
    return s != nullptr && s->as_bool() ? 1.0f : 0.0f;
  };
  const float x = std::clamp(on(ids.dpad_right) - on(ids.dpad_left), -1.0f, 1.0f);
  const float y = std::clamp(on(ids.dpad_up) - on(ids.dpad_down), -1.0f, 1.0f);
  out.set(ids.dpad_x, Signal::make_float(x));
  out.set(ids.dpad_y, Signal::make_float(y));
  out.set(ids.dpad, Signal::make_vec2(x, y));
}

// The MIDI values of the analog sources.
void publish_midi_sources(JsmNodeState& st, const jsm::JsmSettings& s, const PinFrame& frame,
                          const jsm::AimTickOutput& aim, core::BusMap& bus) {
  std::array<std::optional<float>, jsm::kJsmMidiSourceCount> values{};
  auto stick = [&](int tag, int index, JsmStickModeCode mode) {
    if (mode != JsmStickModeCode::Midi) return;
    values[tag] = st.analog.sticks[index].position.x;
    values[tag + 1] = st.analog.sticks[index].position.y;
  };
  stick(0, 0, s.sticks.left_stick.mode.code);
  stick(2, 1, s.sticks.right_stick.mode.code);
  stick(4, 2, s.sticks.motion_stick.mode.code);
  if (s.touch.touchpad_mode == jsm::JsmTouchpadMode::Midi) {
    values[6] = st.touch_stick[0];
    values[7] = st.touch_stick[1];
  }
  if (s.virtual_sticks.gyro_output == jsm::JsmGyroOutput::Midi) {
    values[8] = aim.midi_x;
    values[9] = aim.midi_y;
    values[10] = aim.raw / s.midi.gyro_midi_scale;
  }
  if (any_accel(frame)) {
    const auto& a = fixed_pins().accel;
    for (int i = 0; i < 3; ++i) {
      values[11 + i] = slot_number(frame, a[i]) * 8.0f / s.midi.accel_midi_scale;
    }
  }
  for (std::size_t tag = 0; tag < jsm::kJsmMidiSourceCount; ++tag) {
    const jsm::JsmMidiName& name = s.midi.sources[tag];
    if (!name.is_set() || !values[tag]) continue;
    std::optional<std::uint8_t> ch;
    if (name.channel_selector == jsm::JsmMidiChannelSelector::Default) {
      const int n = s.midi.midi_channel;
      ch = static_cast<std::uint8_t>(n == 0 ? 0 : std::min(n, 16) - 1);
    } else if (name.channel_selector == jsm::JsmMidiChannelSelector::One) {
      ch = static_cast<std::uint8_t>(std::clamp<int>(name.channel, 1, 16) - 1);
    }
    // The pin's name is composed only when the source's setting changed.
    if (st.source_pins[tag].empty() || !(st.source_names[tag] == name) ||
        st.source_channels[tag] != ch) {
      st.source_pins[tag] = jsm::jsm_midi_pin_name(name, ch);
      st.source_names[tag] = name;
      st.source_channels[tag] = ch;
    }
    const bool unipolar = tag == 6 || tag == 7;
    const float v = *values[tag];
    float out = 0.0f;
    if (name.kind == jsm::JsmMidiKind::PitchBend && name.number != 0) {
      const float dir = name.number == 1 ? 1.0f : -1.0f;
      const float p = unipolar ? std::fabs(v) : std::max(v * dir, 0.0f);
      out = std::min(p, 1.0f) * dir;
    } else if (name.kind == jsm::JsmMidiKind::PitchBend) {
      out = std::clamp(v, -1.0f, 1.0f);
    } else {
      out = std::clamp(unipolar ? v : 0.5f + 0.5f * v, 0.0f, 1.0f);
    }
    set_output_pin(st.bank, st.source_pins[tag], Signal::make_float(out), bus);
  }
}

void calibration_step(JsmNodeState& st, const JsmNodeParams& p, const jsm::JsmSettings& s,
                      const PinFrame& frame, float dt, const BankOut& out) {
  const FixedPins& ids = fixed_pins();
  if (!p.calibration) {
    st.cal_turn.mode = 0;
    st.cal_turn.pending = 0.0f;
    st.cal_turn.time_below = 0.0f;
    st.cal_mode = 0;
    return;
  }
  const bool yaw = p.calibration->measure == jsm::CalibrationParams::Measure::Yaw;
  float r = 0.0f;
  if (yaw) {
    r = slot_number(frame, ids.gyro[2]) * 2000.0f +
        jsm::stick_turn_rate(st.cal_turn, read_stick_slots(frame, 0), read_stick_slots(frame, 1),
                             dt);
    out.stick(0, 0.0f, 0.0f);
    out.stick(1, 0.0f, 0.0f);
  } else {
    r = slot_number(frame, ids.gyro[1]) * 2000.0f;
  }
  const float vx = yaw ? r : 0.0f;
  const float vy = yaw ? 0.0f : r;
  float m = 0.0f;
  const jsm::JsmGyroOutput go = s.virtual_sticks.gyro_output;
  if (p.calibration->stick_output) {
    const float vsc = s.virtual_sticks.virtual_stick_calibration;
    const float k = vsc > 1.0f ? vsc : 1.0f;
    out.stick(go == jsm::JsmGyroOutput::LeftStick ? 0 : 1, std::clamp(vx / k, -1.0f, 1.0f),
              std::clamp(vy / k, -1.0f, 1.0f));
    out.set(ids.mouse_move, Signal::make_vec2(0.0f, 0.0f));
    m = std::max(std::fabs(vx), std::fabs(vy)) / k;
  } else {
    const float f = s.gyro.real_world_calibration / std::max(s.gyro.in_game_sens, 0.000001f) * dt;
    out.set(ids.mouse_move, Signal::make_vec2(vx * f, vy * f));
    if (go == jsm::JsmGyroOutput::LeftStick) out.stick(0, 0.0f, 0.0f);
    if (go == jsm::JsmGyroOutput::RightStick) out.stick(1, 0.0f, 0.0f);
  }
  const std::uint8_t mode = yaw ? 2 : 1;
  if (mode != st.cal_mode) {
    st.cal_mode = mode;
    st.cal_accum = 0.0f;
    st.cal_largest = 0.0f;
  }
  st.cal_accum += r * dt;
  if (m > st.cal_largest || std::isnan(st.cal_largest)) st.cal_largest = m;
}

// The outlet of one "jsm_macro_outs" entry.
Signal macro_outlet(const JsmNodeParams::MacroOut& m, const core::BusMap& bus,
                    const NodeState* graph) {
  auto read = [&](std::string_view bank) -> Signal {
    if (const Signal* s = bus.get(bank, m.pin)) return *s;
    if (graph != nullptr) {
      const auto it = graph->macro_values.find(core::PinKeyView{bank, m.pin});
      if (it != graph->macro_values.end()) return it->second;
    }
    return Signal::empty();
  };
  return compute::coerce_signal(m.kind, read("macro"), read("macro#v2"));
}

// The macro values of the buses and last tick's, written into the frame as Float pins.
void collect_macros(JsmNodeState& st, const core::BusMap& bus, const NodeState* graph,
                    PinFrame& frame) {
  st.macros.clear();
  auto add = [&](std::string_view pin, const Signal& s) {
    const auto id = jsm::parse_macro_pin_id(pin);
    if (!id) return;
    float v = s.is_bool() ? (s.bool_value() ? 1.0f : 0.0f) : s.magnitude();
    if (std::isnan(v)) v = 0.0f;
    v = std::min(v, 1.0f);
    for (auto& [mid, value] : st.macros) {
      if (mid == *id) {
        value = std::max(value, v);
        return;
      }
    }
    st.macros.emplace_back(*id, v);
  };
  for (std::string_view bank : {"macro", "macro#v2"}) {
    for (const core::BusPin& pin : bus.iter_bank(bank)) add(pin.name, pin.signal);
  }
  const std::size_t live = st.macros.size();
  if (graph != nullptr) {
    for (const auto& [key, value] : graph->macro_values) {
      const core::PinKeyView v = key.view();
      if (v.bank != "macro" && v.bank != "macro#v2") continue;
      const auto id = jsm::parse_macro_pin_id(v.pin);
      if (!id) continue;
      bool seen = false;
      for (std::size_t i = 0; i < live; ++i) seen = seen || st.macros[i].first == *id;
      if (!seen) add(v.pin, value);
    }
  }
  for (const auto& [id, value] : st.macros) {
    std::array<char, 16> name{};
    const auto end = fmt::format_to_n(name.data(), name.size(), "macro:{:08x}", id);
    frame.set_str(std::string_view(name.data(), end.size), Signal::make_float(value));
  }
}

}  // namespace

void prepare_jsm_node(const Node& node, PreparedParams& out) {
  JsmNodeParams& p = out.emplace<JsmNodeParams>();
  const core::NodeParams& params = node.params;
  p.tabs = std::make_shared<const jsm::JsmTabs>(jsm::read_jsm_tabs(params));
  p.strict = core::param_bool(params, "jsm_strict", false);
  p.static_tabs = core::param_bool(params, "_pivora_static_jsm", false);
  p.device_id = std::string(core::param_str(params, "_automap_device_id", ""));
  p.collector_id = std::string(core::param_str(params, "_automap_collector_id", ""));
  const std::string_view dest = core::param_str(params, "_jsm_dest_dev", "");
  if (!dest.empty()) p.feedback_bank = fmt::format("feedback_override:{}", dest);
  std::vector<core::MacroPort> macros;
  if (const core::Json* m = core::find_param(params, "jsm_macros")) {
    macros = core::macro_ports_from_value(*m);
  }
  for (const std::string& pin : core::param_string_list(params, "jsm_macro_outs")) {
    JsmNodeParams::MacroOut mo;
    mo.pin = pin;
    for (const core::MacroPort& port : macros) {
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
  p.calibration = jsm::read_calibration_params(params);
}

void eval_jsm_node(std::vector<Signal>& out, const PreparedParams& params, std::uint64_t key,
                   const core::BusMap& device_bus, core::BusMap& node_bus, NodeStateTable& table,
                   float dt) {
  static const JsmNodeParams kDefaults = [] {
    JsmNodeParams d;
    d.tabs = std::make_shared<const jsm::JsmTabs>();
    return d;
  }();
  const JsmNodeParams* pp = params.get<JsmNodeParams>();
  const JsmNodeParams& p = pp != nullptr ? *pp : kDefaults;

  // --- node state and tab set
  NodeState& generic = node_state_or_default(table, key);
  const GyroSample sample = generic.gyro_sample;
  generic.gyro_sample.mode = 0;
  const bool fresh = generic.jsm == nullptr;
  if (fresh) {
    generic.jsm = make_box<JsmNodeState>();
    generic.jsm->bank = fmt::format("collector:{}", key);
  }
  JsmNodeState& st = *generic.jsm;
  std::shared_ptr<const jsm::JsmTabs> tabs =
      p.static_tabs && st.shared_tabs != nullptr ? st.shared_tabs : p.tabs;
  if (fresh && p.static_tabs) st.shared_tabs = tabs;
  create_or_recompile(st, *tabs);
  const auto graph_it = table.find(kGraphStateKey);
  const NodeState* graph = graph_it == table.end() ? nullptr : &graph_it->second;

  // --- 1, 2. input frame and macro values
  const std::span<const Signal> collector =
      p.collector_id.empty() ? std::span<const Signal>() : node_bus.bank_slots(p.collector_id);
  const std::span<const Signal> device =
      p.device_id.empty() ? std::span<const Signal>() : device_bus.bank_slots(p.device_id);
  PinFrame frame = PinFrame::from_banks(collector, device);
  frame.ensure_slots();
  if (collector.size() > core::kCatalogSize || device.size() > core::kCatalogSize) {
    collect_midi_inputs(p.collector_id, p.device_id, node_bus, device_bus, frame);
  }
  collect_macros(st, node_bus, graph, frame);

  // --- 4, 5. effective settings and stick latches
  JsmRunProgram& rp = *st.program;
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

  // --- 6, 7. gravity and the motion stick
  const FixedPins& ids = fixed_pins();
  std::optional<jsm::JsmVec3> accel;
  if (any_accel(frame)) {
    accel = jsm::JsmVec3{slot_number(frame, ids.accel[0]), slot_number(frame, ids.accel[1]),
                         slot_number(frame, ids.accel[2])};
  }
  const std::optional<jsm::GravityEstimate> gravity = jsm::track_gravity(st.gravity, accel, dt);
  const bool gravity_valid = gravity && gravity->valid;
  const jsm::JsmVec3 g = gravity_valid ? gravity->direction : jsm::JsmVec3{};
  JsmPair motion{};
  if (gravity_valid) {
    const float h = std::sqrt(g.x * g.x + g.z * g.z);
    if (h > 0.0f) {
      const float a = std::atan2(h, -g.y);
      const float pi = std::numbers::pi_v<float>;
      motion = {g.x * a / (pi * h), -g.z * a / (pi * h)};
    }
    if (s.sticks.motion_stick.invert_x != 0) motion.x = -motion.x;
    if (s.sticks.motion_stick.invert_y != 0) motion.y = -motion.y;
  }

  // --- 8. touchpad
  TouchpadGridInput touch_in;
  for (int n = 0; n < 2; ++n) {
    touch_in.fingers[n].position = {slot_number(frame, ids.touch[n][0]),
                                    slot_number(frame, ids.touch[n][1])};
    touch_in.fingers[n].down = slot_bool(frame, ids.touch[n][2]);
  }
  TouchpadGridConfig touch_cfg;
  touch_cfg.sensitivity = {s.touch.touchpad_sens.x, s.touch.touchpad_sens.y};
  touch_cfg.stick_radius = std::max(s.touch.touch_stick_radius, 0.000001f);
  touch_cfg.columns = s.touch.grid_columns;
  touch_cfg.rows = s.touch.grid_rows;
  touch_cfg.mode = static_cast<std::uint8_t>(s.touch.touchpad_mode);
  const TouchpadGridOutput touch =
      touchpad_grid_step(st.touch, touch_cfg, touch_in,
                         {s.sticks.touch_stick.invert_x, s.sticks.touch_stick.invert_y});
  if (touch_in.fingers[0].down) {
    st.touch_stick = {
        std::clamp((touch_in.fingers[0].position[0] + 1.0f) * 0.5f, 0.0f, 1.0f),
        std::clamp(1.0f - (touch_in.fingers[0].position[1] + 1.0f) * 0.5f, 0.0f, 1.0f)};
  }

  // --- 9. sticks and triggers
  jsm::JsmAnalogInput ain;
  for (int i = 0; i < 2; ++i) {
    const Signal* t = slot(frame, ids.trigger[i]);
    ain.triggers[i] = {t != nullptr, t != nullptr ? t->as_f32() : 0.0f};
  }
  ain.sticks[0] = read_stick_slots(frame, 0);
  ain.sticks[1] = read_stick_slots(frame, 1);
  ain.sticks[2] = motion;
  ain.sticks[3] = {touch.stick1[0], touch.stick1[1]};
  ain.sticks[4] = {touch.stick2[0], touch.stick2[1]};
  ain.digital_triggers = {slot_bool(frame, ids.digital_trigger[0]),
                          slot_bool(frame, ids.digital_trigger[1])};
  ain.touchpad_touched = touch_in.fingers[0].down || touch_in.fingers[1].down;
  ain.touchpad_clicked = slot_bool(frame, ids.touchpad_click);
  jsm::jsm_analog_step(st.analog, s.sticks, dt, ain);

  // --- 10, 11. neutral at load and lean
  if (rp.program.neutral_at_load && !st.gravity.calibration && gravity_valid) {
    set_neutral(st.gravity, gravity);
  }
  StepContext ctx;
  ctx.frame = &frame;
  ctx.analog = &st.analog;
  ctx.midi = &s.midi;
  ctx.touch_down = {touch.cell1_valid != 0, touch.cell2_valid != 0};
  ctx.touch_cell = {touch.cell1, touch.cell2};
  const float glen = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
  float orient_c = 0.0f;
  switch (s.sticks.controller_orientation) {
    case jsm::JsmOrientation::Forward:
      orient_c = g.x;
      break;
    case jsm::JsmOrientation::Left:
      orient_c = g.z;
      break;
    case jsm::JsmOrientation::Right:
      orient_c = -g.z;
      break;
    case jsm::JsmOrientation::Backward:
      orient_c = -g.x;
      break;
  }
  const bool lean_ok = gravity_valid && glen != 0.0f && std::isfinite(glen);
  if (lean_ok) {
    const float c = orient_c / glen;
    const float sn = std::sin(s.motion.lean_threshold * std::numbers::pi_v<float> / 180.0f);
    ctx.lean_left = c < -sn;
    ctx.lean_right = c > sn;
  }

  // --- 13, 14. binding steps
  std::string key_scratch;
  auto pressed_in = [&](const JsmRunProgram& prog) {
    return [&ctx, &prog, &key_scratch](const JsmTarget& t) {
      return key_pressed(t, key_info(prog, t, key_scratch), ctx);
    };
  };
  const TriggerRoutedToPad pad = pad_query(s.sticks);
  auto is_pad = [&pad](const JsmTarget& t) { return pad(t.code); };
  std::fill(st.active.begin(), st.active.end(), std::uint8_t{0});
  st.flicks.clear();
  Merged merged;
  auto current_pressed = pressed_in(rp);
  const jsm::JsmBindOutput& cur =
      jsm::jsm_bind_tick(st.bind, rp.bind, current_pressed, s.timing, dt, is_pad);
  merge_output(st, rp, cur, merged);
  for (JsmRetired& r : st.retired) {
    jsm::jsm_held_modifiers(r.bind, r.program->bind, st.held);
    jsm::JsmTickSettings rs;
    jsm::resolve_jsm_settings(rs, r.program->program, {}, st.held);
    auto base = pressed_in(*r.program);
    const ListedTargetHeld held_and_pressed(r.held, base);
    const jsm::JsmBindOutput& ro = jsm::jsm_bind_tick(r.bind, r.program->bind, held_and_pressed,
                                                      rs.settings.timing, dt, is_pad);
    merge_output(st, *r.program, ro, merged);
    std::erase_if(r.held, [&](const JsmTarget& t) { return !base(t); });
  }

  // --- 16, 17. commands and setting assignments of every program
  auto each_output = [&](auto fn) {
    fn(cur);
    for (const JsmRetired& r : st.retired) fn(r.bind.out);
  };
  each_output([&](const jsm::JsmBindOutput& o) {
    for (const jsm::JsmOutput* c : o.commands) {
      if (jsm::ieq(jsm::jsm_trim(c->name), "SET_MOTION_STICK_NEUTRAL"))
        set_neutral(st.gravity, gravity);
    }
    for (const jsm::JsmOutput* a : o.assignments) {
      std::erase_if(st.overrides,
                    [&](const jsm::JsmSettingOverride& x) { return x.name == a->name; });
      ++st.overrides_version;
      st.overrides.push_back(
          jsm::JsmSettingOverride{a->name, a->value, jsm::classify_jsm_setting(a->name)});
    }
  });

  // --- 18 to 20. the aim tick
  const jsm::JsmVec3 gyro{slot_number(frame, ids.gyro[0]) * 2000.0f,
                          slot_number(frame, ids.gyro[1]) * 2000.0f,
                          slot_number(frame, ids.gyro[2]) * 2000.0f};
  for (const jsm::JsmFlickRequest& f : st.flicks) {
    if (st.aim.queued_flicks.size() >= jsm::kQueuedFlickCapacity) break;
    st.aim.queued_flicks.push_back(
        jsm::QueuedFlick{f.own_time, st.aim.time, f.degrees, 0.0f, 0.0f});
  }
  jsm::AimTickOutput aim;
  const jsm::GravityEstimate gest = gravity_valid ? *gravity : jsm::GravityEstimate{};
  jsm::jsm_aim_tick(aim, st.aim, s.gyro, s.motion, s.virtual_sticks, s.accel, gest, dt, gyro,
                    std::span<const jsm::AimStickInput, 2>(st.analog.sticks.data(), 2), merged.gyro,
                    current_pressed, tick_mode(sample.mode), sample.dt);

  // --- 21, 22. steering and the virtual sticks
  jsm::SteerInput steer;
  if (lean_ok) {
    float a = std::acos(std::clamp(orient_c / glen, -1.0f, 1.0f)) * 57.29578f;
    if (g.y > 0.0f) a = 180.0f - a;
    const float lo = s.sticks.motion_stick.deadzone_inner * 180.0f;
    const float range = 180.0f - (1.0f - s.sticks.motion_stick.deadzone_outer) * 180.0f - lo;
    float t = 0.0f;
    if (range > 0.0f) {
      t = std::clamp((a - lo) / range, 0.0f, 1.0f);
    } else {
      t = a > lo ? 1.0f : 0.0f;
    }
    steer = jsm::SteerInput{true, 1.0f, std::pow(t, s.gyro.stick_power)};
  }
  jsm::JsmVirtualSticks vsticks;
  jsm::jsm_virtual_sticks(vsticks, st.wind, s.virtual_sticks, dt, st.analog.sticks,
                          s.gyro.stick_power, aim.gyro_stick, JsmPair{aim.stick_turn, aim.reserved},
                          steer);

  // --- 5.103: claims, pass-through or strict, output pins
  const std::string_view bank = st.bank;
  build_taken_set(st, s);
  resolve_bus_ids(st, node_bus);
  const BankOut bank_out{node_bus, st.bank_id};
  if (p.strict) {
    const auto pins = core::device_pins();
    for (std::size_t i = 0; i < pins.size(); ++i) {
      if (pins[i].kind == core::PinKind::Orientation) continue;
      bank_out.set(static_cast<core::PinId>(i),
                   core::pin_neutral_value(static_cast<core::PinId>(i)));
    }
    for (const core::FramePin pin : frame.iter()) {
      if (!core::is_midi_pin(pin.name)) continue;
      if (const auto zero = core::midi_pin_zero(pin.name)) node_bus.set(bank, pin.name, *zero);
    }
  } else {
    copy_passthrough_pins(st.bank_id, frame, st.claims, rp.read_set, st.taken, node_bus);
    for (const JsmNodeOutput& c : st.consumed) bank_out.set(c.bus_pin, Signal::make_int(1));
  }
  publish_outputs(st, frame, s, node_bus);
  publish_dpad(st, bank_out);
  for (int i = 0; i < 2; ++i) {
    const std::optional<JsmPair>& v = i == 0 ? vsticks.left : vsticks.right;
    if (v) bank_out.stick(i, v->x, v->y);
  }
  for (int i = 0; i < 2; ++i) {
    if (st.analog.pad_triggers[i]) {
      bank_out.set(ids.trigger[i], Signal::make_float(*st.analog.pad_triggers[i]));
    }
  }
  // Stick rotation.
  std::array<Signal, 5> rotation_outlets{Signal::make_vec2(0.0f, 0.0f),
                                         Signal::make_vec2(0.0f, 0.0f), Signal::make_float(0.0f),
                                         Signal::make_bool(false), Signal::make_bool(false)};
  const jsm::JsmGyroOutput go = s.virtual_sticks.gyro_output;
  if (go == jsm::JsmGyroOutput::LeftStickRotation || go == jsm::JsmGyroOutput::RightStickRotation) {
    const int which = go == jsm::JsmGyroOutput::LeftStickRotation ? 0 : 1;
    const Signal* sv = bank_out.get(ids.stick[which][0]);
    const core::Vec2 in = sv != nullptr && sv->is_vec2() ? sv->vec2_value() : core::Vec2{};
    StickRotationParams rpar;
    rpar.relative = s.virtual_sticks.rotation_relative != 0;
    rpar.return_s = s.virtual_sticks.rotation_return_time;
    rpar.takeover = s.virtual_sticks.rotation_takeover;
    rpar.takeover_dps = s.virtual_sticks.rotation_takeover_speed;
    rpar.outer = s.virtual_sticks.rotation_outer;
    rpar.deadzone = s.virtual_sticks.rotation_deadzone;
    rpar.smooth_s = s.virtual_sticks.rotation_smooth_time;
    const float rdt = sample.mode == 1 ? sample.dt : dt;
    const StickRotationResult res =
        stick_rotation_step(st.rotation, in.x, in.y, aim.gyro_rotation, rdt, rpar);
    if (res.active) bank_out.stick(which, res.x, res.y);
    rotation_outlets = {Signal::make_vec2(in.x, in.y), Signal::make_vec2(res.x, res.y),
                        Signal::make_float(res.offset_deg), Signal::make_bool(res.active),
                        Signal::make_bool(res.locked)};
  } else {
    st.rotation = StickRotationState{};
  }
  // Mouse motion.
  bool mouse = rp.has_flick || is_gyro_sens_set(s.gyro) ||
               s.touch.touchpad_mode == jsm::JsmTouchpadMode::Mouse;
  for (const jsm::JsmStickConfig* c : {&s.sticks.left_stick, &s.sticks.right_stick,
                                       &s.sticks.motion_stick, &s.sticks.touch_stick}) {
    const std::uint8_t m = code_of(c->mode.code);
    mouse = mouse || (m >= 2 && m <= 6);
  }
  if (mouse) {
    bank_out.set(ids.mouse_move,
                 Signal::make_vec2(aim.mouse_x + touch.mouse[0], aim.mouse_y + touch.mouse[1]));
  }
  publish_midi_sources(st, s, frame, aim, node_bus);
  calibration_step(st, p, s, frame, dt, bank_out);
  if (!p.feedback_bank.empty()) {
    jsm::jsm_feedback_pins(s.feedback, merged.rumble, st.feedback);
    for (const jsm::JsmFeedbackPin& f : st.feedback) {
      node_bus.set(p.feedback_bank, f.pin, Signal::make_float(f.value));
    }
  }

  // --- outlets
  out.clear();
  out.push_back(Signal::empty());
  for (std::size_t i = 1; i < p.slots; ++i) {
    out.push_back(i - 1 < p.macro_outs.size() ? macro_outlet(p.macro_outs[i - 1], node_bus, graph)
                                              : Signal::empty());
  }
  out.push_back(Signal::make_float(st.cal_accum));
  out.push_back(Signal::make_float(st.cal_largest));
  out.push_back(Signal::make_float(aim.gyro_speed));
  for (const Signal& r : rotation_outlets) out.push_back(r);

  // --- tab switch (the request is copied before finished retired programs are dropped)
  std::optional<std::string> target;
  if (merged.reset) {
    target = tabs->active;
  } else if (merged.tab != nullptr && *merged.tab != st.current_tab) {
    for (const jsm::JsmTab& t : tabs->tabs) {
      if (t.name == *merged.tab) {
        target = t.name;
        break;
      }
    }
  }
  std::erase_if(st.retired, [](const JsmRetired& r) { return r.held.empty() && r.bind.idle(); });
  if (target) switch_tab(st, *tabs, *target);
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
