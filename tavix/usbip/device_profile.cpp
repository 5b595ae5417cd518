#include "tavix/usbip/device_profile.h"

#include "codec/record.h"

namespace pivora::codec {

using tavix::usbip::PresentValue;

template <>
struct Codec<PresentValue> {
  static Status read(const Node& node, PresentValue& out, const Context&) {
    out.present = node.kind != Kind::null;
    return {};
  }
  static void write_json(std::string& out, const PresentValue& value) {
    out += value.present ? "{}" : "null";
  }
  static Node to_node(const PresentValue& value) {
    return value.present ? Node::make_table() : Node::make_null();
  }
};

template <>
struct RecordSpec<tavix::usbip::RawEndpoint> {
  using R = tavix::usbip::RawEndpoint;
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr std::string_view type_name = "struct RawEndpoint";
  static constexpr auto fields = std::make_tuple(
      required("address", &R::address), required("transferType", &R::transfer_type),
      required("maxPacketSize", &R::max_packet_size), required("interval", &R::interval));
};

template <>
struct RecordSpec<tavix::usbip::RawAudioStream> {
  using R = tavix::usbip::RawAudioStream;
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr std::string_view type_name = "struct RawAudioStream";
  static constexpr auto fields = std::make_tuple(required("channels", &R::channels),
                                                 required("bitsPerSample", &R::bits_per_sample),
                                                 required("sampleRateHz", &R::sample_rate_hz));
};

template <>
struct RecordSpec<tavix::usbip::RawAltSetting> {
  using R = tavix::usbip::RawAltSetting;
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr std::string_view type_name = "struct RawAltSetting";
  static constexpr auto fields =
      std::make_tuple(required("altSetting", &R::alt_setting), field("endpoints", &R::endpoints),
                      optional("audioStream", &R::audio_stream));
};

template <>
struct RecordSpec<tavix::usbip::RawInterface> {
  using R = tavix::usbip::RawInterface;
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr std::string_view type_name = "struct RawInterface";
  static constexpr auto fields =
      std::make_tuple(required("interfaceNumber", &R::interface_number),
                      required("function", &R::function), field("altSettings", &R::alt_settings));
};

template <>
struct RecordSpec<tavix::usbip::RawAudioControl> {
  using R = tavix::usbip::RawAudioControl;
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr std::string_view type_name = "struct RawAudioControl";
  static constexpr auto fields = std::make_tuple(
      required("unitId", &R::unit_id), field("muteCur", &R::mute_cur),
      field("volumeMinRaw", &R::volume_min_raw), field("volumeMaxRaw", &R::volume_max_raw),
      field("volumeResRaw", &R::volume_res_raw), field("volumeCurRaw", &R::volume_cur_raw));
};

template <>
struct RecordSpec<tavix::usbip::RawUsbConfiguration> {
  using R = tavix::usbip::RawUsbConfiguration;
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr std::string_view type_name = "struct RawUsbConfiguration";
  static constexpr auto fields = std::make_tuple(
      required("deviceDescriptor", &R::device_descriptor),
      required("configurationDescriptor", &R::configuration_descriptor),
      optional("otherSpeedConfigurationDescriptor", &R::other_speed_configuration_descriptor),
      optional("busSpeed", &R::bus_speed), field("interfaces", &R::interfaces),
      field("audioControls", &R::audio_controls), optional("microsoftOs", &R::microsoft_os));
};

template <>
struct RecordSpec<tavix::usbip::RawProfile> {
  using R = tavix::usbip::RawProfile;
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr std::string_view type_name = "struct RawProfile";
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("vid", &R::vid), required("pid", &R::pid),
      required("descriptor", &R::descriptor), optional("productString", &R::product_string),
      optional("manufacturerString", &R::manufacturer_string),
      optional("serialString", &R::serial_string),
      optional("configurationString", &R::configuration_string),
      optional("usbConfiguration", &R::usb_configuration));
};

}  // namespace pivora::codec

template struct pivora::codec::RecordIo<tavix::usbip::RawProfile>;

namespace tavix::usbip {

std::expected<RawProfile, std::string> parse_device_profile(std::string_view text) {
  auto profile = pivora::codec::RecordIo<RawProfile>::from_json_text(text);
  if (!profile)
    return std::unexpected(pivora::codec::render_json_text_error(profile.error(), text));
  return std::move(*profile);
}

}  // namespace tavix::usbip
