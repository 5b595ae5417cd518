// The two banks an AutoMap-routed binding module reads its controller from: the device's bank of
// the working bus and the collector's bank of the node bus, named in parameters the routing
// writes. A module's record takes them from here.
#pragma once

#include <string>

#include "tavix/core/param_table.h"

namespace tavix::graph {

struct AutomapSources {
  std::string device;     // "_automap_device_id": a working-bus bank; empty for none
  std::string collector;  // "_automap_collector_id": a node-bus bank; empty for none
};

inline constexpr auto kAutomapSourceParams =
    core::param_table(core::text("_automap_device_id", &AutomapSources::device, ""),
                      core::text("_automap_collector_id", &AutomapSources::collector, ""));

template <class Source>
void read_automap_sources(const Source& params, AutomapSources& sources) {
  core::read_params(params, kAutomapSourceParams, sources);
}

}  // namespace tavix::graph
