// What every profile check shares: the result type and the range tests and messages.
//
// A check returns nothing or one error whose message is shown to the user unchanged; checks
// run in a fixed order and stop at the first failure; errors of nested checks pass on as they
// are. Finite excludes NaN and the infinities; a NaN fails every range test; "not negative"
// accepts negative zero.
#pragma once

#include <cmath>
#include <expected>
#include <string>
#include <string_view>

#include "codec/error_chain.h"

namespace pivora::engine {

using Error = codec::Error;
using Check = std::expected<void, Error>;

inline std::unexpected<Error> refuse(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

// Finite and lo <= v <= hi (NaN fails).
inline bool in_range(float v, float lo, float hi) {
  return std::isfinite(v) && v >= lo && v <= hi;
}
// Finite and lo <= v < hi.
inline bool in_range_open(float v, float lo, float hi) {
  return std::isfinite(v) && v >= lo && v < hi;
}

// "{name} 需为 {min}–{max}", the limits in their shortest decimal form ("0.01", "-180").
std::string range_message(std::string_view name, float min, float max);

// Passes when `v` is in [min, max], else refuses with the range message.
Check check_range(std::string_view name, float v, float min, float max);

}  // namespace pivora::engine
