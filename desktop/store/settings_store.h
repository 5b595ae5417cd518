#pragma once

// "settings.json": loaded at start-up (a damaged file stays and is reported, the program runs on
// defaults), checked before every save, saved with a copy of the previous readable file
// ("settings.json.bak"), restored from that copy, and pruned of profiles whose files are gone.
//
// Every replacement of "settings.json" (save, restore, game import) first keeps a current file
// that does not read or breaks a rule as "settings.json.rejected", so a save after a damaged
// start never discards the user's library; when that copy fails, nothing is written.

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "desktop/settings/settings.h"
#include "desktop/store/store.h"

namespace pivora::desktop::store {

using Check = std::expected<void, Error>;

// The first rule the settings break, in the fixed order of the rules.
Check validate_settings(const Settings& settings);
Check validate_controller_overlay(const ControllerOverlaySettings& overlay);
// Any number NaN, infinite or of magnitude above 0.15.
bool calibrations_invalid(const std::map<std::string, DeviceBias>& calibrations);
// The chord's own message when it is no usable controller shortcut.
Check check_pad_shortcut(std::string_view input);

// The file's reader: one value, nothing after it but space, tab, line feed and carriage return.
std::expected<Settings, Error> settings_from_json(std::string_view text);
// Checked, then the file text; "File exceeds 512 KB" above 524,288 bytes.
std::expected<std::string, Error> to_checked_json(const Settings& settings);

// Defaults when there is no file; the damaged file is never changed here.
std::expected<Settings, Error> load_settings(const Store& store);
std::expected<void, Error> save_settings(const Store& store, const Settings& settings);
// Copies "settings.json" to ".bak" when it reads as settings (rules not applied).
Check backup_settings_file(const Store& store);
// Copies "settings.json" to ".rejected" when it exists but does not read or breaks a rule.
Check keep_rejected_settings(const Store& store);
std::expected<Settings, Error> restore_settings_backup(const Store& store);
// Drops every game member whose file is gone; true when one was.
std::expected<bool, Error> prune_missing_profiles(const Store& store, Settings& settings);

}  // namespace pivora::desktop::store
