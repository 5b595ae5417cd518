#include "tavix/graph/modules/remapper/remapper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tavix/core/menu.h"
#include "tavix/core/midi_pin.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/graph/modules/remapper/passthrough.h"
#include "tavix/graph/modules/shared/input_helpers.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

using core::BusMap;
using core::Json;
using core::PinFrame;
using core::PinKind;
using core::Signal;

namespace {

// --- per-tick scratch --------------------------------------------------------------------------

// A set of names kept as owned strings for the consumed markers; the strings are reused from
// tick to tick, so a steady tick allocates nothing.
class NameList {
 public:
  void clear() { n_ = 0; }
  bool contains(std::string_view name) const {
    return std::find(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(n_), name) !=
           items_.begin() + static_cast<std::ptrdiff_t>(n_);
  }
  void add(std::string_view name) {
    if (!contains(name)) push(name);
  }
  // Adds without looking for the name first (the caller knows it is new).
  void push(std::string_view name) {
    if (n_ < items_.size()) {
      items_[n_].assign(name);
    } else {
      items_.emplace_back(name);
    }
    ++n_;
  }
  std::span<const std::string> view() const { return {items_.data(), n_}; }

 private:
  std::vector<std::string> items_;
  std::size_t n_ = 0;
};

template <class T>
struct NamedValues {
  std::vector<std::pair<std::string_view, T>> items;
  void clear() { items.clear(); }
  T* find(std::string_view name) {
    for (auto& [n, v] : items) {
      if (n == name) return &v;
    }
    return nullptr;
  }
  T& at(std::string_view name, T init) {
    if (T* v = find(name)) return *v;
    items.emplace_back(name, init);
    return items.back().second;
  }
};

bool has(const std::vector<std::string_view>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}
struct Claim {
  std::size_t count = 0;
  bool ordered = false;
  const RemapEntry* entry = nullptr;
};

struct Winner {
  std::size_t index = 0;
  bool analog = false;
  bool kept = true;
  std::size_t out_begin = 0;  // into Scratch::winner_outputs
  std::size_t out_end = 0;
};

struct NoteAggregate {
  const RemapOutput* out = nullptr;
  float velocity = 0.0f;
  bool on = false;
  float value = 0.0f;
};

struct Scratch {
  HoldBackResult hold_back;
  std::vector<std::uint8_t> activated;
  std::vector<std::uint8_t> held;
  std::vector<std::uint8_t> winner_of;  // entry index -> is a winner
  std::vector<Claim> claims;
  std::vector<Winner> winners;
  std::vector<const RemapOutput*> winner_outputs;
  std::vector<std::string_view> identity;
  NameList digital;
  NameList analog;
  NameList held_names;
  NameList passthrough_names;
  std::vector<std::string> extra_names;
  NamedValues<float> axis_sums;
  NamedValues<float> midi_sums;
  std::vector<NoteAggregate> notes;
  std::vector<std::string_view> analog_on;
  std::vector<std::pair<std::size_t, const RemapOutput*>> on_list;
  std::vector<std::string_view> sequence_on;
  // Per name number: in the on set, in the analog-on set, consumed (digital, analog).
  std::vector<std::uint8_t> on_flags;
  std::vector<std::uint8_t> analog_on_flags;
  std::vector<std::uint8_t> digital_flags;
  std::vector<std::uint8_t> analog_flags;
  std::vector<std::pair<std::string_view, Signal>> midi_on;
  std::vector<std::pair<std::string_view, Signal>> midi_off;
  std::vector<core::Vec2> touch_points;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Writes into the output bank through its id, resolved once per tick (ids stay valid until the
// bus resets itself, which it does only when it is cleared).
struct BankWriter {
  BusMap& bus;
  core::BankId id;
  void set(std::string_view name, Signal s) { bus.bank_at(id).set(bus.pin_index(name), s); }
  const Signal* get(std::string_view name) const {
    const auto pin = bus.find_pin(name);
    return pin ? bus.bank_at(id).get(*pin) : nullptr;
  }
};

// --- reading ---------------------------------------------------------------------------------

float frame_number(const PinFrame& frame, std::string_view name) {
  const Signal* s = frame.get(name);
  return s != nullptr ? s->magnitude() : 0.0f;
}

bool frame_bool(const PinFrame& frame, std::string_view name) {
  const Signal* s = frame.get(name);
  return s != nullptr && s->as_bool();
}

// Which input tests an analog entry asks for.
enum class AnalogTest : std::uint8_t { Active, Held };

bool analog_chord(std::span<const RemapInput> inputs, const InputShaping& shaping,
                  const PinFrame& frame, AnalogTest test) {
  bool any_direction = false;
  bool direction_on = false;
  for (const RemapInput& in : inputs) {
    bool on = false;
    const InputTest t =
        test == AnalogTest::Held ? shaping.test(frame, in.name) : InputTest::Undecided;
    if (t != InputTest::Undecided) {
      on = t == InputTest::Active;
    } else if (const auto [is_note, velocity] = read_midi_note_velocity(frame, in.name); is_note) {
      const InputTest nt = shaping.test(frame, in.name);
      on = nt != InputTest::Undecided ? nt == InputTest::Active : velocity > 0.0f;
    } else if (in.imu != nullptr) {
      on = core::imu_pin_strength(shaping.imu, *in.imu, frame_number(frame, in.name)) != 0.0f;
    } else if (const auto [available, value] = frame_has_input(frame, in.name); available) {
      on = value != 0.0f;
    } else {
      on = frame_bool(frame, in.name);
    }
    if (in.direction) {
      any_direction = true;
      direction_on = direction_on || on;
    } else if (!on) {
      return false;
    }
  }
  return !any_direction || direction_on;
}

// The held test of a digital entry: every input on, without timing.
bool digital_held(const RemapEntry& e, const PinFrame& frame) {
  for (const RemapInput& in : e.inputs) {
    const InputTest t = e.shaping.test(frame, in.name);
    if (t != InputTest::Undecided) {
      if (t == InputTest::Inactive) return false;
      continue;
    }
    if (in.direction) {
      if (!(std::clamp(in.direction->sign * frame_number(frame, in.direction->axis), 0.0f, 1.0f) >
            0.0f)) {
        return false;
      }
      continue;
    }
    if (!frame_bool(frame, in.name)) return false;
  }
  return true;
}

// --- the input frame --------------------------------------------------------------------------

PinFrame build_frame(const RemapperParams& p, ModuleCall& call, Scratch& sc) {
  const std::span<const Signal> collector =
      p.collector.empty() ? std::span<const Signal>() : call.node_bus.bank_slots(p.collector);
  const std::span<const Signal> device =
      p.device.empty() ? std::span<const Signal>() : call.working_bus.bank_slots(p.device);
  PinFrame frame = PinFrame::from_banks(collector, device);
  frame.ensure_slots();
  // MIDI pins are dynamic pins: a bank without any has nothing to collect.
  if (collector.size() > core::kCatalogSize || device.size() > core::kCatalogSize) {
    collect_midi_inputs(p.collector, p.device, call.node_bus, call.working_bus, frame);
  }
  sc.passthrough_names.clear();
  if (!p.collector.empty()) {
    // Pins beyond the catalogue that an earlier node published; markers and MIDI stay behind.
    for (const core::BusPin& pin : call.node_bus.iter_bank(p.collector)) {
      if (pin.pin_id < core::kCatalogSize || pin.name.starts_with("__") ||
          core::is_midi_pin(pin.name)) {
        continue;
      }
      frame.set_str(pin.name, pin.signal);
      sc.passthrough_names.add(pin.name);
    }
  }
  sc.extra_names.clear();
  collect_extra_inputs(p.device, call.working_bus, frame, sc.extra_names);
  for (const std::string& name : sc.extra_names) sc.passthrough_names.add(name);
  split_vec_parent_pins(call.node_bus, p.collector, frame);
  write_stick_direction_pins(frame);
  return frame;
}

// --- outputs ---------------------------------------------------------------------------------

std::optional<Signal> on_value(PinKind kind) {
  switch (kind) {
    case PinKind::Number:
      return Signal::make_float(1.0f);
    case PinKind::Bool:
      return Signal::make_bool(true);
    case PinKind::Int:
      return Signal::make_int(1);
    default:
      return std::nullopt;  // two-axis and orientation pins are never plain outputs
  }
}

std::optional<Signal> off_value(PinKind kind) {
  switch (kind) {
    case PinKind::Number:
      return Signal::make_float(0.0f);
    case PinKind::Bool:
      return Signal::make_bool(false);
    case PinKind::Int:
      return Signal::make_int(0);
    default:
      return std::nullopt;
  }
}

// The signed value of an analog input: (reading, shaped magnitude, signed value, readable).
struct Reading {
  float r = 1.0f;
  float s = 1.0f;
  float sv = 1.0f;
  bool readable = false;
};

Reading read_analog(const RemapInput& in, const InputShaping& shaping, const PinFrame& frame) {
  Reading v;
  if (in.imu != nullptr) {
    v.r = core::imu_pin_strength(shaping.imu, *in.imu, frame_number(frame, in.name));
    v.readable = true;
  } else if (const auto [available, value] = frame_has_input(frame, in.name); available) {
    v.r = value;
    v.readable = true;
  }
  const float a = std::fabs(v.r);
  v.s = shaping.has_curve() ? shaping.shape(std::min(a, 1.0f)) : a;
  v.sv = std::isnan(v.r) ? v.r : (std::signbit(v.r) ? -v.s : v.s);
  return v;
}

// Routes one (input, output) pair of a kept analog winner.
void route_pair(const RemapEntry& e, const RemapInput& in, const RemapOutput& out,
                const PinFrame& frame, std::span<float> slot, ModuleCall& call, Scratch& sc) {
  switch (out.role) {
    case OutputRole::TouchGesture:
      return;
    case OutputRole::Macro: {
      const Reading v = read_analog(in, e.shaping, frame);
      if (v.s > 0.0f) {
        call.node_bus.write_if_stronger("macro", out.name, Signal::make_float(std::min(v.s, 1.0f)));
      }
      return;
    }
    case OutputRole::WholeStick: {
      if (in.name != "left_stick" && in.name != "right_stick") return;
      const core::Vec2 xy = stick_vector(frame, in.name).value_or(core::Vec2{});
      const float m = std::min(std::sqrt(xy.x * xy.x + xy.y * xy.y), 1.0f);
      float scale = 0.0f;
      if (m > 1e-4f) scale = (e.shaping.has_curve() ? e.shaping.shape(m) : m) / m;
      const bool left = out.name == "left_stick";
      sc.axis_sums.at(left ? "left_stick_x" : "right_stick_x", 0.0f) += scale * xy.x;
      sc.axis_sums.at(left ? "left_stick_y" : "right_stick_y", 0.0f) += scale * xy.y;
      return;
    }
    case OutputRole::Trigger: {
      const float sv = read_analog(in, e.shaping, frame).sv;
      sc.axis_sums.at(out.trigger, 0.0f) += sv > 0.0f ? sv : 0.0f;
      return;
    }
    case OutputRole::StickDirection:
      sc.axis_sums.at(out.direction->axis, 0.0f) +=
          read_analog(in, e.shaping, frame).sv * out.direction->sign;
      return;
    case OutputRole::MidiNote: {
      const float sv = read_analog(in, e.shaping, frame).sv;
      bool on = false;
      float velocity = 0.0f;
      if (const auto [is_note, vel] = read_midi_note_velocity(frame, in.name); is_note) {
        on = vel > 0.0f;
        velocity = vel;
      } else {
        const float u = std::min(std::fabs(sv), 1.0f);
        on = (!e.shaping.threshold || u >= *e.shaping.threshold) && u > 0.0f;
        velocity = u;
      }
      NoteAggregate* agg = nullptr;
      for (NoteAggregate& n : sc.notes) {
        if (n.out->name == out.name) agg = &n;
      }
      if (agg == nullptr) agg = &sc.notes.emplace_back(NoteAggregate{&out});
      if (on) {
        agg->on = true;
        agg->velocity = std::fmax(agg->velocity, velocity);
        agg->value = std::fmax(agg->value, std::min(std::fabs(sv), 1.0f));
      }
      return;
    }
    case OutputRole::MidiContinuous: {
      const Reading v = read_analog(in, e.shaping, frame);
      float q = v.sv;
      if (v.readable)
        q = e.shaping.has_curve() ? e.shaping.shape(std::clamp(v.r, 0.0f, 1.0f)) : v.r;
      if (out.pitch_bend) {
        if (in.direction) q *= in.direction->sign;
      } else {
        q = q > 0.0f ? q : 0.0f;
      }
      sc.midi_sums.at(out.name, 0.0f) += q;
      return;
    }
    case OutputRole::MidiOther:
    case OutputRole::Plain: {
      float v = read_analog(in, e.shaping, frame).sv;
      if (in.imu != nullptr) v = std::fabs(v);
      const ActivationConfig& c = e.config;
      bool on = false;
      if (!e.shaping.threshold) {
        on = analog_pulse_step(v, c.window_ms, c.sustain, c.turbo, slot, call.dt);
      } else {
        on = v >= *e.shaping.threshold;
        if (c.turbo) on = turbo_gate(on, c.window_ms, slot, call.dt);
      }
      if (on && out.role == OutputRole::Plain && sc.analog_on_flags[out.nid] == 0) {
        sc.analog_on_flags[out.nid] = 1;
        sc.analog_on.push_back(out.name);
      }
      return;
    }
  }
}

void publish_midi_of_analog(std::span<const RemapEntry> entries, std::string_view bank, BusMap& bus,
                            Scratch& sc) {
  for (const auto& [name, sum] : sc.midi_sums.items) {
    const RemapOutput* out = nullptr;
    for (const RemapEntry& e : entries) {
      for (const RemapOutput& o : e.outputs) {
        if (o.name == name && o.role == OutputRole::MidiContinuous) out = &o;
      }
      if (out != nullptr) break;
    }
    const float floor = out != nullptr && out->pitch_bend ? -1.0f : 0.0f;
    set_output_pin(bank, name, Signal::make_float(std::min(1.0f, std::max(floor, sum))), bus);
  }
  for (const RemapEntry& e : entries) {
    if (!e.analog) continue;
    for (const RemapOutput& o : e.outputs) {
      if (o.role == OutputRole::MidiNote) {
        bool seen = false;
        for (const NoteAggregate& n : sc.notes) seen = seen || n.out->name == o.name;
        if (!seen) sc.notes.push_back({&o});
      } else if (o.role == OutputRole::MidiContinuous && sc.midi_sums.find(o.name) == nullptr) {
        set_output_pin(bank, o.name, Signal::make_float(0.0f), bus);
      }
    }
  }
  for (const NoteAggregate& n : sc.notes) {
    set_output_pin(bank, n.out->name, Signal::make_bool(n.on), bus);
    set_output_pin(bank, n.out->velocity_pin,
                   Signal::make_float(n.on ? std::fmax(n.velocity, 1.0f / 127.0f) : 0.0f), bus);
    set_output_pin(bank, n.out->pressure_pin, Signal::make_float(n.on ? n.value : 0.0f), bus);
  }
}

void publish_midi_of_digital(std::span<const RemapEntry> entries, std::string_view bank,
                             BusMap& bus, Scratch& sc) {
  sc.midi_on.clear();
  sc.midi_off.clear();
  const auto put = [](std::vector<std::pair<std::string_view, Signal>>& frame,
                      std::string_view name, Signal s) {
    for (auto& [n, v] : frame) {
      if (n == name) {
        v = s;
        return;
      }
    }
    frame.emplace_back(name, s);
  };
  for (const auto& [index, o] : sc.on_list) {
    const std::string_view name = o->name;
    if (!core::is_midi_pin(name)) continue;
    const MidiVelocity& m = entries[index].midi;
    if (o->role == OutputRole::MidiNote) {
      put(sc.midi_on, name, Signal::make_bool(true));
      put(sc.midi_on, o->velocity_pin, Signal::make_float(m.vel));
    } else if (o->role == OutputRole::MidiContinuous) {
      put(sc.midi_on, name, Signal::make_float(m.on));
    } else {
      put(sc.midi_on, name, Signal::make_bool(true));
    }
  }
  const auto in_on = [&](std::string_view name) {
    for (const auto& [n, v] : sc.midi_on) {
      if (n == name) return true;
    }
    return false;
  };
  for (const RemapEntry& e : entries) {
    if (e.analog) continue;
    for (const RemapOutput& o : e.outputs) {
      if (!core::is_midi_pin(o.name) || in_on(o.name)) continue;
      if (o.role == OutputRole::MidiContinuous) {
        put(sc.midi_off, o.name, Signal::make_float(e.midi.off));
      } else {
        put(sc.midi_off, o.name, Signal::make_bool(false));
        if (o.role == OutputRole::MidiNote) {
          put(sc.midi_off, o.velocity_pin, Signal::make_float(0.0f));
        }
      }
    }
  }
  for (const auto& [name, s] : sc.midi_on) set_output_pin(bank, name, s, bus);
  for (const auto& [name, s] : sc.midi_off) set_output_pin(bank, name, s, bus);
}

void read_mappings(const Node& node, RemapperParams& p) {
  const auto mappings = core::param_array(node.params, "mappings");
  if (!mappings) return;
  p.entries.reserve(mappings->size());
  for (const Json& item : *mappings) {
    RemapEntry& e = p.entries.emplace_back(read_remap_entry(item));
    p.imu_inputs = p.imu_inputs || std::any_of(e.inputs.begin(), e.inputs.end(),
                                               [](const RemapInput& in) { return in.imu; });
    p.touch_outputs = p.touch_outputs || e.touch_output;
    p.hold_back = p.hold_back || e.hold_back.participation != HoldBackParticipation::Excluded;
  }
}

}  // namespace

bool remap_entry_before(std::span<const RemapEntry> entries,
                        std::span<const std::optional<HoldBackDecision>> decisions, std::size_t a,
                        std::size_t b) {
  const std::size_t ca = entries[a].in_length;
  const std::size_t cb = entries[b].in_length;
  if (ca != cb) return ca > cb;
  const bool oa = decisions[a] && decisions[a]->ordered;
  const bool ob = decisions[b] && decisions[b]->ordered;
  return oa && !ob;
}

bool analog_chord_active(std::span<const RemapInput> inputs, const InputShaping& shaping,
                         const PinFrame& frame) {
  return analog_chord(inputs, shaping, frame, AnalogTest::Active);
}

bool analog_chord_held(std::span<const RemapInput> inputs, const InputShaping& shaping,
                       const PinFrame& frame) {
  return analog_chord(inputs, shaping, frame, AnalogTest::Held);
}

void prepare_remapper(const Node& node, PreparedParams& out) {
  RemapperParams& p = out.emplace<RemapperParams>();
  p.request_devices = request_devices(node);
  p.device = core::param_str(node.params, "_automap_device_id", "");
  p.collector = core::param_str(node.params, "_automap_collector_id", "");
  read_mappings(node, p);
  const auto intern = [&](std::string_view name) {
    const auto it = std::find(p.names.begin(), p.names.end(), name);
    if (it != p.names.end()) return static_cast<std::uint32_t>(it - p.names.begin());
    p.names.push_back(name);
    return static_cast<std::uint32_t>(p.names.size() - 1);
  };
  for (RemapEntry& e : p.entries) {
    for (RemapInput& in : e.inputs) {
      in.nid = intern(in.name);
      e.sorted_input_ids.push_back(in.nid);
    }
    std::sort(e.sorted_input_ids.begin(), e.sorted_input_ids.end());
    for (RemapOutput& o : e.outputs) o.nid = intern(o.name);
  }
  const std::size_t n = p.entries.size();
  std::vector<std::optional<HoldBackDecision>> ordered(n);
  for (std::size_t i = 0; i < n; ++i) {
    const HoldBackClass& c = p.entries[i].hold_back;
    if (c.participation != HoldBackParticipation::Excluded) {
      ordered[i] = HoldBackDecision{0, false, false, c.order != HoldBackOrder::Plain, false};
    }
  }
  p.order.resize(n);
  for (std::size_t i = 0; i < n; ++i) p.order[i] = i;
  std::stable_sort(p.order.begin(), p.order.end(), [&](std::size_t a, std::size_t b) {
    return remap_entry_before(p.entries, ordered, a, b);
  });
  const auto add_plain = [](std::vector<RemapperParams::PlainOutput>& list, const RemapOutput& o) {
    for (const RemapperParams::PlainOutput& known : list) {
      if (known.name == o.name) return;
    }
    list.push_back({o.name, o.kind, core::pin_catalog().index_of(o.name), o.nid});
  };
  for (const RemapEntry& e : p.entries) {
    for (const RemapOutput& o : e.outputs) {
      if (e.analog) {
        if (o.role == OutputRole::Plain && !core::is_midi_pin(o.name)) add_plain(p.analog_plain, o);
      } else if (o.role != OutputRole::TouchGesture && o.role != OutputRole::Macro &&
                 !core::is_midi_pin(o.name)) {
        add_plain(p.digital_plain, o);
      }
    }
  }
}

void eval_remapper(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  static const RemapperParams kDefaults;
  const RemapperParams* pp = params.get<RemapperParams>();
  const RemapperParams& p = pp != nullptr ? *pp : kDefaults;
  const std::span<const RemapEntry> entries = p.entries;
  const std::size_t n = entries.size();
  const BankKey bank_key("remap:", key);
  const std::string_view bank = bank_key.view();
  BusMap& bus = call.node_bus;
  const float dt = call.dt;
  Scratch& sc = scratch();

  PinFrame frame = build_frame(p, call, sc);
  NodeState& state = call.state(key);
  if (p.imu_inputs) {
    if (!state.imu_tilt) state.imu_tilt = make_box<ImuTiltState>();
    publish_imu_pins(frame, *state.imu_tilt, dt);
  }
  write_touch_regions(frame, state.numbers);

  eval_hold_back(entries, frame, state, dt, sc.hold_back);
  const auto& decisions = sc.hold_back.decisions;

  // Activated and held flags.
  sc.activated.assign(n, 0);
  sc.held.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const RemapEntry& e = entries[i];
    bool activated = false;
    bool held = false;
    if (decisions[i]) {
      activated = decisions[i]->activated;
      held = !e.inputs.empty() && decisions[i]->held;
    } else if (!e.inputs.empty()) {
      if (e.analog) {
        activated = analog_chord_active(e.inputs, e.shaping, frame);
      } else {
        const bool pressed = e.plain_chord ? plain_chord_on(e, frame)
                                           : chord_active(e.shaping, e.masks, i, e.input_names,
                                                          frame, state.stick_latches);
        const std::span<float> slot = press_slot(state.press_slots, i);
        const ActivationConfig& c = e.config;
        activated = press_kind_step(pressed, e.kind, c.window_ms, c.sustain, slot, dt);
        if (c.turbo) activated = turbo_gate(activated, c.window_ms, slot, dt);
      }
      if (e.touch_output) {
        held = eval_input_combo(e.input_names, frame).on;
      } else if (e.analog) {
        held = analog_chord_held(e.inputs, e.shaping, frame);
      } else {
        held = e.plain_chord ? plain_chord_on(e, frame) : digital_held(e, frame);
      }
    }
    sc.activated[i] = activated ? 1 : 0;
    sc.held[i] = held ? 1 : 0;
  }

  // Winners: larger chords first; a chord shadows the smaller entries whose inputs it covers.
  sc.claims.clear();
  sc.winners.clear();
  sc.winner_outputs.clear();
  sc.winner_of.assign(n, 0);
  for (std::size_t i : p.order) {
    const RemapEntry& e = entries[i];
    if (e.inputs.empty() || sc.activated[i] == 0) continue;
    const bool ordered = decisions[i] && decisions[i]->ordered;
    const std::size_t count = e.inputs.size();
    bool shadowed = false;
    for (const Claim& c : sc.claims) {
      if (!(c.count > count || (c.count == count && c.ordered && !ordered))) continue;
      bool covered = true;
      for (const RemapInput& in : e.inputs) {
        if (!std::binary_search(c.entry->sorted_input_ids.begin(), c.entry->sorted_input_ids.end(),
                                in.nid)) {
          covered = false;
          break;
        }
      }
      if (covered) {
        shadowed = true;
        break;
      }
    }
    if (shadowed) continue;
    sc.claims.push_back({count, ordered, &e});
    Winner w;
    w.index = i;
    w.analog = e.analog;
    w.out_begin = sc.winner_outputs.size();
    const std::uint32_t mask = decisions[i] ? decisions[i]->released_mask : 0;
    for (const RemapOutput& out : e.outputs) {
      bool trimmed = false;
      for (std::size_t k = 0; k < e.inputs.size() && k < 32 && mask != 0; ++k) {
        if ((mask >> k) & 1u && e.inputs[k].nid == out.nid) trimmed = true;
      }
      if (!trimmed) sc.winner_outputs.push_back(&out);
    }
    w.out_end = sc.winner_outputs.size();
    sc.winners.push_back(w);
    sc.winner_of[i] = 1;
  }

  // Consumed sets: inputs of held entries, except identity names and IMU directions.
  sc.digital.clear();
  sc.analog.clear();
  sc.digital_flags.assign(p.names.size(), 0);
  sc.analog_flags.assign(p.names.size(), 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (sc.held[i] == 0) continue;
    const RemapEntry& e = entries[i];
    NameList& set = e.analog ? sc.analog : sc.digital;
    std::vector<std::uint8_t>& flags = e.analog ? sc.analog_flags : sc.digital_flags;
    const bool last_only = decisions[i] && decisions[i]->last_only;
    const std::size_t first = last_only && !e.inputs.empty() ? e.inputs.size() - 1 : 0;
    for (std::size_t k = first; k < e.inputs.size(); ++k) {
      const RemapInput& in = e.inputs[k];
      if (in.identity || in.imu != nullptr || flags[in.nid] != 0) continue;
      flags[in.nid] = 1;
      set.push(in.name);
      if (in.name == "left_stick" || in.name == "right_stick") {
        const bool left = in.name == "left_stick";
        for (std::string_view d : {"_up", "_down", "_left", "_right"}) {
          static thread_local std::string dir;
          dir.assign(left ? "left_stick" : "right_stick").append(d);
          set.add(dir);
        }
      }
    }
  }
  write_passthrough_pins(bank, frame, sc.digital.view(), sc.analog.view(), bus);
  BankWriter out{bus, bus.bank_index(bank)};
  if (sc.passthrough_names.view().size() > 0) {
    const core::BankId id = bus.bank_index(bank);
    for (const std::string& name : sc.passthrough_names.view()) {
      const Signal* s = frame.get(name);
      if (s == nullptr || s->is_empty()) continue;
      Signal v = *s;
      if (sc.digital.contains(name) || sc.analog.contains(name)) {
        switch (v.kind()) {
          case core::SignalKind::Quat:
            continue;
          case core::SignalKind::Float:
            v = Signal::make_float(0.0f);
            break;
          case core::SignalKind::Int:
            v = Signal::make_int(0);
            break;
          case core::SignalKind::Bool:
            v = Signal::make_bool(false);
            break;
          case core::SignalKind::Vec2:
            v = Signal::make_vec2(0.0f, 0.0f);
            break;
          case core::SignalKind::Empty:
            break;
        }
      }
      const core::PinId pid = bus.pin_index(name);
      bus.bank_at(id).set(pid, v);
    }
  }
  sc.held_names.clear();
  for (std::string_view name : sc.hold_back.held_names) sc.held_names.add(name);
  mark_inputs_consumed(bank, sc.held_names.view(), {}, bus);

  // Of identical analog winners only the last takes effect.
  for (std::size_t a = 0; a < sc.winners.size(); ++a) {
    Winner& wa = sc.winners[a];
    if (!wa.analog) continue;
    const RemapEntry& ea = entries[wa.index];
    for (std::size_t b = 0; b < sc.winners.size(); ++b) {
      const Winner& wb = sc.winners[b];
      if (!wb.analog || wb.index <= wa.index) continue;
      const RemapEntry& eb = entries[wb.index];
      if (ea.sorted_inputs == eb.sorted_inputs && ea.sorted_outputs == eb.sorted_outputs) {
        wa.kept = false;
        break;
      }
    }
  }

  // Analog routing, in entry order.
  sc.axis_sums.clear();
  sc.midi_sums.clear();
  sc.notes.clear();
  sc.analog_on.clear();
  sc.analog_on_flags.assign(p.names.size(), 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (sc.winner_of[i] == 0 || !entries[i].analog) continue;
    const auto w = std::find_if(sc.winners.begin(), sc.winners.end(),
                                [&](const Winner& x) { return x.index == i; });
    if (!w->kept) continue;
    const RemapEntry& e = entries[i];
    const std::span<float> slot = press_slot(state.press_slots, i);
    const std::size_t pairs = std::min(e.inputs.size(), e.outputs.size());
    for (std::size_t k = 0; k < pairs; ++k) {
      route_pair(e, e.inputs[k], e.outputs[k], frame, slot, call, sc);
    }
  }
  publish_midi_of_analog(entries, bank, bus, sc);

  // Digital entries that are on, following their output sequences.
  sc.on_list.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const RemapEntry& e = entries[i];
    if (e.analog) continue;
    if (e.has_schedule && e.json != nullptr) {
      OutputSequence::prepare(*e.json, e.output_names, sc.winner_of[i] != 0, state, {0, i}, dt,
                              sc.sequence_on);
      // The sequence lists the entry's own output views: find each output by its text's address.
      for (std::string_view name : sc.sequence_on) {
        for (const RemapOutput& o : e.outputs) {
          if (o.name.data() == name.data()) {
            sc.on_list.emplace_back(i, &o);
            break;
          }
        }
      }
      continue;
    }
    if (state.output_sequences) state.output_sequences->entries.erase(SequenceKey{0, i});
    if (sc.winner_of[i] == 0) continue;
    const auto w = std::find_if(sc.winners.begin(), sc.winners.end(),
                                [&](const Winner& x) { return x.index == i; });
    for (std::size_t k = w->out_begin; k < w->out_end; ++k) {
      sc.on_list.emplace_back(i, sc.winner_outputs[k]);
    }
  }
  for (const auto& [index, o] : sc.on_list) {
    if (o->direction) sc.axis_sums.at(o->direction->axis, 0.0f) += o->direction->sign;
  }

  // Axes and sticks.
  for (const auto& [name, sum] : sc.axis_sums.items) {
    out.set(name, Signal::make_float(std::clamp(sum, -1.0f, 1.0f)));
  }
  static constexpr std::array<std::array<std::string_view, 3>, 2> kSticks = {
      {{"left_stick", "left_stick_x", "left_stick_y"},
       {"right_stick", "right_stick_x", "right_stick_y"}}};
  for (const auto& [stick, xn, yn] : kSticks) {
    const float* sx = sc.axis_sums.find(xn);
    const float* sy = sc.axis_sums.find(yn);
    if (sx == nullptr && sy == nullptr) continue;
    core::Vec2 v;
    if (const Signal* cur = out.get(stick); cur != nullptr && cur->is_vec2()) {
      v = cur->vec2_value();
    }
    if (sx != nullptr) v.x = std::clamp(*sx, -1.0f, 1.0f);
    if (sy != nullptr) v.y = std::clamp(*sy, -1.0f, 1.0f);
    out.set(stick, Signal::make_vec2(v));
  }

  // Digital outputs.
  sc.on_flags.assign(p.names.size(), 0);
  for (const auto& [index, o] : sc.on_list) {
    if (o->role == OutputRole::TouchGesture || sc.on_flags[o->nid] != 0) continue;
    sc.on_flags[o->nid] = 1;
    if (o->role == OutputRole::Macro) {
      bus.write_if_stronger("macro", o->name, Signal::make_bool(true));
    }
  }
  publish_midi_of_digital(entries, bank, bus, sc);

  const auto holds = [&](const RemapperParams::PlainOutput& o) {
    const std::span<const Signal> slots = frame.slots();
    const Signal* s = o.id && *o.id < slots.size() ? &slots[*o.id] : frame.get(o.name);
    return s != nullptr && s->has_value();
  };
  for (const RemapperParams::PlainOutput& o : p.digital_plain) {
    const std::string_view name = o.name;
    const PinKind kind = o.kind;
    if (sc.on_flags[o.nid] != 0) {
      if (const auto v = on_value(kind)) out.set(name, *v);
      continue;
    }
    if (holds(o) || sc.analog_on_flags[o.nid] != 0 || sc.axis_sums.find(name) != nullptr) {
      continue;
    }
    if (const auto v = off_value(kind)) out.set(name, *v);
  }

  // Plain outputs of analog entries.
  for (const RemapperParams::PlainOutput& o : p.analog_plain) {
    const std::string_view name = o.name;
    const PinKind kind = o.kind;
    if (sc.on_flags[o.nid] != 0) continue;
    if (sc.analog_on_flags[o.nid] != 0) {
      if (const auto v = on_value(kind)) out.set(name, *v);
    } else if (!holds(o)) {
      if (const auto v = off_value(kind)) out.set(name, *v);
    }
  }

  // The d-pad follows its directions.
  static constexpr std::array<std::pair<std::string_view, std::pair<int, float>>, 4> kDpad = {
      {{"dpad_right", {0, 1.0f}},
       {"dpad_left", {0, -1.0f}},
       {"dpad_up", {1, 1.0f}},
       {"dpad_down", {1, -1.0f}}}};
  const bool dpad_driven = std::any_of(kDpad.begin(), kDpad.end(), [&](const auto& d) {
    return std::any_of(p.digital_plain.begin(), p.digital_plain.end(),
                       [&](const auto& o) { return o.name == d.first; }) ||
           has(sc.analog_on, d.first);
  });
  if (dpad_driven) {
    float axes[2] = {0.0f, 0.0f};
    for (const auto& [name, axis_sign] : kDpad) {
      const Signal* s = out.get(name);
      const bool on = s != nullptr ? s->as_bool() : frame_bool(frame, name);
      if (on) axes[axis_sign.first] += axis_sign.second;
    }
    const float x = std::clamp(axes[0], -1.0f, 1.0f);
    const float y = std::clamp(axes[1], -1.0f, 1.0f);
    out.set("dpad_x", Signal::make_float(x));
    out.set("dpad_y", Signal::make_float(y));
    out.set("dpad", Signal::make_vec2(x, y));
  }

  // Touch points from up to two entries with touch outputs.
  if (p.touch_outputs) {
    sc.touch_points.clear();
    for (const RemapEntry& e : entries) {
      if (sc.touch_points.size() >= 2) break;
      if (!e.touch_output) continue;
      const InputCombo combo = eval_input_combo(e.input_names, frame);
      if (!combo.on) continue;
      core::Vec2 pt;
      for (std::string_view name : e.output_names) {
        if (name == "touch_left") {
          pt.x = -0.66f;
        } else if (name == "touch_center") {
          pt.x = 0.0f;
        } else if (name == "touch_right") {
          pt.x = 0.66f;
        } else if (name == "touch_swipe_x") {
          pt.x += combo.x;
        } else if (name == "touch_swipe_y") {
          pt.y += combo.y;
        }
      }
      sc.touch_points.push_back({std::clamp(pt.x, -1.0f, 1.0f), std::clamp(pt.y, -1.0f, 1.0f)});
    }
    publish_touch_points(bank, sc.touch_points, bus);
  }

  forward_device_requests(p.request_devices, bank, bus);
}

namespace {
constexpr ModuleEntry kRemapperModule{"module.remapper", prepare_remapper, eval_remapper,
                                      OutputShape::Silent};
}  // namespace

void install_remapper_evaluator() {
  install_module(kRemapperModule);
}

}  // namespace tavix::graph
