// The failure value of the USB/IP server: a message and the chain of causes behind it.
#pragma once

#include <string>
#include <vector>

namespace tavix::usbip {

struct Error {
  std::string message;
  std::vector<std::string> causes;

  // The message followed by each cause, separated by ": ".
  std::string render() const {
    std::string out = message;
    for (const auto& cause : causes) {
      out += ": ";
      out += cause;
    }
    return out;
  }
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace tavix::usbip
