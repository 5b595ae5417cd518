#pragma once

// The run configuration a "start" command carries: which profile to run on which device, with
// which outputs and rates, and the device's sensor calibration.

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "codec/error.h"
#include "codec/error_chain.h"
#include "codec/node.h"
#include "codec/record_io.h"
#include "records/profile.h"

namespace pivora::protocol {

enum class OutputBackend : std::uint8_t { hid_maestro, legacy };
enum class GamepadBackend : std::uint8_t { vigem, hid_maestro, usb_ip };

struct IoRates {
  std::uint32_t polling_hz = 500;
  std::uint32_t output_hz = 500;  // 0: output at the polling rate
  bool operator==(const IoRates&) const = default;
};

struct RunConfig {
  std::string profile_id;
  records::Profile profile;
  std::string profile_file;
  std::string device_path;
  bool emit = false;
  bool auto_hide = true;
  OutputBackend output_backend = OutputBackend::hid_maestro;
  GamepadBackend gamepad_backend = GamepadBackend::vigem;
  bool mouse_display_sync = false;
  IoRates io_rates;
  std::array<float, 3> bias{0.0f, 0.0f, 0.0f};
  records::SensorCalibration sensor_calibration;
  bool operator==(const RunConfig&) const = default;
};

// The "config" value of a start command (an object, or an array of the fields in order).
std::expected<RunConfig, codec::ReadError> read_run_config(const codec::Node& value);

// The rates a session may run at: polling 60-4000 Hz, output 0 (the polling rate) or 60-4000 Hz.
// The polling rate is checked first.
std::expected<void, codec::Error> validate_io_rates(std::uint32_t polling_hz,
                                                    std::uint32_t output_hz);

}  // namespace pivora::protocol

extern template struct pivora::codec::RecordIo<pivora::protocol::IoRates>;
extern template struct pivora::codec::RecordIo<pivora::protocol::RunConfig>;
