// What the tests of the profile checks compare: a check's rendered message, empty when it passed.
#pragma once

#include <string>

#include "engine/profile_checks.h"

namespace pivora::engine {

inline std::string message(const Check& c) {
  return c ? "" : c.error().render();
}

}  // namespace pivora::engine
