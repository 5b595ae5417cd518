#include "host/helper_modes.h"

#include <filesystem>

#include "host/guardian.h"
#include "host/streams.h"
#include "host/vigem_sink.h"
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

std::expected<void, codec::Error> run_guardian(const std::filesystem::path& data_dir) {
  GuardianIo io;
  io.input = std::make_shared<PipeByteStream>(platform::standard_input());
  io.output = std::make_shared<PipeByteSink>(platform::standard_output());
  io.open_output = [data_dir]() -> std::expected<std::unique_ptr<OutputSink>, codec::Error> {
    VigemServices services;
    services.desktop = platform::open_keyboard_mouse(data_dir);
    auto sink = create_vigem_pad(engine::GamepadTarget::none, std::move(services));
    if (!sink) return std::unexpected(std::move(sink.error()));
    return std::unique_ptr<OutputSink>(std::move(*sink));
  };
  return run_guardian(std::move(io));
}

}  // namespace pivora::host
