/*
 * Copies a controller's frame into a node's bank, leaving out what the node's mappings have
 * consumed. The consumed names are first turned into PassthroughClaims; the copy then goes through
 * the device pins, the MIDI pins and last the stick directions, which are worked out from the axes
 * just written. Device pins are addressed by catalogue ids found once. MidiPassthroughIds spares
 * the MIDI pins their name lookups: begin, collect and any further notes, then built must precede
 * copy in a tick, and the places found are reused while nothing they depend on has changed.
 */
#include "tavix/graph/modules/remapper/passthrough.h"

#include <algorithm>
#include <array>

#include "tavix/core/midi_pin.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/publish/automap.h"

namespace tavix::graph {

using core::PinFrame;
using core::PinKind;
using core::Signal;

namespace {

// The order matters: the axes of parent p in kPassthroughParents are entries 2p (x) and 2p + 1
// (y), and the copy computes them that way.
constexpr std::array<std::string_view, 6> kPassthroughAxes = {
    "dpad_x", "dpad_y", "left_stick_x", "left_stick_y", "right_stick_x", "right_stick_y"};
constexpr std::array<std::string_view, 3> kPassthroughParents = {"dpad", "left_stick",
                                                                 "right_stick"};
// The four stick axes (first) and the eight directions that follow them, in the order of
// write_stick_direction_pins.
constexpr std::array<std::string_view, 12> kStickPins = {
    "left_stick_x",   "left_stick_y",     "right_stick_x",    "right_stick_y",
    "left_stick_up",  "left_stick_down",  "left_stick_left",  "left_stick_right",
    "right_stick_up", "right_stick_down", "right_stick_left", "right_stick_right"};

// Gives list.size() for a name that is not in the list, so callers need a name known to be there
// before they index with the result.
std::size_t index_in(std::span<const std::string_view> list, std::string_view name) {
  return static_cast<std::size_t>(std::find(list.begin(), list.end(), name) - list.begin());
}

bool listed(std::span<const std::string> set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// The halves of one axis whose directions were consumed: [0] negative, [1] positive.
using HalfClaim = std::array<bool, 2>;

// Zero belongs to neither half and passes unchanged. With the positive half claimed, 0.7 becomes 0
// and -0.7 stays.
float clear_halves(float v, const HalfClaim& c) {
  if ((v < 0.0f && c[0]) || (v > 0.0f && c[1])) return 0.0f;
  return v;
}

// The catalogue ids of the pins the copy treats by name, and per device pin its axis (0..5) or
// its parent vector (0..2), -1 for neither; found once.
struct Ids {
  std::array<Signal, core::kDevicePinCount> neutral;  // the value a consumed pin takes
  std::array<core::PinId, kStickPins.size()> stick_pins;
  std::array<std::int8_t, core::kDevicePinCount> axis_of;
  std::array<std::int8_t, core::kDevicePinCount> parent_of;
};

const Ids& ids() {
  // A function-local static is built on first use, under the language's own locking, so threads
  // that arrive together see one finished table.
  static const Ids ids = [] {
    const core::PinCatalog& catalog = core::pin_catalog();
    Ids out{};
    for (std::size_t i = 0; i < core::kDevicePinCount; ++i) {
      out.neutral[i] = core::pin_neutral_value(static_cast<core::PinId>(i));
    }
    out.axis_of.fill(-1);
    out.parent_of.fill(-1);
    for (std::size_t i = 0; i < kPassthroughAxes.size(); ++i) {
      // The lookups are dereferenced unchecked: the names in the three tables above must be in the
      // catalogue, and axes and parents among its device pins, as their ids index arrays of that
      // size.
      out.axis_of[*catalog.index_of(kPassthroughAxes[i])] = static_cast<std::int8_t>(i);
    }
    for (std::size_t i = 0; i < kPassthroughParents.size(); ++i) {
      out.parent_of[*catalog.index_of(kPassthroughParents[i])] = static_cast<std::int8_t>(i);
    }
    for (std::size_t i = 0; i < kStickPins.size(); ++i) {
      out.stick_pins[i] = *catalog.index_of(kStickPins[i]);
    }
    return out;
  }();
  return ids;
}

}  // namespace

PassthroughClaims::OfName PassthroughClaims::OfName::of(std::string_view name) {
  OfName c;
  // The catalogue may know ids beyond the device pins; those are dropped here because consumed_pin
  // has no place for them.
  if (const auto id = core::pin_catalog().index_of(name); id && *id < core::kDevicePinCount) {
    c.device_pin = *id;
  }
  // A name may be a device pin and a direction at once, so both parts are looked up. A direction
  // on left_stick_y with a positive sign gives axis 3, half 1.
  if (const auto a = direction_axis(name)) {
    c.axis = static_cast<std::int8_t>(index_in(kPassthroughAxes, a->axis));
    c.half = a->sign > 0.0f ? 1 : 0;
  }
  return c;
}

void PassthroughClaims::clear() {
  consumed_pin.fill(false);
  halves = {};
  claimed = {};
  any_claim = false;
}

// To be called after the last add: until then any_claim is still false and the copy would skip the
// clearing of halves.
void PassthroughClaims::finish() {
  any_claim = std::find(claimed.begin(), claimed.end(), true) != claimed.end();
}

void PassthroughClaims::build(std::span<const std::string> digital,
                              std::span<const std::string> analog) {
  // Clears first, so one object can be built again for other lists without keeping old claims.
  clear();
  for (const auto set : {digital, analog}) {
    for (const std::string& name : set) add(OfName::of(name));
  }
  finish();
}

void write_passthrough_pins(std::string_view bank, const PinFrame& frame,
                            std::span<const std::string> digital,
                            std::span<const std::string> analog, core::BusMap& bus) {
  copy_passthrough_pins(bank, frame, digital, analog, bus);
  mark_inputs_consumed(bank, digital, analog, bus);
}

void copy_passthrough_pins(std::string_view bank, const PinFrame& frame,
                           std::span<const std::string> digital,
                           std::span<const std::string> analog, core::BusMap& bus) {
  // One per thread, so calls on different threads don't share it, and build() resets it before
  // use.
  thread_local PassthroughClaims claims;
  claims.build(digital, analog);
  copy_passthrough_pins(bus.bank_index(bank), frame, claims, digital, analog, bus);
}

namespace {

bool consumed_in(std::span<const std::string> digital, std::span<const std::string> analog,
                 std::string_view name) {
  return listed(digital, name) || listed(analog, name);
}

// A name without a zero value of its own falls back to a false bool, so a consumed pin is still
// written with something.
core::Signal midi_zero(std::string_view name) {
  return core::midi_pin_zero(name).value_or(Signal::make_bool(false));
}

// Does the work for both public overloads: with midi null the MIDI pins are resolved by name,
// otherwise through the kept ids. The steps are in a fixed order, as the stick directions read the
// axes back from the bank.
void copy_passthrough_pins(core::BankId id, const PinFrame& frame, const PassthroughClaims& claims,
                           std::span<const std::string> digital,
                           std::span<const std::string> analog, core::MutableBusView bus,
                           MidiPassthroughIds* midi, std::span<const std::uint32_t> consumed_key) {
  const Ids& pins = ids();
  const std::span<const Signal> slots = frame.slots();
  const auto device_pins = core::device_pins();
  for (std::size_t pin = 0; pin < device_pins.size(); ++pin) {
    const auto pid = static_cast<core::PinId>(pin);
    if (claims.consumed_pin[pin]) {
      // An orientation has no zero value: it is left out.
      if (device_pins[pin].kind != PinKind::Orientation) {
        // Written even when the frame lacks the pin, so that a value already in the bank does not
        // outlive the consumption.
        bus.bank_at(id).set(pid, pins.neutral[pin]);
      }
      continue;
    }
    // The frame may have fewer slots than there are device pins. A pin it doesn't hold is left as
    // it is in the bank.
    if (pin >= slots.size() || slots[pin].is_empty()) continue;
    Signal s = slots[pin];
    if (claims.any_claim) {
      if (const int a = pins.axis_of[pin]; a >= 0) {
        if (claims.claimed[a] && s.is_float()) {
          s = Signal::make_float(clear_halves(s.float_value(), claims.halves[a]));
        }
      } else if (const int p = pins.parent_of[pin]; p >= 0) {
        // The vector has to lose the same halves as its axes. left_stick is parent 1, so it takes
        // axes 2 and 3: with the positive half of axis 3 claimed, (0.2, 0.9) becomes (0.2, 0).
        if ((claims.claimed[2 * p] || claims.claimed[2 * p + 1]) && s.is_vec2()) {
          const core::Vec2 v = s.vec2_value();
          s = Signal::make_vec2(clear_halves(v.x, claims.halves[2 * p]),
                                clear_halves(v.y, claims.halves[2 * p + 1]));
        }
      }
    }
    bus.bank_at(id).set(pid, s);
  }

  if (midi != nullptr) {
    midi->copy(id, frame, digital, analog, consumed_key, bus);
  } else {
    // The frame holds its MIDI pins by name, and which it holds varies per tick.
    for (const auto& [name, signal] : frame.dynamic()) {
      if (!core::is_midi_pin(name)) continue;
      const Signal s = consumed_in(digital, analog, name) ? midi_zero(name) : signal;
      bus.bank_at(id).set(core::BusNameResolver::pin_index(bus, name), s);
    }
  }

  // The direction pins follow the axes as they now stand in the bank.
  for (std::size_t stick = 0; stick < 2; ++stick) {
    // Both pointers are read before the loop below writes to the bank and are not used after it.
    // An axis the bank lacks counts as centred.
    const Signal* x = bus.bank_at(id).get(pins.stick_pins[2 * stick]);
    const Signal* y = bus.bank_at(id).get(pins.stick_pins[2 * stick + 1]);
    const std::array<bool, 4> on = stick_directions(x != nullptr ? x->magnitude() : 0.0f,
                                                    y != nullptr ? y->magnitude() : 0.0f);
    for (std::size_t d = 0; d < 4; ++d) {
      // Replaces whatever the first loop wrote for a direction pin. The index follows kStickPins:
      // the right stick (1) and d = 1 give 4 + 4 + 1 = 9, right_stick_down, so the order of
      // stick_directions must match that table.
      bus.bank_at(id).set(pins.stick_pins[4 + 4 * stick + d], Signal::make_bool(on[d]));
    }
  }
}

}  // namespace

void copy_passthrough_pins(core::BankId bank, const PinFrame& frame,
                           const PassthroughClaims& claims, std::span<const std::string> digital,
                           std::span<const std::string> analog, core::MutableBusView bus) {
  copy_passthrough_pins(bank, frame, claims, digital, analog, bus, nullptr, {});
}

void copy_passthrough_pins(core::BankId bank, const PinFrame& frame,
                           const PassthroughClaims& claims, std::span<const std::string> digital,
                           std::span<const std::string> analog, core::MutableBusView bus,
                           MidiPassthroughIds& midi, std::span<const std::uint32_t> consumed_key) {
  copy_passthrough_pins(bank, frame, claims, digital, analog, bus, &midi, consumed_key);
}

// Resets the notes of the current frame but not the kept ones, which the next copy compares with.
// built_size_ stays 0 until built() is called, so a frame with dynamic pins that was not reported
// as built can't match.
void MidiPassthroughIds::begin(core::BusView node_bus, core::BusView device_bus) {
  node_generation_ = node_bus.generation();
  device_generation_ = device_bus.generation();
  noted_.clear();
  midi_count_ = 0;
  built_size_ = 0;
}

void MidiPassthroughIds::collect(const core::SignalBank* collector, core::BusView node_bus,
                                 const core::SignalBank* device, core::BusView device_bus,
                                 PinFrame& frame) {
  // Which MIDI pins the banks hold varies per tick: the frame takes them under the texts of
  // their ids.
  const auto take = [&](const core::SignalBank& bank, core::BusView bus, bool from_device) {
    const std::span<const Signal> slots = bank.slots();
    for (const core::PinId id : bank.touched_list()) {
      // Ids below kCatalogSize are the catalogue's own pins, and so not the ones looked for here.
      // A touched id may also have no slot or an empty one.
      if (id < core::kCatalogSize || id >= slots.size() || slots[id].is_empty()) continue;
      const std::string_view name = bus.pin_name(id);
      if (!core::is_midi_pin(name)) continue;
      if (from_device) {
        // The collector was taken first and wins: a device pin goes in just where the frame has
        // none of that name.
        frame.set_if_absent(name, slots[id]);
      } else {
        frame.set_str(name, slots[id]);
      }
      // Noted even if the frame already had the name, because the notes record what was put in and
      // in which order, not what stayed.
      note(id, from_device);
    }
  };
  if (collector != nullptr) take(*collector, node_bus, false);
  if (device != nullptr) take(*device, device_bus, true);
  // Covers all that has been noted so far, so other pins must be noted after collect for midi() to
  // list MIDI pins alone.
  midi_count_ = noted_.size();
}

// Tells whether the kept places fit this frame position by position. The size of the map is
// compared with built_size_ to catch pins added after built(): with 5 built and 6 found, the names
// are looked up again. places_ must have that size too, as copy() steps through it without a
// bounds check. A node generation of 0, the value before begin(), is refused.
bool MidiPassthroughIds::same_as_kept(const PinFrame& frame,
                                      std::span<const std::uint32_t> consumed_key) const {
  return kept_ && node_generation_ != 0 && node_generation_ == kept_node_generation_ &&
         device_generation_ == kept_device_generation_ && frame.dynamic().size() == built_size_ &&
         places_.size() == built_size_ && noted_ == kept_noted_ &&
         std::equal(consumed_key.begin(), consumed_key.end(), kept_consumed_key_.begin(),
                    kept_consumed_key_.end());
}

void MidiPassthroughIds::copy(core::BankId bank, const PinFrame& frame,
                              std::span<const std::string> digital,
                              std::span<const std::string> analog,
                              std::span<const std::uint32_t> consumed_key,
                              core::MutableBusView node_bus) {
  if (frame.dynamic().empty()) return;  // nothing to copy, and the kept places still hold
  if (same_as_kept(frame, consumed_key)) {
    std::size_t place = 0;
    // Place and map entry advance together, so a place is used up for entries that are not MIDI as
    // well. Ids and zeros come from the kept places, the live values from this frame.
    for (const auto& entry : frame.dynamic()) {
      const Place& p = places_[place++];
      if (p.midi) node_bus.bank_at(bank).set(p.pin, p.consumed ? p.zero : entry.second);
    }
    return;
  }
  // Another frame than the last tick's: its places are found by their names, and kept when the
  // frame was built from what was noted alone.
  const bool keep = frame.dynamic().size() == built_size_;
  places_.clear();
  for (const auto& [name, signal] : frame.dynamic()) {
    // Added before the MIDI test so that places_ keeps one element per map entry, which the fast
    // path relies on.
    Place& p = places_.emplace_back();
    p.midi = core::is_midi_pin(name);
    if (!p.midi) continue;
    p.consumed = consumed_in(digital, analog, name);
    p.zero = midi_zero(name);
    p.pin = core::BusNameResolver::pin_index(node_bus, name);
    node_bus.bank_at(bank).set(p.pin, p.consumed ? p.zero : signal);
  }
  // Has to be set even when the frame is not kept: places_ has just been overwritten, and a kept_
  // left true would pair the old notes with the new places.
  kept_ = keep;
  if (!keep) return;
  // The pins made just now keep the ids found under the generation the frame was built in.
  kept_node_generation_ = node_generation_;
  kept_device_generation_ = device_generation_;
  kept_noted_.assign(noted_.begin(), noted_.end());
  kept_consumed_key_.assign(consumed_key.begin(), consumed_key.end());
}

}  // namespace tavix::graph
