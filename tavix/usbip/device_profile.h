// The USB device profile: one JSON text with a device's identifiers, strings, HID report
// descriptor and USB configuration. This layer only reads the text into records; the descriptor
// set checks and decodes them. The same text also serves the HID device-model reader, so keys
// these records do not know are skipped at every level.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/error.h"

namespace tavix::usbip {

struct RawEndpoint {
  std::uint8_t address = 0;
  std::string transfer_type;
  std::uint16_t max_packet_size = 0;
  std::uint8_t interval = 0;
};

struct RawAudioStream {
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint32_t sample_rate_hz = 0;
};

struct RawAltSetting {
  std::uint8_t alt_setting = 0;
  std::vector<RawEndpoint> endpoints;
  std::optional<RawAudioStream> audio_stream;
};

struct RawInterface {
  std::uint8_t interface_number = 0;
  std::string function;
  std::vector<RawAltSetting> alt_settings;
};

struct RawAudioControl {
  std::uint8_t unit_id = 0;
  std::int16_t mute_cur = 0;
  std::int16_t volume_min_raw = 0;
  std::int16_t volume_max_raw = 0;
  std::int16_t volume_res_raw = 0;
  std::int16_t volume_cur_raw = 0;
  friend bool operator==(const RawAudioControl&, const RawAudioControl&) = default;
};

// Whether the profile carries a value for a key that is held but not interpreted: null reads as
// absent, anything else as present.
struct PresentValue {
  bool present = false;
};

struct RawUsbConfiguration {
  std::string device_descriptor;
  std::string configuration_descriptor;
  std::optional<std::string> other_speed_configuration_descriptor;
  std::optional<std::string> bus_speed;
  std::vector<RawInterface> interfaces;
  std::vector<RawAudioControl> audio_controls;
  PresentValue microsoft_os;
};

struct RawProfile {
  std::string id;
  std::string vid;
  std::string pid;
  std::string descriptor;
  std::optional<std::string> product_string;
  std::optional<std::string> manufacturer_string;
  std::optional<std::string> serial_string;
  std::optional<std::string> configuration_string;
  std::optional<RawUsbConfiguration> usb_configuration;
};

// The whole text as one profile (white space around it allowed). The error's message is the
// reader's, followed by " at line L column C" when it has a position.
std::expected<RawProfile, std::string> parse_device_profile(std::string_view text);

}  // namespace tavix::usbip
