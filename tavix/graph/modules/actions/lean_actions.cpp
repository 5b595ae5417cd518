#include "tavix/graph/modules/actions/lean_actions.h"

#include <algorithm>
#include <cmath>

#include "tavix/core/menu.h"
#include "tavix/core/node_params.h"
#include "tavix/core/param_table.h"
#include "tavix/graph/modules/shared/bus_ids.h"
#include "tavix/graph/modules/shared/input_helpers.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

using core::Json;
using core::MidiPinTag;
using core::Signal;

namespace {

// The MIDI kinds that follow an analog action's value rather than its on-off state.
bool is_continuous_kind(MidiPinTag t) {
  return t == MidiPinTag::Note || t == MidiPinTag::Tempo || is_continuous_midi(t);
}

Signal zero_of(std::string_view name) {
  const core::DevicePin* pin = core::find_device_pin(name);
  if (pin == nullptr) return Signal::make_bool(false);
  switch (pin->kind) {
    case core::PinKind::Number:
      return Signal::make_float(0.0f);
    case core::PinKind::Vec2:
      return Signal::make_vec2(0.0f, 0.0f);
    case core::PinKind::Int:
      return Signal::make_int(0);
    case core::PinKind::Bool:
      return Signal::make_bool(false);
    case core::PinKind::Orientation:
      return core::pin_neutral_value(name);
  }
  return Signal::make_bool(false);
}

std::uint32_t pin_slot(LeanParams& p, std::string_view name) {
  for (std::size_t i = 0; i < p.pins.size(); ++i) {
    if (p.pins[i].name == name) return static_cast<std::uint32_t>(i);
  }
  p.pins.push_back({name, core::pin_catalog().index_of(name), core::is_midi_pin(name),
                    zero_of(name), MidiVelocity{}, MidiOutput::of(name)});
  return static_cast<std::uint32_t>(p.pins.size() - 1);
}

LeanOut classify(std::string_view name) {
  LeanOut o;
  o.name = name;
  if (touch_pin_kind(name) < 3) {
    o.cls = LeanOutClass::Touch;
    o.gesture = touch_gesture_of(name);
  } else if (const auto midi = core::MidiPin::parse(name)) {
    o.cls = LeanOutClass::Midi;
    o.continuous_midi = is_continuous_kind(midi->tag);
    o.pitch_bend = midi->tag == MidiPinTag::PitchBend;
  } else if (core::macro_pin_id(name) || core::MenuPin::parse(name) || core::is_flick_pin(name)) {
    o.cls = LeanOutClass::Macro;
  } else if (const auto axis = stick_direction_axis(name)) {
    o.cls = LeanOutClass::StickDirection;
    o.sign = axis->sign;
  } else if (const core::DevicePin* pin = core::find_device_pin(name)) {
    o.kind = pin->kind;
  }
  return o;
}

void read_side(const Node& node, std::string_view key, std::uint8_t side, std::size_t& position,
               LeanParams& p) {
  const auto items = core::param_array(node.params, key);
  if (!items) return;
  for (std::size_t j = 0; j < items->size(); ++j, ++position) {
    const Json& e = (*items)[j];
    LeanAction a;
    a.binding = &e;
    a.side = side;
    a.index = j;
    a.position = position;
    if (const auto out = core::param_array(e, "out")) {
      for (const Json& n : *out) {
        if (n.is_string()) a.names.emplace_back(n.get_ref<const std::string&>());
      }
    }
    if (a.names.empty()) continue;  // keeps its position
    a.plan = OutputPlan::from_params(e, a.names);
    a.config = ActivationConfig::from_params(e);
    a.kind = PressKind::parse(a.config.mode);
    a.analog = a.config.mode == "analog";
    const InputShaping shaping = InputShaping::from_params(e);
    if (shaping.has_curve()) a.curve = shaping.curve;
    a.threshold = shaping.threshold;
    const MidiVelocity velocity = MidiVelocity::from_params(e);
    for (std::string_view name : a.names) {
      LeanOut o = classify(name);
      if (o.cls == LeanOutClass::Touch) a.has_touch = true;
      if (o.cls == LeanOutClass::Macro) {
        const auto known = std::find(p.macro_names.begin(), p.macro_names.end(), name);
        o.macro = static_cast<std::uint32_t>(known - p.macro_names.begin());
        if (known == p.macro_names.end()) p.macro_names.push_back(name);
      }
      if (o.cls != LeanOutClass::Touch && o.cls != LeanOutClass::Macro) {
        const std::size_t before = p.pins.size();
        o.slot = pin_slot(p, name);
        if (p.pins.size() > before && o.cls == LeanOutClass::Midi) {
          p.pins[o.slot].velocity = velocity;
        }
        if (o.cls == LeanOutClass::StickDirection) {
          o.slot = pin_slot(p, stick_direction_axis(name)->axis);
        }
      }
      a.outs.push_back(o);
    }
    p.any_touch = p.any_touch || a.has_touch;
    p.actions.push_back(std::move(a));
  }
}

struct MidiRecord {
  bool recorded = false;
  OutputState state = OutputState::Off;
  float value = 0.0f;
};

// Scratch of one run, kept by the evaluation thread.
struct LeanScratch {
  std::vector<Signal> frame;  // parallel to LeanParams::pins
  std::vector<MidiRecord> midi;
  std::vector<std::string_view> on;
};

// The banks in the node's BusIds.
enum LeanBank : std::size_t { kLeanOwnBank, kLeanMacroBank };

LeanScratch& lean_scratch() {
  thread_local LeanScratch s;
  return s;
}

bool listed(std::span<const std::string_view> on, std::string_view name) {
  return std::find(on.begin(), on.end(), name) != on.end();
}

void record_midi(MidiRecord& r, OutputState state, float value) {
  if (r.recorded) return;  // the first writer of a tick wins
  r = {true, state, value};
}

}  // namespace

constexpr auto kLeanParams =
    // A NaN threshold leaves both sides inactive through the comparisons of the tick.
    core::param_table(
        core::number("lean_threshold", &LeanParams::threshold, 0.3f, core::keeps_nan));

void prepare_gyro3dof_lean_actions(const Node& node, PreparedParams& out) {
  LeanParams& p = out.emplace<LeanParams>();
  p.serial = next_preparation_serial();
  core::read_params(node.params, kLeanParams, p);
  std::size_t position = 0;
  read_side(node, "lean_left", 1, position, p);
  read_side(node, "lean_right", 2, position, p);
  p.requests = DeviceRequests::from_node(node);
}

void eval_gyro3dof_lean_actions(const PreparedParams& params, std::uint64_t key,
                                std::span<const Signal> outputs, NodeState& state,
                                core::MutableBusView node_bus, float dt) {
  const LeanParams& p = params.get_or_default<LeanParams>();
  BusIds& ids = module_bus_ids(state, p.serial).node;
  // Merges into the shared bank "macro". The pins of the node's BusIds are its rewritten pins,
  // then its macro names.
  const auto write_macro = [&](const LeanOut& o, Signal signal) {
    const core::PinId pin = ids.pin(node_bus, p.pins.size() + o.macro, o.name);
    write_if_stronger(node_bus.bank_at(ids.bank(node_bus, kLeanMacroBank, "macro")), pin, signal);
  };

  const float v = outputs.size() >= 4 && !outputs[3].is_empty() ? outputs[3].as_f32() : 0.0f;
  const bool side_active[3] = {false, v <= -p.threshold, v >= p.threshold};
  const float s = std::min(std::fabs(v), 1.0f);

  LeanScratch& sc = lean_scratch();
  sc.frame.assign(p.pins.size(), Signal::empty());
  sc.midi.assign(p.pins.size(), MidiRecord{});

  for (const LeanAction& a : p.actions) {
    const bool left = a.side == 1;
    const bool active = side_active[a.side];
    const bool sign_ok = left ? v < 0.0f : v > 0.0f;
    float x =
        a.curve.empty() ? s : std::clamp(curves::eval_piecewise_curve(a.curve, {}, s), 0.0f, 1.0f);
    const std::span<float> slot = press_slot(state.press_slots, a.position);
    const ActivationConfig& c = a.config;
    sc.on.clear();
    if (!a.analog) {
      const bool input = a.threshold ? sign_ok && *a.threshold <= x : active;
      bool fired = press_kind_step(input, a.kind, c.window_ms, c.sustain, slot, dt);
      if (c.turbo) fired = turbo_gate(fired, c.window_ms, slot, dt);
      OutputSequence::prepare(a.plan, a.names, fired, state, {a.side, a.index}, dt, sc.on);
    } else if (a.threshold) {
      if (!sign_ok || *a.threshold > x) {
        slot[0] = 0.0f;
        x = 0.0f;
      } else if (!c.turbo || turbo_gate(true, c.window_ms, slot, dt)) {
        sc.on.assign(a.names.begin(), a.names.end());
      }
    } else if (s >= 0.01f && active) {
      if (analog_pulse_step(x, c.window_ms, c.sustain, c.turbo, slot, dt)) {
        sc.on.assign(a.names.begin(), a.names.end());
      }
    } else {
      slot[0] = 0.0f;
      x = 0.0f;
    }

    for (const LeanOut& o : a.outs) {
      const bool driven = listed(sc.on, o.name);
      switch (o.cls) {
        case LeanOutClass::Touch:
          break;
        case LeanOutClass::Midi:
          if (a.analog && o.continuous_midi) {
            record_midi(sc.midi[o.slot], OutputState::Analog, o.pitch_bend && left ? -x : x);
          } else if (driven) {
            record_midi(sc.midi[o.slot], OutputState::On, 1.0f);
          }
          break;
        case LeanOutClass::Macro:
          if (a.analog && x > 0.0f) {
            write_macro(o, Signal::make_float(std::min(x, 1.0f)));
          } else if (!a.analog && driven) {
            write_macro(o, Signal::make_bool(true));
          }
          break;
        case LeanOutClass::StickDirection: {
          if (a.analog ? !(x > 0.0f) : !driven) break;
          const float value = o.sign * (a.analog ? x : 1.0f);
          Signal& axis = sc.frame[o.slot];
          if (axis.is_empty() ||
              (axis.is_float() && std::fabs(axis.float_value()) < std::fabs(value))) {
            axis = Signal::make_float(value);
          }
          break;
        }
        case LeanOutClass::Other: {
          Signal& pin = sc.frame[o.slot];
          if (o.kind == core::PinKind::Vec2) break;
          if (a.analog && o.kind == core::PinKind::Number) {
            if (x > 0.0f) pin = Signal::make_float(left ? -x : x);
          } else if (driven) {
            if (o.kind == core::PinKind::Number) {
              pin = Signal::make_float(1.0f);
            } else if (o.kind == core::PinKind::Int) {
              pin = Signal::make_int(1);
            } else {
              pin = Signal::make_bool(true);
            }
          }
          break;
        }
      }
    }
  }

  const BankKey bank("lean:", key);
  // The node bank is made at its first write, as a write by name would.
  std::optional<core::BankId> own;
  for (std::size_t i = 0; i < p.pins.size(); ++i) {
    const LeanPin& pin = p.pins[i];
    if (pin.midi) {
      const MidiRecord& r = sc.midi[i];
      if (pin.midi_output.valid) {
        if (!own) own = ids.bank(node_bus, kLeanOwnBank, bank);
        midi_output_ids(state).write(i, pin.midi_output, *own, r.state, r.value, pin.velocity,
                                     node_bus);
      }
    } else {
      if (!own) own = ids.bank(node_bus, kLeanOwnBank, bank);
      const core::PinId id = pin.id ? *pin.id : ids.pin(node_bus, i, pin.name);
      node_bus.bank_at(*own).set(id, sc.frame[i].is_empty() ? pin.zero : sc.frame[i]);
    }
  }

  if (p.any_touch) {
    core::Vec2 points[2];
    std::size_t count = 0;
    for (std::uint8_t side = 1; side <= 2; ++side) {
      if (!side_active[side]) continue;
      const float step = side == 1 ? -s : s;
      for (const LeanAction& a : p.actions) {
        if (a.side != side || !a.has_touch || count == 2) continue;
        core::Vec2 pt{0.0f, 0.0f};
        bool swipe = false;
        for (const LeanOut& o : a.outs) {
          if (apply_touch_gesture(o.gesture, {step, step}, pt)) swipe = true;
        }
        if (swipe && std::fabs(pt.x) < 0.001f && std::fabs(pt.y) < 0.001f) continue;
        points[count++] = pt;
      }
    }
    const core::BankId touch_bank = ids.bank(node_bus, kLeanOwnBank, bank);
    publish_touch_points(node_bus.bank_at(touch_bank), std::span<const core::Vec2>(points, count));
  }

  // Only a bank the node wrote can hold a request.
  if (!own) own = ids.find_bank(node_bus, kLeanOwnBank, bank);
  if (own) device_request_ids(state).forward(p.requests, *own, node_bus);
}

}  // namespace tavix::graph
