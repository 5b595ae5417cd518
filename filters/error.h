#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pivora::filters {

// A failure with its chain of causes, outermost first.
struct Error {
  std::string message;
  std::vector<std::string> causes;

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}

  // A new error whose cause is `cause` (with the cause's own causes after it).
  static Error wrap(std::string msg, const Error& cause) {
    Error e(std::move(msg));
    e.causes.reserve(cause.causes.size() + 1);
    e.causes.push_back(cause.message);
    e.causes.insert(e.causes.end(), cause.causes.begin(), cause.causes.end());
    return e;
  }

  // The message followed by each cause, separated by ": ".
  std::string to_string() const {
    std::string s = message;
    for (const auto& c : causes) {
      s += ": ";
      s += c;
    }
    return s;
  }
};

}  // namespace pivora::filters
