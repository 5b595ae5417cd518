#include "desktop/settings/settings.h"

#include <nlohmann/json.hpp>

#include "codec/json_text.h"
#include "desktop/settings/settings_tables.h"

template struct pivora::codec::RecordIo<pivora::desktop::Settings>;
template struct pivora::codec::RecordIo<pivora::desktop::GameBundle>;
template struct pivora::codec::RecordIo<pivora::desktop::SwitchPolicy>;

namespace pivora::desktop {

namespace {

// The outermost value is the first of the 127 levels the desktop's texts may nest.
constexpr std::size_t kSettingsTextDepth = 127;

template <class R>
std::expected<R, std::string> from_text(std::string_view text) {
  auto read = codec::RecordIo<R>::from_json_text(text, kSettingsTextDepth);
  if (!read) return std::unexpected(codec::render_json_text_error(read.error(), text));
  return std::move(*read);
}

}  // namespace

std::expected<Settings, std::string> Settings::deserialize_json(std::string_view text) {
  return from_text<Settings>(text);
}

std::expected<Settings, codec::ReadError> Settings::deserialize_value(const nlohmann::json& value) {
  return codec::RecordIo<Settings>::from_json_value(value);
}

std::string Settings::serialize_json_pretty() const {
  return codec::RecordIo<Settings>::to_json_pretty(*this);
}

std::string Settings::serialize_json() const {
  std::string out;
  out.reserve(512);
  append_json(out);
  return out;
}

void Settings::append_json(std::string& out) const {
  codec::RecordIo<Settings>::append_json_text(out, *this);
}

nlohmann::json Settings::serialize_value() const {
  return codec::RecordIo<Settings>::to_json_value(*this);
}

std::expected<GameBundle, std::string> GameBundle::deserialize_json(std::string_view text) {
  return from_text<GameBundle>(text);
}

std::string GameBundle::serialize_json() const {
  return codec::RecordIo<GameBundle>::to_json_text(*this);
}

std::expected<std::vector<ShortcutRule>, codec::ReadError> read_shortcut_rules_value(
    const nlohmann::json& value) {
  return codec::read_json_value_as<std::vector<ShortcutRule>>(value);
}

std::expected<ControllerOverlaySettings, codec::ReadError> read_controller_overlay_value(
    const nlohmann::json& value) {
  return codec::read_json_value_as<ControllerOverlaySettings>(value);
}

std::string serialize_controller_overlay_json(const ControllerOverlaySettings& settings) {
  std::string out;
  codec::Codec<ControllerOverlaySettings>::write_json(out, settings);
  return out;
}

}  // namespace pivora::desktop
