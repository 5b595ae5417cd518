/*
 * Turns an older TOML profile, or a JSON list of selected files, into plain records. The
 * RecordSpec tables say which keys a record has, and RecordIo does the reading from them.
 * read_legacy_profile first parses the text into a node tree and then hands the tree to that
 * reader; read_jsm_files_value walks its array itself and calls the reader once per element. Both
 * hand a failure back as a ReadError and return no partial result.
 */
#include "desktop/jsm_import/legacy_profile.h"

#include <nlohmann/json.hpp>

#include "codec/record.h"
#include "codec/toml_reader.h"
#include "desktop/jsm_import/jsm_file_record.h"
#include "records/record_tables.h"

namespace pivora::codec {

// The old files named their virtual gamepad; unlike the current profile format they never
// held a boolean there.
struct LegacyGamepadCodec {
  // The kind is checked before delegating, so `virtual_gamepad = true` ends here as a wrong type
  // and never reaches the shared codec.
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
struct RecordSpec<desktop::jsm_import::LegacySource> {
  using R = desktop::jsm_import::LegacySource;
  static constexpr std::string_view type_name = "struct LegacySource";
  // The tuple order is also the order of the array form: `[[], true]` gives no files and
  // passthrough on. An absent passthrough stays false.
  static constexpr auto fields =
      std::make_tuple(required("files", &R::files), field("passthrough", &R::passthrough));
};

template <>
struct RecordSpec<desktop::jsm_import::LegacyProfile> {
  using R = desktop::jsm_import::LegacyProfile;
  static constexpr std::string_view type_name = "struct LegacyProfile";
  // Skipping covers this level only; LegacySource sets no such rule, so a stray key under [jsm] is
  // still refused.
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

std::expected<std::vector<JsmFile>, codec::ReadError> read_jsm_files_value(
    const nlohmann::json& value) {
  if (!value.is_array()) {
    return std::unexpected(codec::ReadError(
        codec::invalid_type(codec::describe(codec::from_json_value(value)), "a sequence")));
  }
  std::vector<JsmFile> files;
  files.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto& element = value[i];
    // Only the object form: a pair written as an array would name no key.
    std::expected<JsmFile, codec::ReadError> file = std::unexpected(codec::ReadError(
        codec::invalid_type(codec::describe(codec::from_json_value(element)), "struct JsmFile")));
    // An object replaces the error prepared above with the codec's own result; any other kind
    // keeps it.
    if (element.is_object()) file = codec::RecordIo<JsmFile>::from_json_value(element);
    // The first bad element ends the whole read. Its zero-based index becomes the outer key, so a
    // fault in the third file is reported under "2".
    if (!file) return std::unexpected(std::move(file.error().prepend_key(std::to_string(i))));
    files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace pivora::desktop::jsm_import
