// The switching policy in the program's own arrangement: the engine client runs the real
// `tessel` on the SDL3 stand-in's scripted controller, the loop reads the stand-in desktop's keys
// and applies through the application state, and the notice thread draws on the stand-in
// surface.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "desktop/components/manifests.h"
#include "desktop/notice/notice.h"
#include "desktop/policy/policy_loop.h"
#include "desktop/policy/tool_hooks.h"
#include "desktop/store/test_support.h"
#include "platform/sim/keyboard_mouse_sim.h"
#include "platform/testing/eventually.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::desktop::policy {
namespace {

using namespace std::chrono_literals;

// The device path of the stand-in's scripted controller (a USB DualSense).
constexpr char kScriptedPadPath[] =
    R"(\\?\HID#VID_054C&PID_0CE6&MI_03#8&2b1c53a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
constexpr std::uint16_t kF9 = 0x78;

std::string profile_toml(const std::string& name) {
  return "schema_version = 1\nname = \"" + name +
         "\"\nvirtual_gamepad = \"none\"\n[[actions]]\nname = \"跳跃\"\ninput = \"south\"\n"
         "output = \"key:SPACE\"\n";
}

// The stand-in desktop, counting the loop's reads of the rule key: each read is one tick.
class CountingDesktop final : public platform::KeyboardMouse {
 public:
  explicit CountingDesktop(const std::filesystem::path& data_dir)
      : inner_(platform::open_keyboard_mouse(platform::Context(data_dir))) {}
  bool key_down(std::uint16_t vk) override {
    if (vk == kF9) ++reads;
    return inner_->key_down(vk);
  }
  std::expected<void, std::uint32_t> send_input(const platform::InputRecord& record) override {
    return inner_->send_input(record);
  }
  std::uint16_t scan_code(std::uint16_t vk) override { return inner_->scan_code(vk); }
  std::optional<bool> cursor_showing() override { return inner_->cursor_showing(); }

  std::atomic<int> reads{0};

 private:
  std::unique_ptr<platform::KeyboardMouse> inner_;
};

class PolicyWithTessel : public ::testing::Test {
 protected:
  PolicyWithTessel() {
    std::filesystem::create_directories(resources());
    std::filesystem::copy_file(PIVORA_TESSEL_PATH, resources() / "tessel");
    std::filesystem::copy_file(PIVORA_SDL3_STUB_PATH, resources() / "libSDL3.so.0");
    for (const char* id : {"a", "b"}) {
      store::testing::put(data() / "profiles" / (std::string(id) + ".toml"),
                          profile_toml(std::string("配置 ") + id));
    }
    ::setenv("PIVORA_SDL_STUB_SCRIPT", PIVORA_IDLE_PAD_SCRIPT, 1);
  }
  ~PolicyWithTessel() override {
    if (client_) {
      client_->exit();
      if (policy_.joinable()) policy_.join();
      EXPECT_TRUE(platform::testing::eventually([&] { return client_->live_readers() == 0; }));
    }
    if (notice_) {
      {
        std::lock_guard lock(state_->notice->lock);
        state_->notice->closing = true;
        state_->notice->wake.notify_all();
      }
      notice_->join();
    }
    ::unsetenv("PIVORA_SDL_STUB_SCRIPT");
  }

  std::filesystem::path resources() const { return dir_.path() / "resources"; }
  std::filesystem::path data() const { return dir_.path() / "data"; }

  std::optional<std::string> running_profile() { return client_->snapshot().status.profile_id; }

  platform::testing::ScratchDir dir_{"policy_tessel"};
  std::shared_ptr<engine_client::EngineClient> client_;
  std::optional<app::AppState> state_;
  // Waits until the loop has ticked twice more, so that it has seen the keys as they are now.
  void two_ticks() {
    const int seen = desktop_->reads.load();
    EXPECT_TRUE(platform::testing::eventually([&] { return desktop_->reads.load() >= seen + 2; }));
  }

  std::optional<std::thread> notice_;
  std::unique_ptr<CountingDesktop> desktop_;
  std::thread policy_;
};

TEST_F(PolicyWithTessel, ARuleKeySwitchesTheEnginesProfileAndPressedAgainReturns) {
  engine_client::EngineClient::Options options;
  options.paths.resource_dir = [this] {
    return std::expected<std::filesystem::path, std::string>(resources());
  };
  options.paths.data_dir = [this] {
    return std::expected<std::filesystem::path, std::string>(data());
  };
  options.paths.manifest =
      R"({"version":"0","engine":"tessel","files":[{"name":"tessel","sha256":")" +
      components::file_sha256(resources() / "tessel").value() + R"("}]})";
  client_ = engine_client::EngineClient::create(std::move(options));

  Settings settings;
  settings.selected_profile = "a";
  settings.shortcut_rules =
      std::vector<ShortcutRule>{{KeyboardTrigger{Shortcut{"F9", false, false, false}}, "b", true}};
  state_.emplace(client_, store::Store(data()), std::vector<std::string>{}, settings,
                 std::make_shared<ToolHooks>());
  notice_.emplace(notice::notice_window_thread, state_->notice,
                  platform::open_sim_notice_surface(data()),
                  std::ref(platform::system_monotonic_clock()));

  ASSERT_TRUE(engine_client::start_engine(client_));
  ASSERT_TRUE(platform::testing::eventually([&] { return client_->snapshot().engine_ready; }));
  auto entry = state_->load_profile("a");
  ASSERT_TRUE(entry) << entry.error();
  auto config = std::make_unique<protocol::RunConfig>();
  config->profile_id = "a";
  config->profile = entry->profile;
  config->profile_file = (data() / "profiles" / "a.toml").string();
  config->device_path = kScriptedPadPath;
  config->emit = false;
  auto started = client_->request(protocol::Start{std::move(config)});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(platform::testing::eventually([&] {
    const auto s = client_->snapshot().status;
    return s.state == "observing" && s.profile_id == "a";
  }));

  desktop_ = std::make_unique<CountingDesktop>(data());
  policy_ = std::thread([this, state = state_->clone()] {
    run_policy_loop(state, *desktop_, platform::system_monotonic_clock());
  });
  two_ticks();  // the rule is new to the loop on its first tick

  platform::set_sim_key_down(data(), kF9, true);
  EXPECT_TRUE(platform::testing::eventually([&] { return running_profile() == "b"; }));
  platform::set_sim_key_down(data(), kF9, false);
  EXPECT_TRUE(platform::testing::eventually([&] {
    for (const auto& frame : platform::sim_notice_frames(data())) {
      if (frame.kind == "show" && frame.text == "配置 b") return true;
    }
    return false;
  }));
  EXPECT_TRUE(platform::testing::eventually([&] {
    std::lock_guard lock(state_->return_profile->lock);
    return state_->return_profile->value == "a";
  }));

  // Released long enough for the loop to see it, then pressed again: back to a.
  two_ticks();
  platform::set_sim_key_down(data(), kF9, true);
  EXPECT_TRUE(platform::testing::eventually([&] { return running_profile() == "a"; }));
  platform::set_sim_key_down(data(), kF9, false);
  // The loop clears the return profile once the apply has answered, which may come after the
  // engine's status already shows the switch.
  EXPECT_TRUE(platform::testing::eventually([&] {
    std::lock_guard lock(state_->return_profile->lock);
    return state_->return_profile->value == std::nullopt;
  }));
  EXPECT_EQ(client_->snapshot().policy_error, std::nullopt);
}

}  // namespace
}  // namespace pivora::desktop::policy
