/*
 * Tests a value against a closed range and, only on failure, formats the refusal from the same
 * limits, so the test and its message agree.
 */
#include "engine/profile_checks.h"

#include <fmt/format.h>

#include "codec/float_format.h"

namespace pivora::engine {

std::string range_message(std::string_view name, float min, float max) {
  return fmt::format("{} 需为 {}–{}", name, codec::format_plain_f32(min),
                     codec::format_plain_f32(max));
}

Check check_range(std::string_view name, float v, float min, float max) {
  if (!in_range(v, min, max)) return refuse(range_message(name, min, max));
  return {};
}

}  // namespace pivora::engine
