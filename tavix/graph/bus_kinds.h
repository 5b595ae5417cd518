// Compute kinds that read their outputs from the buses instead of their inputs: device sources
// and sinks, macro values, AutoMap splits, the menu node's neutral outputs and touch zones.
// Output i of each is named by the node's output pin name i.
#pragma once

#include <optional>
#include <string_view>

namespace tavix::graph {

// Installs these kinds into the compute path; cheap after the first call.
void ensure_bus_kinds_installed();

// The touch pressure pin that belongs to a touch button or touchpad region pin.
std::optional<std::string_view> touch_pressure_pin(std::string_view name);

}  // namespace tavix::graph
