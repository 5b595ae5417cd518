// A resource folder with the fake engine as `tessel` beside a stand-in SDL3 library, the engine
// manifest that matches it, a data directory for its script and records, and a host that
// records what the client hands it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/components/manifests.h"
#include "desktop/engine_client/engine_client.h"
#include "platform/testing/eventually.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::desktop::engine_client::testing {

class RecordingHost final : public EngineHost {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
  }
  void request_window_refresh() override { ++refreshes_; }
  void calibration_button(const codec::Uuid& session, std::uint8_t code) override {
    std::lock_guard lock(mutex_);
    buttons_.emplace_back(session, code);
  }
  std::optional<std::string> store_calibration(const protocol::CalibrationEvent& c) override {
    std::lock_guard lock(mutex_);
    stored_.push_back(c.device_path);
    return save_error;
  }
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::pair<codec::Uuid, std::uint8_t>> buttons() {
    std::lock_guard lock(mutex_);
    return buttons_;
  }
  std::vector<std::string> stored() {
    std::lock_guard lock(mutex_);
    return stored_;
  }
  int refreshes() const { return refreshes_.load(); }
  std::optional<std::string> save_error;

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::pair<codec::Uuid, std::uint8_t>> buttons_;
  std::vector<std::string> stored_;
  std::atomic<int> refreshes_{0};
};

class EngineFixture : public ::testing::Test {
 protected:
  EngineFixture() {
    std::filesystem::create_directories(resources());
    std::filesystem::create_directories(data());
    std::filesystem::copy_file(PIVORA_FAKE_ENGINE_PATH, program());
    std::ofstream(resources() / std::string(kSdlLibraryName)) << "sdl stand-in\n";
  }
  ~EngineFixture() override {
    if (client_) {
      client_->terminate();
      EXPECT_TRUE(platform::testing::eventually([&] { return client_->live_readers() == 0; }));
    }
  }

  std::filesystem::path resources() const { return dir_.path() / "resources"; }
  std::filesystem::path data() const { return dir_.path() / "data"; }
  std::filesystem::path program() const {
    return resources() / std::string(components::kEngineProgramName);
  }
  void script(const std::string& steps) { std::ofstream(data() / "fake-engine.script") << steps; }
  std::string manifest() const {
    return R"({"version":"0","engine":"tessel","files":[{"name":"tessel","sha256":")" +
           components::file_sha256(program()).value() + R"("}]})";
  }
  std::vector<std::string> recorded(const std::string& name) const {
    std::ifstream in(data() / name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  EngineClient& make_client(Timing timing = {}, platform::MonotonicClock* clock = nullptr) {
    EngineClient::Options options;
    options.paths.resource_dir = [this] {
      return std::expected<std::filesystem::path, std::string>(resources());
    };
    options.paths.data_dir = [this] {
      return std::expected<std::filesystem::path, std::string>(data());
    };
    options.paths.manifest = manifest();
    options.timing = timing;
    options.host = host_;
    options.clock = clock;
    client_ = EngineClient::create(std::move(options));
    return *client_;
  }

  // Ends the current client's engine, then starts a new client on a fake engine that plays
  // `steps`, with an empty request log.
  EngineClient& restart_with(const std::string& steps, Timing timing = {},
                             platform::MonotonicClock* clock = nullptr) {
    if (client_) {
      client_->terminate();
      EXPECT_TRUE(platform::testing::eventually([&] { return client_->live_readers() == 0; }));
    }
    std::filesystem::remove(data() / "requests.log");
    script(steps);
    EngineClient& client = make_client(timing, clock);
    EXPECT_TRUE(client.start());
    return client;
  }

  bool log_has(const std::string& line) {
    const auto logs = client_->snapshot().logs;
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }

  platform::testing::ScratchDir dir_{"engine_client"};
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  std::shared_ptr<EngineClient> client_;
};

}  // namespace pivora::desktop::engine_client::testing
