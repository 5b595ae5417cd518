#include "desktop/components/recovery_rules.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "codec/record.h"
#include "desktop/components/inventory.h"
#include "records/profile_file.h"

namespace pivora::codec {

template <>
struct RecordSpec<desktop::components::RecoveryRules> {
  using R = desktop::components::RecoveryRules;
  static constexpr std::string_view type_name = "struct RecoveryRules";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(field("groups", &R::groups), field("apps", &R::apps),
                      field("added_devices", &R::added_devices));
};

}  // namespace pivora::codec

template struct pivora::codec::RecordIo<pivora::desktop::components::RecoveryRules>;

namespace pivora::desktop::components {

using RulesIo = codec::RecordIo<RecoveryRules>;

namespace {

// The whole file, or the system's error (a folder in its place fails at the read).
std::error_code read_whole_file(const std::filesystem::path& path, std::string& out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {errno, std::generic_category()};
  char chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) out.append(chunk, n);
  const std::error_code error =
      std::ferror(file) ? std::error_code(errno, std::generic_category()) : std::error_code();
  std::fclose(file);
  return error;
}

}  // namespace

std::string serialize_recovery_rules(const RecoveryRules& rules) {
  return RulesIo::to_json_pretty(rules);
}

std::expected<RecoveryRules, std::string> parse_recovery_rules(std::string_view text) {
  auto read = RulesIo::from_json_text(text);
  if (!read) return std::unexpected(codec::render_json_text_error(read.error(), text));
  return std::move(*read);
}

std::expected<std::filesystem::path, std::string> recovery_rules_path(
    const ComponentContext& context) {
  auto dir = context.data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir / kRecoveryRulesFile;
}

std::expected<RecoveryRules, std::string> read_recovery_rules(const ComponentContext& context) {
  const auto path = recovery_rules_path(context);
  if (!path) return std::unexpected(path.error());
  std::string text;
  if (const auto error = read_whole_file(*path, text)) {
    if (error == std::errc::no_such_file_or_directory) return RecoveryRules{};
    return std::unexpected(error.message());
  }
  auto rules = parse_recovery_rules(text);
  if (!rules) return std::unexpected(kRecoveryRulesUnreadable + rules.error());
  return rules;
}

std::expected<void, std::string> write_recovery_rules(const ComponentContext& context,
                                                      const RecoveryRules& rules) {
  const auto path = recovery_rules_path(context);
  if (!path) return std::unexpected(path.error());
  auto written = records::write_file_atomic(*path, serialize_recovery_rules(rules));
  if (!written) return std::unexpected(std::move(written.error().message));
  return {};
}

bool contains_ignore_ascii_case(const std::vector<std::string>& list, std::string_view text) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& entry) {
    return equal_ignore_ascii_case(entry, text);
  });
}

void push_unique(std::vector<std::string>& list, const std::string& text) {
  if (!contains_ignore_ascii_case(list, text)) list.push_back(text);
}

std::string normalize_hidhide_path(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  const std::string_view view(text);
  if (equal_ignore_ascii_case(view.substr(0, 8), "\\\\?\\UNC\\")) return "\\\\" + text.substr(8);
  if (view.substr(0, 4) == "\\\\?\\" || view.substr(0, 4) == "\\??\\") return text.substr(4);
  return text;
}

bool contains_normalized_path(const std::vector<std::string>& list, std::string_view path) {
  const std::string wanted = normalize_hidhide_path(path);
  return std::any_of(list.begin(), list.end(), [&](const std::string& entry) {
    return equal_ignore_ascii_case(normalize_hidhide_path(entry), wanted);
  });
}

void merge_hidhide_entries(RecoveryRules& rules, const std::vector<std::string>& block_list,
                           const std::string& key, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (!contains_ignore_ascii_case(block_list, path)) push_unique(rules.added_devices, path);
    push_unique(rules.groups[key], path);
  }
}

MatchingEntries collect_matching_entries(const RecoveryRules& rules,
                                         const std::optional<std::string>& key) {
  MatchingEntries out;
  std::vector<std::string> candidates;
  for (const auto& [group, paths] : rules.groups) {
    if (key && !equal_ignore_ascii_case(group, *key)) continue;
    out.keys.push_back(group);
    for (const std::string& path : paths) push_unique(candidates, path);
  }
  if (!key) {
    for (const std::string& path : rules.added_devices) push_unique(candidates, path);
  }
  for (const std::string& path : candidates) {
    if (!contains_ignore_ascii_case(rules.added_devices, path)) continue;
    const bool needed_elsewhere =
        std::any_of(rules.groups.begin(), rules.groups.end(), [&](const auto& entry) {
          const bool matched =
              std::find(out.keys.begin(), out.keys.end(), entry.first) != out.keys.end();
          return !matched && contains_ignore_ascii_case(entry.second, path);
        });
    if (!needed_elsewhere) out.paths.push_back(path);
  }
  return out;
}

}  // namespace pivora::desktop::components
