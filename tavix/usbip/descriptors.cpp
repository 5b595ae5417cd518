#include "tavix/usbip/descriptors.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "codec/error.h"
#include "codec/hex.h"
#include "tavix/usbip/device_profile.h"
#include "tavix/usbip/protocol.h"

namespace tavix::usbip {

namespace {

std::uint16_t le16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::string hex_address(std::uint8_t address) {
  return fmt::format("0x{:02x}", address);
}

std::uint8_t transfer_type_code(std::string_view name) {
  if (name == "bulk") return 2;
  if (name == "interrupt") return 3;
  if (name == "isochronous") return 1;
  return 0xFF;
}

bool equals_full(std::string_view text) {
  return text.size() == 4 && std::tolower(static_cast<unsigned char>(text[0])) == 'f' &&
         std::tolower(static_cast<unsigned char>(text[1])) == 'u' &&
         std::tolower(static_cast<unsigned char>(text[2])) == 'l' &&
         std::tolower(static_cast<unsigned char>(text[3])) == 'l';
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_hex(std::string_view text,
                                                                 std::string_view name) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  int high = -1;
  for (char c : text) {
    int v = pivora::codec::hex_digit(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<std::uint8_t>((high << 4) | v));
      high = -1;
    }
  }
  if (high >= 0) return std::unexpected(fmt::format("{}: odd number of hex digits", name));
  return bytes;
}

std::expected<std::uint16_t, std::string> parse_hex_u16(std::string_view text) {
  std::string_view s = text;
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  if (s.starts_with("0x")) s.remove_prefix(2);
  if (s.starts_with("0X")) s.remove_prefix(2);
  auto refuse = [&](std::string_view reason) {
    return std::unexpected(fmt::format("{}: {}", text, reason));
  };
  if (s.empty()) return refuse("cannot parse integer from empty string");
  // A sign alone is a digit error, as in the standard integer parsers.
  if (s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty()) return refuse("invalid digit found in string");
  }
  // Digits are taken in order: the first bad digit or the first overflow decides the reason.
  std::uint32_t value = 0;
  for (char c : s) {
    int v = pivora::codec::hex_digit(c);
    if (v < 0) return refuse("invalid digit found in string");
    value = value * 16 + static_cast<std::uint32_t>(v);
    if (value > 0xFFFF) return refuse("number too large to fit in target type");
  }
  return static_cast<std::uint16_t>(value);
}

std::vector<std::uint8_t> string_descriptor(std::string_view utf8) {
  std::vector<std::uint16_t> units;
  units.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    auto step = pivora::codec::utf8_step(utf8, i);
    std::uint32_t cp = 0xFFFD;
    if (step.length == 0) {
      i += step.prefix;
    } else {
      auto b = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(utf8[i + k]));
      };
      switch (step.length) {
        case 1:
          cp = b(0);
          break;
        case 2:
          cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
          break;
        case 3:
          cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
          break;
        default:
          cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
      }
      i += step.length;
    }
    if (cp >= 0x10000) {
      // A pair that would not fit whole is left out with everything after it.
      if (units.size() + 2 > kMaxStringUnits) break;
      cp -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 | (cp >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      if (units.size() + 1 > kMaxStringUnits) break;
      units.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  std::vector<std::uint8_t> out;
  out.reserve(2 + units.size() * 2);
  out.push_back(static_cast<std::uint8_t>(2 + 2 * units.size()));
  out.push_back(kDescString);
  for (std::uint16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::expected<DescriptorSet, std::string> DescriptorSet::from_profile(std::string_view profile_text,
                                                                      std::string_view serial) {
  auto parsed = parse_device_profile(profile_text);
  if (!parsed) return std::unexpected("JSON: " + parsed.error());
  RawProfile& profile = *parsed;
  if (!profile.usb_configuration) {
    return std::unexpected(fmt::format("'{}' has no usbConfiguration", profile.id));
  }
  RawUsbConfiguration& usb = *profile.usb_configuration;
  if (usb.microsoft_os.present) return std::unexpected("Microsoft OS descriptors aren't supported");

  DescriptorSet set;
  set.id_ = profile.id;
  auto device = decode_hex(usb.device_descriptor, "deviceDescriptor");
  if (!device) return std::unexpected(device.error());
  auto configuration = decode_hex(usb.configuration_descriptor, "configurationDescriptor");
  if (!configuration) return std::unexpected(configuration.error());
  if (usb.other_speed_configuration_descriptor) {
    auto other =
        decode_hex(*usb.other_speed_configuration_descriptor, "otherSpeedConfigurationDescriptor");
    if (!other) return std::unexpected(other.error());
    set.other_speed_ = std::move(*other);
  }
  auto report = decode_hex(profile.descriptor, "descriptor");
  if (!report) return std::unexpected(report.error());
  set.device_ = std::move(*device);
  set.configuration_ = std::move(*configuration);
  set.report_ = std::move(*report);

  const auto& dev = set.device_;
  if (dev.size() != 18 || dev[0] != 18 || dev[1] != kDescDevice) {
    return std::unexpected("deviceDescriptor is not an 18-byte device descriptor");
  }
  auto vid = parse_hex_u16(profile.vid);
  if (!vid) return std::unexpected(vid.error());
  auto pid = parse_hex_u16(profile.pid);
  if (!pid) return std::unexpected(pid.error());
  set.vendor_id_ = le16(dev, 8);
  set.product_id_ = le16(dev, 10);
  set.bcd_device_ = le16(dev, 12);
  if (set.vendor_id_ != *vid || set.product_id_ != *pid) {
    return std::unexpected(
        fmt::format("deviceDescriptor {:04X}:{:04X} doesn't match the profile's {}:{}",
                    set.vendor_id_, set.product_id_, profile.vid, profile.pid));
  }
  set.speed_ = usb.bus_speed && equals_full(*usb.bus_speed) ? kSpeedFull : kSpeedHigh;

  const auto& config = set.configuration_;
  std::uint8_t i_configuration = config.size() >= 7 ? config[6] : 0;
  if (profile.serial_string && !profile.serial_string->empty()) {
    set.serial_ = *profile.serial_string;
  } else {
    set.serial_ = std::string(serial);
    if (set.device_[16] == 0) {
      std::uint8_t n = 1;
      while (n == i_configuration || n == set.device_[14] || n == set.device_[15]) ++n;
      set.device_[16] = n;
    }
  }

  if (config.size() <= 8 || config[1] != kDescConfiguration) {
    return std::unexpected("configurationDescriptor doesn't start with a configuration header");
  }
  std::uint16_t total = le16(config, 2);
  if (total != config.size()) {
    return std::unexpected(fmt::format("configurationDescriptor wTotalLength {} != its {} bytes",
                                       total, config.size()));
  }
  std::uint8_t current_interface = 0xFF;
  std::uint8_t current_alt = 0;
  std::size_t hid_count = 0;
  for (std::size_t offset = 0; config.size() - offset >= 2;) {
    std::uint8_t length = config[offset];
    if (length < 2 || offset + length > config.size()) {
      return std::unexpected(
          fmt::format("configurationDescriptor is malformed at offset {}", offset));
    }
    std::uint8_t type = config[offset + 1];
    if (type == kDescInterface && length > 8) {
      current_interface = config[offset + 2];
      current_alt = config[offset + 3];
    } else if (type == kDescEndpoint && length > 6) {
      EndpointRecord ep;
      ep.address = config[offset + 2];
      ep.attributes = config[offset + 3];
      ep.max_packet_size = le16(config, offset + 4);
      ep.interval = config[offset + 6];
      ep.interface_number = current_interface;
      ep.alt_setting = current_alt;
      set.endpoints_[ep.address] = ep;
    } else if (type == kDescHid && length > 8) {
      ++hid_count;
      if (hid_count == 1) {
        set.hid_.assign(config.begin() + static_cast<std::ptrdiff_t>(offset),
                        config.begin() + static_cast<std::ptrdiff_t>(offset + length));
        set.hid_interface_ = current_interface;
      }
    }
    offset += length;
  }
  // The device list sends one entry per alternate-setting-0 interface after a count taken from
  // the header; a header that declares another number would make the peer read the next
  // device's record from the wrong place.
  std::size_t listed = count_interface_entries(config);
  if (listed != config[4]) {
    return std::unexpected(fmt::format(
        "configurationDescriptor declares {} interfaces but holds {}", config[4], listed));
  }
  if (hid_count == 0) return std::unexpected("configurationDescriptor has no HID interface");
  if (hid_count > 1) return std::unexpected("more than one HID interface isn't supported");
  std::uint16_t declared = le16(set.hid_, 7);
  if (declared != set.report_.size()) {
    return std::unexpected(fmt::format(
        "HID class descriptor declares a {}-byte report descriptor; the profile's is {} bytes",
        declared, set.report_.size()));
  }

  for (const RawInterface& iface : usb.interfaces) {
    for (const RawAltSetting& alt : iface.alt_settings) {
      for (const RawEndpoint& ep : alt.endpoints) {
        auto found = set.endpoints_.find(ep.address);
        if (found == set.endpoints_.end()) {
          return std::unexpected(fmt::format(
              "spec endpoint {} is absent from the configuration blob", hex_address(ep.address)));
        }
        std::uint8_t code = transfer_type_code(ep.transfer_type);
        if (code == 0xFF) {
          return std::unexpected(fmt::format("endpoint {}: unknown transfer type {}",
                                             hex_address(ep.address), ep.transfer_type));
        }
        const EndpointRecord& blob = found->second;
        if (code != blob.transfer_type() || ep.max_packet_size != blob.max_packet_size ||
            ep.interval != blob.interval) {
          return std::unexpected(
              fmt::format("spec endpoint {} disagrees with the blob", hex_address(ep.address)));
        }
      }
      if (alt.audio_stream) {
        bool in = iface.function == "audioStreamingIn";
        if (!in && iface.function != "audioStreamingOut") {
          return std::unexpected(fmt::format("interface {} ({}) declares an audio stream",
                                             iface.interface_number, iface.function));
        }
        set.streams_.push_back(StreamRecord{
            alt.audio_stream->sample_rate_hz, alt.audio_stream->channels,
            alt.audio_stream->bits_per_sample, iface.interface_number, alt.alt_setting, in});
      }
    }
  }
  set.controls_ = std::move(usb.audio_controls);

  set.qualifier_ = {
      0x0A, kDescDeviceQualifier, dev[2], dev[3], dev[4], dev[5], dev[6], dev[7], dev[17], 0x00};
  set.string_indices_ = {set.device_[14], set.device_[15], set.device_[16], i_configuration};
  const std::optional<std::string>* texts[] = {&profile.manufacturer_string,
                                               &profile.product_string, nullptr,
                                               &profile.configuration_string};
  for (std::size_t k = 0; k < 4; ++k) {
    if (k == 2) {
      set.strings_[k] = string_descriptor(set.serial_);
    } else if (texts[k]->has_value()) {
      set.strings_[k] = string_descriptor(**texts[k]);
    }
  }
  return set;
}

std::optional<std::span<const std::uint8_t>> DescriptorSet::descriptor(std::uint8_t type,
                                                                       std::uint8_t index) const {
  static constexpr std::uint8_t kLanguages[] = {0x04, kDescString, 0x09, 0x04};
  switch (type) {
    case kDescDevice:
      return std::span<const std::uint8_t>(device_);
    case kDescConfiguration:
      if (index == 0) return std::span<const std::uint8_t>(configuration_);
      return std::nullopt;
    case kDescString:
      if (index == 0) return std::span<const std::uint8_t>(kLanguages);
      for (std::size_t k = 0; k < 4; ++k) {
        if (string_indices_[k] != index) continue;
        if (strings_[k].empty()) return std::nullopt;
        return std::span<const std::uint8_t>(strings_[k]);
      }
      return std::nullopt;
    case kDescDeviceQualifier:
      if (speed_ >= kSpeedHigh) return std::span<const std::uint8_t>(qualifier_);
      return std::nullopt;
    case kDescOtherSpeed:
      if (index == 0 && other_speed_) return std::span<const std::uint8_t>(*other_speed_);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<std::span<const std::uint8_t>> DescriptorSet::hid_descriptor(
    std::uint8_t type) const {
  if (type == kDescHid) return std::span<const std::uint8_t>(hid_);
  if (type == kDescReport) return std::span<const std::uint8_t>(report_);
  return std::nullopt;
}

}  // namespace tavix::usbip
