// A resource folder with the fake engine as `tessel` beside a stand-in SDL3 library, the engine
// manifest that matches it, a data directory for its script and records, and a host that
// records what the client hands it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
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
  // What tells a file that is still the copy it was from one written or replaced since.
  using FileStamp = std::pair<std::uintmax_t, std::filesystem::file_time_type>;
  static std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    std::error_code size_error;
    std::error_code time_error;
    const auto size = std::filesystem::file_size(path, size_error);
    const auto time = std::filesystem::last_write_time(path, time_error);
    if (size_error || time_error) return std::nullopt;
    return FileStamp{size, time};
  }
  static const std::string& fake_engine_sha256() {
    static const std::string digest = components::file_sha256(PIVORA_FAKE_ENGINE_PATH).value();
    return digest;
  }

  EngineFixture() {
    std::filesystem::create_directories(resources());
    std::filesystem::create_directories(data());
    std::filesystem::copy_file(PIVORA_FAKE_ENGINE_PATH, program());
    copied_ = file_stamp(program());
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
  // The digest of the program as it is now. The untouched copy takes the fake engine's digest,
  // read once per test program: the fake engine is a sanitizer build of tens of megabytes, and
  // hashing it again for every start cost about as much as the start itself.
  std::string manifest() const {
    const auto now = file_stamp(program());
    const std::string digest =
        now && now == copied_ ? fake_engine_sha256() : components::file_sha256(program()).value();
    return R"({"version":"0","engine":"tessel","files":[{"name":"tessel","sha256":")" + digest +
           R"("}]})";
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
  std::optional<FileStamp> copied_;
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  std::shared_ptr<EngineClient> client_;
};

}  // namespace pivora::desktop::engine_client::testing
