// Reading the Windows error off a platform service's result in tests.
#pragma once

#include "pivora/platform/device_io.h"

namespace pivora::platform::testing {

// The Windows error of a result; 0 on success.
template <class R>
WindowsError error_of(const R& r) {
  return r ? 0 : r.error();
}

}  // namespace pivora::platform::testing
