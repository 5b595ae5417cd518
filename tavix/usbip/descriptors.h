// The descriptor set of a served device: every descriptor it answers with, checked against the
// structured part of its profile, the endpoint table that routes URBs, and the audio streams and
// controls of its audio function. The raw descriptor bytes of the profile are authoritative.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/usbip/device_profile.h"

namespace tavix::usbip {

inline constexpr std::uint32_t kSpeedFull = 2;
inline constexpr std::uint32_t kSpeedHigh = 3;

struct EndpointRecord {
  std::uint16_t max_packet_size = 0;
  std::uint8_t address = 0;
  std::uint8_t attributes = 0;
  std::uint8_t interval = 0;
  std::uint8_t interface_number = 0xFF;  // of the interface descriptor before it
  std::uint8_t alt_setting = 0;
  std::uint8_t transfer_type() const { return attributes & 3; }
  friend bool operator==(const EndpointRecord&, const EndpointRecord&) = default;
};

struct StreamRecord {
  std::uint32_t sample_rate_hz = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint8_t interface_number = 0;
  std::uint8_t alt_setting = 0;
  bool in = false;
  friend bool operator==(const StreamRecord&, const StreamRecord&) = default;
};

// The profile's audio-control entry, as read.
using AudioControlRecord = RawAudioControl;

// Descriptor types of GET_DESCRIPTOR.
inline constexpr std::uint8_t kDescDevice = 1;
inline constexpr std::uint8_t kDescConfiguration = 2;
inline constexpr std::uint8_t kDescString = 3;
inline constexpr std::uint8_t kDescInterface = 4;
inline constexpr std::uint8_t kDescEndpoint = 5;
inline constexpr std::uint8_t kDescDeviceQualifier = 6;
inline constexpr std::uint8_t kDescOtherSpeed = 7;
inline constexpr std::uint8_t kDescHid = 0x21;
inline constexpr std::uint8_t kDescReport = 0x22;

// The longest string a one-byte bLength can carry, in UTF-16 code units; longer strings are cut.
inline constexpr std::size_t kMaxStringUnits = 126;

class DescriptorSet {
 public:
  // Refusals are single messages, the first failing check in a fixed order.
  static std::expected<DescriptorSet, std::string> from_profile(std::string_view profile_text,
                                                                std::string_view serial);

  // The standard GET_DESCRIPTOR answer, or none (the device stalls).
  std::optional<std::span<const std::uint8_t>> descriptor(std::uint8_t type,
                                                          std::uint8_t index) const;
  // GET_DESCRIPTOR addressed to an interface: the HID descriptor (0x21) or the report descriptor
  // (0x22).
  std::optional<std::span<const std::uint8_t>> hid_descriptor(std::uint8_t type) const;

  const std::string& id() const { return id_; }
  std::span<const std::uint8_t> device_descriptor() const { return device_; }
  std::span<const std::uint8_t> configuration_descriptor() const { return configuration_; }
  std::span<const std::uint8_t> report_descriptor() const { return report_; }
  const std::map<std::uint8_t, EndpointRecord>& endpoints() const { return endpoints_; }
  const std::vector<StreamRecord>& audio_streams() const { return streams_; }
  const std::vector<AudioControlRecord>& audio_controls() const { return controls_; }
  std::uint32_t speed() const { return speed_; }
  std::uint16_t vendor_id() const { return vendor_id_; }
  std::uint16_t product_id() const { return product_id_; }
  std::uint16_t bcd_device() const { return bcd_device_; }
  std::uint8_t configuration_value() const { return configuration_[5]; }
  std::uint8_t num_interfaces() const { return configuration_[4]; }
  std::uint8_t hid_interface() const { return hid_interface_; }
  const std::string& serial() const { return serial_; }

 private:
  DescriptorSet() = default;

  std::string id_;
  std::vector<std::uint8_t> device_;
  std::vector<std::uint8_t> configuration_;
  std::vector<std::uint8_t> report_;
  std::vector<std::uint8_t> hid_;
  std::optional<std::vector<std::uint8_t>> other_speed_;
  std::vector<StreamRecord> streams_;
  std::vector<AudioControlRecord> controls_;
  std::map<std::uint8_t, EndpointRecord> endpoints_;
  std::uint32_t speed_ = kSpeedHigh;
  std::array<std::uint8_t, 10> qualifier_{};
  std::uint16_t vendor_id_ = 0;
  std::uint16_t product_id_ = 0;
  std::uint16_t bcd_device_ = 0;
  std::uint8_t hid_interface_ = 0;
  std::array<std::uint8_t, 4> string_indices_{};  // manufacturer, product, serial, configuration
  std::string serial_;
  // The string descriptors, built once: language list, manufacturer, product, serial,
  // configuration (empty when the string is absent).
  std::array<std::vector<std::uint8_t>, 4> strings_;
};

// Hex text to bytes: every hex digit counts, every other character is skipped. `name` opens the
// refusal of an odd digit count.
std::expected<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text,
                                                                 std::string_view name);
// A 16-bit id as hex text: trimmed, one "0x" and then one "0X" removed, an optional "+".
std::expected<std::uint16_t, std::string> parse_hex_u16(std::string_view text);

// A string descriptor: bLength, type 3, the text as UTF-16LE, cut to kMaxStringUnits units.
std::vector<std::uint8_t> string_descriptor(std::string_view utf8);

}  // namespace tavix::usbip
