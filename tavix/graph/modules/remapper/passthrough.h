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

#include "tavix/core/bus_view.h"
#include "tavix/core/busmap.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/core/pin_frame.h"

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

}  // namespace tavix::graph
