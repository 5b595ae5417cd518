#pragma once

// What the library bodies' tests share: an application state over a store in a scratch folder
// (with a file layer that fails on cue) and an engine client whose snapshot the test sets, with
// small helpers for profile files and the settings file.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app/app_state.h"
#include "desktop/engine_client/testing/engine_fixture.h"
#include "desktop/store/test_support.h"

namespace pivora::desktop::library_edits::testing {

using store::testing::game;
using store::testing::get;
using store::testing::on_disk;
using store::testing::profile_text;
using store::testing::put;

class LibraryFixture : public engine_client::testing::EngineFixture {
 protected:
  app::AppState make_state(Settings settings = {}) {
    make_client();
    return app::AppState(client_, store::Store(data(), files_), {}, std::move(settings));
  }
  std::filesystem::path profile_file(const std::string& id) const {
    return data() / "profiles" / (id + ".toml");
  }
  void put_profile(const std::string& id, const std::string& name) {
    put(profile_file(id), profile_text(name));
  }
  std::string settings_file() const { return get(data() / "settings.json"); }
  bool settings_saved() const { return on_disk(data() / "settings.json"); }
  std::vector<std::string> profile_files() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(data() / "profiles")) return names;
    for (const auto& item : std::filesystem::directory_iterator(data() / "profiles")) {
      names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  void engine_runs(std::optional<std::string> profile) {
    client_->update_snapshot([&](EngineSnapshot& s) {
      s.status.state = "running";
      s.status.profile_id = std::move(profile);
    });
  }

  std::shared_ptr<store::testing::FailingFiles> files_ =
      std::make_shared<store::testing::FailingFiles>();
};

// A keyboard rule: Ctrl and the key switch to the target.
inline ShortcutRule key_rule(std::string key, std::string target) {
  ShortcutRule rule;
  rule.trigger = KeyboardTrigger{Shortcut{std::move(key), true, false, false}};
  rule.target = std::move(target);
  return rule;
}

// A fresh id: 8-4-4-4-12 lower-case hexadecimal digits, version 4.
inline bool fresh_id(const std::string& id) {
  if (id.size() != 36 || id[14] != '4') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (hyphen != (c == '-')) return false;
    if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace pivora::desktop::library_edits::testing
