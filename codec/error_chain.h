// The failure value of every library above the codec: a message and the chain of causes
// behind it, outermost first.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pivora::codec {

struct Error {
  std::string message;
  std::vector<std::string> causes;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, std::vector<std::string> chain)
      : message(std::move(msg)), causes(std::move(chain)) {}

  // A new error whose cause is `cause`, with the cause's own causes after it.
  static Error wrap(std::string msg, const Error& cause) {
    Error e(std::move(msg));
    e.causes.reserve(cause.causes.size() + 1);
    e.causes.push_back(cause.message);
    e.causes.insert(e.causes.end(), cause.causes.begin(), cause.causes.end());
    return e;
  }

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

}  // namespace pivora::codec
