#pragma once

// What the command bodies' tests share: an application state over a store in a scratch folder
// (with a file layer that fails on cue), an engine client on the fake engine whose snapshot a
// test may set, and hooks that record the notices and overlay settings the bodies hand on.

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app/app_state.h"
#include "desktop/engine_client/testing/engine_fixture.h"
#include "desktop/settings/settings.h"
#include "desktop/store/test_support.h"
#include "records/filter_config.h"

namespace pivora::desktop::commands::testing {

using store::testing::game;
using store::testing::get;
using store::testing::on_disk;
using store::testing::profile_text;
using store::testing::put;

// The failure's text, or a note that there was none (so a wrong success fails the comparison
// instead of reading an error that is not there).
template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string("(succeeded)") : result.error();
}

class RecordingHooks final : public app::AppHooks {
 public:
  std::optional<std::string> show_configuration_notice(const app::AppState&,
                                                       const std::string& name,
                                                       const Settings&) override {
    std::lock_guard hold(lock_);
    notices_.push_back(name);
    return notice_failure;
  }
  std::optional<std::string> apply_overlay_settings(
      const app::AppState&, const ControllerOverlaySettings& overlay) override {
    std::lock_guard hold(lock_);
    overlays_.push_back(overlay);
    if (overlay_failures.empty()) return std::nullopt;
    auto failure = overlay_failures.front();
    overlay_failures.erase(overlay_failures.begin());
    return failure;
  }
  std::vector<std::string> notices() {
    std::lock_guard hold(lock_);
    return notices_;
  }
  std::vector<ControllerOverlaySettings> overlays() {
    std::lock_guard hold(lock_);
    return overlays_;
  }

  std::optional<std::string> notice_failure;
  // The outcome of each following overlay call in turn (none: it succeeds).
  std::vector<std::optional<std::string>> overlay_failures;

 private:
  std::mutex lock_;
  std::vector<std::string> notices_;
  std::vector<ControllerOverlaySettings> overlays_;
};

class CommandsFixture : public engine_client::testing::EngineFixture {
 protected:
  app::AppState make_state(Settings settings = {}, engine_client::Timing timing = {}) {
    make_client(timing);
    return app::AppState(client_, store::Store(data(), files_), {"start-up warning"},
                         std::move(settings), hooks_);
  }
  std::filesystem::path profile_file(const std::string& id) const {
    return data() / "profiles" / (id + ".toml");
  }
  void put_profile(const std::string& id, const std::string& name) {
    put(profile_file(id), profile_text(name));
  }
  std::filesystem::path settings_path() const { return data() / "settings.json"; }
  std::string settings_file() const { return get(settings_path()); }
  // The settings as the file holds them now.
  Settings stored_settings() const {
    auto read = Settings::deserialize_json(settings_file());
    EXPECT_TRUE(read) << (read ? "" : read.error());
    return read ? *read : Settings{};
  }
  void set_status(const std::function<void(EngineSnapshot&)>& change) {
    client_->update_snapshot(change);
  }
  void engine_in(std::string state, std::optional<std::string> profile = std::nullopt) {
    set_status([&](EngineSnapshot& s) {
      s.engine_ready = true;
      s.status.state = std::move(state);
      s.status.profile_id = std::move(profile);
    });
  }
  // The engine answers every request with success.
  void serve() {
    script("serve\n");
    ASSERT_TRUE(client_->start());
  }
  // The engine refuses the first request with `error` and records the rest.
  void refuse_first(const std::string& error) {
    script("read\nreply {\"type\":\"reply\",\"id\":{id},\"ok\":false,\"error\":\"" + error +
           "\"}\nserve\n");
    ASSERT_TRUE(client_->start());
  }
  std::vector<std::string> requests() const { return recorded("requests.log"); }
  // The "type" of every request the engine received, in order.
  std::vector<std::string> request_types() const {
    std::vector<std::string> types;
    for (const auto& line : requests()) {
      const auto at = line.find("\"type\":\"");
      types.push_back(
          at == std::string::npos ? line : line.substr(at + 8, line.find('"', at + 8) - at - 8));
    }
    return types;
  }

  std::shared_ptr<store::testing::FailingFiles> files_ =
      std::make_shared<store::testing::FailingFiles>();
  std::shared_ptr<RecordingHooks> hooks_ = std::make_shared<RecordingHooks>();
};

// A filter that doubles every gyro rate, in the given stage.
inline records::FilterConfig doubling(records::Stage stage = records::Stage::raw_gyro) {
  records::FilterConfig f;
  f.id = "double";
  f.name = "Double";
  f.stage = stage;
  f.source = "fn process(s, p) { [s.x * 2, s.y * 2, s.z * 2] }";
  return f;
}

}  // namespace pivora::desktop::commands::testing
