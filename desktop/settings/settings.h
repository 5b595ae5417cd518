#pragma once

// The desktop settings record ("settings.json") with its games, switching rules, shortcuts,
// output and overlay choices and calibrations. Each record is declared once (settings_tables.h);
// the file text, the compact text the front-end receives, the JSON value of the workspace and
// the readers of the file and of front-end values all come from those declarations.
//
// Reading checks form only (keys, kinds, names); ranges and cross-references are the settings
// store's checks.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "codec/error.h"
#include "desktop/records/enum_names.h"
#include "protocol/run_config.h"
#include "records/profile.h"
#include "records/shortcut.h"

namespace pivora::desktop {

// The switching rules' records are the engine's own, so settings rules are checked as read.
using records::GamepadTrigger;
using records::KeyboardTrigger;
using records::Shortcut;
using records::ShortcutRule;
using records::ShortcutTrigger;

// What a cursor change does: nothing, back to the profile used before, or switch to a profile.
struct NoSwitch {
  bool operator==(const NoSwitch&) const = default;
};
struct RestoreSwitch {
  bool operator==(const RestoreSwitch&) const = default;
};
struct ProfileSwitch {
  std::string profile_id;
  bool operator==(const ProfileSwitch&) const = default;
};
using SwitchTarget = std::variant<NoSwitch, RestoreSwitch, ProfileSwitch>;

// The switching rules of a game (every key required where a policy is given).
struct SwitchPolicy {
  bool cursor_enabled = false;
  std::uint32_t cursor_debounce_ms = 0;
  SwitchTarget cursor_shown;
  SwitchTarget cursor_hidden;
  std::vector<ShortcutRule> shortcut_rules;
  bool operator==(const SwitchPolicy&) const = default;
};

struct Game {
  std::string id;
  std::string name;
  std::vector<std::string> profile_ids;
  std::optional<std::string> default_profile;
  std::optional<std::string> last_profile;
  bool use_game_rules = false;
  std::optional<SwitchPolicy> switching;
  bool operator==(const Game&) const = default;
};

// The controller overlay window and its page for streaming software. These defaults are what an
// overlay object leaves out; the default settings record shows key and mouse activity instead.
struct ControllerOverlaySettings {
  bool enabled = false;
  bool obs_enabled = false;
  OverlayContent content = OverlayContent::controller;
  std::uint32_t width = 320;
  std::uint32_t opacity = 100;
  OverlayPosition position = OverlayPosition::bottom_left;
  std::optional<std::string> monitor{};
  bool follow_motion = true;
  bool operator==(const ControllerOverlaySettings&) const = default;
};

using DeviceBias = std::array<float, 3>;

struct Settings {
  std::uint32_t version = 1;
  std::string selected_profile = "gyro";
  std::vector<Game> games;
  std::string device_path;
  protocol::OutputBackend output_backend = protocol::OutputBackend::hid_maestro;
  protocol::GamepadBackend gamepad_backend = protocol::GamepadBackend::vigem;
  bool mouse_display_sync = false;
  protocol::IoRates io_rates;
  bool auto_hide = true;
  bool overlay_enabled = true;
  std::uint32_t overlay_duration_ms = 2500;
  OverlayPosition overlay_position = OverlayPosition::bottom_right;
  ControllerOverlaySettings controller_overlay{.content = OverlayContent::key_mouse};
  Language language = Language::zh_cn;
  std::optional<UpdateSource> update_source;
  bool cursor_enabled = false;
  std::uint32_t cursor_debounce_ms = 250;
  SwitchTarget cursor_shown;
  SwitchTarget cursor_hidden;
  // The older single shortcut, in force only while shortcut_rules is absent.
  std::optional<std::string> shortcut_profile;
  std::optional<Shortcut> shortcut_key = Shortcut{};
  std::optional<std::string> shortcut_pad;
  std::optional<std::vector<ShortcutRule>> shortcut_rules;
  // Keyed by device path, in ascending byte order.
  std::map<std::string, DeviceBias> calibrations;
  std::map<std::string, records::SensorCalibration> motion_calibrations;
  bool operator==(const Settings&) const = default;

  static Settings default_record() { return Settings{}; }

  // "settings.json": one value (object or array form) and nothing after it but white space.
  // Errors end with " at line L column C".
  static std::expected<Settings, std::string> deserialize_json(std::string_view text);
  // The front-end's settings argument.
  static std::expected<Settings, codec::ReadError> deserialize_value(const nlohmann::json& value);

  // The file text: two-space indent, ": " after keys, no line feed after the final brace.
  std::string serialize_json_pretty() const;
  // The same members compact, as command results return them.
  std::string serialize_json() const;
  void append_json(std::string& out) const;
  // The workspace form: keys in ascending byte order, 32-bit floats widened exactly.
  nlohmann::json serialize_value() const;
};

// The payload of a whole-game share code.
struct GameBundle {
  std::string name;
  std::vector<std::string> profiles;  // profile file texts
  std::uint64_t default_profile = 0;  // index into profiles
  bool use_game_rules = false;
  std::optional<SwitchPolicy> switching;
  bool operator==(const GameBundle&) const = default;

  static std::expected<GameBundle, std::string> deserialize_json(std::string_view text);
  std::string serialize_json() const;
};

// A list of rules from a JSON value (a game's or the settings' rules as the front-end sends them).
std::expected<std::vector<ShortcutRule>, codec::ReadError> read_shortcut_rules_value(
    const nlohmann::json& value);
std::expected<ControllerOverlaySettings, codec::ReadError> read_controller_overlay_value(
    const nlohmann::json& value);
std::string serialize_controller_overlay_json(const ControllerOverlaySettings& settings);

}  // namespace pivora::desktop
