/*
 * Copies a controller frame into a node's bank while taking out what a mapping has consumed. The
 * consumed names are first turned into a flag per device pin and a claim per axis half; the device
 * pins are then copied or cleared by those flags, the MIDI pins follow by name, and the stick
 * direction pins are recomputed from the axes left in the bank. That last step must stay after the
 * device pins, since it reads back what they wrote.
 */
#include "tavix/engine/eval/modules/remapper/passthrough.h"

#include <algorithm>
#include <array>

#include "tavix/core/midi_pin.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/engine/eval/activation.h"
#include "tavix/engine/eval/publish/automap.h"

namespace tavix::engine::eval {

using core::PinFrame;
using core::PinKind;
using core::Signal;

namespace {

// Entries 2p and 2p + 1 are the x and y axes of kParents[p]. The vector step below relies on that
// pairing, so both lists must change together.
constexpr std::array<std::string_view, 6> kAxes = {
    "dpad_x", "dpad_y", "left_stick_x", "left_stick_y", "right_stick_x", "right_stick_y"};
constexpr std::array<std::string_view, 3> kParents = {"dpad", "left_stick", "right_stick"};
// The four stick axes (first) and the eight directions that follow them.
constexpr std::array<std::string_view, 12> kStickPins = {
    "left_stick_x",   "left_stick_y",     "right_stick_x",    "right_stick_y",
    "left_stick_up",  "left_stick_down",  "left_stick_left",  "left_stick_right",
    "right_stick_up", "right_stick_down", "right_stick_left", "right_stick_right"};

// Gives list.size() for a missing name, so the result is a valid index only for listed names.
std::size_t index_in(std::span<const std::string_view> list, std::string_view name) {
  return static_cast<std::size_t>(std::find(list.begin(), list.end(), name) - list.begin());
}

bool listed(std::span<const std::string> set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// The halves of one axis whose directions were consumed: [0] negative, [1] positive.
using Claim = std::array<bool, 2>;

float clear_halves(float v, const Claim& c) {
  // With only the negative half claimed, -0.6 becomes 0 and 0.6 stays 0.6.
  if ((v < 0.0f && c[0]) || (v > 0.0f && c[1])) return 0.0f;
  return v;
}

}  // namespace

void write_passthrough_pins(std::string_view bank, const PinFrame& frame,
                            std::span<const std::string> digital,
                            std::span<const std::string> analog, core::BusMap& bus) {
  copy_passthrough_pins(bank, frame, digital, analog, bus);
  mark_inputs_consumed(bank, digital, analog, bus);
}

void copy_passthrough_pins(std::string_view bank, const PinFrame& frame,
                           std::span<const std::string> digital,
                           std::span<const std::string> analog, core::BusMap& bus) {
  const core::PinCatalog& catalog = core::pin_catalog();
  // The catalogue ids of the pins this copy treats by name, found once.
  struct Ids {
    std::array<core::PinId, kAxes.size()> axes;
    std::array<core::PinId, kParents.size()> parents;
    std::array<core::PinId, kStickPins.size()> stick_pins;
  };
  static const Ids ids = [&] {
    Ids out{};
    // The optional ids are read without a test, so each name in the three lists must exist in the
    // catalogue.
    for (std::size_t i = 0; i < kAxes.size(); ++i) out.axes[i] = *catalog.index_of(kAxes[i]);
    for (std::size_t i = 0; i < kParents.size(); ++i) {
      out.parents[i] = *catalog.index_of(kParents[i]);
    }
    for (std::size_t i = 0; i < kStickPins.size(); ++i) {
      out.stick_pins[i] = *catalog.index_of(kStickPins[i]);
    }
    return out;
  }();

  std::array<bool, core::kDevicePinCount> consumed_pin{};
  std::array<Claim, kAxes.size()> claims{};
  std::array<bool, kAxes.size()> claimed{};
  for (const auto set : {digital, analog}) {
    for (const std::string& name : set) {
      // A name that is no device pin sets no flag here, yet it can still match a MIDI pin by name
      // further down.
      if (const auto id = catalog.index_of(name); id && *id < consumed_pin.size()) {
        consumed_pin[*id] = true;
      }
      const auto a = direction_axis(name);
      if (!a) continue;
      const std::size_t i = index_in(kAxes, a->axis);
      claims[i][a->sign > 0.0f ? 1 : 0] = true;
      claimed[i] = true;
    }
  }

  const bool any_claim = std::find(claimed.begin(), claimed.end(), true) != claimed.end();
  const core::BankId id = bus.bank_index(bank);
  const std::span<const Signal> slots = frame.slots();
  const auto device_pins = core::device_pins();
  // The position in device_pins() also serves as the pin's catalogue id.
  for (std::size_t pin = 0; pin < device_pins.size(); ++pin) {
    const core::DevicePin& row = device_pins[pin];
    const auto pid = static_cast<core::PinId>(pin);
    // A consumed pin gets its neutral value even when the frame holds nothing for it.
    if (consumed_pin[pin]) {
      // An orientation has no zero value: it is left out.
      if (row.kind != PinKind::Orientation) {
        bus.bank_at(id).set(pid, core::pin_neutral_value(row.name));
      }
      continue;
    }
    // A pin absent from the frame is not written, so a value already in the bank stays.
    if (pin >= slots.size() || slots[pin].is_empty()) continue;
    Signal s = slots[pin];
    if (!any_claim) {
      bus.bank_at(id).set(pid, s);
      continue;
    }
    const auto axis = std::find(ids.axes.begin(), ids.axes.end(), pid);
    const auto parent = std::find(ids.parents.begin(), ids.parents.end(), pid);
    if (axis != ids.axes.end()) {
      const std::size_t a = static_cast<std::size_t>(axis - ids.axes.begin());
      if (claimed[a] && s.is_float()) {
        s = Signal::make_float(clear_halves(s.float_value(), claims[a]));
      }
    } else if (parent != ids.parents.end()) {
      // left_stick is p = 1, so its x uses claims[2] and its y claims[3]. Clearing the vector
      // keeps it in step with the separate axis pins.
      const std::size_t p = static_cast<std::size_t>(parent - ids.parents.begin());
      if ((claimed[2 * p] || claimed[2 * p + 1]) && s.is_vec2()) {
        const core::Vec2 v = s.vec2_value();
        s = Signal::make_vec2(clear_halves(v.x, claims[2 * p]),
                              clear_halves(v.y, claims[2 * p + 1]));
      }
    }
    bus.bank_at(id).set(pid, s);
  }

  const auto consumed = [&](std::string_view name) {
    return listed(digital, name) || listed(analog, name);
  };
  for (const auto& [name, signal] : frame.dynamic()) {
    // Dynamic pins other than MIDI pins are not copied at all.
    if (!core::is_midi_pin(name)) continue;
    Signal s = signal;
    if (consumed(name)) s = core::midi_pin_zero(name).value_or(Signal::make_bool(false));
    const core::PinId pid = bus.pin_index(name);
    bus.bank_at(id).set(pid, s);
  }

  // The direction pins follow the axes as they now stand in the bank.
  thread_local PinFrame axes;
  for (std::size_t i = 0; i < 4; ++i) {
    const Signal* s = bus.bank_at(id).get(ids.stick_pins[i]);
    // A missing axis is set to empty explicitly, because the thread-local frame still holds the
    // previous call's values.
    axes.set_str(kStickPins[i], s != nullptr ? *s : Signal::empty());
  }
  write_stick_direction_pins(axes);
  const std::span<const Signal> axis_slots = axes.slots();
  for (const core::PinId pin : ids.stick_pins) {
    // These replace the direction values that the device pin loop copied from the frame.
    if (!axis_slots[pin].is_empty()) bus.bank_at(id).set(pin, axis_slots[pin]);
  }
}

}  // namespace tavix::engine::eval
