/*
 * Turns a stick or touch point into outputs by way of layered zones: a point is read, each layer
 * reports the cells it hits, and bindings tied to cells drive macros, axes, mouse, scroll and
 * digital or MIDI pins. Preparation parses the node's parameters into one structure and gives
 * every output a numbered slot; evaluation then runs once per tick on that structure and the
 * node's stored state. The phases share an AreaTick and must keep their order, since later ones
 * read the layer results and overwrite values that earlier ones put in the node bank. One float
 * array in the state holds the layer blocks, the debounce triples and the running click, so
 * preparation and evaluation must agree on its layout.
 */
#include "tavix/graph/modules/area_mapper/area_mapper.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "tavix/core/menu.h"
#include "tavix/core/midi_pin.h"
#include "tavix/core/param_table.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/graph/modules/shared/bus_ids.h"
#include "tavix/graph/modules/shared/input_helpers.h"
#include "tavix/graph/modules/shared/param_clamp.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

using core::Json;
using core::Signal;

namespace {

// The axis sums a binding can add to.
constexpr std::string_view kAxes[6] = {"left_trigger", "right_trigger", "left_stick_x",
                                       "left_stick_y", "right_stick_x", "right_stick_y"};
// Code below relies on the order of kAxes: triggers at 0 and 1, then each stick's x directly
// followed by its y. Ranges, stick vectors and two-axis outputs are all worked out from these
// positions.
constexpr std::size_t kAxisCount = 6;

// An unknown name falls back to slot 0, which is the left trigger, so callers should pass only
// names listed in kAxes.
std::size_t axis_slot(std::string_view axis) {
  for (std::size_t i = 0; i < kAxisCount; ++i) {
    if (kAxes[i] == axis) return i;
  }
  return 0;
}

// The test classify runs first: a name that passes it goes to the "macro" bank and is never
// compared with the stick, mouse or trigger names.
bool is_macro_like(std::string_view name) {
  return core::macro_pin_id(name).has_value() || core::MenuPin::parse(name).has_value() ||
         core::is_flick_pin(name);
}

// Resolves an output name once, at preparation, so that the tick can switch on a kind and use
// slots instead of comparing strings. The order of tests decides the kind, and whatever matches
// none of them is a digital output. The params are taken mutable because macro and digital names
// get their slots in lists kept there.
AreaOutput classify(std::string_view name, AreaMapperParams& p, const AreaBinding& b) {
  using K = AreaOutput::Kind;
  AreaOutput o;
  o.name = name;
  if (is_macro_like(name)) {
    o.kind = K::Macro;
    o.macro = name_slot(p.macro_names, name);
  } else if (const auto a = stick_direction_axis(name)) {
    o.kind = K::StickDirection;
    o.axis = axis_slot(a->axis);
    o.sign = a->sign;
  } else if (name == "mouse") {
    o.kind = K::Mouse;
  } else if (name == "mouse_x") {
    o.kind = K::MouseX;
  } else if (name == "mouse_y") {
    o.kind = K::MouseY;
  } else if (name == "scroll_x") {
    o.kind = K::ScrollX;
  } else if (name == "scroll_y") {
    o.kind = K::ScrollY;
  } else if (name == "btn_lt_dig" || name == "left_trigger") {
    // The digital trigger button and the analogue trigger share one axis sum, so binding either
    // name drives the trigger by weight.
    o.kind = K::Trigger;
    o.axis = 0;
  } else if (name == "btn_rt_dig" || name == "right_trigger") {
    o.kind = K::Trigger;
    o.axis = 1;
  } else if (name == "left_stick" || name == "right_stick") {
    o.kind = K::Stick;
    // This is the slot of the stick's x axis; y is found at the next one, so "right_stick" covers
    // slots 4 and 5.
    o.axis = name == "left_stick" ? 2 : 4;
  } else {
    o.kind = K::Digital;
    o.digital = named_output_slot(
        p.digitals, name, b.json != nullptr ? MidiVelocity::from_params(*b.json) : MidiVelocity{});
  }
  return o;
}

// Float-to-index reads of stored state saturate; NaN and negatives read 0.
std::size_t stored_index(float v, std::size_t limit) {
  // The comparison is negated so that NaN, which fails every comparison, ends up here too. Both
  // checks come before the cast because converting a float outside the target's range is
  // undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(limit)) return limit;
  return static_cast<std::size_t>(v);
}

// Every input without a case of its own, the left stick included, clicks on the left grip.
std::string_view click_pin_of(std::string_view input) {
  if (input == "right_stick") return "grip_r_click";
  if (input == "touch1") return "tp_l_click";
  if (input == "touch2") return "tp_r_click";
  return "grip_l_click";
}

// The output value of a digital pin by its catalogue kind; nothing for two-axis pins.
std::optional<Signal> digital_value(core::PinKind kind, bool on) {
  // The type of the signal follows the pin's kind, so a number pin reads 1.0 rather than true.
  // Callers must handle the empty result, since an on/off state has no meaning as a vector.
  switch (kind) {
    case core::PinKind::Number:
      return Signal::make_float(on ? 1.0f : 0.0f);
    case core::PinKind::Int:
      return Signal::make_int(on ? 1 : 0);
    case core::PinKind::Vec2:
      return std::nullopt;
    default:
      return Signal::make_bool(on);
  }
}

// The catalogue ids of the pins every tick writes.
struct FixedPins {
  core::PinId axes[kAxisCount] = {};
  core::PinId mouse = 0, mouse_x = 0, mouse_y = 0, scroll_x = 0, scroll_y = 0;
  core::PinId sticks[2] = {};
  core::PinId directions[2][4] = {};
};

// Looks the ids up on the first call and keeps them for the life of the program. Each lookup is
// dereferenced directly, so every name used here has to exist in the pin catalogue.
const FixedPins& fixed_pins() {
  static const FixedPins ids = [] {
    const core::PinCatalog& c = core::pin_catalog();
    FixedPins f;
    for (std::size_t i = 0; i < kAxisCount; ++i) f.axes[i] = *c.index_of(kAxes[i]);
    f.mouse = *c.index_of("mouse");
    f.mouse_x = *c.index_of("mouse_x");
    f.mouse_y = *c.index_of("mouse_y");
    f.scroll_x = *c.index_of("scroll_x");
    f.scroll_y = *c.index_of("scroll_y");
    f.sticks[0] = *c.index_of("left_stick");
    f.sticks[1] = *c.index_of("right_stick");
    // The order up, down, left, right must match the array stick_directions returns, as
    // publish_sums pairs the two by index.
    static constexpr std::string_view kDirs[2][4] = {
        {"left_stick_up", "left_stick_down", "left_stick_left", "left_stick_right"},
        {"right_stick_up", "right_stick_down", "right_stick_left", "right_stick_right"}};
    for (std::size_t s = 0; s < 2; ++s) {
      for (std::size_t d = 0; d < 4; ++d) f.directions[s][d] = *c.index_of(kDirs[s][d]);
    }
    return f;
  }();
  return ids;
}

// The positions of the node's texts in its BusIds. Node bus banks: the node bank, "macro", then
// per click device its inject and tone banks; working bus banks: the device, then the upstream
// devices. Pins, on either bus: the six source pins, the four click pins, the macro names, then
// the digital names.
enum AreaNodeBank : std::size_t { kAreaOwnBank, kAreaMacroBank, kAreaClickBanks };
// The upstream bank must stay last, because device i uses kAreaUpstreamBanks + i. The same holds
// for kAreaClickBanks on the node bus, where click device n takes slots 2 + 2n for inject and 3 +
// 2n for tone.
enum AreaWorkingBank : std::size_t { kAreaDeviceBank, kAreaUpstreamBanks };
// kAreaMacroPins has to remain the last entry, since the variable number of macro and digital
// names is counted on from it.
enum AreaPinSlot : std::size_t {
  kAreaInputPin,
  kAreaTouchedPin,
  kAreaActivePin,
  kAreaXPin,
  kAreaYPin,
  kAreaPressurePin,
  kAreaClickPin,
  kAreaClickHzPin,
  kAreaClickMsPin,
  kAreaClickSoftPin,
  kAreaMacroPins,
};

// Valid only once all bindings are linked, because each further macro name shifts the digital
// slots. With 2 macro names, digital 1 sits at 10 + 2 + 1 = 13.
std::size_t digital_pin_slot(const AreaMapperParams& p, std::size_t digital) {
  return kAreaMacroPins + p.macro_names.size() + digital;
}

// What every phase of one tick works on.
struct AreaTick {
  const AreaMapperParams& p;
  ModuleCall& call;
  NodeState& state;
  AreaMapperState& st;
  core::BankId bank;  // the node bank "collector:<key>"
  std::optional<core::BankId> device_bank;
  float dt;

  // The two buses keep separate id caches, as an id found for a non-catalogue name on one bus need
  // not fit the other.
  BusIds& node_ids() { return st.bus_ids.node; }
  BusIds& working_ids() { return st.bus_ids.working; }

  // A source pin: the node bank's value, else the device bank's of the working bus.
  const Signal* source(const AreaPin& pin) {
    // A catalogue id is used as it is; only other names are looked up on the bus. Any value
    // present in the node bank wins, even zero or false, and the device is asked only when there
    // is none.
    if (const auto id = pin.id ? pin.id : node_ids().find_pin(call.node_bus, pin.slot, pin.name)) {
      if (const Signal* v = call.node_bus.bank_at(bank).get(*id)) return v;
    }
    if (!device_bank) return nullptr;
    const auto id = pin.id ? pin.id : working_ids().find_pin(call.working_bus, pin.slot, pin.name);
    return id ? call.working_bus.bank_at(*device_bank).get(*id) : nullptr;
  }
  // A missing pin reads 0, so callers cannot tell it from a pin at rest.
  float source_number(const AreaPin& pin) {
    const Signal* v = source(pin);
    return v != nullptr ? v->as_f32() : 0.0f;
  }
  bool source_flag(const AreaPin& pin) {
    const Signal* v = source(pin);
    return v != nullptr && v->as_bool();
  }
  // A pin of upstream device i on the working bus.
  const Signal* upstream(std::size_t i, const AreaPin& pin) {
    core::BusView working = call.working_bus;
    // The bank is looked up but not created: an upstream device that has no bank on the working
    // bus simply yields null.
    const auto bank_id = working_ids().find_bank(working, kAreaUpstreamBanks + i, p.upstream[i]);
    if (!bank_id) return nullptr;
    const auto id = pin.id ? pin.id : working_ids().find_pin(working, pin.slot, pin.name);
    return id ? working.bank_at(*bank_id).get(*id) : nullptr;
  }
  float upstream_number(std::size_t i, const AreaPin& pin) {
    const Signal* v = upstream(i, pin);
    return v != nullptr ? v->as_f32() : 0.0f;
  }
  // A pin of the node bank by its id, a name outside the catalogue getting the bus's id first.
  core::PinId own_pin(std::optional<core::PinId> id, std::size_t slot, std::string_view name) {
    return id ? *id : node_ids().pin(call.node_bus, slot, name);
  }
  // Fetches the node's own bank, which is both the first place sources are read from and the place
  // most outputs are written to.
  core::SignalBank& own() { return call.node_bus.bank_at(bank); }
};

// The point on the layers: the finger while it touches, else the stick.
struct AreaPoint {
  bool touched = false;
  bool available = true;
  float x = 0.0f;
  float y = 0.0f;
};

AreaPoint read_area_point(AreaTick& t) {
  const AreaMapperParams& p = t.p;
  AreaPoint pt;
  // For a touch input this is its "_active" pin, for any other its "_touch" pin, so a stick can be
  // deflected without counting as touched.
  pt.touched = t.source_flag(p.touched_pin);
  if (p.touch) {
    // Without a finger the point stays at 0, 0 but is marked unavailable, so that the centre is
    // not mistaken for a real position. A stick is available at all times.
    pt.available = pt.touched;
    if (pt.touched) {
      pt.x = std::clamp(t.source_number(p.x_pin), -1.0f, 1.0f);
      pt.y = std::clamp(t.source_number(p.y_pin), -1.0f, 1.0f);
    }
  } else if (const Signal* v = t.source(p.input_pin); v != nullptr && v->is_vec2()) {
    pt.x = v->vec2_value().x;
    pt.y = v->vec2_value().y;
  } else {
    // Without a vector signal the two axis pins are used, each reading 0 if absent. Unlike touch
    // coordinates, stick values are not clamped here.
    pt.x = t.source_number(p.x_pin);
    pt.y = t.source_number(p.y_pin);
  }
  return pt;
}

// Each layer works on its own block of the slot array, from offsets[i] and block_len() long, and
// leaves its outcome in results[i] for the debounce, the bindings and the display list.
void evaluate_layers(AreaTick& t, const AreaPoint& pt) {
  const AreaMapperParams& p = t.p;
  std::vector<float>& slots = t.state.area_slots;
  for (std::size_t i = 0; i < p.layers.size(); ++i) {
    const AreaLayer& layer = p.layers[i];
    evaluate_area_layer(layer, pt.x, pt.y, pt.available, pt.touched,
                        std::span<float>(slots).subspan(p.offsets[i], layer.block_len()), t.dt,
                        t.st.scratch, t.st.results[i]);
  }
}

// The click values after the debounce blocks: time left, strength, device (0 the node's own,
// i upstream device i - 1), tone frequency, length and softness.
float* click_values(AreaTick& t) {
  // There is a single set of six values per node, placed after three debounce floats per layer.
  // The pointer stays good for the rest of the tick because the array is grown only at the start
  // of eval_area_mapper.
  return &t.state.area_slots[t.p.debounce_at + 3 * t.p.layers.size()];
}

// The controller a click goes to: of the upstream devices, the one the finger touches, or the
// stick deflected furthest.
float click_device(AreaTick& t) {
  const AreaMapperParams& p = t.p;
  float device = 0.0f;
  if (p.touch) {
    for (std::size_t i = 0; i < p.upstream.size(); ++i) {
      const Signal* a = t.upstream(i, p.touched_pin);
      // The first touched device in list order wins. The index is shifted by one because 0 stands
      // for the node's own device, which is also the answer when no upstream device is touched.
      if (a != nullptr && a->as_bool()) return static_cast<float>(i + 1);
    }
    return device;
  }
  // Starting below zero lets a centred stick count, so with any upstream device whose values are
  // numbers one of them is chosen. On equal deflection the later device wins.
  float most = -1.0f;
  for (std::size_t i = 0; i < p.upstream.size(); ++i) {
    const float dx = t.upstream_number(i, p.x_pin);
    const float dy = t.upstream_number(i, p.y_pin);
    const float m = std::sqrt(dx * dx + dy * dy);
    if (m >= most) {
      most = m;
      device = static_cast<float>(i + 1);
    }
  }
  return device;
}

// A cell change that lasts 12 ms moves the layer's cell and starts the click of the new cell's
// haptics (else the old cell's).
void debounce_cells(AreaTick& t) {
  const AreaMapperParams& p = t.p;
  std::vector<float>& slots = t.state.area_slots;
  float* click = click_values(t);
  for (std::size_t k = 0; k < p.layers.size(); ++k) {
    const AreaLayerResult& r = t.st.results[k];
    // Per layer: the settled cell plus 1, the candidate cell plus 1, and the seconds the candidate
    // has lasted. The added 1 keeps 0 free to mean none, so cell 3 is stored as 4.
    float* d = &slots[p.debounce_at + 3 * k];
    if (!r.touch_ok) {
      // Losing the touch forgets the settled cell, so the next touch settles at once on the cell
      // it lands in, without a click.
      d[0] = d[1] = d[2] = 0.0f;
      continue;
    }
    const float v = static_cast<float>(r.cell) + 1.0f;
    if (d[0] == 0.0f) d[0] = v;
    if (v == d[0]) {
      // Returning to the settled cell drops the candidate, so jitter across a border never adds up
      // to a change.
      d[1] = d[2] = 0.0f;
      continue;
    }
    if (d[1] != v) {
      d[1] = v;
      // A new candidate starts with this tick's time already counted. At 5 ms per tick the times
      // are 0.005, 0.010 and 0.015, so the third tick in the new cell passes the 12 ms limit.
      d[2] = t.dt;
    } else {
      d[2] += t.dt;
    }
    if (!(d[2] >= 0.012f)) continue;
    // The old cell must be read before the next line replaces it; subtracting 1 undoes the storage
    // offset.
    const std::size_t previous = stored_index(d[0] - 1.0f, core::kMaxAreaCellId + 1);
    d[0] = v;
    d[1] = d[2] = 0.0f;
    const auto& haptics = p.layers[k].cell_haptics;
    auto h = haptics.find(r.cell);
    if (h == haptics.end()) h = haptics.find(static_cast<std::uint32_t>(previous));
    if (h == haptics.end()) continue;
    // All layers share this one click: a later layer that changes cell in the same tick replaces
    // it, and a click still playing is restarted.
    click[0] = 0.04f;
    click[1] = clamp_param(h->second.strength, 0.0f, 1.0f);
    click[3] = h->second.tone ? h->second.tone->hz : 0.0f;
    click[4] = h->second.tone ? h->second.tone->ms : 0.0f;
    click[5] = h->second.tone ? h->second.tone->soft : 0.0f;
    // The device is chosen once, when the click starts, so the whole click stays on one controller
    // even if the finger or stick changes meanwhile.
    click[2] = click_device(t);
  }
}

// The click, for 40 ms of ticks, into the feedback banks of its device; strengths add up.
void play_click(AreaTick& t) {
  const AreaMapperParams& p = t.p;
  float* click = click_values(t);
  if (!(click[0] > 0.0f)) return;
  // The time is taken off after the check, so the tick that starts a click also plays it. At 16 ms
  // per tick the values 0.04, 0.024 and 0.008 each play, which makes three ticks.
  click[0] -= t.dt;
  const std::size_t dev = stored_index(click[2], p.upstream.size() + 1);
  // The stored device may come from params that had more upstream devices; an index beyond the
  // current banks falls back to the node's own.
  const std::size_t at = dev >= 1 && dev < p.click_banks.size() ? dev : 0;
  const AreaMapperParams::ClickBanks& banks = p.click_banks[at];
  // A device without an id has no feedback banks. The click time still runs down, so it does not
  // wait for a bank to appear.
  if (banks.inject.empty()) return;
  core::MutableBusView bus = t.call.node_bus;
  BusIds& ids = t.node_ids();
  const core::BankId inject = ids.bank(bus, kAreaClickBanks + 2 * at, banks.inject);
  const core::PinId click_pin = ids.pin(bus, kAreaClickPin, p.click_pin);
  float strength = click[1];
  if (const Signal* old = bus.bank_at(inject).get(click_pin); old != nullptr && old->is_float()) {
    strength += old->float_value();
  }
  bus.bank_at(inject).set(click_pin, Signal::make_float(strength));
  // A cell without a tone stores a frequency of 0, and then the tone bank is left alone.
  if (click[3] > 0.0f) {
    const core::BankId tone = ids.bank(bus, kAreaClickBanks + 2 * at + 1, banks.tone);
    const core::PinId hz = ids.pin(bus, kAreaClickHzPin, p.click_hz);
    const core::PinId ms = ids.pin(bus, kAreaClickMsPin, p.click_ms);
    const core::PinId soft = ids.pin(bus, kAreaClickSoftPin, p.click_soft);
    core::SignalBank& tones = bus.bank_at(tone);
    tones.set(hz, Signal::make_float(click[3]));
    tones.set(ms, Signal::make_float(click[4]));
    tones.set(soft, Signal::make_float(click[5]));
  }
}

// What the zone bindings drive this tick.
struct AreaSums {
  float axes[kAxisCount] = {};
  bool axis_set[kAxisCount] = {};
  float mouse[2] = {};
  float scroll[2] = {};
  bool mouse_set = false;
  bool scroll_set = false;
  bool vec_left = false;  // the stick vectors and directions are written again
  bool vec_right = false;
};

// Whether a binding fires this tick and how strongly it holds its cell.
struct BindingPress {
  bool fired = false;
  float weight = 0.0f;
};

BindingPress press_binding(AreaTick& t, const AreaBinding& b, std::optional<float> pressure) {
  const AreaLayerResult& r = t.st.results[b.layer];
  const bool in_cell = r.touch_ok && r.cell == b.cell;
  // The slot belongs to the binding's position in "zone_maps", not in the filtered list, so
  // dropping a binding does not hand its press state to another.
  const std::span<float> slot = press_slot(t.state.press_slots, b.index);
  BindingPress press;
  // Enter and leave bindings respond to the change of cell alone: pressure, turbo and the layer's
  // press result play no part. Their weight is 1 on the ticks they fire and 0 otherwise.
  if (b.trigger != 0) {
    press.fired =
        press_kind_step(in_cell, b.trigger == 1 ? PressKind::kOnPress : PressKind::kOnRelease,
                        b.config.window_ms, false, slot, t.dt);
    press.weight = press.fired ? 1.0f : 0.0f;
    return press;
  }
  // The cell number is 64 bits wide and would be cut by the cast: 4294967299 would become 3.
  // Numbers above the limit therefore match no cell.
  const bool cell_fits = b.cell <= core::kMaxAreaCellId;
  const auto c = static_cast<std::uint32_t>(b.cell);
  bool pressed = cell_fits && r.pressed_of(c);
  if (cell_fits) {
    for (const AreaHit& h : r.hits) {
      if (h.cell == c) {
        press.weight = h.weight;
        break;
      }
    }
  }
  // Pressure is absent while nothing touches, and then the binding acts as if it were not pressure
  // driven. The threshold is compared with the value after the curve. A weight of 0.5 at a shaped
  // pressure of 0.4 becomes 0.2.
  if (b.by_press && pressure) {
    float pr = *pressure;
    if (b.shaping.has_curve()) pr = b.shaping.shape(pr);
    if (b.shaping.threshold) pressed = pressed && pr >= *b.shaping.threshold;
    press.weight *= pr;
  }
  // This must run every tick, pressed or not, because the press kinds keep their timing in the
  // slot.
  press.fired = press_kind_step(pressed, b.kind, b.config.window_ms, b.config.sustain, slot, t.dt);
  if (b.config.turbo) press.fired = turbo_gate(press.fired, b.config.window_ms, slot, t.dt);
  return press;
}

// Analogue outputs (stick, trigger, mouse, scroll) follow the binding's weight, while macros and
// digitals follow the press or its schedule. Press modes, turbo and sequences therefore do not
// gate the analogue ones, except that enter and leave bindings derive their weight from firing.
void eval_zone_bindings(AreaTick& t, const AreaPoint& pt, std::optional<float> pressure,
                        AreaSums& sums) {
  const AreaMapperParams& p = t.p;
  AreaMapperState& st = t.st;
  core::MutableBusView bus = t.call.node_bus;
  st.digital_on.assign(p.digitals.size(), 2);  // 2: not listed this tick
  for (const AreaBinding& b : p.bindings) {
    const BindingPress press = press_binding(t, b, pressure);
    const float weight = press.weight;
    // Without a schedule every output follows the press, and nothing is read from the binding.
    if (b.sequenced) {
      // Prepared on every tick, also when the binding does not fire, since a schedule can outlast
      // its press. It fills st.on with the names that are on now, which the outputs below are
      // searched in.
      OutputSequence::prepare(b.plan, b.names, press.fired, t.state, SequenceKey{0, b.index}, t.dt,
                              st.on);
    } else {
      OutputSequence::follow(t.state, SequenceKey{0, b.index});
    }
    // Outputs that take their direction from the point need a known position as well as a weight.
    const bool moving = weight > 0.0f && pt.available;
    for (const AreaOutput& o : b.outputs) {
      const bool on =
          b.sequenced ? std::find(st.on.begin(), st.on.end(), o.name) != st.on.end() : press.fired;
      using K = AreaOutput::Kind;
      switch (o.kind) {
        case K::Macro:
          if (on) {
            const core::PinId pin = t.node_ids().pin(bus, kAreaMacroPins + o.macro, o.name);
            const core::BankId macro = t.node_ids().bank(bus, kAreaMacroBank, "macro");
            write_if_stronger(bus.bank_at(macro), pin, Signal::make_bool(true));
          }
          break;
        case K::StickDirection:
        case K::Trigger:
          if (weight > 0.0f) {
            // Opposite directions on one axis cancel through their signs: right at 0.7 and left at
            // 0.2 give 0.5. The range is enforced only when the sums are published.
            sums.axes[o.axis] += weight * o.sign;
            sums.axis_set[o.axis] = true;
          }
          break;
        case K::Mouse:
        case K::MouseX:
        case K::MouseY:
          if (moving) {
            // Movement grows with the distance from the centre: x at 0.5 with weight 1 and speed 2
            // gives 0.5 x 0.06 = 0.03 for the tick.
            const float k = weight * b.mouse_speed * 0.03f;
            if (o.kind != K::MouseY) sums.mouse[0] += pt.x * k;
            if (o.kind != K::MouseX) sums.mouse[1] += pt.y * k;
            sums.mouse_set = true;
          }
          break;
        case K::ScrollX:
        case K::ScrollY:
          if (moving) {
            sums.scroll[o.kind == K::ScrollX ? 0 : 1] +=
                (o.kind == K::ScrollX ? pt.x : pt.y) * weight;
            sums.scroll_set = true;
          }
          break;
        case K::Stick:
          if (moving) {
            sums.axes[o.axis] += pt.x * weight;
            sums.axes[o.axis + 1] += pt.y * weight;
            sums.axis_set[o.axis] = sums.axis_set[o.axis + 1] = true;
          }
          break;
        case K::Digital: {
          std::uint8_t& d = st.digital_on[o.digital];
          // Several bindings can share a digital name. Once one of them has turned it on, a later
          // one that is off cannot clear it, so the result does not depend on their order.
          d = (d == 1 || on) ? 1 : 0;
          break;
        }
      }
    }
  }
}

// Unless told to pass it on, the source reads neutral in the node bank.
void consume_source(AreaTick& t, AreaSums& sums) {
  const AreaMapperParams& p = t.p;
  if (p.pass_source) return;
  const auto put = [&](const AreaPin& pin, Signal s) {
    const core::PinId id = t.own_pin(pin.id, pin.slot, pin.name);
    t.own().set(id, s);
  };
  if (p.stick) {
    put(p.input_pin, Signal::make_vec2(0.0f, 0.0f));
    put(p.x_pin, Signal::make_float(0.0f));
    put(p.y_pin, Signal::make_float(0.0f));
    (p.left_stick_input ? sums.vec_left : sums.vec_right) = true;
  } else {
    put(p.active_pin, Signal::make_bool(false));
    put(p.x_pin, Signal::make_float(0.0f));
    put(p.y_pin, Signal::make_float(0.0f));
  }
}

// The digital outputs, each name once; an output that is off leaves a value already written.
void publish_digitals(AreaTick& t) {
  const AreaMapperParams& p = t.p;
  for (std::size_t i = 0; i < p.digitals.size(); ++i) {
    const std::uint8_t d = t.st.digital_on[i];
    if (d == 2) continue;
    const NamedOutput& n = p.digitals[i];
    const bool on = d == 1;
    // MIDI outputs are written in both states on every listed tick, so the release is passed on
    // too; the rule about keeping an existing value does not apply to them.
    if (n.midi) {
      midi_output_ids(t.state).write(i, n.midi_output, t.bank,
                                     on ? OutputState::On : OutputState::Off, on ? 1.0f : 0.0f,
                                     n.velocity, t.call.node_bus);
      continue;
    }
    const std::optional<Signal> value = digital_value(n.kind, on);
    if (!value) continue;
    const core::PinId id = t.own_pin(n.id, digital_pin_slot(p, i), n.name);
    core::SignalBank& out = t.own();
    // An idle zone thus does not cancel a press that reached the node from its source, while an
    // output that is on overwrites whatever is there.
    if (!on && out.get(id) != nullptr) continue;
    out.set(id, *value);
  }
}

// The axis sums, mouse and scroll, then the stick vectors with their direction pins.
void publish_sums(AreaTick& t, AreaSums& sums) {
  const FixedPins& ids = fixed_pins();
  core::SignalBank& out = t.own();
  for (std::size_t i = 0; i < kAxisCount; ++i) {
    if (!sums.axis_set[i]) continue;
    // Triggers run from 0 to 1 and stick axes from -1 to 1. Two bindings giving 0.8 and 0.6 on
    // left_stick_x sum to 1.4 and are written as 1.
    const float lo = i < 2 ? 0.0f : -1.0f;
    out.set(ids.axes[i], Signal::make_float(clamp_param(sums.axes[i], lo, 1.0f)));
    if (i == 2 || i == 3) sums.vec_left = true;
    if (i == 4 || i == 5) sums.vec_right = true;
  }
  // A binding for one mouse axis still writes all three pins, the other axis as 0. Scroll behaves
  // the same way.
  if (sums.mouse_set) {
    out.set(ids.mouse, Signal::make_vec2(sums.mouse[0], sums.mouse[1]));
    out.set(ids.mouse_x, Signal::make_float(sums.mouse[0]));
    out.set(ids.mouse_y, Signal::make_float(sums.mouse[1]));
  }
  if (sums.scroll_set) {
    out.set(ids.scroll_x, Signal::make_float(sums.scroll[0]));
    out.set(ids.scroll_y, Signal::make_float(sums.scroll[1]));
  }
  for (std::size_t stick = 0; stick < 2; ++stick) {
    if (!(stick == 0 ? sums.vec_left : sums.vec_right)) continue;
    // The vector is built from the bank rather than from the sums, so an axis no zone drove keeps
    // its current value: the source's if passed on, 0 if consumed. The axis pins must be written
    // first.
    const auto read_bank = [&](core::PinId id) {
      const Signal* v = out.get(id);
      return v != nullptr ? v->as_f32() : 0.0f;
    };
    const float vx = read_bank(ids.axes[2 + 2 * stick]);
    const float vy = read_bank(ids.axes[3 + 2 * stick]);
    out.set(ids.sticks[stick], Signal::make_vec2(vx, vy));
    const std::array<bool, 4> dirs = stick_directions(vx, vy);
    for (std::size_t d = 0; d < 4; ++d) {
      out.set(ids.directions[stick][d], Signal::make_bool(dirs[d]));
    }
  }
}

// The display list: empty, the point, then (layer x 4096 + cell, weight) for every hit.
void write_display_list(AreaTick& t, const AreaPoint& pt) {
  std::vector<Signal>& result = t.call.result;
  result.clear();
  // The leading empty signal is a fixed place, so readers find the point at index 1 and the hits
  // from index 2. An unavailable point keeps its place as an empty signal.
  result.push_back(Signal::empty());
  result.push_back(pt.available ? Signal::make_vec2(pt.x, pt.y) : Signal::empty());
  for (std::size_t i = 0; i < t.p.layers.size(); ++i) {
    for (const AreaHit& h : t.st.results[i].hits) {
      // Cell 5 of layer 1 becomes 4096 + 5 = 4101. The layer can be recovered from the number only
      // while cell ids stay below 4096.
      result.push_back(Signal::make_vec2(static_cast<float>(i * 4096 + h.cell), h.weight));
    }
  }
}

}  // namespace

namespace {

constexpr auto kAreaMapperParams = core::param_table(
    core::text("area_input", &AreaMapperParams::input, "left_stick"),
    core::flag("area_pass_source", &AreaMapperParams::pass_source, false),
    core::list("_upstream_device_ids", &AreaMapperParams::upstream, core::nonempty_text_item));
constexpr auto kAreaPressParams = core::param_table(
    core::flag("area_press_lock", &AreaPressSettings::lock, false),
    core::text("area_press_mode", &AreaPressSettings::mode, "down"),
    // the press timing's own rules take a NaN window
    core::number("area_press_ms", &AreaPressSettings::window_ms, 200.0f, core::keeps_nan),
    core::flag("area_press_hold", &AreaPressSettings::sustain, false),
    core::flag("area_press_turbo", &AreaPressSettings::turbo, false));

// A zone binding's cell and layer, its press by pressure, its mouse speed and its outputs.
constexpr auto kAreaBindingParams =
    core::param_table(core::number("z", &AreaBinding::cell, std::uint64_t{0}),
                      core::number("f", &AreaBinding::layer, std::size_t{0}),
                      core::flag("by_press", &AreaBinding::by_press, false),
                      core::number("mouse_speed", &AreaBinding::mouse_speed, 1.0f, {0.1f, 10.0f}),
                      core::list("out", &AreaBinding::names, core::text_item));

// The binding at position index of "zone_maps", read on its own: what it shares with the node
// (its layer's existence, the locked press settings, its output slots) waits for them all.
std::optional<AreaBinding> read_area_binding(const Json& entry, std::size_t index) {
  AreaBinding b;
  // Keeps the position in the raw list, which keys both the press slot and the sequence state for
  // as long as the binding exists.
  b.index = index;
  // Points into the node's own parameters, and is null for an entry that is no object, which marks
  // the binding as having no settings of its own.
  b.json = entry.is_object() ? &entry : nullptr;
  core::read_params(entry, kAreaBindingParams, b);
  if (const auto in = core::param_array(entry, "in"); in && !in->empty()) {
    // Only the first input name matters. An empty or missing list, or another name, leaves the
    // trigger at 0, the ordinary press inside the cell.
    const std::string_view first = core::param_str(&(*in)[0], "");
    b.trigger = first == "area_enter" ? 1 : (first == "area_leave" ? 2 : 0);
  }
  if (b.json != nullptr) {
    b.config = ActivationConfig::from_params(entry);
    b.shaping = InputShaping::from_params(entry);
    b.sequenced = OutputSequence::scheduled(entry);
    if (b.sequenced) b.plan = OutputPlan::from_params(entry, b.names);
  }
  return b;
}

// Once every binding is read: a binding of a layer the node does not have is dropped (the others
// keep their positions, so later slots stay put); the press settings are the node's when it locks
// them or the binding is no object; the outputs get their slots.
void link_area_bindings(AreaMapperParams& p) {
  // Dropping comes before the outputs are classified, so a dropped binding takes no macro or
  // digital slots, and the tick can index the layer results without a check.
  std::erase_if(p.bindings, [&](const AreaBinding& b) { return b.layer >= p.layers.size(); });
  ActivationConfig press;
  press.mode = p.press.mode;
  press.window_ms = p.press.window_ms;
  press.sustain = p.press.sustain;
  press.turbo = p.press.turbo;
  for (AreaBinding& b : p.bindings) {
    if (p.press.lock || b.json == nullptr) b.config = press;
    // Parsed after the choice above, because the mode may have just been replaced by the node's.
    b.kind = PressKind::parse(b.config.mode);
    for (std::string_view name : b.names) b.outputs.push_back(classify(name, p, b));
  }
}

// Read last: the bindings need the node's layers and press settings.
constexpr auto kAreaBindingsParams =
    core::param_table(core::list("zone_maps", &AreaMapperParams::bindings, read_area_binding))
        .then(link_area_bindings);

}  // namespace

AreaPin AreaPin::of(std::string name, std::size_t slot) {
  AreaPin p;
  // A name outside the catalogue leaves the id empty, and its slot is then used to find the id on
  // each bus during the tick.
  p.id = core::pin_catalog().index_of(name);
  p.name = std::move(name);
  p.slot = slot;
  return p;
}

// The reading order matters: layers and press settings must be in place before the bindings, and
// the upstream list before the click banks are built from it.
void prepare_area_mapper(const Node& node, PreparedParams& out) {
  const core::NodeParams& params = node.params;
  AreaMapperParams& p = out.emplace<AreaMapperParams>();
  p.serial = next_preparation_serial();
  p.layers = load_area_layers(params);
  std::size_t at = 0;
  for (const AreaLayer& l : p.layers) {
    // Blocks lie end to end. Lengths of 10 and 6 give offsets 0 and 10 with the debounce at 16;
    // two layers then use 16 to 21, and the click takes 22 to 27.
    p.offsets.push_back(at);
    at += l.block_len();
  }
  p.debounce_at = at;
  read_automap_sources(params, p);
  core::read_params(params, kAreaMapperParams, p);
  core::read_params(params, kAreaPressParams, p.press);
  p.requests = DeviceRequests::from_node(node);
  p.touch = p.input.starts_with("touch");
  p.stick = p.input == "left_stick" || p.input == "right_stick";
  p.left_stick_input = p.input == "left_stick";
  p.input_pin = AreaPin::of(p.input, kAreaInputPin);
  p.touched_pin = AreaPin::of(p.input + (p.touch ? "_active" : "_touch"), kAreaTouchedPin);
  p.active_pin = AreaPin::of(p.input + "_active", kAreaActivePin);
  p.x_pin = AreaPin::of(p.input + "_x", kAreaXPin);
  p.y_pin = AreaPin::of(p.input + "_y", kAreaYPin);
  p.pressure_pin = AreaPin::of(p.input + "_pressure", kAreaPressurePin);
  p.click_pin = std::string(click_pin_of(p.input));
  p.click_hz = p.click_pin + "_hz";
  p.click_ms = p.click_pin + "_ms";
  p.click_soft = p.click_pin + "_soft";
  const auto banks_of = [](std::string_view id) {
    if (id.empty()) return AreaMapperParams::ClickBanks{};
    return AreaMapperParams::ClickBanks{"feedback_inject:" + std::string(id),
                                        "feedback_click_tone:" + std::string(id)};
  };
  // The node's own device has to be entry 0 and the upstream devices must follow in order, as this
  // matches the numbers click_device returns. An empty id still takes its place.
  p.click_banks.push_back(banks_of(p.device));
  for (const std::string& id : p.upstream) p.click_banks.push_back(banks_of(id));

  core::read_params(params, kAreaBindingsParams, p);
}

void eval_area_mapper(const PreparedParams& params, std::uint64_t key, ModuleCall& call) {
  // Stands in when the prepared params hold no area mapper: the left stick, one default layer, no
  // bindings and an empty click bank, so that no phase needs a case for missing params.
  static const AreaMapperParams kDefaults = [] {
    AreaMapperParams d;
    d.layers.emplace_back();
    d.offsets.push_back(0);
    d.debounce_at = d.layers[0].block_len();
    d.input_pin = AreaPin::of("left_stick", kAreaInputPin);
    d.touched_pin = AreaPin::of("left_stick_touch", kAreaTouchedPin);
    d.active_pin = AreaPin::of("left_stick_active", kAreaActivePin);
    d.x_pin = AreaPin::of("left_stick_x", kAreaXPin);
    d.y_pin = AreaPin::of("left_stick_y", kAreaYPin);
    d.pressure_pin = AreaPin::of("left_stick_pressure", kAreaPressurePin);
    d.click_pin = "grip_l_click";
    d.click_banks.emplace_back();
    return d;
  }();
  const AreaMapperParams* found = params.get<AreaMapperParams>();
  const AreaMapperParams& p = found != nullptr ? *found : kDefaults;
  core::MutableBusView bus = call.node_bus;

  // The node bank, seeded from the node's sources.
  NodeState& state = call.state(key);
  collector_seed_ids(state).seed(p.serial, p.device, p.collector, key, call.working_bus, bus);
  const BankKey bank_key("collector:", key);
  if (!state.area_mapper) state.area_mapper = make_box<AreaMapperState>();
  AreaMapperState& st = *state.area_mapper;
  const std::size_t layer_count = p.layers.size();
  // Must precede any use of the slots, as growing may move the array. The size is the layer
  // blocks, three debounce floats per layer and six click values: 16 + 6 + 6 = 28 in a two-layer
  // node whose blocks take 16.
  grow_slots(state.area_slots, p.debounce_at + 3 * layer_count + 6);
  // The results only grow, so after a layer is removed stale entries may remain at the end; loops
  // must run over the layers, not over the results.
  if (st.results.size() < layer_count) st.results.resize(layer_count);
  st.bus_ids.begin(p.serial);
  const core::BankId bank = st.bus_ids.node.bank(bus, kAreaOwnBank, bank_key);
  // No device and a device without a bank on the working bus look the same from here on: sources
  // are then read from the node bank alone.
  const std::optional<core::BankId> device_bank =
      p.device.empty() ? std::nullopt
                       : st.bus_ids.working.find_bank(call.working_bus, kAreaDeviceBank, p.device);
  AreaTick t{p, call, state, st, bank, device_bank, call.dt};

  const AreaPoint pt = read_area_point(t);
  evaluate_layers(t, pt);
  debounce_cells(t);
  play_click(t);
  // Pressure exists only while touched.
  std::optional<float> pressure;
  if (pt.touched) pressure = clamp_param(t.source_number(p.pressure_pin), 0.0f, 1.0f);
  AreaSums sums;
  eval_zone_bindings(t, pt, pressure, sums);
  consume_source(t, sums);
  // Digitals come before the sums, so where both name the same pin the analogue result is what
  // remains.
  publish_digitals(t);
  publish_sums(t, sums);
  write_display_list(t, pt);
  device_request_ids(state).forward(p.requests, bank, bus);
}

namespace {
constexpr ModuleEntry kAreaMapperModule{"module.area_mapper", prepare_area_mapper, eval_area_mapper,
                                        OutputShape::ShowsResult};
}  // namespace

void install_area_evaluators() {
  install_module(kAreaMapperModule);
}

}  // namespace tavix::graph
