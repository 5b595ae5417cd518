#pragma once

// Records that front-end commands receive as JSON values, beside whole profiles and settings:
// stored-profile entries, binding-window progress, shared-profile sources and game-library
// edits, with the readers of profiles and of a layer's free-form settings.
//
// Every reader gives the whole record or one error naming the first problem met; none checks
// ranges or meanings (validation runs where the record is used).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "codec/error.h"
#include "codec/json_value.h"
#include "desktop/records/snapshot.h"
#include "desktop/settings/settings.h"
#include "records/filter_config.h"
#include "records/profile.h"

namespace pivora::desktop {

// One action the binding window recorded.
struct RecordedAction {
  std::string name;
  std::string output;
  bool operator==(const RecordedAction&) const = default;
};

// The binding window's progress: where its cursor stands, the value chosen for each slot so far
// (none where the slot is still open) and the actions recorded.
struct Progress {
  std::uint64_t cursor = 0;
  std::vector<std::optional<std::string>> values;
  std::vector<RecordedAction> added;
  bool operator==(const Progress&) const = default;
};

// Where a shared profile comes from: a pasted profile code, or a community catalogue entry with
// the SHA-256 digest the catalogue gives for its text.
struct CodeSource {
  std::string code;
  bool operator==(const CodeSource&) const = default;
};
struct CommunitySource {
  std::string content;
  std::string sha256;
  bool operator==(const CommunitySource&) const = default;
};
using SharedSource = std::variant<CodeSource, CommunitySource>;

// One edit of the game library.
struct RenameGame {
  std::string id;
  std::string name;
  bool operator==(const RenameGame&) const = default;
};
struct MoveProfiles {
  std::vector<std::string> profile_ids;
  std::optional<std::string> game_id;        // none: out of every game
  std::optional<std::string> new_game_name;  // a new game to move them into
  bool operator==(const MoveProfiles&) const = default;
};
struct SetDefaultProfile {
  std::string id;
  std::string profile_id;
  bool operator==(const SetDefaultProfile&) const = default;
};
struct EnableGameRules {
  std::string id;
  bool enabled = false;
  bool operator==(const EnableGameRules&) const = default;
};
struct SetGameRules {
  std::string id;
  SwitchPolicy switching;
  bool operator==(const SetGameRules&) const = default;
};
struct UngroupGame {
  std::string id;
  bool operator==(const UngroupGame&) const = default;
};
using LibraryEdit = std::variant<RenameGame, MoveProfiles, SetDefaultProfile, EnableGameRules,
                                 SetGameRules, UngroupGame>;

// A profile the front-end sends (`copy_profile_code`, a draft of `duplicate_profile`, the
// profile of an entry): the profile reader, then each layer's settings cleaned as the desktop
// cleans them.
std::expected<records::Profile, codec::ReadError> deserialize_profile_value(
    const nlohmann::json& value);
std::expected<ProfileEntry, codec::ReadError> deserialize_profile_entry_value(
    const nlohmann::json& value);
std::expected<records::SensorCalibration, codec::ReadError> deserialize_sensor_calibration_value(
    const nlohmann::json& value);
std::expected<records::FilterConfig, codec::ReadError> deserialize_filter_config_value(
    const nlohmann::json& value);
std::expected<Progress, codec::ReadError> deserialize_progress_value(const nlohmann::json& value);
std::expected<SharedSource, codec::ReadError> deserialize_shared_source_value(
    const nlohmann::json& value);
std::expected<LibraryEdit, codec::ReadError> deserialize_library_edit_value(
    const nlohmann::json& value);

// A layer's "settings" as the desktop keeps it: any object, with the retired aim-engine choice
// removed, flick's "only" and "rotate_only" made exclusive ("only" wins when both are true) and
// flick's retired "output" removed, dropping the objects that this empties. Not an object: the
// invalid-type error expecting "a map".
std::expected<codec::JsonObject, codec::ReadError> deserialize_layer_settings_value(
    const nlohmann::json& value);
// The flick rule alone, for settings cleaned otherwise already.
void make_flick_modes_exclusive(nlohmann::json& settings);

// The text of a profile file, as export, share codes and the store write it; a value TOML
// cannot hold (a null or an integer past the signed 64-bit range in a layer's settings, a pad
// trigger mode past it) fails the whole text with the writer's message.
std::expected<std::string, std::string> serialize_profile_toml(const records::Profile& profile);

}  // namespace pivora::desktop
