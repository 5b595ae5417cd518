// Publishing a tick: the claims (pass-through or the strict release), the outputs of every
// running program (bank pins, macros, MIDI pins with their velocity and pressure), the d-pad
// composition, the virtual and rotated sticks, mouse motion, the MIDI values of the analog
// sources, calibration measuring and the feedback pins. Every write goes to a bank by id.
#include <algorithm>
#include <cmath>

#include "tavix/core/midi_pin.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/modules/actions/support.h"
#include "tavix/graph/modules/jsm/feedback.h"
#include "tavix/graph/modules/jsm/node_tick.h"
#include "tavix/graph/modules/remapper/passthrough.h"

namespace tavix::graph::jsm_node {

namespace {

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

// Signal strength as a stronger-only write compares it.
float write_strength(const Signal& s) {
  if (s.is_vec2()) {
    const core::Vec2 v = s.vec2_value();
    return std::sqrt(v.x * v.x + v.y * v.y);
  }
  return std::fabs(s.as_f32());
}

// Writes unless the stored signal is at least as strong (a NaN on either side writes).
void write_if_stronger(core::SignalBank& bank, core::PinId pin, Signal s) {
  if (const Signal* stored = bank.get(pin); stored != nullptr) {
    if (write_strength(*stored) >= write_strength(s)) return;
  }
  bank.set(pin, s);
}

// How one output is written: what its holders read and where it goes.
struct OutputWrite {
  const JsmNodeState& st;
  const PinFrame& frame;
  const BankOut& out;
  std::uint16_t id;  // the node output
  const JsmNodeOutput& o;
  bool active;

  std::pair<KeyAnalog, float> analog_of(const JsmRunProgram& rp, std::uint16_t key1) const {
    return key_analog(rp.bind.keys[key1], program_key_info(rp, key1), frame, st.macros);
  }
  // The analog reading of the first holder, if any.
  std::optional<std::pair<KeyAnalog, float>> first_holder() const {
    std::optional<std::pair<KeyAnalog, float>> first;
    for_each_node_holder(st, id,
                         [&](const JsmRunProgram& rp, const JsmTarget&, std::uint16_t k,
                             std::uint32_t, std::uint16_t) {
                           if (!first) first = analog_of(rp, k);
                         });
    return first;
  }
};

// A macro output goes into the "macro" bank at the strongest level of its analog holders (a
// full press without any), unless something stronger is there already.
void publish_macro_output(const OutputWrite& w, core::MutableBusView bus) {
  if (!w.active) return;
  bool analog = false;
  float level = 0.0f;
  for_each_node_holder(w.st, w.id,
                       [&](const JsmRunProgram& rp, const JsmTarget&, std::uint16_t k,
                           std::uint32_t, std::uint16_t) {
                         const auto [kind, v] = w.analog_of(rp, k);
                         if (kind == KeyAnalog::None) return;
                         analog = true;
                         level = strongest_binding_level(
                             level, std::array<float, 1>{v},
                             [](float x) { return std::optional<float>(x); });
                       });
  write_if_stronger(bus.bank_at(*w.st.ids.macro_out), w.o.bus_pin.pin,
                    analog ? Signal::make_float(level) : w.o.pressed);
}

// A MIDI note with its velocity (the first holder's analog level, else the set velocity) and its
// pressure.
void publish_midi_note(const OutputWrite& w, const jsm::JsmSettings& s) {
  const auto first = w.first_holder();
  const bool analog = first && first->first != KeyAnalog::None;
  const float v = first ? first->second : 0.0f;
  if (w.active) {
    const float vel = analog ? std::min(std::max(std::fabs(v), 1.0f / 127.0f), 1.0f)
                             : static_cast<float>(s.midi.midi_velocity) / 127.0f;
    w.out.set_marked(w.o.bus_vel, Signal::make_float(vel));
  }
  w.out.set_marked(w.o.bus_pat,
                   Signal::make_float(w.active && analog ? std::min(std::fabs(v), 1.0f) : 0.0f));
  w.out.set_marked(w.o.bus_pin, Signal::make_bool(w.active));
}

// A continuous MIDI value: the strongest holder's level, or for a pitch bend the sum of the
// holders' bends (a pin_value action scales its holder's level).
float midi_continuous_value(const OutputWrite& w) {
  const bool pb = static_cast<core::MidiPinTag>(w.o.midi_tag) == core::MidiPinTag::PitchBend;
  bool any = false;
  float best = 0.0f;
  float sum = 0.0f;
  for_each_node_holder(
      w.st, w.id,
      [&](const JsmRunProgram& rp, const JsmTarget&, std::uint16_t k, std::uint32_t binding,
          std::uint16_t po) {
        any = true;
        const auto [kind, v0] = w.analog_of(rp, k);
        const float v = kind == KeyAnalog::None ? 1.0f : v0;
        const bool bipolar = kind == KeyAnalog::Bipolar;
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
  if (any) return pb ? std::clamp(sum, -1.0f, 1.0f) : best;
  float value = 1.0f;
  if (pb) {
    // The pin_value action that names this pin gives the bend.
    const JsmRunProgram& rp = *w.st.program;
    for (std::size_t po = 0; po < rp.node_outputs.size(); ++po) {
      if (rp.node_outputs[po] != w.id) continue;
      for (std::uint32_t b = 0; b < rp.bind.bindings.size(); ++b) {
        if (auto pv = pin_value_of(rp, b, static_cast<std::uint16_t>(po))) value = *pv;
      }
    }
  }
  return value;
}

void publish_midi_output(const OutputWrite& w, const jsm::JsmSettings& s) {
  if (static_cast<core::MidiPinTag>(w.o.midi_tag) == core::MidiPinTag::Note) {
    publish_midi_note(w, s);
  } else if (!w.active) {
    w.out.set_marked(w.o.bus_pin, midi_released(w.o.midi_tag));
  } else if (midi_continuous(w.o.midi_tag)) {
    w.out.set_marked(w.o.bus_pin, Signal::make_float(midi_continuous_value(w)));
  } else {
    w.out.set_marked(w.o.bus_pin, Signal::make_bool(true));
  }
}

// A pin of the node's bank at its pressed or released value; a trigger held by a MIDI input or
// a macro port takes that key's level.
void publish_bank_output(const OutputWrite& w) {
  if (!w.active) {
    w.out.set(w.o.bus_pin.pin, w.o.released);
    return;
  }
  Signal value = w.o.pressed;
  if (w.o.trigger) {
    bool first = true;
    for_each_node_holder(w.st, w.id,
                         [&](const JsmRunProgram& rp, const JsmTarget& key, std::uint16_t k,
                             std::uint32_t, std::uint16_t) {
                           if (!first) return;
                           first = false;
                           if (key.code != JsmButton::Midi && key.code != JsmButton::MacroPort) {
                             return;
                           }
                           const auto [kind, v] = w.analog_of(rp, k);
                           if (kind != KeyAnalog::None) {
                             value = Signal::make_float(std::min(std::fabs(v), 1.0f));
                           }
                         });
  }
  w.out.set(w.o.bus_pin.pin, value);
}

// Every output any program can drive; a released output that the input frame holds is left to
// the pass-through.
void publish_outputs(const JsmNodeState& st, const PinFrame& frame, const jsm::JsmSettings& s,
                     core::MutableBusView bus) {
  const BankOut out{bus, st.ids.bank};
  for (std::size_t i = 0; i < st.outputs.size(); ++i) {
    const JsmNodeOutput& o = st.outputs[i];
    const bool active = st.active[i] != 0;
    if (!active && JsmFramePin{o.catalog_id, o.name, o.read, o.macro}.get(frame, st.macros)) {
      continue;
    }
    const OutputWrite w{st, frame, out, static_cast<std::uint16_t>(i), o, active};
    switch (o.route) {
      case JsmNodeOutput::Route::Macro:
        publish_macro_output(w, bus);
        break;
      case JsmNodeOutput::Route::Midi:
        publish_midi_output(w, s);
        break;
      case JsmNodeOutput::Route::Bank:
        publish_bank_output(w);
        break;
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
void publish_midi_sources(const JsmNodeState& st, const jsm::JsmSettings& s, const PinFrame& frame,
                          const jsm::AimTickOutput& aim, const BankOut& bank_out) {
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
    bank_out.set_marked(st.ids.sources[tag], Signal::make_float(out));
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

// Strict: every device pin at rest and every MIDI input at its zero. Otherwise the input that no
// key or mode took over passes through, with the consumed marks.
void publish_claims(JsmNodeState& st, const PublishInput& in, core::MutableBusView bus,
                    const BankOut& bank_out) {
  if (in.params.strict) {
    const auto pins = core::device_pins();
    for (std::size_t i = 0; i < pins.size(); ++i) {
      if (pins[i].kind == core::PinKind::Orientation) continue;
      bank_out.set(static_cast<core::PinId>(i),
                   core::pin_neutral_value(static_cast<core::PinId>(i)));
    }
    for (const MidiPassthroughIds::Noted& m : st.midi.midi()) {
      const core::PinId pin =
          m.from_device ? node_pin_of_device_pin(st, m.id, in.device_bus, bus) : m.id;
      if (const auto zero = core::midi_pin_zero(bus.pin_name(pin))) bank_out.set(pin, *zero);
    }
    return;
  }
  const std::uint32_t consumed_key[2] = {static_cast<std::uint32_t>(st.claims_version),
                                         static_cast<std::uint32_t>(st.claims_version >> 32)};
  copy_passthrough_pins(st.ids.bank, in.frame, st.claims, st.program->read_set, st.taken, bus,
                        st.midi, consumed_key);
  for (const JsmNodeState::ConsumedMark& c : st.consumed) bank_out.set(c.pin, Signal::make_int(1));
}

// The virtual sticks and the triggers a pad mode drives.
void publish_sticks(const JsmNodeState& st, const PublishInput& in, const BankOut& bank_out) {
  for (int i = 0; i < 2; ++i) {
    const std::optional<JsmPair>& v = i == 0 ? in.sticks.left : in.sticks.right;
    if (v) bank_out.stick(i, v->x, v->y);
  }
  for (int i = 0; i < 2; ++i) {
    if (st.analog.pad_triggers[i]) {
      bank_out.set(fixed_pins().trigger[i], Signal::make_float(*st.analog.pad_triggers[i]));
    }
  }
}

// The stick the gyro rotates, when the gyro output is a stick rotation; its outlets (stick in,
// stick out, offset, active, locked) go into outlets.
void publish_stick_rotation(JsmNodeState& st, const PublishInput& in, const BankOut& bank_out,
                            std::array<Signal, 5>& outlets) {
  outlets = {Signal::make_vec2(0.0f, 0.0f), Signal::make_vec2(0.0f, 0.0f), Signal::make_float(0.0f),
             Signal::make_bool(false), Signal::make_bool(false)};
  const jsm::JsmVirtualStickSettings& vs = in.settings.virtual_sticks;
  const jsm::JsmGyroOutput go = vs.gyro_output;
  if (go != jsm::JsmGyroOutput::LeftStickRotation && go != jsm::JsmGyroOutput::RightStickRotation) {
    st.rotation = StickRotationState{};
    return;
  }
  const int which = go == jsm::JsmGyroOutput::LeftStickRotation ? 0 : 1;
  const Signal* sv = bank_out.get(fixed_pins().stick[which][0]);
  const core::Vec2 stick = sv != nullptr && sv->is_vec2() ? sv->vec2_value() : core::Vec2{};
  StickRotationParams rpar;
  rpar.relative = vs.rotation_relative != 0;
  rpar.return_s = vs.rotation_return_time;
  rpar.takeover = vs.rotation_takeover;
  rpar.takeover_dps = vs.rotation_takeover_speed;
  rpar.outer = vs.rotation_outer;
  rpar.deadzone = vs.rotation_deadzone;
  rpar.smooth_s = vs.rotation_smooth_time;
  const float rdt = in.sample.mode == 1 ? in.sample.dt : in.dt;
  const StickRotationResult res =
      stick_rotation_step(st.rotation, stick.x, stick.y, in.aim.gyro_rotation, rdt, rpar);
  if (res.active) bank_out.stick(which, res.x, res.y);
  outlets = {Signal::make_vec2(stick.x, stick.y), Signal::make_vec2(res.x, res.y),
             Signal::make_float(res.offset_deg), Signal::make_bool(res.active),
             Signal::make_bool(res.locked)};
}

// Mouse motion, when anything of the tick aims: a flick, gyro sensitivity, the touchpad as a
// mouse or a stick in a mouse mode.
void publish_mouse(const JsmNodeState& st, const PublishInput& in, const BankOut& bank_out) {
  const jsm::JsmSettings& s = in.settings;
  bool mouse = st.program->has_flick || is_gyro_sens_set(s.gyro) ||
               s.touch.touchpad_mode == jsm::JsmTouchpadMode::Mouse;
  for (const jsm::JsmStickConfig* c : {&s.sticks.left_stick, &s.sticks.right_stick,
                                       &s.sticks.motion_stick, &s.sticks.touch_stick}) {
    const std::uint8_t m = code_of(c->mode.code);
    mouse = mouse || (m >= 2 && m <= 6);
  }
  if (mouse) {
    bank_out.set(fixed_pins().mouse_move, Signal::make_vec2(in.aim.mouse_x + in.touch.mouse[0],
                                                            in.aim.mouse_y + in.touch.mouse[1]));
  }
}

// The MIDI source pins' names under the tick's settings, composed again only when a source's
// setting changed (which makes the output ids stale).
void update_midi_source_names(JsmNodeState& st, const jsm::JsmSettings& s) {
  for (std::size_t tag = 0; tag < jsm::kJsmMidiSourceCount; ++tag) {
    const jsm::JsmMidiName& name = s.midi.sources[tag];
    if (!name.is_set()) continue;
    std::optional<std::uint8_t> ch;
    if (name.channel_selector == jsm::JsmMidiChannelSelector::Default) {
      const int n = s.midi.midi_channel;
      ch = static_cast<std::uint8_t>(n == 0 ? 0 : std::min(n, 16) - 1);
    } else if (name.channel_selector == jsm::JsmMidiChannelSelector::One) {
      ch = static_cast<std::uint8_t>(std::clamp<int>(name.channel, 1, 16) - 1);
    }
    if (st.source_pins[tag].empty() || !(st.source_names[tag] == name) ||
        st.source_channels[tag] != ch) {
      st.source_pins[tag] = jsm::jsm_midi_pin_name(name, ch);
      st.source_names[tag] = name;
      st.source_channels[tag] = ch;
      st.ids.outputs_stale = true;
    }
  }
}

}  // namespace

void publish_tick(JsmNodeState& st, const PublishInput& in, core::MutableBusView bus,
                  std::array<Signal, 5>& rotation_outlets) {
  const jsm::JsmSettings& s = in.settings;
  build_taken_set(st, s);
  update_midi_source_names(st, s);
  if (!in.params.feedback_bank.empty()) jsm::jsm_feedback_pins(s.feedback, in.rumble, st.feedback);
  resolve_output_ids(st, in.params, bus);
  const BankOut bank_out{bus, st.ids.bank};
  publish_claims(st, in, bus, bank_out);
  publish_outputs(st, in.frame, s, bus);
  publish_dpad(st, bank_out);
  publish_sticks(st, in, bank_out);
  publish_stick_rotation(st, in, bank_out, rotation_outlets);
  publish_mouse(st, in, bank_out);
  publish_midi_sources(st, s, in.frame, in.aim, bank_out);
  calibration_step(st, in.params, s, in.frame, in.dt, bank_out);
  if (st.ids.feedback) {
    core::SignalBank& feedback = bus.bank_at(*st.ids.feedback);
    for (const jsm::JsmFeedbackPin& f : st.feedback) {
      feedback.set(feedback_pin_id(st, f.pin, bus), Signal::make_float(f.value));
    }
  }
}

}  // namespace tavix::graph::jsm_node
