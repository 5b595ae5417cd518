// The output commit's leases around the stage, the output teardown and the gates of feedback
// forwarding, on a runtime built in process with a recording guardian link.
#include <gtest/gtest.h>

#include "engine/haptics/testing/stub_apex.h"
#include "host/commands.h"
#include "host/output_ops.h"
#include "host/session.h"
#include "host/testing/recording_child.h"
#include "host/testing/recording_sink.h"

namespace pivora::host {
namespace {

using namespace std::chrono_literals;
using testing::RecordingChild;

class FixedClock final : public platform::MonotonicClock {
 public:
  MonoInstant now() override { return now_; }
  MonoInstant now_{std::chrono::seconds(50)};
};

class OutputCommitTest : public ::testing::Test {
 protected:
  OutputCommitTest() {
    RuntimeEnvironment env;
    env.clock = &clock_;
    auto [events, receiver] = make_channel<Event>(kEventQueueCapacity);
    events_ = std::move(receiver);
    rt_ = std::make_unique<Runtime>(std::move(env), "", std::move(events),
                                    std::make_shared<ProfileWatchTarget>(), nullptr);
  }

  RecordingChild& attach_guardian() {
    auto child = std::make_unique<RecordingChild>();
    RecordingChild& ref = *child;
    rt_->guardian.emplace(std::move(child), clock_.now());
    return ref;
  }

  static engine::OutputFrame frame(std::vector<std::string> held) {
    engine::OutputFrame f;
    f.held_outputs = std::move(held);
    return f;
  }

  // A session mapping to an Xbox 360 pad with output on, and its configuration.
  RunConfig pad_session(float rumble_gain) {
    RunConfig config;
    config.profile.name = "pad";
    config.profile.virtual_gamepad = engine::GamepadTarget::xbox_360;
    config.profile.feedback.rumble_gain = rumble_gain;
    config.emit = true;
    auto built = engine::Engine::create(config.profile);
    EXPECT_TRUE(built) << built.error().message;
    if (built) rt_->session.emplace(MappingSession{std::move(*built), {}, {}, false});
    return config;
  }

  FixedClock clock_;
  EventReceiver events_;
  std::unique_ptr<Runtime> rt_;
};

TEST_F(OutputCommitTest, LeasesTheUnionBeforeAndTheExactSetAfter) {
  auto& child = attach_guardian();
  struct Step {
    std::vector<std::string> held;
    std::vector<std::string> lines;
  };
  const Step steps[] = {
      // A press: the union is already the new set, so one lease covers it.
      {{"key:A"}, {"{\"held\":[\"key:A\"]}\n"}},
      // The same set again: no lease at all.
      {{"key:A"}, {}},
      // One key pressed while another is released: both first, then only the pressed one.
      {{"key:B"}, {"{\"held\":[\"key:A\",\"key:B\"]}\n", "{\"held\":[\"key:B\"]}\n"}},
      // A release: the old set stays leased until after the stage, then the empty set.
      {{}, {"{\"held\":[]}\n"}},
  };
  for (const auto& step : steps) {
    child.lines.clear();
    auto f = frame(step.held);
    ASSERT_TRUE(commit_output_frame(*rt_, f));
    EXPECT_EQ(child.lines, step.lines);
    EXPECT_EQ(rt_->guardian->held(), std::set<std::string>(step.held.begin(), step.held.end()));
  }
}

TEST_F(OutputCommitTest, LeasesWrapTheStagesReleasesAndPresses) {
  auto log = std::make_shared<testing::SinkLog>();
  rt_->output = std::make_unique<OutputStage>(std::make_unique<testing::RecordingSink>(log));
  attach_guardian().log = &log->calls;
  // The leases and key changes of one commit, in order.
  const auto commit = [&](std::vector<std::string> held) {
    log->calls.clear();
    auto f = frame(std::move(held));
    auto result = commit_output_frame(*rt_, f);
    std::vector<std::string> out;
    for (const auto& call : log->calls) {
      if (call.starts_with("lease ") || call.starts_with("set_key ")) out.push_back(call);
    }
    return std::make_pair(result, out);
  };
  using Calls = std::vector<std::string>;
  auto [ok, calls] = commit({"key:A"});
  EXPECT_TRUE(ok);
  EXPECT_EQ(calls, (Calls{R"(lease {"held":["key:A"]})", "set_key key:A down"}));
  std::tie(ok, calls) = commit({"key:B"});
  EXPECT_EQ(calls, (Calls{R"(lease {"held":["key:A","key:B"]})", "set_key key:A up",
                          "set_key key:B down", R"(lease {"held":["key:B"]})"}));
  std::tie(ok, calls) = commit({"key:B"});
  EXPECT_EQ(calls, Calls{});
  // A press that fails: the union lease stays, so the guardian still covers the key.
  log->failures["set_key key:C down"] = "refused";
  std::tie(ok, calls) = commit({"key:C"});
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message, "refused");
  EXPECT_EQ(calls, (Calls{R"(lease {"held":["key:B","key:C"]})", "set_key key:B up",
                          "set_key key:C down"}));
  EXPECT_EQ(rt_->guardian->held(), (std::set<std::string>{"key:B", "key:C"}));
}

TEST_F(OutputCommitTest, FailedLeaseStopsTheCommit) {
  auto& child = attach_guardian();
  auto f = frame({"key:A"});
  ASSERT_TRUE(commit_output_frame(*rt_, f));
  child.broken = true;
  f = frame({"key:B"});
  auto failed = commit_output_frame(*rt_, f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Broken pipe");
  EXPECT_EQ(rt_->guardian->held(), std::set<std::string>{"key:A"});
  // A guardian that has ended is named as such; the loop pauses output with that text.
  child.broken = false;
  child.exited = 0;
  failed = commit_output_frame(*rt_, f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "输出保护已停止，映射已暂停");
}

TEST_F(OutputCommitTest, GuardianLeaseHeartbeatAndClear) {
  auto& child = attach_guardian();
  ASSERT_TRUE(clear_guardian_lease(*rt_));  // nothing held: nothing written
  EXPECT_TRUE(child.lines.empty());
  auto f = frame({"mouse:left"});
  ASSERT_TRUE(commit_output_frame(*rt_, f));
  clock_.now_ += 399ms;
  ASSERT_TRUE(keep_guardian_lease(*rt_));
  EXPECT_EQ(child.lines.size(), 1u);
  clock_.now_ += 1ms;
  ASSERT_TRUE(keep_guardian_lease(*rt_));
  EXPECT_EQ(child.lines.size(), 2u);
  ASSERT_TRUE(clear_guardian_lease(*rt_));
  EXPECT_EQ(child.lines.back(), "{\"held\":[]}\n");
  EXPECT_TRUE(rt_->guardian->held().empty());
}

TEST_F(OutputCommitTest, ShutdownDropsTheGuardianAfterAnEmptyLease) {
  std::vector<std::string> log;  // outlives the link
  attach_guardian().log = &log;
  auto f = frame({"key:SPACE"});
  ASSERT_TRUE(commit_output_frame(*rt_, f));
  rt_->status.emitting = true;
  rt_->status.output_backend = OutputBackend::legacy;
  ASSERT_TRUE(shutdown_outputs(*rt_, false));
  EXPECT_EQ(log.back(), "lease {\"held\":[]}");
  EXPECT_FALSE(rt_->guardian);
  EXPECT_FALSE(rt_->output);
  EXPECT_FALSE(rt_->status.emitting);
  EXPECT_FALSE(rt_->status.output_backend);

  // Every step runs even when the release fails: the link is still dropped.
  auto& broken = attach_guardian();
  f = frame({"key:SPACE"});
  ASSERT_TRUE(commit_output_frame(*rt_, f));
  broken.broken = true;
  auto failed = shutdown_outputs(*rt_, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Broken pipe");
  EXPECT_FALSE(rt_->guardian);
}

TEST(ShutdownError, FeedbackCleanupJoinsTheReleaseErrorUnlessTheRelayIsDropped) {
  using Result = std::expected<void, Error>;
  const Result ok;
  const Result release = std::unexpected(Error("release failed"));
  const Result restore = std::unexpected(Error("motor stuck"));
  struct Case {
    Result released, restored;
    bool drop_relay;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {release, restore, false, "release failed; haptic cleanup failed: motor stuck"},
      {release, restore, true, "release failed"},
      {ok, restore, false, "motor stuck"},
      {ok, restore, true, std::nullopt},
      {release, ok, false, "release failed"},
      {ok, ok, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = combine_shutdown_errors(c.released, c.restored, c.drop_relay);
    EXPECT_EQ(result ? std::nullopt : std::optional<std::string>(result.error().message),
              c.message);
  }
}

TEST_F(OutputCommitTest, GameFeedbackReachesTheStatusOnlyWhenAllowed) {
  auto log = std::make_shared<testing::SinkLog>();
  rt_->output = std::make_unique<OutputStage>(std::make_unique<testing::RecordingSink>(log));
  const RunConfig config = pad_session(0.5f);
  ASSERT_TRUE(rt_->session);
  rt_->config = config;
  rt_->status.emitting = true;
  ASSERT_TRUE(reset_feedback(*rt_));
  // Nothing from the game: nothing changes.
  relay_feedback(*rt_);
  EXPECT_EQ(rt_->status.feedback.forwarded, 0u);
  PadFeedback game;
  game.strong = 0.8f;
  game.weak = 0.4f;
  log->feedback = game;
  relay_feedback(*rt_);
  EXPECT_EQ(rt_->status.feedback.rumble, (std::array<float, 2>{0.4f, 0.2f}));
  EXPECT_TRUE(rt_->status.feedback.active);
  EXPECT_EQ(rt_->status.feedback.forwarded, 1u);
  // A binding capture silences the controller, and the old command is not replayed after it.
  rt_->status.binding_capture = true;
  relay_feedback(*rt_);
  EXPECT_EQ(rt_->status.feedback.rumble, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_FALSE(rt_->status.feedback.active);
  rt_->status.binding_capture = false;
  relay_feedback(*rt_);
  EXPECT_EQ(rt_->status.feedback.rumble, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_TRUE(rt_->status.feedback.awaiting_new_command);
  game.strong = 1.0f;
  log->feedback = game;
  relay_feedback(*rt_);
  EXPECT_EQ(rt_->status.feedback.rumble, (std::array<float, 2>{0.5f, 0.2f}));
  // The reset takes the sink's pending feedback and clears what was sent.
  log->calls.clear();
  ASSERT_TRUE(reset_feedback(*rt_));
  EXPECT_EQ(log->calls, std::vector<std::string>{"poll_feedback"});
  EXPECT_EQ(rt_->status.feedback.rumble, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(rt_->status.feedback.forwarded, 0u);
}

TEST_F(OutputCommitTest, VirtualDualSenseHapticsRaiseTheRumble) {
  auto log = std::make_shared<testing::SinkLog>();
  rt_->output = std::make_unique<OutputStage>(std::make_unique<testing::RecordingSink>(log));
  rt_->config = pad_session(1.0f);
  rt_->status.emitting = true;
  auto relay = std::make_shared<engine::DualSenseAudioRelay>();
  rt_->dualsense_audio = relay;
  const auto audio = engine::make_dualsense_audio_sink(relay, {});
  // Frames of four channels, the two haptic ones loud.
  std::vector<std::uint8_t> loud;
  for (int i = 0; i < 48; ++i) {
    const std::uint8_t hi = i % 2 == 0 ? 0x75 : 0x8B;
    loud.insert(loud.end(), {0, 0, 0, 0, 0x30, hi, 0x30, hi});
  }
  ASSERT_TRUE(reset_feedback(*rt_));
  PadFeedback game;
  game.strong = 0.1f;
  log->feedback = game;
  audio(loud);  // not yet wanted: dropped
  relay_feedback(*rt_);
  EXPECT_EQ(rt_->status.feedback.rumble[0], 0.1f);
  audio(loud);
  relay_feedback(*rt_);
  EXPECT_GT(rt_->status.feedback.rumble[0], 0.5f);
  EXPECT_GT(rt_->status.feedback.rumble[1], 0.5f);
  // Not allowed (a binding capture): the haptics are not wanted and nothing is sent.
  rt_->status.binding_capture = true;
  audio(loud);
  relay_feedback(*rt_);
  EXPECT_EQ(rt_->status.feedback.rumble, (std::array<float, 2>{0.0f, 0.0f}));
  // Dropping the outputs drops the relay.
  ASSERT_TRUE(shutdown_outputs(*rt_, true));
  EXPECT_FALSE(rt_->dualsense_audio);
}

TEST_F(OutputCommitTest, FeedbackIsForwardedOnlyWhileMappingToAVirtualPad) {
  const RunConfig config = pad_session(1.0f);
  ASSERT_TRUE(rt_->session);
  const auto ready = [&] {
    rt_->config = config;
    rt_->status.emitting = true;
    rt_->status.ui_navigation = false;
    rt_->status.binding_capture = false;
    rt_->probe = CurveProbe{};
    rt_->measurement_interrupted = false;
    rt_->backlog_hold = false;
    rt_->static_calibration.reset();
  };
  ready();
  EXPECT_TRUE(feedback_forwarding_allowed(*rt_));
  const std::pair<const char*, std::function<void()>> gates[] = {
      {"observing", [&] { rt_->config->emit = false; }},
      {"no virtual pad",
       [&] { rt_->config->profile.virtual_gamepad = engine::GamepadTarget::none; }},
      {"not emitting", [&] { rt_->status.emitting = false; }},
      {"navigating the interface", [&] { rt_->status.ui_navigation = true; }},
      {"curve probe", [&] { rt_->probe.phase = ProbePhase::timing; }},
      {"measurement interrupted", [&] { rt_->measurement_interrupted = true; }},
      {"backlog hold", [&] { rt_->backlog_hold = true; }},
      {"binding capture", [&] { rt_->status.binding_capture = true; }},
      {"static calibration", [&] { rt_->static_calibration = CalibrationRun{}; }},
      {"no configuration", [&] { rt_->config.reset(); }},
  };
  for (const auto& [name, close] : gates) {
    ready();
    close();
    EXPECT_FALSE(feedback_forwarding_allowed(*rt_)) << name;
  }
  ready();
  rt_->session.reset();
  EXPECT_FALSE(feedback_forwarding_allowed(*rt_)) << "no session";
}

// A session with audio haptics on, mapping to an Xbox 360 pad, and a haptic worker whose thread
// publishes an identity and waits to be stopped (or fails at once with `error`).
class HapticWiringTest : public OutputCommitTest {
 protected:
  void start_session(std::optional<std::string> error = std::nullopt) {
    RunConfig config;
    config.profile.name = "haptics";
    config.profile.virtual_gamepad = engine::GamepadTarget::xbox_360;
    config.profile.feedback.audio_haptics_enabled = true;
    config.profile.feedback.audio_haptics_gain = 1.5f;
    config.emit = true;
    auto built = engine::Engine::create(config.profile);
    ASSERT_TRUE(built) << built.error().message;
    rt_->session.emplace(MappingSession{std::move(*built), {}, {}, false});
    rt_->config = config;
    rt_->status.emitting = true;
    rt_->status.device = engine::InputDevice{};
    rt_->status.device->path = "\\\\?\\HID#VID_37D7&PID_2401&MI_02#1";
    log_ = std::make_shared<testing::SinkLog>();
    rt_->output = std::make_unique<OutputStage>(std::make_unique<testing::RecordingSink>(log_));
    auto worker = engine::HapticWorker::spawn(
        "haptics-test", engine::new_worker_status(), [error](const engine::HapticWorkerContext& c) {
          {
            std::lock_guard lock(c.worker.shared->lock);
            c.worker.shared->identity = std::vector<std::uint8_t>(16, 0x5A);
            if (error) {
              c.worker.shared->state = "error";
              c.worker.shared->error = *error;
              return;
            }
          }
          while (!c.stop->load()) std::this_thread::sleep_for(1ms);
          std::lock_guard lock(c.worker.shared->lock);
          c.worker.shared->state = "stopped";
        });
    ASSERT_TRUE(worker.has_value());
    rt_->haptic_worker.emplace(std::move(*worker));
    // Its thread has published what it found.
    while (!rt_->haptic_worker->identity()) std::this_thread::sleep_for(1ms);
  }
  engine::HapticShared& record() { return *rt_->haptic_worker->shared().shared; }

  std::shared_ptr<testing::SinkLog> log_;
};

TEST_F(HapticWiringTest, TheRelaySetsTheWorkerAndTheTeardownRemembersIt) {
  start_session();
  ASSERT_TRUE(reset_feedback(*rt_));
  EXPECT_FALSE(record().enabled);
  PadFeedback game;
  game.strong = 0.8f;
  game.weak = 0.4f;
  log_->feedback = game;
  relay_feedback(*rt_);
  EXPECT_TRUE(record().enabled);
  EXPECT_EQ(record().gain, 1.5f);
  EXPECT_EQ(record().levels, rt_->status.feedback.rumble);
  EXPECT_EQ(record().levels, (std::array<float, 2>{0.8f, 0.4f}));
  ASSERT_TRUE(rt_->status.feedback.haptics);
  EXPECT_EQ(rt_->status.feedback.haptics->state, "starting");
  // While feedback may not flow the worker gets no audio.
  rt_->status.binding_capture = true;
  relay_feedback(*rt_);
  EXPECT_FALSE(record().enabled);
  rt_->status.binding_capture = false;
  relay_feedback(*rt_);
  EXPECT_TRUE(record().enabled);
  ASSERT_TRUE(reset_feedback(*rt_));
  EXPECT_FALSE(record().enabled);
  EXPECT_EQ(record().gain, 0.0f);
  EXPECT_TRUE(has_physical_feedback_workers(*rt_));

  // The teardown stops the worker, keeps its last status and remembers what it found where.
  ASSERT_TRUE(restore_physical_feedback(*rt_));
  EXPECT_FALSE(rt_->haptic_worker);
  EXPECT_FALSE(has_physical_feedback_workers(*rt_));
  ASSERT_TRUE(rt_->status.feedback.haptics);
  EXPECT_EQ(rt_->status.feedback.haptics->state, "stopped");
  ASSERT_TRUE(rt_->remembered_haptics);
  EXPECT_EQ(rt_->remembered_haptics->path, rt_->status.device->path);
  EXPECT_EQ(rt_->remembered_haptics->identity, std::vector<std::uint8_t>(16, 0x5A));
  forget_remembered_haptics(*rt_);
  EXPECT_FALSE(rt_->remembered_haptics);
}

TEST_F(HapticWiringTest, AWorkerFailureFaultsTheSession) {
  start_session("APEX HID connection lost");
  while (rt_->haptic_worker->status().state != "error") std::this_thread::sleep_for(1ms);
  PadFeedback game;
  game.strong = 0.5f;
  log_->feedback = game;
  relay_feedback(*rt_);
  EXPECT_EQ(rt_->status.state, "faulted");
  EXPECT_NE(rt_->status.message.find("Haptic output failed: APEX HID connection lost"),
            std::string::npos)
      << rt_->status.message;
  EXPECT_FALSE(rt_->haptic_worker);
  EXPECT_EQ(physical_feedback_error(*rt_), "APEX HID connection lost");
}

TEST_F(OutputCommitTest, TheHapticWorkerNeedsItsProfileADeviceAndSdl) {
  RunConfig config;
  config.profile.virtual_gamepad = engine::GamepadTarget::dualsense;
  rt_->config = config;
  EXPECT_TRUE(open_haptic_worker(*rt_)) << "no audio haptics: nothing to open";
  EXPECT_FALSE(rt_->haptic_worker);
  rt_->config->profile.feedback.audio_haptics_enabled = true;
  EXPECT_EQ(open_haptic_worker(*rt_).error().message, "Selected controller unavailable");
  rt_->status.device = engine::InputDevice{};
  EXPECT_EQ(open_haptic_worker(*rt_).error().message, "SDL unavailable");
}

// The whole way: the worker opened for the selected APEX through the loaded SDL library (the
// stand-in's scripted device), against the identity remembered for its path.
TEST_F(OutputCommitTest, TheHapticWorkerExpectsTheRememberedIdentity) {
  auto sdl = engine::load_sdl(PIVORA_SDL3_STUB_PATH);
  ASSERT_TRUE(sdl.has_value()) << sdl.error().message;
  rt_->input.emplace(std::move(*sdl));
  tavix::devices::testing::reset_stub();
  const std::string path = "\\\\?\\HID#VID_37D7&PID_2502&MI_02#9&1&0&0000";
  engine::testing::add_stub_apex(path);
  RunConfig config;
  config.profile.virtual_gamepad = engine::GamepadTarget::dualsense;
  config.profile.feedback.audio_haptics_enabled = true;
  rt_->config = config;
  rt_->status.device = engine::InputDevice{};
  rt_->status.device->path = path;
  rt_->status.device->vendor = 0x37D7;
  rt_->status.device->product = 0x2502;
  const auto wait_for = [&](const std::function<bool(const HapticStatus&)>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!done(rt_->haptic_worker->status()) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(2ms);
    }
  };

  // Another device was remembered there: the worker refuses this one.
  auto other = engine::testing::stub_apex_identity();
  other.back() ^= 1;
  rt_->remembered_haptics = RememberedHaptics{path, other};
  ASSERT_TRUE(open_haptic_worker(*rt_));
  ASSERT_TRUE(rt_->haptic_worker);
  wait_for([](const HapticStatus& s) { return s.state == "error"; });
  auto refused = restore_physical_feedback(*rt_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "APEX identity changed; select the intended controller again");
  EXPECT_EQ(rt_->remembered_haptics->identity, other) << "nothing new was found";
  EXPECT_EQ(physical_feedback_error(*rt_), refused.error().message);

  // The same device streams, and is remembered when the worker stops.
  rt_->remembered_haptics.reset();
  ASSERT_TRUE(open_haptic_worker(*rt_));
  wait_for([](const HapticStatus& s) { return s.sent_packets > 2; });
  EXPECT_TRUE(restore_physical_feedback(*rt_));
  EXPECT_EQ(rt_->status.feedback.haptics->state, "stopped");
  ASSERT_TRUE(rt_->remembered_haptics);
  EXPECT_EQ(rt_->remembered_haptics->identity, engine::testing::stub_apex_identity());
  rt_->input.reset();
  tavix::devices::testing::reset_stub();
}

}  // namespace
}  // namespace pivora::host
