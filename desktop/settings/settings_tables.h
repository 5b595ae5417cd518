#pragma once

// The declarations of the settings records, for the translation units that read or write them
// inside other records (game bundles, library edits). Heavy: include only where records are
// declared.

#include "codec/tagged.h"
#include "desktop/records/enum_tables.h"
#include "desktop/settings/settings.h"
#include "protocol/protocol_tables.h"
#include "records/profile_io.h"

namespace pivora::codec {

template <>
struct RecordSpec<desktop::Shortcut> {
  using R = desktop::Shortcut;
  static constexpr std::string_view type_name = "struct Shortcut";
  static constexpr auto fields = std::make_tuple(field("key", &R::key), field("ctrl", &R::ctrl),
                                                 field("alt", &R::alt), field("shift", &R::shift));
};

template <>
struct RecordSpec<desktop::KeyboardTrigger> {
  using R = desktop::KeyboardTrigger;
  static constexpr std::string_view type_name = "struct variant ShortcutTrigger::Keyboard";
  static constexpr auto fields = std::make_tuple(required("key", &R::key));
};

template <>
struct RecordSpec<desktop::GamepadTrigger> {
  using R = desktop::GamepadTrigger;
  static constexpr std::string_view type_name = "struct variant ShortcutTrigger::Gamepad";
  static constexpr auto fields = std::make_tuple(required("input", &R::input));
};

template <>
struct TaggedSpec<desktop::ShortcutTrigger> {
  static constexpr std::string_view type_name = "internally tagged enum ShortcutTrigger";
  static constexpr std::string_view tag = "kind";
  static constexpr std::array names = {"keyboard"sv, "gamepad"sv};
  // The trigger's own keys are held until its kind is known.
  static constexpr bool content_buffered = true;
};

template <>
struct Codec<desktop::ShortcutTrigger> : TaggedCodec<desktop::ShortcutTrigger> {};

template <>
struct RecordSpec<desktop::ShortcutRule> {
  using R = desktop::ShortcutRule;
  static constexpr std::string_view type_name = "struct ShortcutRule";
  static constexpr auto fields =
      std::make_tuple(required("trigger", &R::trigger), required("target", &R::target),
                      field("return_on_repeat", &R::return_on_repeat));
};

template <>
struct Codec<desktop::ProfileSwitch> {
  static Status read(const Node& node, desktop::ProfileSwitch& out, const Context& ctx) {
    return Codec<std::string>::read(node, out.profile_id, ctx);
  }
  static void write_json(std::string& out, const desktop::ProfileSwitch& value) {
    Codec<std::string>::write_json(out, value.profile_id);
  }
  static Node to_node(const desktop::ProfileSwitch& value) {
    return Node::make_string(value.profile_id);
  }
};

template <>
struct AdjacentSpec<desktop::SwitchTarget> {
  static constexpr std::string_view type_name = "adjacently tagged enum SwitchTarget";
  static constexpr std::string_view tag = "kind";
  static constexpr std::string_view content = "profile_id";
  static constexpr std::array names = {"none"sv, "restore"sv, "profile"sv};
  static constexpr std::array variant_names = {"SwitchTarget::None"sv, "SwitchTarget::Restore"sv,
                                               "SwitchTarget::Profile"sv};
};

template <>
struct Codec<desktop::SwitchTarget> : AdjacentCodec<desktop::SwitchTarget> {};

template <>
struct RecordSpec<desktop::SwitchPolicy> {
  using R = desktop::SwitchPolicy;
  static constexpr std::string_view type_name = "struct SwitchPolicy";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("cursor_enabled", &R::cursor_enabled),
      required("cursor_debounce_ms", &R::cursor_debounce_ms),
      required("cursor_shown", &R::cursor_shown), required("cursor_hidden", &R::cursor_hidden),
      required("shortcut_rules", &R::shortcut_rules));
};

template <>
struct RecordSpec<desktop::Game> {
  using R = desktop::Game;
  static constexpr std::string_view type_name = "struct Game";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), required("name", &R::name), required("profile_ids", &R::profile_ids),
      optional("default_profile", &R::default_profile), optional("last_profile", &R::last_profile),
      field("use_game_rules", &R::use_game_rules), optional("switching", &R::switching));
};

template <>
struct RecordSpec<desktop::ControllerOverlaySettings> {
  using R = desktop::ControllerOverlaySettings;
  static constexpr std::string_view type_name = "struct ControllerOverlaySettings";
  static constexpr auto fields =
      std::make_tuple(field("enabled", &R::enabled), field("obs_enabled", &R::obs_enabled),
                      field("content", &R::content), field("width", &R::width),
                      field("opacity", &R::opacity), field("position", &R::position),
                      field("monitor", &R::monitor), field("follow_motion", &R::follow_motion));
};

template <>
struct RecordSpec<desktop::Settings> {
  using R = desktop::Settings;
  static constexpr std::string_view type_name = "struct Settings";
  static constexpr auto fields = std::make_tuple(
      field("version", &R::version), field("selected_profile", &R::selected_profile),
      field("games", &R::games, &omit_empty<std::vector<desktop::Game>>),
      field("device_path", &R::device_path), field("output_backend", &R::output_backend),
      field("gamepad_backend", &R::gamepad_backend),
      field("mouse_display_sync", &R::mouse_display_sync), field("io_rates", &R::io_rates),
      field("auto_hide", &R::auto_hide), field("overlay_enabled", &R::overlay_enabled),
      field("overlay_duration_ms", &R::overlay_duration_ms),
      field("overlay_position", &R::overlay_position),
      field("controller_overlay", &R::controller_overlay), field("language", &R::language),
      field("update_source", &R::update_source, &omit_absent<desktop::UpdateSource>),
      field("cursor_enabled", &R::cursor_enabled),
      field("cursor_debounce_ms", &R::cursor_debounce_ms), field("cursor_shown", &R::cursor_shown),
      field("cursor_hidden", &R::cursor_hidden), field("shortcut_profile", &R::shortcut_profile),
      field("shortcut_key", &R::shortcut_key), field("shortcut_pad", &R::shortcut_pad),
      field("shortcut_rules", &R::shortcut_rules, &omit_absent<std::vector<desktop::ShortcutRule>>),
      field("calibrations", &R::calibrations),
      field<MapCodec<records::SensorCalibration, ContentCodec<records::SensorCalibration>>>(
          "motion_calibrations", &R::motion_calibrations));
};

template <>
struct RecordSpec<desktop::GameBundle> {
  using R = desktop::GameBundle;
  static constexpr std::string_view type_name = "struct GameBundle";
  static constexpr auto fields = std::make_tuple(
      required("name", &R::name), required("profiles", &R::profiles),
      required<UsizeCodec>("default_profile", &R::default_profile),
      required("use_game_rules", &R::use_game_rules), optional("switching", &R::switching));
};

}  // namespace pivora::codec

extern template struct pivora::codec::RecordIo<pivora::desktop::Settings>;
extern template struct pivora::codec::RecordIo<pivora::desktop::GameBundle>;
extern template struct pivora::codec::RecordIo<pivora::desktop::SwitchPolicy>;
