#include "host/helper_modes.h"

#include <cstdlib>
#include <filesystem>

#include "host/guardian.h"
#include "host/streams.h"
#include "pivora/platform/pipes.h"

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
  GuardianIo io;
  io.input = std::make_shared<PipeByteStream>(platform::standard_input());
  io.output = std::make_shared<PipeByteSink>(platform::standard_output());
  io.open_output = []() -> std::expected<std::unique_ptr<ReleaseOutput>, codec::Error> {
    return std::unexpected(codec::Error("Keyboard and mouse output is not available"));
  };
  return run_guardian(std::move(io));
}

}  // namespace pivora::host
