// A node that republishes a controller under its own bank (the remapper, the compatibility node)
// copies the input that no mapping took over: consumed inputs are cleared, stick and d-pad axes
// lose the halves whose directions were consumed, and the stick direction pins follow the axes
// as cleared. The node's own outputs are written on top afterwards.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tavix/core/busmap.h"
#include "tavix/core/pin_frame.h"

namespace tavix::engine::eval {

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

}  // namespace tavix::engine::eval
