// The outputs a binding module writes by name, each name once per node: the menu's named
// outputs, the touch zones' digital outputs and the area mapper's digital names.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "tavix/core/midi_pin.h"
#include "tavix/core/pin_catalog.h"
#include "tavix/graph/activation.h"
#include "tavix/graph/publish/midi_out.h"

namespace tavix::graph {

struct NamedOutput {
  std::string_view name;                     // borrowed from the parameters
  bool midi = false;                         // a "midi:" pin
  MidiVelocity velocity;                     // of the first binding that names it
  std::optional<core::PinId> id;             // its catalogue id, read and written by id
  core::PinKind kind = core::PinKind::Bool;  // its catalogue kind; Bool outside the catalogue
  MidiOutput midi_output;                    // the pins it writes as a MIDI output

  static NamedOutput of(std::string_view name, const MidiVelocity& velocity) {
    NamedOutput n;
    n.name = name;
    n.id = core::pin_catalog().index_of(name);
    n.midi = core::is_midi_pin(name);
    if (const core::DevicePin* pin = core::find_device_pin(name)) n.kind = pin->kind;
    n.velocity = velocity;
    n.midi_output = MidiOutput::of(name);
    return n;
  }
};

// The slot of name among outputs, appending NamedOutput::of(name, velocity) when it is new.
inline std::size_t named_output_slot(std::vector<NamedOutput>& outputs, std::string_view name,
                                     const MidiVelocity& velocity) {
  const auto it = std::find_if(outputs.begin(), outputs.end(),
                               [&](const NamedOutput& n) { return n.name == name; });
  if (it != outputs.end()) return static_cast<std::size_t>(it - outputs.begin());
  outputs.push_back(NamedOutput::of(name, velocity));
  return outputs.size() - 1;
}

// The slot of name among names, appending it when it is new.
inline std::size_t name_slot(std::vector<std::string_view>& names, std::string_view name) {
  const auto it = std::find(names.begin(), names.end(), name);
  if (it != names.end()) return static_cast<std::size_t>(it - names.begin());
  names.push_back(name);
  return names.size() - 1;
}

}  // namespace tavix::graph
