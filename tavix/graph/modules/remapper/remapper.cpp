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
#include "tavix/graph/modules/shared/bus_ids.h"
#include "tavix/graph/modules/shared/input_helpers.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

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

// Sums by key in first-added order: the order the tick writes them in.
template <class Key>
struct KeyedSums {
  std::vector<std::pair<Key, float>> items;
  void clear() { items.clear(); }
  const float* find(Key key) const {
    for (const auto& [k, v] : items) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  float& at(Key key) {
    for (auto& [k, v] : items) {
      if (k == key) return v;
    }
    items.emplace_back(key, 0.0f);
    return items.back().second;
  }
};

struct Claim {
  std::size_t count = 0;
  bool ordered = false;
  const RemapEntry* entry = nullptr;
};

struct Winner {
  std::size_t index = 0;
  bool analog = false;
  bool kept = true;
  std::size_t out_begin = 0;  // into RemapScratch::winner_outputs
  std::size_t out_end = 0;
};

struct NoteAggregate {
  const RemapOutput* out = nullptr;
  float velocity = 0.0f;
  bool on = false;
  float value = 0.0f;
};

struct RemapScratch {
  HoldBackResult hold_back;
  PassthroughClaims passthrough_claims;
  std::vector<std::uint8_t> activated;
  std::vector<std::uint8_t> held;
  std::vector<std::uint8_t> winner_of;  // entry index -> is a winner
  std::vector<Claim> claims;
  std::vector<Winner> winners;
  std::vector<const RemapOutput*> winner_outputs;
  NameList digital;
  NameList analog;
  // The name numbers of digital and analog, in the same order, and per name number whether the
  // list holds it.
  std::vector<std::uint32_t> digital_nids;
  std::vector<std::uint32_t> analog_nids;
  std::vector<std::uint8_t> digital_listed;
  std::vector<std::uint8_t> analog_listed;
  std::vector<std::uint32_t> held_nids;
  NameList held_names;
  NameList passthrough_names;
  // Parallel to passthrough_names: the pin's id, on the node bus unless it came from the
  // working bus (a raw device's extra pin).
  struct PassthroughId {
    core::PinId id;
    bool working;
  };
  std::vector<PassthroughId> passthrough_ids;
  std::vector<core::PinId> extra_ids;       // a raw device's extra pins, by their working-bus ids
  std::vector<std::uint32_t> consumed_key;  // the consumed lists, for the MIDI pass-through
  // Their ids on the node bus. Generations are never shared by two tables, so one map serves
  // every node ticked on the thread.
  PinIdMap extra_pins;
  KeyedSums<core::PinId> axis_sums;    // by the axis's catalogue pin
  KeyedSums<std::uint32_t> midi_sums;  // by the output's name number
  std::vector<NoteAggregate> notes;
  std::vector<std::pair<std::size_t, const RemapOutput*>> on_list;
  std::vector<std::string_view> sequence_on;
  // Per name number: in the on set, in the analog-on set, consumed (digital, analog).
  std::vector<std::uint8_t> on_flags;
  std::vector<std::uint8_t> analog_on_flags;
  std::vector<std::uint8_t> digital_flags;
  std::vector<std::uint8_t> analog_flags;
  // The MIDI pins a digital pass writes, each name once: which output (its name number) and
  // which of its pins (MidiOutput::pins) it is.
  struct MidiWrite {
    std::string_view name;
    std::uint32_t nid;
    std::uint8_t part;
    Signal signal;
  };
  std::vector<MidiWrite> midi_on;
  std::vector<MidiWrite> midi_off;
  std::vector<core::Vec2> touch_points;
};

RemapScratch& remap_scratch() {
  thread_local RemapScratch s;
  return s;
}

// The positions of the remapper's texts in its BusIds: banks of the node bus, and of the working
// bus; the pins of the node bus are its name numbers (RemapperParams::names).
enum RemapBank : std::size_t { kOwnBank, kMacroBank, kCollectorBank };
enum RemapWorkingBank : std::size_t { kDeviceBank };

// The remapper's bank of the node bus, written by id. The bank is looked up again for every
// write: a write elsewhere on the bus may make a bank and move the others.
struct OutBank {
  core::MutableBusView bus;
  core::BankId id;
  void set(core::PinId pin, Signal s) { bus.bank_at(id).set(pin, s); }
  const Signal* get(core::PinId pin) const { return bus.bank_at(id).get(pin); }
};

// The catalogue pins the tick writes by name of its own: the sticks and the d-pad.
struct RemapPins {
  core::PinId left_stick, left_stick_x, left_stick_y;
  core::PinId right_stick, right_stick_x, right_stick_y;
  core::PinId dpad, dpad_x, dpad_y;
  // right, left, up, down
  std::array<core::PinId, 4> dpad_dirs;
};

const RemapPins& remap_pins() {
  static const RemapPins pins = [] {
    const core::PinCatalog& c = core::pin_catalog();
    return RemapPins{*c.index_of("left_stick"),
                     *c.index_of("left_stick_x"),
                     *c.index_of("left_stick_y"),
                     *c.index_of("right_stick"),
                     *c.index_of("right_stick_x"),
                     *c.index_of("right_stick_y"),
                     *c.index_of("dpad"),
                     *c.index_of("dpad_x"),
                     *c.index_of("dpad_y"),
                     {*c.index_of("dpad_right"), *c.index_of("dpad_left"), *c.index_of("dpad_up"),
                      *c.index_of("dpad_down")}};
  }();
  return pins;
}

// The eight stick direction pins of each stick, as the consumed set names them.
constexpr std::array<std::array<std::string_view, 4>, 2> kStickDirectionNames = {
    {{"left_stick_up", "left_stick_down", "left_stick_left", "left_stick_right"},
     {"right_stick_up", "right_stick_down", "right_stick_left", "right_stick_right"}}};

// What those direction pins claim of the controller.
const std::array<std::array<PassthroughClaims::OfName, 4>, 2>& stick_direction_claims() {
  static const auto claims = [] {
    std::array<std::array<PassthroughClaims::OfName, 4>, 2> c;
    for (std::size_t s = 0; s < 2; ++s) {
      for (std::size_t d = 0; d < 4; ++d) {
        c[s][d] = PassthroughClaims::OfName::of(kStickDirectionNames[s][d]);
      }
    }
    return c;
  }();
  return claims;
}

// --- reading ---------------------------------------------------------------------------------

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
      on = core::imu_pin_strength(shaping.imu, *in.imu, frame_magnitude(frame, in.name)) != 0.0f;
    } else if (const auto [available, value] = frame_has_input(frame, in.name); available) {
      on = value != 0.0f;
    } else {
      on = frame_flag(frame, in.name);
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
      if (!(std::clamp(in.direction->sign * frame_magnitude(frame, in.direction->axis), 0.0f,
                       1.0f) > 0.0f)) {
        return false;
      }
      continue;
    }
    if (!frame_flag(frame, in.name)) return false;
  }
  return true;
}

// --- the input frame --------------------------------------------------------------------------

PinFrame build_frame(const RemapperParams& p, ModuleCall& call, ModuleBusIds& ids,
                     MidiPassthroughIds& midi, RemapScratch& sc) {
  const core::SignalBank* collector_bank =
      p.collector.empty() ? nullptr
                          : ids.node.bank_if_any(call.node_bus, kCollectorBank, p.collector);
  const core::SignalBank* device_bank =
      p.device.empty() ? nullptr : ids.working.bank_if_any(call.working_bus, kDeviceBank, p.device);
  const std::span<const Signal> collector =
      collector_bank != nullptr ? collector_bank->slots() : std::span<const Signal>();
  const std::span<const Signal> device =
      device_bank != nullptr ? device_bank->slots() : std::span<const Signal>();
  PinFrame frame = PinFrame::from_banks(collector, device);
  frame.ensure_slots();
  // The frame's dynamic pins are noted as they are put into it, for the MIDI pass-through.
  midi.begin(call.node_bus, call.working_bus);
  // MIDI pins are dynamic pins: a bank without any has nothing to collect.
  if (collector.size() > core::kCatalogSize || device.size() > core::kCatalogSize) {
    midi.collect(collector_bank, call.node_bus, device_bank, call.working_bus, frame);
  }
  sc.passthrough_names.clear();
  sc.passthrough_ids.clear();
  if (collector_bank != nullptr) {
    // Pins beyond the catalogue that an earlier node published; markers and MIDI stay behind.
    // They are written back into this node's bank of the same bus under the same ids.
    const std::span<const Signal> slots = collector_bank->slots();
    for (const core::PinId id : collector_bank->touched_list()) {
      if (id < core::kCatalogSize || slots[id].is_empty()) continue;
      const std::string_view name = call.node_bus.pin_name(id);
      if (name.starts_with("__") || core::is_midi_pin(name)) continue;
      frame.set_str(name, slots[id]);
      midi.note(id, false);
      if (!sc.passthrough_names.contains(name)) {
        sc.passthrough_names.push(name);
        sc.passthrough_ids.push_back({id, false});
      }
    }
  }
  sc.extra_ids.clear();
  collect_extra_inputs(device_bank, p.raw_device, call.working_bus, frame, sc.extra_ids);
  for (const core::PinId id : sc.extra_ids) {
    midi.note(id, true);
    const std::string_view name = call.working_bus.pin_name(id);
    if (sc.passthrough_names.contains(name)) continue;
    sc.passthrough_names.push(name);
    sc.passthrough_ids.push_back({id, true});
  }
  split_vec_parent_pins(collector_bank, frame);
  write_stick_direction_pins(frame);
  midi.built(frame);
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
    v.r = core::imu_pin_strength(shaping.imu, *in.imu, frame_magnitude(frame, in.name));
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

// Merges a macro, menu or flick output into the shared bank "macro".
void write_macro(const RemapOutput& out, Signal s, core::MutableBusView bus, ModuleBusIds& ids) {
  const core::PinId pin = ids.node.pin(bus, out.nid, out.name);
  const core::BankId macro = ids.node.bank(bus, kMacroBank, "macro");
  write_if_stronger(bus.bank_at(macro), pin, s);
}

// Routes one (input, output) pair of a kept analog winner.
void route_pair(const RemapEntry& e, const RemapInput& in, const RemapOutput& out,
                const PinFrame& frame, std::span<float> slot, ModuleCall& call, ModuleBusIds& ids,
                RemapScratch& sc) {
  switch (out.role) {
    case OutputRole::TouchGesture:
      return;
    case OutputRole::Macro: {
      const Reading v = read_analog(in, e.shaping, frame);
      if (v.s > 0.0f) write_macro(out, Signal::make_float(std::min(v.s, 1.0f)), call.node_bus, ids);
      return;
    }
    case OutputRole::WholeStick: {
      if (in.stick == RemapStick::None) return;
      const core::Vec2 xy = stick_vector(frame, in.name).value_or(core::Vec2{});
      const float m = std::min(std::sqrt(xy.x * xy.x + xy.y * xy.y), 1.0f);
      float scale = 0.0f;
      if (m > 1e-4f) scale = (e.shaping.has_curve() ? e.shaping.shape(m) : m) / m;
      sc.axis_sums.at(out.axis) += scale * xy.x;
      sc.axis_sums.at(out.axis_y) += scale * xy.y;
      return;
    }
    case OutputRole::Trigger: {
      const float sv = read_analog(in, e.shaping, frame).sv;
      sc.axis_sums.at(out.axis) += sv > 0.0f ? sv : 0.0f;
      return;
    }
    case OutputRole::StickDirection:
      sc.axis_sums.at(out.axis) += read_analog(in, e.shaping, frame).sv * out.direction->sign;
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
        if (n.out->nid == out.nid) agg = &n;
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
      sc.midi_sums.at(out.nid) += q;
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
      if (on && out.role == OutputRole::Plain) sc.analog_on_flags[out.nid] = 1;
      return;
    }
  }
}

void publish_midi_of_analog(const RemapperParams& p, core::BankId bank, MidiOutputIds& ids,
                            core::MutableBusView bus, RemapScratch& sc) {
  const auto set_output_pin = [&](std::uint32_t nid, std::size_t part, Signal s) {
    ids.put(nid, p.midi_outputs[nid], part, bank, s, bus);
  };
  const std::span<const RemapEntry> entries = p.entries;
  for (const auto& [nid, sum] : sc.midi_sums.items) {
    const RemapOutput* out = nullptr;
    for (const RemapEntry& e : entries) {
      for (const RemapOutput& o : e.outputs) {
        if (o.nid == nid && o.role == OutputRole::MidiContinuous) out = &o;
      }
      if (out != nullptr) break;
    }
    const float floor = out != nullptr && out->pitch_bend ? -1.0f : 0.0f;
    set_output_pin(nid, 0, Signal::make_float(std::min(1.0f, std::max(floor, sum))));
  }
  for (const RemapEntry& e : entries) {
    if (!e.analog) continue;
    for (const RemapOutput& o : e.outputs) {
      if (o.role == OutputRole::MidiNote) {
        bool seen = false;
        for (const NoteAggregate& n : sc.notes) seen = seen || n.out->nid == o.nid;
        if (!seen) sc.notes.push_back({&o});
      } else if (o.role == OutputRole::MidiContinuous && sc.midi_sums.find(o.nid) == nullptr) {
        set_output_pin(o.nid, 0, Signal::make_float(0.0f));
      }
    }
  }
  for (const NoteAggregate& n : sc.notes) {
    set_output_pin(n.out->nid, 0, Signal::make_bool(n.on));
    set_output_pin(n.out->nid, 1,
                   Signal::make_float(n.on ? std::fmax(n.velocity, 1.0f / 127.0f) : 0.0f));
    set_output_pin(n.out->nid, 2, Signal::make_float(n.on ? n.value : 0.0f));
  }
}

void publish_midi_of_digital(const RemapperParams& p, core::BankId bank, MidiOutputIds& ids,
                             core::MutableBusView bus, RemapScratch& sc) {
  const std::span<const RemapEntry> entries = p.entries;
  sc.midi_on.clear();
  sc.midi_off.clear();
  using MidiWrite = RemapScratch::MidiWrite;
  // A name written twice keeps its first place and takes the later value.
  const auto put_part = [](std::vector<MidiWrite>& frame, std::string_view name, std::uint32_t nid,
                           std::uint8_t part, Signal s) {
    for (MidiWrite& w : frame) {
      if (w.name == name) {
        w.signal = s;
        return;
      }
    }
    frame.push_back({name, nid, part, s});
  };
  for (const auto& [index, o] : sc.on_list) {
    const std::string_view name = o->name;
    if (!core::is_midi_pin(name)) continue;
    const MidiVelocity& m = entries[index].midi;
    if (o->role == OutputRole::MidiNote) {
      put_part(sc.midi_on, name, o->nid, 0, Signal::make_bool(true));
      put_part(sc.midi_on, o->velocity_pin, o->nid, 1, Signal::make_float(m.vel));
    } else if (o->role == OutputRole::MidiContinuous) {
      put_part(sc.midi_on, name, o->nid, 0, Signal::make_float(m.on));
    } else {
      put_part(sc.midi_on, name, o->nid, 0, Signal::make_bool(true));
    }
  }
  const auto in_on = [&](std::string_view name) {
    for (const MidiWrite& w : sc.midi_on) {
      if (w.name == name) return true;
    }
    return false;
  };
  for (const RemapEntry& e : entries) {
    if (e.analog) continue;
    for (const RemapOutput& o : e.outputs) {
      if (!core::is_midi_pin(o.name) || in_on(o.name)) continue;
      if (o.role == OutputRole::MidiContinuous) {
        put_part(sc.midi_off, o.name, o.nid, 0, Signal::make_float(e.midi.off));
      } else {
        put_part(sc.midi_off, o.name, o.nid, 0, Signal::make_bool(false));
        if (o.role == OutputRole::MidiNote) {
          put_part(sc.midi_off, o.velocity_pin, o.nid, 1, Signal::make_float(0.0f));
        }
      }
    }
  }
  for (const MidiWrite& w : sc.midi_on)
    ids.put(w.nid, p.midi_outputs[w.nid], w.part, bank, w.signal, bus);
  for (const MidiWrite& w : sc.midi_off)
    ids.put(w.nid, p.midi_outputs[w.nid], w.part, bank, w.signal, bus);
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

// What every phase of one tick works on.
struct RemapTick {
  const RemapperParams& p;
  std::string_view bank;  // "remap:<node key>"
  ModuleCall& call;
  NodeState& state;
  ModuleBusIds& ids;
  RemapScratch& sc;
  PinFrame& frame;
  std::span<const std::optional<HoldBackDecision>> decisions;
};

// Each entry's activation and whether it holds (consumes) its inputs this tick.
void decide_entry_states(RemapTick& t) {
  const std::span<const RemapEntry> entries = t.p.entries;
  const std::size_t n = entries.size();
  RemapScratch& sc = t.sc;
  const float dt = t.call.dt;
  sc.activated.assign(n, 0);
  sc.held.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const RemapEntry& e = entries[i];
    const std::optional<HoldBackDecision>& decision = t.decisions[i];
    bool activated = false;
    bool held = false;
    if (decision) {
      activated = decision->activated;
      held = !e.inputs.empty() && decision->held;
    } else if (!e.inputs.empty()) {
      if (e.analog) {
        activated = analog_chord_active(e.inputs, e.shaping, t.frame);
      } else {
        const bool pressed = e.plain_chord ? plain_chord_on(e, t.frame)
                                           : chord_active(e.shaping, e.masks, i, e.input_names,
                                                          t.frame, t.state.stick_latches);
        const std::span<float> slot = press_slot(t.state.press_slots, i);
        const ActivationConfig& c = e.config;
        activated = press_kind_step(pressed, e.kind, c.window_ms, c.sustain, slot, dt);
        if (c.turbo) activated = turbo_gate(activated, c.window_ms, slot, dt);
      }
      if (e.touch_output) {
        held = eval_input_combo(e.input_names, t.frame).on;
      } else if (e.analog) {
        held = analog_chord_held(e.inputs, e.shaping, t.frame);
      } else {
        held = e.plain_chord ? plain_chord_on(e, t.frame) : digital_held(e, t.frame);
      }
    }
    sc.activated[i] = activated ? 1 : 0;
    sc.held[i] = held ? 1 : 0;
  }
}

// The winners: larger chords first; a chord shadows the smaller entries whose inputs it covers.
// A winner keeps its outputs but those an in-order chord trims with its released inputs.
void pick_winners(RemapTick& t) {
  const std::span<const RemapEntry> entries = t.p.entries;
  RemapScratch& sc = t.sc;
  sc.claims.clear();
  sc.winners.clear();
  sc.winner_outputs.clear();
  sc.winner_of.assign(entries.size(), 0);
  for (std::size_t i : t.p.order) {
    const RemapEntry& e = entries[i];
    if (e.inputs.empty() || sc.activated[i] == 0) continue;
    const std::optional<HoldBackDecision>& decision = t.decisions[i];
    const bool ordered = decision && decision->ordered;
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
    const std::uint32_t mask = decision ? decision->released_mask : 0;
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
}

// The consumed sets: the inputs of held entries, except identity names and IMU directions; a
// whole stick consumes its four directions too.
void collect_consumed_inputs(RemapTick& t) {
  const std::span<const RemapEntry> entries = t.p.entries;
  RemapScratch& sc = t.sc;
  sc.digital.clear();
  sc.analog.clear();
  sc.digital_nids.clear();
  sc.analog_nids.clear();
  sc.passthrough_claims.clear();
  const std::size_t names = t.p.names.size();
  sc.digital_flags.assign(names, 0);
  sc.analog_flags.assign(names, 0);
  sc.digital_listed.assign(names, 0);
  sc.analog_listed.assign(names, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (sc.held[i] == 0) continue;
    const RemapEntry& e = entries[i];
    NameList& set = e.analog ? sc.analog : sc.digital;
    std::vector<std::uint32_t>& nids = e.analog ? sc.analog_nids : sc.digital_nids;
    std::vector<std::uint8_t>& listed = e.analog ? sc.analog_listed : sc.digital_listed;
    std::vector<std::uint8_t>& flags = e.analog ? sc.analog_flags : sc.digital_flags;
    const bool last_only = t.decisions[i] && t.decisions[i]->last_only;
    const std::size_t first = last_only && !e.inputs.empty() ? e.inputs.size() - 1 : 0;
    for (std::size_t k = first; k < e.inputs.size(); ++k) {
      const RemapInput& in = e.inputs[k];
      if (in.identity || in.imu != nullptr || flags[in.nid] != 0) continue;
      flags[in.nid] = 1;
      set.push(in.name);
      nids.push_back(in.nid);
      listed[in.nid] = 1;
      sc.passthrough_claims.add(t.p.claims[in.nid]);
      if (in.stick != RemapStick::None) {
        const std::size_t stick = in.stick == RemapStick::Left ? 0 : 1;
        for (std::size_t d = 0; d < 4; ++d) {
          const std::uint32_t dir = t.p.stick_direction_nids[stick][d];
          if (listed[dir] == 0) {
            set.push(kStickDirectionNames[stick][d]);
            nids.push_back(dir);
            listed[dir] = 1;
          }
          sc.passthrough_claims.add(stick_direction_claims()[stick][d]);
        }
      }
    }
  }
  sc.passthrough_claims.finish();
}

// The "__consumed__:" markers of the names numbered nids, in their order, into the node bank.
void mark_consumed_names(RemapTick& t, core::BankId own, std::span<const std::uint32_t> nids) {
  const RemapperParams& p = t.p;
  core::MutableBusView bus = t.call.node_bus;
  // Marker texts take the node bus's pin positions after the name numbers.
  const std::size_t first_slot = p.names.size();
  for (const std::uint32_t nid : nids) {
    for (std::uint32_t k = p.consumed_marks_of[nid]; k < p.consumed_marks_of[nid + 1]; ++k) {
      const RemapperParams::ConsumedMark& m = p.consumed_marks[k];
      const core::PinId id = m.id ? *m.id : t.ids.node.pin(bus, first_slot + k, m.text);
      bus.bank_at(own).set(id, Signal::make_int(1));
    }
  }
}

// The controller as this node republishes it: the unconsumed input copied into the node bank,
// consumed pins cleared and marked, the pins beyond the catalogue passed on (zeroed when
// consumed), and the held-back inputs marked. Returns the node bank's id.
core::BankId publish_passthrough(RemapTick& t) {
  core::MutableBusView bus = t.call.node_bus;
  RemapScratch& sc = t.sc;
  const core::BankId own = t.ids.node.bank(bus, kOwnBank, t.bank);
  // The consumed lists are told apart by their name numbers under the node's preparation; only
  // a frame with dynamic pins has MIDI pins to copy.
  sc.consumed_key.clear();
  if (!t.frame.dynamic().empty()) {
    sc.consumed_key.assign(
        {static_cast<std::uint32_t>(t.p.serial), static_cast<std::uint32_t>(t.p.serial >> 32)});
    sc.consumed_key.insert(sc.consumed_key.end(), sc.digital_nids.begin(), sc.digital_nids.end());
    sc.consumed_key.push_back(0xFFFFFFFFu);
    sc.consumed_key.insert(sc.consumed_key.end(), sc.analog_nids.begin(), sc.analog_nids.end());
  }
  copy_passthrough_pins(own, t.frame, sc.passthrough_claims, sc.digital.view(), sc.analog.view(),
                        bus, *t.state.midi_passthrough, sc.consumed_key);
  mark_consumed_names(t, own, sc.digital_nids);
  mark_consumed_names(t, own, sc.analog_nids);
  const std::span<const std::string> names = sc.passthrough_names.view();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const Signal* s = t.frame.get(name);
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
    // A raw device's extra pin has its id on the working bus only: the node bus gives it one.
    const auto [id, working] = sc.passthrough_ids[i];
    bus.bank_at(own).set(working ? t.sc.extra_pins.to(bus, t.call.working_bus, id) : id, v);
  }
  // The held-back names are the node's input names, handed over by text by the hold-back stage:
  // each is found among the node's names (a comparison, no lookup) and marked by its ids.
  sc.held_names.clear();
  sc.held_nids.clear();
  for (std::string_view name : sc.hold_back.held_names) {
    if (sc.held_names.contains(name)) continue;
    sc.held_names.push(name);
    const auto it = std::find(t.p.names.begin(), t.p.names.end(), name);
    if (it == t.p.names.end()) {
      mark_inputs_consumed(own, sc.held_names.view().last(1), {}, bus);
    } else {
      const auto nid = static_cast<std::uint32_t>(it - t.p.names.begin());
      mark_consumed_names(t, own, std::span<const std::uint32_t>(&nid, 1));
    }
  }
  return own;
}

// Of identical analog winners only the last takes effect.
void drop_repeated_analog_winners(RemapTick& t) {
  const std::span<const RemapEntry> entries = t.p.entries;
  std::vector<Winner>& winners = t.sc.winners;
  for (std::size_t a = 0; a < winners.size(); ++a) {
    Winner& wa = winners[a];
    if (!wa.analog) continue;
    const RemapEntry& ea = entries[wa.index];
    for (std::size_t b = 0; b < winners.size(); ++b) {
      const Winner& wb = winners[b];
      if (!wb.analog || wb.index <= wa.index) continue;
      const RemapEntry& eb = entries[wb.index];
      if (ea.sorted_inputs == eb.sorted_inputs && ea.sorted_outputs == eb.sorted_outputs) {
        wa.kept = false;
        break;
      }
    }
  }
}

const Winner& winner_of_entry(const RemapScratch& sc, std::size_t i) {
  return *std::find_if(sc.winners.begin(), sc.winners.end(),
                       [&](const Winner& x) { return x.index == i; });
}

// The kept analog winners' (input, output) pairs, in entry order, and their MIDI outputs.
void route_analog_winners(RemapTick& t) {
  const std::span<const RemapEntry> entries = t.p.entries;
  RemapScratch& sc = t.sc;
  sc.axis_sums.clear();
  sc.midi_sums.clear();
  sc.notes.clear();
  sc.analog_on_flags.assign(t.p.names.size(), 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (sc.winner_of[i] == 0 || !entries[i].analog) continue;
    if (!winner_of_entry(sc, i).kept) continue;
    const RemapEntry& e = entries[i];
    const std::span<float> slot = press_slot(t.state.press_slots, i);
    const std::size_t pairs = std::min(e.inputs.size(), e.outputs.size());
    for (std::size_t k = 0; k < pairs; ++k) {
      route_pair(e, e.inputs[k], e.outputs[k], t.frame, slot, t.call, t.ids, sc);
    }
  }
  publish_midi_of_analog(t.p, t.ids.node.bank(t.call.node_bus, kOwnBank, t.bank),
                         midi_output_ids(t.state), t.call.node_bus, sc);
}

// The outputs of digital entries that are on this tick, following their output sequences; the
// stick directions among them add to their axes.
void list_digital_outputs_on(RemapTick& t) {
  const std::span<const RemapEntry> entries = t.p.entries;
  RemapScratch& sc = t.sc;
  NodeState& state = t.state;
  sc.on_list.clear();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RemapEntry& e = entries[i];
    if (e.analog) continue;
    if (e.has_schedule && e.json != nullptr) {
      OutputSequence::prepare(e.plan, e.output_names, sc.winner_of[i] != 0, state, {0, i},
                              t.call.dt, sc.sequence_on);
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
    const Winner& w = winner_of_entry(sc, i);
    for (std::size_t k = w.out_begin; k < w.out_end; ++k) {
      sc.on_list.emplace_back(i, sc.winner_outputs[k]);
    }
  }
  for (const auto& [index, o] : sc.on_list) {
    if (o->direction) sc.axis_sums.at(o->axis) += o->direction->sign;
  }
}

// The summed axes, and the sticks whose axes were driven.
void publish_axes(RemapTick& t, OutBank& out) {
  const RemapScratch& sc = t.sc;
  for (const auto& [axis, sum] : sc.axis_sums.items) {
    out.set(axis, Signal::make_float(std::clamp(sum, -1.0f, 1.0f)));
  }
  const RemapPins& pins = remap_pins();
  const std::array<std::array<core::PinId, 3>, 2> sticks = {
      {{pins.left_stick, pins.left_stick_x, pins.left_stick_y},
       {pins.right_stick, pins.right_stick_x, pins.right_stick_y}}};
  for (const auto& [stick, xp, yp] : sticks) {
    const float* sx = sc.axis_sums.find(xp);
    const float* sy = sc.axis_sums.find(yp);
    if (sx == nullptr && sy == nullptr) continue;
    core::Vec2 v;
    if (const Signal* cur = out.get(stick); cur != nullptr && cur->is_vec2()) {
      v = cur->vec2_value();
    }
    if (sx != nullptr) v.x = std::clamp(*sx, -1.0f, 1.0f);
    if (sy != nullptr) v.y = std::clamp(*sy, -1.0f, 1.0f);
    out.set(stick, Signal::make_vec2(v));
  }
}

// A plain output's pin in the node bank: its catalogue id, else the bus's id of its name.
core::PinId plain_pin(RemapTick& t, const RemapperParams::PlainOutput& o) {
  return o.id ? *o.id : t.ids.node.pin(t.call.node_bus, o.nid, o.name);
}

// The digital outputs: macro pins, MIDI pins, then the plain outputs of digital and of analog
// entries, each on, or off unless something else holds it.
void publish_digital_outputs(RemapTick& t, OutBank& out) {
  const RemapperParams& p = t.p;
  RemapScratch& sc = t.sc;
  core::MutableBusView bus = t.call.node_bus;
  sc.on_flags.assign(p.names.size(), 0);
  for (const auto& [index, o] : sc.on_list) {
    if (o->role == OutputRole::TouchGesture || sc.on_flags[o->nid] != 0) continue;
    sc.on_flags[o->nid] = 1;
    if (o->role == OutputRole::Macro) write_macro(*o, Signal::make_bool(true), bus, t.ids);
  }
  publish_midi_of_digital(p, out.id, midi_output_ids(t.state), bus, sc);

  const auto holds = [&](const RemapperParams::PlainOutput& o) {
    const std::span<const Signal> slots = t.frame.slots();
    const Signal* s = o.id && *o.id < slots.size() ? &slots[*o.id] : t.frame.get(o.name);
    return s != nullptr && s->has_value();
  };
  for (const RemapperParams::PlainOutput& o : p.digital_plain) {
    if (sc.on_flags[o.nid] != 0) {
      if (const auto v = on_value(o.kind)) out.set(plain_pin(t, o), *v);
      continue;
    }
    // An axis name is a catalogue pin: the sums are kept by catalogue id.
    if (holds(o) || sc.analog_on_flags[o.nid] != 0 ||
        (o.id && sc.axis_sums.find(*o.id) != nullptr)) {
      continue;
    }
    if (const auto v = off_value(o.kind)) out.set(plain_pin(t, o), *v);
  }
  for (const RemapperParams::PlainOutput& o : p.analog_plain) {
    if (sc.on_flags[o.nid] != 0) continue;
    if (sc.analog_on_flags[o.nid] != 0) {
      if (const auto v = on_value(o.kind)) out.set(plain_pin(t, o), *v);
    } else if (!holds(o)) {
      if (const auto v = off_value(o.kind)) out.set(plain_pin(t, o), *v);
    }
  }
}

// The d-pad axes and vector follow its directions once any output drives one.
void publish_dpad(RemapTick& t, OutBank& out) {
  const bool driven =
      t.p.dpad_digital || std::any_of(t.p.dpad_analog.begin(), t.p.dpad_analog.end(),
                                      [&](std::uint32_t nid) { return t.sc.analog_on_flags[nid]; });
  if (!driven) return;
  const RemapPins& pins = remap_pins();
  // right, left, up, down: (axis, sign)
  static constexpr std::array<std::pair<int, float>, 4> kAxis = {
      {{0, 1.0f}, {0, -1.0f}, {1, 1.0f}, {1, -1.0f}}};
  const std::span<const Signal> frame_slots = t.frame.slots();
  float axes[2] = {0.0f, 0.0f};
  for (std::size_t d = 0; d < 4; ++d) {
    const core::PinId pin = pins.dpad_dirs[d];
    const Signal* s = out.get(pin);
    const bool on = s != nullptr ? s->as_bool()
                                 : pin < frame_slots.size() && !frame_slots[pin].is_empty() &&
                                       frame_slots[pin].as_bool();
    if (on) axes[kAxis[d].first] += kAxis[d].second;
  }
  const float x = std::clamp(axes[0], -1.0f, 1.0f);
  const float y = std::clamp(axes[1], -1.0f, 1.0f);
  out.set(pins.dpad_x, Signal::make_float(x));
  out.set(pins.dpad_y, Signal::make_float(y));
  out.set(pins.dpad, Signal::make_vec2(x, y));
}

// Touch points from up to two entries with touch outputs whose inputs are on.
void publish_touch_gestures(RemapTick& t, OutBank& out) {
  RemapScratch& sc = t.sc;
  sc.touch_points.clear();
  for (const RemapEntry& e : t.p.entries) {
    if (sc.touch_points.size() >= 2) break;
    if (!e.touch_output) continue;
    const InputCombo combo = eval_input_combo(e.input_names, t.frame);
    if (!combo.on) continue;
    core::Vec2 pt;
    for (const RemapOutput& o : e.outputs) apply_touch_gesture(o.gesture, {combo.x, combo.y}, pt);
    sc.touch_points.push_back({std::clamp(pt.x, -1.0f, 1.0f), std::clamp(pt.y, -1.0f, 1.0f)});
  }
  publish_touch_points(out.bus.bank_at(out.id), sc.touch_points);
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
  p.serial = next_preparation_serial();
  p.requests = DeviceRequests::from_node(node);
  read_automap_sources(node.params, p);
  p.raw_device = p.device.starts_with("sdl:raw:");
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
  for (std::size_t s = 0; s < 2; ++s) {
    for (std::size_t d = 0; d < 4; ++d)
      p.stick_direction_nids[s][d] = intern(kStickDirectionNames[s][d]);
  }
  const core::PinCatalog& catalog = core::pin_catalog();
  p.consumed_marks_of.reserve(p.names.size() + 1);
  for (const std::string_view name : p.names) {
    p.consumed_marks_of.push_back(static_cast<std::uint32_t>(p.consumed_marks.size()));
    const std::string text(name);
    for_each_consumed_name(
        std::span<const std::string>(&text, 1), {}, [&](std::string_view marked) {
          RemapperParams::ConsumedMark& m = p.consumed_marks.emplace_back();
          if (const auto pin = catalog.index_of(marked); pin && *pin < core::kDevicePinCount) {
            m.id = catalog.consumed_base + *pin;
          } else {
            m.text = std::string("__consumed__:").append(marked);
          }
        });
  }
  p.consumed_marks_of.push_back(static_cast<std::uint32_t>(p.consumed_marks.size()));
  p.claims.reserve(p.names.size());
  p.midi_outputs.reserve(p.names.size());
  for (const std::string_view name : p.names) p.midi_outputs.push_back(MidiOutput::of(name));
  for (const std::string_view name : p.names)
    p.claims.push_back(PassthroughClaims::OfName::of(name));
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
  // The d-pad is republished from its directions once an output names one of them.
  for (const std::string_view dir : {"dpad_right", "dpad_left", "dpad_up", "dpad_down"}) {
    p.dpad_digital = p.dpad_digital || std::any_of(p.digital_plain.begin(), p.digital_plain.end(),
                                                   [&](const auto& o) { return o.name == dir; });
    for (const RemapperParams::PlainOutput& o : p.analog_plain) {
      if (o.name == dir) p.dpad_analog.push_back(o.nid);
    }
  }
}

void eval_remapper(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  const RemapperParams& p = params.get_or_default<RemapperParams>();
  const BankKey bank_key("remap:", key);
  RemapScratch& sc = remap_scratch();
  NodeState& state = call.state(key);
  ModuleBusIds& ids = module_bus_ids(state, p.serial);

  if (!state.midi_passthrough) state.midi_passthrough = make_box<MidiPassthroughIds>();
  PinFrame frame = build_frame(p, call, ids, *state.midi_passthrough, sc);
  if (p.imu_inputs) {
    if (!state.imu_tilt) state.imu_tilt = make_box<ImuTiltState>();
    publish_imu_pins(frame, *state.imu_tilt, call.dt);
  }
  write_touch_regions(frame, state.numbers);
  eval_hold_back(p.entries, frame, state, call.dt, sc.hold_back);

  RemapTick t{p, bank_key.view(), call, state, ids, sc, frame, sc.hold_back.decisions};
  decide_entry_states(t);
  pick_winners(t);
  collect_consumed_inputs(t);
  OutBank out{call.node_bus, publish_passthrough(t)};
  drop_repeated_analog_winners(t);
  route_analog_winners(t);
  list_digital_outputs_on(t);
  publish_axes(t, out);
  publish_digital_outputs(t, out);
  publish_dpad(t, out);
  if (p.touch_outputs) publish_touch_gestures(t, out);
  device_request_ids(state).forward(p.requests, out.id, call.node_bus);
}

namespace {
constexpr ModuleEntry kRemapperModule{"module.remapper", prepare_remapper, eval_remapper,
                                      OutputShape::Silent};
}  // namespace

void install_remapper_evaluator() {
  install_module(kRemapperModule);
}

}  // namespace tavix::graph
