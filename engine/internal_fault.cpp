#include "engine/internal_fault.h"

#include <cstdio>
#include <cstdlib>

namespace pivora::engine {

void engine_internal_fault(std::string_view what) {
  std::fprintf(stderr, "internal fault: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace pivora::engine
