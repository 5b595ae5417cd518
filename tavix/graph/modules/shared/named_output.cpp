/*
 * Builds output records from pin names, and finds or appends names in caller-owned lists where a
 * name's position is its slot. Both slot functions add only at the end, so slots handed out
 * earlier stay valid.
 */
#include "tavix/graph/modules/shared/named_output.h"

#include <algorithm>

#include "tavix/core/midi_pin.h"

namespace tavix::graph {

NamedOutput NamedOutput::of(std::string_view name, const MidiVelocity& velocity) {
  NamedOutput n;
  // Only the view is stored, so the text behind it must outlive the record.
  n.name = name;
  n.id = core::pin_catalog().index_of(name);
  n.midi = core::is_midi_pin(name);
  if (const core::DevicePin* pin = core::find_device_pin(name)) n.kind = pin->kind;
  n.velocity = velocity;
  n.midi_output = MidiOutput::of(name);
  return n;
}

std::size_t named_output_slot(std::vector<NamedOutput>& outputs, std::string_view name,
                              const MidiVelocity& velocity) {
  const auto it = std::find_if(outputs.begin(), outputs.end(),
                               [&](const NamedOutput& n) { return n.name == name; });
  // A known name keeps its first record, and the velocity passed here is ignored.
  if (it != outputs.end()) return static_cast<std::size_t>(it - outputs.begin());
  outputs.push_back(NamedOutput::of(name, velocity));
  return outputs.size() - 1;
}

std::size_t name_slot(std::vector<std::string_view>& names, std::string_view name) {
  const auto it = std::find(names.begin(), names.end(), name);
  if (it != names.end()) return static_cast<std::size_t>(it - names.begin());
  names.push_back(name);
  return names.size() - 1;
}

}  // namespace tavix::graph
