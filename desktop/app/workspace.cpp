/*
 * Builds the document by loading the profiles from disk between two reads of the settings, and
 * repeats until both reads show the same game library. The settings lock is held just for the
 * copies, so the library can change during the disk reads; the comparison at the end of a pass
 * catches that.
 */
#include "desktop/app/workspace.h"

#include <algorithm>

#include "desktop/records/workspace.h"
#include "desktop/store/profile_store.h"

namespace pivora::desktop::app {

std::string profile_not_loaded(std::string_view id, const store::Error& error) {
  return "配置 " + std::string(id) + " 未加载：" + error.render() + "。原文件已保留。";
}

std::expected<nlohmann::json, std::string> workspace_snapshot(
    const AppState& state, const std::function<void()>& between_reads) {
  Workspace document;
  for (;;) {
    std::vector<Game> games;
    {
      std::lock_guard hold(state.settings->lock);
      games = state.settings->value.games;
    }
    auto scan = store::scan_profile_dir(state.store);
    if (!scan) return std::unexpected(scan.error().render());
    // A repeated pass must drop what the last one gathered, or its profiles would appear twice;
    // the warnings are replaced for the same reason.
    document.profiles.clear();
    document.warnings = std::move(scan->warnings);
    for (const auto& id : scan->ids) {
      if (auto entry = store::load_profile(state.store, id)) {
        document.profiles.push_back(std::move(*entry));
      } else {
        document.warnings.push_back(profile_not_loaded(id, entry.error()));
      }
    }
    // Byte order of the names; equal names keep the listing's order.
    std::stable_sort(document.profiles.begin(), document.profiles.end(),
                     [](const ProfileEntry& a, const ProfileEntry& b) {
                       return a.profile.name < b.profile.name;
                     });
    // Runs with the lock released, so the callback may take it to change the settings.
    if (between_reads) between_reads();
    {
      std::lock_guard hold(state.settings->lock);
      document.settings = state.settings->value;
    }
    if (document.settings.games == games) break;
  }
  // Appended after the loop, so the start-up warnings come once, behind those of the profiles,
  // however many passes ran.
  document.warnings.insert(document.warnings.end(), state.warnings.begin(), state.warnings.end());
  document.snapshot = state.engine->snapshot();
  document.data_dir = state.data_dir().string();
  return document.serialize_value();
}

}  // namespace pivora::desktop::app
