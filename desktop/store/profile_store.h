#pragma once

// The profiles folder: one TOML file per profile ("profiles/ID.toml"), the copy of the valid
// content each save replaced ("ID.toml.bak"), the content a restore replaced ("ID.toml.rejected"),
// and the built-in templates laid down on the first start.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/snapshot.h"
#include "desktop/store/store.h"
#include "engine/shortcut_rules.h"

namespace pivora::desktop::store {

// 1 to 80 bytes of ASCII letters, digits and hyphens (game ids follow the same grammar).
using engine::valid_profile_id;

// profiles/ID.toml, or "Invalid profile ID".
std::expected<std::filesystem::path, Error> profile_path(const Store& store, std::string_view id);

// The ids of the ".toml" files of the profiles folder, in the folder's order, without those of a
// pending game import. A name that is not UTF-8 cannot be an id: it becomes a warning instead.
struct ProfileScan {
  std::vector<std::string> ids;
  std::vector<std::string> warnings;
};
std::expected<ProfileScan, Error> scan_profile_dir(const Store& store);

struct ProfileListing {
  std::vector<ProfileEntry> entries;  // by profile name (UTF-8 bytes), equal names in id order
  std::vector<std::string> warnings;  // "配置 ID 未加载：message", in id order
};
ProfileListing load_profile_entries(const Store& store, const std::vector<std::string>& ids);
// The scan, then every profile loaded; the scan's warnings come first.
std::expected<ProfileListing, Error> list_profiles(const Store& store);

// Read with the 512 KB limit and proven to build a mapping engine.
std::expected<ProfileEntry, Error> load_profile(const Store& store, std::string_view id);

// Checks the profile (a virtual gamepad without a bindings list gets its target's defaults),
// keeps the current file as ".bak" when it is a valid profile, then replaces the file.
std::expected<void, Error> write_profile(const Store& store, const ProfileEntry& entry);

// Deletes ID.toml (a missing file is a failure) and ID.toml.bak when there is one.
std::expected<void, Error> delete_profile_files(const Store& store, std::string_view id);

// Puts a valid ".bak" back in place, keeping the replaced file as ".rejected".
std::expected<ProfileEntry, Error> restore_profile_backup(const Store& store, std::string_view id);

// Creates the profiles folder; on the first start (no "initialized" marker) stores every
// built-in template whose file is missing, then writes the marker.
std::expected<void, Error> ensure_store(const Store& store);

// The text of a file whose name is not UTF-8, each ill-formed sequence as U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace pivora::desktop::store
