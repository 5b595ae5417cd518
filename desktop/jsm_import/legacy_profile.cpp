#include "desktop/jsm_import/legacy_profile.h"

#include "codec/record.h"
#include "codec/toml_reader.h"
#include "records/record_tables.h"

namespace pivora::codec {

// The old files named their virtual gamepad; unlike the current profile format they never
// held a boolean there.
struct LegacyGamepadCodec {
  static Status read(const Node& node, records::GamepadTarget& out, const Context& ctx) {
    if (node.kind != Kind::string) return fail(invalid_type(describe(node), "GamepadTarget"));
    return GamepadTargetCodec::read(node, out, ctx);
  }
  static void write_json(std::string& out, records::GamepadTarget value) {
    GamepadTargetCodec::write_json(out, value);
  }
  static Node to_node(records::GamepadTarget value) { return GamepadTargetCodec::to_node(value); }
};

template <>
struct RecordSpec<desktop::jsm_import::JsmFile> {
  using R = desktop::jsm_import::JsmFile;
  static constexpr std::string_view type_name = "struct JsmFile";
  static constexpr auto fields =
      std::make_tuple(required("name", &R::name), required("text", &R::text));
};

template <>
struct RecordSpec<desktop::jsm_import::LegacySource> {
  using R = desktop::jsm_import::LegacySource;
  static constexpr std::string_view type_name = "struct LegacySource";
  static constexpr auto fields =
      std::make_tuple(required("files", &R::files), field("passthrough", &R::passthrough));
};

template <>
struct RecordSpec<desktop::jsm_import::LegacyProfile> {
  using R = desktop::jsm_import::LegacyProfile;
  static constexpr std::string_view type_name = "struct LegacyProfile";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("schema_version", &R::schema_version), required("name", &R::name),
      field<LegacyGamepadCodec>("virtual_gamepad", &R::virtual_gamepad), required("jsm", &R::jsm));
};

}  // namespace pivora::codec

template struct pivora::codec::RecordIo<pivora::desktop::jsm_import::JsmFile>;

namespace pivora::desktop::jsm_import {

std::expected<LegacyProfile, codec::ReadError> read_legacy_profile(std::string_view toml) {
  auto node = codec::parse_toml(toml);
  if (!node) return std::unexpected(std::move(node.error()));
  return codec::RecordIo<LegacyProfile>::from_toml(*node);
}

}  // namespace pivora::desktop::jsm_import
