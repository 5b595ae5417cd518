#include "desktop/records/arguments.h"

#include <nlohmann/json.hpp>

#include "desktop/records/argument_tables.h"
#include "desktop/settings/settings_tables.h"
#include "records/record_tables.h"

namespace pivora::codec {

template <>
struct RecordSpec<desktop::CodeSource> {
  using R = desktop::CodeSource;
  static constexpr std::string_view type_name = "struct variant SharedSource::Code";
  static constexpr auto fields = std::make_tuple(required("code", &R::code));
};

template <>
struct RecordSpec<desktop::CommunitySource> {
  using R = desktop::CommunitySource;
  static constexpr std::string_view type_name = "struct variant SharedSource::Community";
  static constexpr auto fields =
      std::make_tuple(required("content", &R::content), required("sha256", &R::sha256));
};

template <>
struct TaggedSpec<desktop::SharedSource> {
  static constexpr std::string_view type_name = "internally tagged enum SharedSource";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array names = {"code"sv, "community"sv};
  static constexpr bool content_buffered = true;
};

#define PIVORA_EDIT_VARIANT(Type, Name)                                              \
  static constexpr std::string_view type_name = "struct variant LibraryEdit::" Name; \
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;                     \
  using R = desktop::Type

template <>
struct RecordSpec<desktop::RenameGame> {
  PIVORA_EDIT_VARIANT(RenameGame, "Rename");
  static constexpr auto fields =
      std::make_tuple(required("id", &R::id), required("name", &R::name));
};

template <>
struct RecordSpec<desktop::MoveProfiles> {
  PIVORA_EDIT_VARIANT(MoveProfiles, "Move");
  static constexpr auto fields =
      std::make_tuple(required("profile_ids", &R::profile_ids), optional("game_id", &R::game_id),
                      optional("new_game_name", &R::new_game_name));
};

template <>
struct RecordSpec<desktop::SetDefaultProfile> {
  PIVORA_EDIT_VARIANT(SetDefaultProfile, "SetDefault");
  static constexpr auto fields =
      std::make_tuple(required("id", &R::id), required("profile_id", &R::profile_id));
};

template <>
struct RecordSpec<desktop::EnableGameRules> {
  PIVORA_EDIT_VARIANT(EnableGameRules, "EnableRules");
  static constexpr auto fields =
      std::make_tuple(required("id", &R::id), required("enabled", &R::enabled));
};

template <>
struct RecordSpec<desktop::SetGameRules> {
  PIVORA_EDIT_VARIANT(SetGameRules, "SetRules");
  static constexpr auto fields =
      std::make_tuple(required("id", &R::id), required("switching", &R::switching));
};

template <>
struct RecordSpec<desktop::UngroupGame> {
  PIVORA_EDIT_VARIANT(UngroupGame, "Ungroup");
  static constexpr auto fields = std::make_tuple(required("id", &R::id));
};

#undef PIVORA_EDIT_VARIANT

template <>
struct TaggedSpec<desktop::LibraryEdit> {
  static constexpr std::string_view type_name = "internally tagged enum LibraryEdit";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array names = {"rename"sv,       "move"sv,      "set_default"sv,
                                       "enable_rules"sv, "set_rules"sv, "ungroup"sv};
  static constexpr bool content_buffered = true;
};

}  // namespace pivora::codec

namespace pivora::desktop {

namespace {

bool is_true(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The profile reader has cleaned each layer's settings already; only the desktop's rule for two
// set flick modes remains.
void clean_layers(std::vector<records::Layer>& layers) {
  for (records::Layer& layer : layers) make_flick_modes_exclusive(layer.settings.get());
}

template <class V>
std::expected<V, codec::ReadError> read_union_value(const nlohmann::json& value) {
  return codec::read_json_value_as<V, codec::TaggedCodec<V>>(value);
}

}  // namespace

void make_flick_modes_exclusive(nlohmann::json& settings) {
  auto gyro = settings.find("gyro");
  if (gyro == settings.end() || !gyro->is_object()) return;
  auto motion = gyro->find("motion");
  if (motion == gyro->end() || !motion->is_object()) return;
  auto flick = motion->find("flick");
  if (flick == motion->end() || !flick->is_object()) return;
  // "only" is looked at first, so when both are set "only" stays and "rotate_only" goes.
  if (is_true(*flick, "only")) (*flick)["rotate_only"] = false;
  if (is_true(*flick, "rotate_only")) (*flick)["only"] = false;
}

std::expected<codec::JsonObject, codec::ReadError> deserialize_layer_settings_value(
    const nlohmann::json& value) {
  // The profile reader's own cleaning first (retired keys, and the objects they leave empty);
  // it adds the missing partner of a set flick mode but leaves two set modes as they are.
  codec::JsonObject settings;
  codec::Status status = codec::LayerSettingsCodec::read(codec::from_json_value(value), settings,
                                                         codec::Context{codec::Source::json_value});
  if (!status) return std::unexpected(std::move(status.error()));
  make_flick_modes_exclusive(settings.get());
  return settings;
}

std::expected<records::Profile, codec::ReadError> deserialize_profile_value(
    const nlohmann::json& value) {
  auto profile = codec::RecordIo<records::Profile>::from_json_value(value);
  if (profile) clean_layers(profile->layers);
  return profile;
}

std::expected<ProfileEntry, codec::ReadError> deserialize_profile_entry_value(
    const nlohmann::json& value) {
  auto entry = codec::RecordIo<ProfileEntry>::from_json_value(value);
  if (entry) clean_layers(entry->profile.layers);
  return entry;
}

std::expected<records::SensorCalibration, codec::ReadError> deserialize_sensor_calibration_value(
    const nlohmann::json& value) {
  return codec::RecordIo<records::SensorCalibration>::from_json_value(value);
}

std::expected<records::FilterConfig, codec::ReadError> deserialize_filter_config_value(
    const nlohmann::json& value) {
  return codec::RecordIo<records::FilterConfig>::from_json_value(value);
}

std::expected<Progress, codec::ReadError> deserialize_progress_value(const nlohmann::json& value) {
  return codec::read_json_value_as<Progress>(value);
}

std::expected<SharedSource, codec::ReadError> deserialize_shared_source_value(
    const nlohmann::json& value) {
  return read_union_value<SharedSource>(value);
}

std::expected<LibraryEdit, codec::ReadError> deserialize_library_edit_value(
    const nlohmann::json& value) {
  return read_union_value<LibraryEdit>(value);
}

std::expected<std::string, std::string> serialize_profile_toml(const records::Profile& profile) {
  auto text = codec::RecordIo<records::Profile>::to_toml(profile);
  if (!text) return std::unexpected(std::move(text.error().message));
  return std::move(*text);
}

}  // namespace pivora::desktop
