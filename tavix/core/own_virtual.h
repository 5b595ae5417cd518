// Recognising the library's own virtual devices by their USB serial number, so that they are
// never taken for physical input, hidden, or mapped onto themselves.
#pragma once

#include <string_view>

namespace tavix::core {

// True exactly for "TV" followed by 12 digits or uppercase letters A to F.
bool is_own_virtual_serial(std::string_view serial);

}  // namespace tavix::core
