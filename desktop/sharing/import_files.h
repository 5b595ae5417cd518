#pragma once

// Importing a profile from a file the user picked: the file's raw bytes with its name, read only
// when an open dialog of this run gave exactly that path, and the preview of a profile text (its
// name and the game named by its header line). Neither writes anything or takes a lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/context/chosen_paths.h"

namespace pivora::desktop::sharing {

inline constexpr char kBadFileName[] = "文件名无效";

// {"name","bytes"}: the path's last component (ill-formed UTF-8 as U+FFFD) and every byte.
struct ImportFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
  bool operator==(const ImportFile&) const = default;
  std::string serialize_json() const;
};

// {"game_name","name"}.
struct ProfileImportPreview {
  std::optional<std::string> game_name;
  std::string name;
  bool operator==(const ProfileImportPreview&) const = default;
  std::string serialize_json() const;
};

// At most 512 KiB, read in one bounded read ("配置文件超过 512 KB" beyond); the system's text with
// its error number when the file cannot be opened or read; context::kPickWithDialog for a path
// no open dialog gave, without touching it.
std::expected<ImportFile, std::string> read_import_file(const context::ChosenPaths& chosen,
                                                        std::string_view path);
// The text parsed and proven to build an engine; its custom filters are left as they are.
std::expected<ProfileImportPreview, std::string> preview_profile_import(std::string_view content);

}  // namespace pivora::desktop::sharing
