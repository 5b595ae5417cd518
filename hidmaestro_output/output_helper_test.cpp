#include "hidmaestro_output/output_helper.h"

#include <gtest/gtest.h>

#include <future>

#include "helper_pipe/helper_pipe.h"
#include "hidmaestro_output/helper_models.h"
#include "hidmaestro_output/messages.h"
#include "hidmaestro_output/testing/helper_sims.h"
#include "platform/testing/eventually.h"
#include "platform/testing/runtime_dir.h"

namespace pivora::hidmaestro_output {
namespace {

namespace hm = tavix::hidmaestro;
using namespace std::chrono_literals;

// A parent whose end a test decides.
class FakeParent final : public platform::ProcessHandle {
 public:
  explicit FakeParent(std::shared_ptr<std::atomic<bool>> exited) : exited_(std::move(exited)) {}
  std::uint32_t id() const override { return platform::current_process_id(); }
  bool has_exited() override { return exited_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> exited_;
};

// The helper on a thread of its own; the test plays the engine on the pipe's server end.
class OutputHelperTest : public testing::HelperSims {
 public:
  void SetUp() override {
    HelperSims::SetUp();
    clock_.real_step = 200us;
    ASSERT_TRUE(std::filesystem::exists(dir_.path()));
  }
  void TearDown() override {
    if (helper_.valid()) helper_.wait();
  }

  void start(HelperMode mode = HelperMode::output) {
    auto server = platform::create_session_pipe(*helper_pipe::output_pipe_name(token_));
    ASSERT_TRUE(server.has_value());
    platform::SessionPipeServer* raw = server->get();
    helper_ = std::async(std::launch::async, [this, mode] {
      return run_output_helper(host_, platform::current_process_id(), token_, mode);
    });
    ASSERT_TRUE(platform::testing::eventually([&] { return raw->connect().value_or(false); }));
    engine_.emplace(std::move(*server));
  }

  // The next reply, waiting in real time for the helper.
  std::expected<Reply, std::string> reply() {
    for (int i = 0; i < 20000; ++i) {
      auto got = engine_->try_receive<Reply>();
      if (!got) return std::unexpected(got.error());
      if (*got) return **got;
      std::this_thread::sleep_for(1ms);
    }
    return std::unexpected("no reply");
  }
  void send(const Control& message) { ASSERT_TRUE(engine_->send(message)); }
  std::string outcome() {
    auto result = helper_.get();
    return result ? "ok" : result.error().render();
  }

  std::string token_ = "00112233445566778899aabbccddeeff";
  platform::testing::RuntimeDir runtime_{dir_.path()};
  std::shared_ptr<std::atomic<bool>> parent_exited_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> calls_;
  std::mutex calls_mu_;
  Check record(std::string name) {
    return [this, name]() -> std::expected<void, codec::Error> {
      std::lock_guard lock(calls_mu_);
      calls_.push_back(name);
      return {};
    };
  }
  HelperHost host_{services_,
                   clock_,
                   [this](std::chrono::milliseconds d) { clock_.sleep(d); },
                   [] { return false; },
                   record("ready"),
                   record("version"),
                   record("install"),
                   record("uninstall"),
                   [this](std::uint32_t)
                       -> std::expected<std::unique_ptr<platform::ProcessHandle>, std::string> {
                     return std::make_unique<FakeParent>(parent_exited_);
                   }};
  std::future<std::expected<void, codec::Error>> helper_;
  std::optional<helper_pipe::HelperPipe> engine_;
  std::atomic<bool> f12_{false};
};

TEST_F(OutputHelperTest, ServesUntilShutdown) {
  start();
  send(Begin{});
  auto ready = reply();
  ASSERT_TRUE(ready) << ready.error();
  const Devices first = std::get<Ready>(*ready).devices;
  EXPECT_EQ(first.pad, std::nullopt);
  ASSERT_EQ(first.protected_devices.size(), 2u);
  EXPECT_TRUE(hm::owner_pipe_exists(*pipes_, first.keyboard));

  send(Configure{records::GamepadTarget::xbox_360});
  auto configured = reply();
  ASSERT_TRUE(configured && std::holds_alternative<Ready>(*configured));
  const Devices with_pad = std::get<Ready>(*configured).devices;
  ASSERT_TRUE(with_pad.pad.has_value());
  EXPECT_EQ(with_pad.protected_devices.size(), 4u);

  for (int i = 0; i < 3; ++i) {
    send(Heartbeat{});
    auto ok = reply();
    ASSERT_TRUE(ok && std::holds_alternative<Ok>(*ok));
  }
  // The pad's companion was checked at its creation and at every heartbeat.
  EXPECT_EQ(xinput_checks_.size(), 4u);

  send(Shutdown{});
  EXPECT_EQ(outcome(), "ok");
  EXPECT_TRUE(hm::scan_hidmaestro_nodes(machine_).empty());
  EXPECT_EQ(identity_keys().size(), 0u);
  // This process is gone from the owners registry.
  EXPECT_TRUE(
      hm::list_subkeys(*registry_, hm::kOwnersKey).value_or(std::vector<std::string>{}).empty());
  // Nothing more came, and the output mutex is free again.
  EXPECT_FALSE(engine_->try_receive<Reply>().value_or(std::nullopt).has_value());
  auto mutex = platform::create_named_mutex(kOutputMutexName);
  ASSERT_TRUE(mutex);
  EXPECT_FALSE(mutex->already_existed);
}

TEST_F(OutputHelperTest, EndsWithAnErrorReply) {
  struct Case {
    const char* name;
    std::function<void(OutputHelperTest&)> play;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a second begin", [](OutputHelperTest& t) { t.send(Begin{}); },
       "Duplicate output handshake"},
      {"a line that is no request",
       [](OutputHelperTest& t) { ASSERT_TRUE(t.engine_->send_text(R"({"type":"ready"})")); },
       "unknown variant `ready`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    send(Begin{});
    ASSERT_TRUE(reply());
    c.play(*this);
    auto error = reply();
    ASSERT_TRUE(error && std::holds_alternative<Error>(*error));
    EXPECT_TRUE(std::get<Error>(*error).message.starts_with(c.error))
        << std::get<Error>(*error).message;
    EXPECT_TRUE(outcome().starts_with(c.error));
    EXPECT_TRUE(hm::scan_hidmaestro_nodes(machine_).empty());
    engine_.reset();
  }
}

TEST_F(OutputHelperTest, SilenceAndParentExit) {
  // Heartbeats keep it, 2 s of silence end it.
  start();
  send(Begin{});
  ASSERT_TRUE(reply());
  for (int i = 0; i < 5; ++i) {
    send(Heartbeat{});
    ASSERT_TRUE(reply());
  }
  EXPECT_EQ(outcome(), "ok");
  EXPECT_GE(clock_.now() - platform::MonoInstant{}, 2s);
  EXPECT_TRUE(hm::scan_hidmaestro_nodes(machine_).empty());
  engine_.reset();

  start();
  send(Begin{});
  ASSERT_TRUE(reply());
  parent_exited_->store(true);
  EXPECT_EQ(outcome(), "ok");
  EXPECT_TRUE(hm::scan_hidmaestro_nodes(machine_).empty());
}

TEST_F(OutputHelperTest, HandshakeFailures) {
  struct Case {
    const char* name;
    std::function<void(OutputHelperTest&)> play;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"nothing within 5 s", [](OutputHelperTest&) {}, "HIDMaestro 输出辅助进程响应超时"},
      {"a first message other than begin", [](OutputHelperTest& t) { t.send(Heartbeat{}); },
       "Invalid output handshake"},
      {"the parent ends without a word", [](OutputHelperTest& t) { t.parent_exited_->store(true); },
       "HIDMaestro 输出辅助进程已结束"},
      {"the parent's begin came before it ended",
       [](OutputHelperTest& t) {
         t.send(Begin{});
         t.parent_exited_->store(true);
       },
       "ok"},
      {"F12 held", [](OutputHelperTest& t) { t.f12_ = true; }, "F12 已取消输出初始化"},
  };
  host_.f12_held = [this] { return f12_.load(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    parent_exited_->store(false);
    f12_ = false;
    start();
    c.play(*this);
    EXPECT_EQ(outcome(), c.error);
    EXPECT_TRUE(hm::scan_hidmaestro_nodes(machine_).empty());
    // No reply before the handshake is done (after it, the parent was gone before any device).
    if (c.error != "ok") {
      EXPECT_FALSE(engine_->try_receive<Reply>().value_or(std::nullopt).has_value());
    }
    engine_.reset();
  }
}

TEST_F(OutputHelperTest, WrongPeerOrToken) {
  // The pipe's server is not the parent.
  host_.open_process = platform::open_process;
  auto server = platform::create_session_pipe(*helper_pipe::output_pipe_name(token_));
  ASSERT_TRUE(server);
  auto other = platform::spawn_piped("/bin/sh", {"-c", "read line"});
  ASSERT_TRUE(other);
  auto mismatch = run_output_helper(host_, (*other)->id(), token_, HelperMode::output);
  EXPECT_EQ(mismatch.error().render(), "Output parent identity mismatch");
  // A token of 31 characters never reaches a pipe.
  auto bad = run_output_helper(host_, platform::current_process_id(), token_.substr(1),
                               HelperMode::output);
  EXPECT_EQ(bad.error().render(), "Invalid output session token");
  auto gone = run_output_helper(host_, platform::current_process_id(),
                                "ffffffffffffffffffffffffffffffff", HelperMode::output);
  EXPECT_EQ(gone.error().render(), "The system cannot find the file specified. (os error 2)");
}

TEST_F(OutputHelperTest, SecondHelperIsRefused) {
  auto held = platform::create_named_mutex(kOutputMutexName);
  ASSERT_TRUE(held);
  start();
  send(Begin{});
  auto error = reply();
  ASSERT_TRUE(error && std::holds_alternative<Error>(*error));
  EXPECT_EQ(std::get<Error>(*error).message,
            "另一个引擎或前一输出会话仍在清理，请稍后重新开始映射");
  EXPECT_EQ(outcome(), "另一个引擎或前一输出会话仍在清理，请稍后重新开始映射");
  EXPECT_TRUE(hm::scan_hidmaestro_nodes(machine_).empty());
}

TEST_F(OutputHelperTest, StaleDevicesOfAKilledHelperGoFirst) {
  // A node of this program's devices at index 0 that nobody guards.
  auto model = hm::parse_model_profile(keyboard_model_text());
  ASSERT_TRUE(model);
  // Its handle is kept past the helper's run, as if its helper had been killed: the node stays.
  auto stale = hm::create_software_node(machine_, *model, 0, "pivora.keyboard", "PV00STALE");
  ASSERT_TRUE(stale);
  ASSERT_EQ(hm::scan_hidmaestro_nodes(machine_).size(), 1u);
  start();
  send(Begin{});
  auto ready = reply();
  ASSERT_TRUE(ready && std::holds_alternative<Ready>(*ready));
  for (const hm::HidMaestroNode& node : hm::scan_hidmaestro_nodes(machine_)) {
    EXPECT_EQ(node.instance_id.find("PV00STALE"), std::string::npos);
  }
  EXPECT_EQ(std::get<Ready>(*ready).devices.keyboard, 0u);
  send(Shutdown{});
  EXPECT_EQ(outcome(), "ok");
}

TEST_F(OutputHelperTest, DriverMaintenance) {
  using Kind = hm::DriverStoreState::Kind;
  auto store_folder = [&](std::string_view name) {
    std::filesystem::create_directories(store_.store_folder() / name);
  };
  // Missing: installed, then checked.
  start(HelperMode::install);
  send(Begin{});
  auto ok = reply();
  ASSERT_TRUE(ok && std::holds_alternative<Ok>(*ok));
  EXPECT_EQ(outcome(), "ok");
  EXPECT_EQ(calls_, (std::vector<std::string>{"install", "ready"}));
  engine_.reset();

  // Present: its version checked.
  store_folder("hidmaestro.inf_amd64_1");
  store_folder("hidmaestro_xusb.inf_amd64_2");
  ASSERT_EQ(store_.driver_store_hidmaestro_state().kind, Kind::Installed);
  calls_.clear();
  start(HelperMode::install);
  send(Begin{});
  ASSERT_TRUE(reply());
  EXPECT_EQ(outcome(), "ok");
  EXPECT_EQ(calls_, (std::vector<std::string>{"version", "ready"}));
  engine_.reset();

  // Uninstall with no device in use.
  calls_.clear();
  start(HelperMode::uninstall);
  send(Begin{});
  ASSERT_TRUE(reply());
  EXPECT_EQ(outcome(), "ok");
  EXPECT_EQ(calls_, std::vector<std::string>{"uninstall"});
  engine_.reset();

  // Uninstall while an output helper holds the output mutex, and so its devices: refused in the
  // words of a removal, nothing removed.
  {
    auto held = platform::create_named_mutex(kOutputMutexName);
    ASSERT_TRUE(held);
    calls_.clear();
    start(HelperMode::uninstall);
    send(Begin{});
    auto busy = reply();
    ASSERT_TRUE(busy && std::holds_alternative<Error>(*busy));
    EXPECT_EQ(std::get<Error>(*busy).message, kDevicesInUse);
    EXPECT_EQ(outcome(), kDevicesInUse);
    EXPECT_TRUE(calls_.empty());
    engine_.reset();
  }

  // Uninstall while a device node is started: refused, nothing removed.
  HelperDevices devices;
  ASSERT_TRUE(create_keyboard_and_mouse(services_, devices));
  calls_.clear();
  start(HelperMode::uninstall);
  send(Begin{});
  auto refused = reply();
  ASSERT_TRUE(refused && std::holds_alternative<Error>(*refused));
  EXPECT_EQ(std::get<Error>(*refused).message, kDevicesInUse);
  outcome();
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(hm::scan_hidmaestro_nodes(machine_).size(), 2u);
}

}  // namespace
}  // namespace pivora::hidmaestro_output
