// Device requests: an active "orient_neutral" or "gyro_calibrate" pin of a node's own bank is
// sent on to the node's upstream devices. What a node forwards is read when it is prepared; the
// forwarding itself works on ids only.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tavix/core/bus_view.h"
#include "tavix/core/busmap.h"
#include "tavix/graph/graph.h"
#include "tavix/graph/node_state.h"

namespace tavix::graph {

// The requests a node forwards to its upstream devices, read when the node is prepared: an
// active "orient_neutral" or "gyro_calibrate" pin of the node's own bank is sent on as that pin
// of "__orient_neutral__:<id>" or "__gyro_cal__:<id>" for each of the node's devices (its
// non-empty "_upstream_device_ids", else its "_automap_device_id" when that is not empty).
struct DeviceRequests {
  // The target bank keys per request (orient_neutral, gyro_calibrate), one per device.
  std::array<std::vector<std::string>, 2> banks;

  static DeviceRequests from_node(const Node& node);
};

// The ids a node's requests use on one bus, kept in the node's state from tick to tick: found
// again only when the bus renews its tables, so a tick looks no name up.
class DeviceRequestIds {
 public:
  // Copies the active requests of bank (an id of bus) to the devices' request banks, creating
  // those banks on the first request.
  void forward(const DeviceRequests& requests, core::BankId bank, core::MutableBusView bus);

 private:
  std::uint64_t generation_ = 0;
  std::array<std::optional<core::PinId>, 2> pins_;
  std::array<std::vector<std::optional<core::BankId>>, 2> targets_;
};

// The node's record of request ids in its state, created on first use.
DeviceRequestIds& device_request_ids(NodeState& state);

}  // namespace tavix::graph
