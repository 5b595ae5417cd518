// How a device sink feeds its output device bank: the wired pins with their sources, the
// feedback returned to the physical device, and the upstream bank that the route table reads.
// The route table itself is built and kept by the sink routing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavix::graph {

// Output `port` of the node at index `node` of the same graph.
struct WireSource {
  std::uint64_t node = 0;
  std::uint64_t port = 0;
  friend bool operator==(const WireSource&, const WireSource&) = default;
};

struct FeedbackReturn {
  std::string source;            // bank key the feedback is taken from
  std::array<float, 3> gains{};  // amplitude gain parameters
};

struct DeviceBinding {
  std::string device;                           // key of the device bank in the output bus
  std::vector<std::string> pins;                // device pins fed by wires
  std::vector<std::vector<WireSource>> wiring;  // one list per entry of pins, in wiring order
  std::vector<FeedbackReturn> feedback_returns;
  std::optional<std::pair<std::string, std::vector<std::string>>> upstream;  // (key, pin names)
  std::optional<std::string> fallback_device;
  // The feedback channels the device accepts, in order, and per channel the wires that feed it
  // directly (a wired channel is never touched by routed feedback).
  std::vector<std::string> feedback_channels;
  std::vector<std::vector<WireSource>> channel_wires;
  // For a virtual device: the physical device that receives its game feedback.
  std::optional<std::string> feedback_target;
};

}  // namespace tavix::graph
