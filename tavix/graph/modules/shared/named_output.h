// The outputs a binding module writes by name, each name once per node: the menu's named
// outputs, the touch zones' digital outputs and the area mapper's digital names.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "tavix/core/pin_catalog.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

struct NamedOutput {
  std::string_view name;                     // borrowed from the parameters
  std::optional<core::PinId> id;             // its catalogue id, read and written by id
  bool midi = false;                         // a "midi:" pin
  core::PinKind kind = core::PinKind::Bool;  // its catalogue kind; Bool outside the catalogue
  MidiVelocity velocity;                     // of the first binding that names it
  MidiOutput midi_output;                    // the pins it writes as a MIDI output

  static NamedOutput of(std::string_view name, const MidiVelocity& velocity);
};

// The slot of name among outputs, appending NamedOutput::of(name, velocity) when it is new.
std::size_t named_output_slot(std::vector<NamedOutput>& outputs, std::string_view name,
                              const MidiVelocity& velocity);

// The slot of name among names, appending it when it is new.
std::size_t name_slot(std::vector<std::string_view>& names, std::string_view name);

}  // namespace tavix::graph
