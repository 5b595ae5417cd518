#include "host/helper_modes.h"

namespace pivora::host {

std::expected<void, codec::Error> run_hidmaestro_helper(std::uint32_t, const std::string&,
                                                        std::uint8_t mode) {
  static constexpr const char* kNames[] = {
      "HIDMaestro output helper", "HIDMaestro driver installation", "HIDMaestro driver removal"};
  return std::unexpected(
      codec::Error(std::string(kNames[mode < 3 ? mode : 0]) + " is not available in this build"));
}

std::expected<void, codec::Error> run_hidhide_lease_helper(std::uint32_t, const std::string&) {
  return std::unexpected(codec::Error("Device-hiding lease helper is not available in this build"));
}

std::expected<void, codec::Error> run_guardian() {
  return std::unexpected(codec::Error("Output guardian is not available in this build"));
}

}  // namespace pivora::host
