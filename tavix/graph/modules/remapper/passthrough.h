// A node that republishes a controller under its own bank (the remapper, the compatibility node)
// copies the input that no mapping took over: consumed inputs are cleared, stick and d-pad axes
// lose the halves whose directions were consumed, and the stick direction pins follow the axes
// as cleared. The node's own outputs are written on top afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/core/bus_view.h"
#include "tavix/core/busmap.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/core/pin_frame.h"
#include "tavix/core/signal.h"

namespace tavix::graph {

// What a pair of consumed-name lists claims of a controller, worked out once per pair of lists
// (a node's lists change only when its held inputs or modes do): the device pins consumed
// outright and the halves of each d-pad and stick axis whose directions were consumed.
struct PassthroughClaims {
  // What one consumed name claims, found once for a name: its device pin, and the half of an
  // axis that it names as a direction.
  struct OfName {
    std::optional<core::PinId> device_pin;
    std::int8_t axis = -1;  // into halves; -1 for a name that is no direction
    std::uint8_t half = 0;  // 0 the negative half, 1 the positive one

    static OfName of(std::string_view name);
  };

  std::array<bool, core::kDevicePinCount> consumed_pin{};
  // Per axis (d-pad x and y, left stick x and y, right stick x and y): [0] the negative half,
  // [1] the positive half.
  std::array<std::array<bool, 2>, 6> halves{};
  std::array<bool, 6> claimed{};  // either half of the axis
  bool any_claim = false;

  void build(std::span<const std::string> digital, std::span<const std::string> analog);
  // The same in steps, for a caller that knows its names' claims: clear, add each, finish.
  void clear();
  void add(const OfName& name) {
    if (name.device_pin) consumed_pin[*name.device_pin] = true;
    if (name.axis < 0) return;
    halves[static_cast<std::size_t>(name.axis)][name.half] = true;
    claimed[static_cast<std::size_t>(name.axis)] = true;
  }
  void finish();
};

// The MIDI pins of a node's input frame, known by ids, and how the pass-through copies them into
// the node's bank. A frame holds its dynamic pins by name in a hash map, and the MIDI sink sends
// in the order they are written, which is the map's: a function of the texts put into the map
// and of their order. So the texts put into a frame are noted here, by their ids, while it is
// built: while they, the buses' tables and the consumed lists are the last tick's, the map's
// order is the last tick's too, and the ids and consumed values found for each of its places
// then are taken again. Kept in the node's state.
class MidiPassthroughIds {
 public:
  // A pin put into the frame: its id on the node's bus, or on the device's bus.
  struct Noted {
    core::PinId id = 0;
    bool from_device = false;
    friend bool operator==(const Noted&, const Noted&) = default;
  };

  // Starts noting a frame built from the two buses.
  void begin(core::BusView node_bus, core::BusView device_bus);
  // The MIDI pins of collector (a bank of node_bus; overwriting), then those of device (a bank of
  // device_bus) that the frame lacks, put into frame and noted. Either bank may be nullptr.
  void collect(const core::SignalBank* collector, core::BusView node_bus,
               const core::SignalBank* device, core::BusView device_bus, core::PinFrame& frame);
  // Notes a further pin put into the frame's dynamic pins (set_str or set_if_absent).
  void note(core::PinId id, bool from_device) { noted_.push_back({id, from_device}); }
  // The frame is built: a pin a later step adds to it shows in its size.
  void built(const core::PinFrame& frame) { built_size_ = frame.dynamic().size(); }
  // The MIDI pins collected, in the order they were noted.
  std::span<const Noted> midi() const { return {noted_.data(), midi_count_}; }

  // Writes the frame's MIDI pins into bank of node_bus as copy_passthrough_pins does, the
  // consumed ones at their zero. consumed_key tells the consumed lists apart: the caller passes
  // the same key for the same lists.
  void copy(core::BankId bank, const core::PinFrame& frame, std::span<const std::string> digital,
            std::span<const std::string> analog, std::span<const std::uint32_t> consumed_key,
            core::MutableBusView node_bus);

 private:
  // What a place of the frame's map holds.
  struct Place {
    bool midi = false;
    bool consumed = false;
    core::PinId pin = 0;  // on the node's bus
    core::Signal zero;    // written for it when consumed
  };
  bool same_as_kept(const core::PinFrame& frame, std::span<const std::uint32_t> consumed_key) const;

  // This frame's.
  std::uint64_t node_generation_ = 0;
  std::uint64_t device_generation_ = 0;
  std::vector<Noted> noted_;
  std::size_t midi_count_ = 0;
  std::size_t built_size_ = 0;
  // The frame the places were found for.
  bool kept_ = false;
  std::uint64_t kept_node_generation_ = 0;
  std::uint64_t kept_device_generation_ = 0;
  std::vector<Noted> kept_noted_;
  std::vector<std::uint32_t> kept_consumed_key_;
  std::vector<Place> places_;
};

// Writes the frame's device pins, its MIDI pins and the stick direction pins into the bank of
// key bank (created when missing), clearing what either consumed set names, and marks every
// consumed name with its "__consumed__:" pin.
void write_passthrough_pins(std::string_view bank, const core::PinFrame& frame,
                            std::span<const std::string> digital,
                            std::span<const std::string> analog, core::BusMap& bus);
// The same without the marks, for a caller that writes them by prepared ids.
void copy_passthrough_pins(std::string_view bank, const core::PinFrame& frame,
                           std::span<const std::string> digital,
                           std::span<const std::string> analog, core::BusMap& bus);
// The same into the bank of id bank, with the claims prepared from the same lists (the lists
// themselves are still read for the frame's MIDI pins).
void copy_passthrough_pins(core::BankId bank, const core::PinFrame& frame,
                           const PassthroughClaims& claims, std::span<const std::string> digital,
                           std::span<const std::string> analog, core::MutableBusView bus);
// The same with the frame's MIDI pins by the ids noted in midi while it was built (see
// MidiPassthroughIds::copy for consumed_key).
void copy_passthrough_pins(core::BankId bank, const core::PinFrame& frame,
                           const PassthroughClaims& claims, std::span<const std::string> digital,
                           std::span<const std::string> analog, core::MutableBusView bus,
                           MidiPassthroughIds& midi, std::span<const std::uint32_t> consumed_key);

}  // namespace tavix::graph
