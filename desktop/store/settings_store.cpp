/*
 * Checks, loads, saves and restores the settings record kept as JSON. validate_settings is the
 * common gate: settings read from disk pass it before they are returned, and a record passes it in
 * to_checked_json before it is saved. A save first keeps an unusable current file as rejected,
 * then copies a parseable one to the backup, and writes the new text last. Loading and restoring
 * also drop game profiles whose files are gone.
 */
#include "desktop/store/settings_store.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "codec/lower_case.h"
#include "codec/utf8.h"
#include "desktop/store/library.h"
#include "desktop/store/profile_store.h"
#include "engine/motion_config.h"
#include "engine/shortcut_rules.h"

namespace pivora::desktop::store {

namespace {

constexpr std::string_view kCorruptSettings =
    "设置文件损坏，原文件已保留。请在运行与恢复中恢复设置备份：";
constexpr std::string_view kDebounceRange = "光标状态确认时间应在 0 到 5000 毫秒之间";
constexpr std::string_view kForeignTarget = "切换目标必须属于当前游戏";
constexpr std::string_view kBadReference = "游戏引用的配置无效";
constexpr std::uint32_t kMaxDebounceMs = 5000;

std::unexpected<Error> settings_failure(std::string_view message) {
  return std::unexpected(Error(std::string(message)));
}

bool rate_ok(std::uint32_t hz) {
  return hz >= 60 && hz <= 4000;
}

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A target that is not a ProfileSwitch names no profile and so cannot be outside.
bool target_outside(const SwitchTarget& target, const std::vector<std::string>& ids) {
  const auto* profile = std::get_if<ProfileSwitch>(&target);
  return profile != nullptr && !contains(ids, profile->profile_id);
}

// Names compare without their surrounding white space and without letter case.
std::string name_key(std::string_view name) {
  // With both steps, a game called Chess with a trailing space and one called chess get the same
  // key and count as duplicates.
  return codec::to_lower_full(codec::trim_white_space(name));
}

// ids are the profiles of the game that owns the policy. Rule targets and both cursor targets must
// be among them, so a game cannot switch to another game's profile.
Check validate_switching(const SwitchPolicy& policy, const std::vector<std::string>& ids) {
  if (policy.cursor_debounce_ms > kMaxDebounceMs) return settings_failure(kDebounceRange);
  if (auto rules = engine::validate_shortcut_rules(policy.shortcut_rules); !rules) return rules;
  for (const ShortcutRule& rule : policy.shortcut_rules) {
    if (!contains(ids, rule.target)) return settings_failure(kForeignTarget);
  }
  if (target_outside(policy.cursor_shown, ids) || target_outside(policy.cursor_hidden, ids)) {
    return settings_failure(kForeignTarget);
  }
  return {};
}

Check validate_games(const std::vector<Game>& games) {
  // The three sets span the whole loop, so duplicates are found across games. The views point into
  // games, which outlives them; names holds strings because name_key returns a temporary.
  std::set<std::string_view> game_ids;
  std::set<std::string> names;
  std::set<std::string_view> members;
  for (const Game& game : games) {
    if (!valid_profile_id(game.id)) return settings_failure("Invalid profile ID");
    if (!game_ids.insert(game.id).second) return settings_failure("游戏 ID 重复");
    // The limit counts characters, not bytes: 100 Chinese characters take 300 bytes and pass. The
    // count uses the untrimmed name, so surrounding spaces use up part of the 100.
    if (codec::trim_white_space(game.name).empty() || codec::count_scalars(game.name) > 100) {
      return settings_failure("游戏名称应为 1 到 100 个字符");
    }
    if (!names.insert(name_key(game.name)).second) return settings_failure("已有同名游戏");
    for (const std::string& id : game.profile_ids) {
      if (!valid_profile_id(id)) return settings_failure("Invalid profile ID");
      // members is shared by the games, so this refuses a profile in two games and also one listed
      // twice in the same game.
      if (!members.insert(id).second) return settings_failure("配置只能属于一个游戏");
    }
    // The two sides are equal in both bad cases: a default without profiles (true == true) and
    // profiles without a default (false == false). A game therefore has a default exactly when it
    // has profiles, and the second test makes it one of them.
    if (game.default_profile.has_value() == game.profile_ids.empty() ||
        (game.default_profile && !contains(game.profile_ids, *game.default_profile))) {
      return settings_failure(kBadReference);
    }
    if (game.last_profile && !contains(game.profile_ids, *game.last_profile)) {
      return settings_failure(kBadReference);
    }
    // A missing policy is fine unless use_game_rules is on. A policy that is present is checked
    // even when use_game_rules is off.
    if (!game.switching) {
      if (game.use_game_rules) return settings_failure("游戏切换规则缺失");
      continue;
    }
    if (auto checked = validate_switching(*game.switching, game.profile_ids); !checked) {
      return checked;
    }
  }
  return {};
}

Check validate_shortcuts(const Settings& settings) {
  // Once shortcut_rules is set, it alone decides the result and the key and pad fields are not
  // looked at.
  if (settings.shortcut_rules) return engine::validate_shortcut_rules(*settings.shortcut_rules);
  if (settings.shortcut_key) {
    if (auto key = engine::check_shortcut_key(*settings.shortcut_key); !key) return key;
    if (settings.shortcut_pad) return check_pad_shortcut(*settings.shortcut_pad);
  }
  return {};
}

}  // namespace

Check validate_controller_overlay(const ControllerOverlaySettings& overlay) {
  if (overlay.width < 160 || overlay.width > 640 || overlay.opacity < 20 || overlay.opacity > 100) {
    return settings_failure("悬浮手柄宽度应为 160–640，透明度应为 20–100%");
  }
  if (!overlay.monitor || overlay.monitor->empty()) return {};
  const std::string& monitor = *overlay.monitor;
  bool control = false;
  // Control characters are looked for by code point, not by byte: 名 is E5 90 8D, and its last two
  // bytes would fall in the 7F–9F range if tested alone.
  for (std::size_t at = 0; at < monitor.size();) {
    // Steps at least one byte, so a byte that starts no sequence cannot stall the loop; the min
    // below keeps a cut last character within the string.
    const std::size_t len = std::max<std::size_t>(
        codec::utf8_detail::lead_length(static_cast<unsigned char>(monitor[at])), 1);
    const std::uint32_t cp =
        codec::utf8_detail::decode(monitor, at, std::min(len, monitor.size() - at));
    control = control || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    at += len;
  }
  if (monitor.size() > 256 || control) return settings_failure("悬浮手柄显示器设置无效");
  return {};
}

bool calibrations_invalid(const std::map<std::string, DeviceBias>& calibrations) {
  for (const auto& [path, bias] : calibrations) {
    for (float v : bias) {
      // The isfinite test is needed for NaN, which compares false with 0.15 and would pass.
      // Exactly 0.15f is accepted; one bad value makes the whole map invalid.
      if (!std::isfinite(v) || std::fabs(v) > 0.15f) return true;
    }
  }
  return false;
}

Check check_pad_shortcut(std::string_view input) {
  if (auto parts = engine::validate_pad_shortcut_input(input); !parts) {
    return std::unexpected(parts.error());
  }
  return {};
}

Check validate_settings(const Settings& settings) {
  if (settings.version != 1) return settings_failure("Unsupported settings version");
  if (!rate_ok(settings.io_rates.polling_hz))
    return settings_failure("输入轮询频率需为 60–4000 Hz");
  // Zero is accepted for the output rate only; a polling_hz of 0 is refused above.
  if (settings.io_rates.output_hz != 0 && !rate_ok(settings.io_rates.output_hz)) {
    return settings_failure("固定输出频率需为 60–4000 Hz");
  }
  if (auto games = validate_games(settings.games); !games) return games;
  if (auto overlay = validate_controller_overlay(settings.controller_overlay); !overlay) {
    return overlay;
  }
  if (settings.overlay_duration_ms < 1000 || settings.overlay_duration_ms > 8000) {
    return settings_failure("配置提示显示时长应在 1 到 8 秒之间");
  }
  if (settings.cursor_debounce_ms > kMaxDebounceMs) return settings_failure(kDebounceRange);
  if (auto shortcuts = validate_shortcuts(settings); !shortcuts) return shortcuts;
  for (const auto& [path, calibration] : settings.motion_calibrations) {
    if (auto checked = engine::validate_sensor_calibration(calibration); !checked) return checked;
  }
  if (calibrations_invalid(settings.calibrations))
    return settings_failure("Invalid device calibration");
  return {};
}

std::expected<Settings, Error> settings_from_json(std::string_view text) {
  auto settings = Settings::deserialize_json(text);
  if (!settings) return std::unexpected(Error(std::move(settings.error())));
  return std::move(*settings);
}

std::expected<std::string, Error> to_checked_json(const Settings& settings) {
  if (auto checked = validate_settings(settings); !checked) return std::unexpected(checked.error());
  std::string text = settings.serialize_json_pretty();
  // read_text_file has a 512 KB limit too, so a larger file could be written but not loaded again.
  if (text.size() > records::kProfileSizeLimit) return settings_failure("File exceeds 512 KB");
  return text;
}

std::expected<Settings, Error> load_settings(const Store& store) {
  // A failed existence test is treated like a missing file: both give the default record.
  if (auto exists = path_exists(store.settings_file()); !exists || !*exists) {
    return Settings::default_record();
  }
  auto text = records::read_text_file(store.settings_file());
  if (!text) {
    // A link or a named pipe in its place is as unusable as a damaged file, and is kept as one.
    if (records::not_regular_file(text.error())) {
      return settings_failure(std::string(kCorruptSettings) + text.error().message);
    }
    return std::unexpected(file_error(text.error()));
  }
  auto settings = Settings::deserialize_json(*text);
  if (!settings) return settings_failure(std::string(kCorruptSettings) + settings.error());
  if (auto checked = validate_settings(*settings); !checked) {
    return std::unexpected(checked.error());
  }
  // Pruning changes the returned record only; the file keeps its references until a later save.
  if (auto pruned = prune_missing_profiles(store, *settings); !pruned) {
    return std::unexpected(pruned.error());
  }
  return std::move(*settings);
}

Check backup_settings_file(const Store& store) {
  auto text = records::read_text_file(store.settings_file());
  // An unreadable or unparseable file is not an error here; the older backup just stays.
  if (!text || !Settings::deserialize_json(*text)) return {};
  if (auto saved = store.write(store.settings_backup(), *text); !saved)
    return std::unexpected(saved.error());
  return {};
}

// Keeps the current file when it cannot be read, parsed or validated; for a missing or valid one
// there is nothing to do. Unlike in load_settings, a failed existence test is an error.
Check keep_rejected_settings(const Store& store) {
  auto exists = path_exists(store.settings_file());
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return {};
  if (auto text = records::read_text_file(store.settings_file())) {
    auto settings = Settings::deserialize_json(*text);
    if (settings && validate_settings(*settings)) return {};
  }
  return keep_replaced_file(store, store.settings_file(), store.settings_rejected());
}

std::expected<void, Error> save_settings(const Store& store, const Settings& settings) {
  // Checked and serialized before any file is touched, so a refused record leaves the disk as it
  // was. The two steps below must come before the write, which replaces the text they keep.
  auto text = to_checked_json(settings);
  if (!text) return std::unexpected(text.error());
  if (auto kept = keep_rejected_settings(store); !kept) return kept;
  if (auto backup = backup_settings_file(store); !backup) return backup;
  if (auto saved = store.write(store.settings_file(), *text); !saved)
    return std::unexpected(saved.error());
  return {};
}

std::expected<Settings, Error> restore_settings_backup(const Store& store) {
  auto text = records::read_text_file(store.settings_backup());
  if (!text) return std::unexpected(file_error(text.error()));
  auto settings = settings_from_json(*text);
  if (!settings) return std::unexpected(settings.error());
  if (auto checked = validate_settings(*settings); !checked) {
    return std::unexpected(checked.error());
  }
  auto pruned = prune_missing_profiles(store, *settings);
  if (!pruned) return std::unexpected(pruned.error());
  // If nothing was pruned, the backup's own bytes go back; otherwise the text is rebuilt without
  // the missing profiles.
  const std::string stored = *pruned ? settings->serialize_json_pretty() : *text;
  // backup_settings_file is not called here: it would put the current settings over the backup
  // being restored.
  if (auto kept = keep_rejected_settings(store); !kept) return std::unexpected(kept.error());
  if (auto saved = store.write(store.settings_file(), stored); !saved)
    return std::unexpected(saved.error());
  return std::move(*settings);
}

std::expected<bool, Error> prune_missing_profiles(const Store& store, Settings& settings) {
  // Ids are collected first because remove_profile is given the same record the loops walk.
  std::vector<std::string> missing;
  for (const Game& game : settings.games) {
    for (const std::string& id : game.profile_ids) {
      auto path = profile_path(store, id);
      if (!path) return std::unexpected(path.error());
      // A test that fails counts as the file being there.
      if (auto exists = path_exists(*path); exists && !*exists) missing.push_back(id);
    }
  }
  for (const std::string& id : missing) remove_profile(settings, id);
  // After a removal, an empty selection falls back to the first profile in name order, or stays
  // empty when none loads.
  if (!missing.empty() && settings.selected_profile.empty()) {
    auto listing = list_profiles(store);
    if (!listing) return std::unexpected(listing.error());
    settings.selected_profile = listing->entries.empty() ? "" : listing->entries.front().id;
  }
  return !missing.empty();
}

}  // namespace pivora::desktop::store
