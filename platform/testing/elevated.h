// Marks the test process as elevated for the Windows stand-ins while the guard lives.
#pragma once

#include <cstdlib>

namespace pivora::platform::testing {

class Elevated {
 public:
  Elevated() { ::setenv("PIVORA_SIM_ELEVATED", "1", 1); }
  ~Elevated() { ::unsetenv("PIVORA_SIM_ELEVATED"); }
  Elevated(const Elevated&) = delete;
  Elevated& operator=(const Elevated&) = delete;
};

}  // namespace pivora::platform::testing
