#pragma once

// What the HidHide quick controls changed, so that show and restore take back only that: the
// recovery rules file "hidhide-pivora-rules.json" in the data directory, with the paths hidden
// for each selected controller, the applications and devices the controls put on HidHide's
// lists that were not there before. Paths compare as HidHide compares them.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/components/context.h"
#include "desktop/records/hidhide_texts.h"

namespace pivora::desktop::components {

inline constexpr char kRecoveryRulesFile[] = "hidhide-pivora-rules.json";
inline constexpr char kRecoveryRulesUnreadable[] = "Cannot read Pivora HidHide recovery rules: ";

struct RecoveryRules {
  // Selected controller's instance path -> every path hidden for it; sorted by the keys' bytes.
  TextListMap groups;
  std::vector<std::string> apps;           // engine paths the controls registered
  std::vector<std::string> added_devices;  // paths the controls put on the block list
  bool operator==(const RecoveryRules&) const = default;
};

// The file's text: two-space indentation, keys "groups", "apps", "added_devices", no final
// line feed.
std::string serialize_recovery_rules(const RecoveryRules& rules);
// Every key optional, unknown keys passed over, a repeated key refused; only white space may
// follow. The reader's message on failure.
std::expected<RecoveryRules, std::string> parse_recovery_rules(std::string_view text);

std::expected<std::filesystem::path, std::string> recovery_rules_path(
    const ComponentContext& context);
// Empty rules when there is no file.
std::expected<RecoveryRules, std::string> read_recovery_rules(const ComponentContext& context);
// Replaces the file in one step (a fresh file beside it, flushed, moved over it).
std::expected<void, std::string> write_recovery_rules(const ComponentContext& context,
                                                      const RecoveryRules& rules);

// Records the paths being hidden for the controller `key`: each in its group, and among the added
// devices when HidHide's block list did not hold it.
void merge_hidhide_entries(RecoveryRules& rules, const std::vector<std::string>& block_list,
                           const std::string& key, const std::vector<std::string>& paths);

struct MatchingEntries {
  std::vector<std::string> keys;   // the groups matched
  std::vector<std::string> paths;  // what may be taken off the block list
  bool operator==(const MatchingEntries&) const = default;
};
// The groups of `key` (ASCII letter case ignored), or all groups and the added devices without
// one; a path is kept only when the controls added it and no other group still needs it.
MatchingEntries collect_matching_entries(const RecoveryRules& rules,
                                         const std::optional<std::string>& key);

// Forward slashes as backslashes, "\\?\UNC\" as "\\", and "\\?\" or "\??\" dropped.
std::string normalize_hidhide_path(std::string_view path);
bool contains_normalized_path(const std::vector<std::string>& list, std::string_view path);
bool contains_ignore_ascii_case(const std::vector<std::string>& list, std::string_view text);
void push_unique(std::vector<std::string>& list, const std::string& text);

}  // namespace pivora::desktop::components
