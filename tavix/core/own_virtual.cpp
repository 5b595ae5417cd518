#include "tavix/core/own_virtual.h"

namespace tavix::core {

bool is_own_virtual_serial(std::string_view serial) {
  if (serial.size() != 14 || serial.substr(0, 2) != "TV") return false;
  for (char c : serial.substr(2)) {
    const bool digit = c >= '0' && c <= '9';
    const bool upper_hex = c >= 'A' && c <= 'F';
    if (!digit && !upper_hex) return false;
  }
  return true;
}

}  // namespace tavix::core
