// The output commit's leases around the stage, the output teardown and the gates of feedback
// forwarding, on a runtime built in process with a recording guardian link.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "haptics/testing/stub_apex.h"
#include "host/commands.h"
#include "host/output_ops.h"
#include "host/session.h"
#include "host/testing/recording_child.h"
#include "host/testing/recording_sink.h"
#include "platform/sim/audio_sim.h"
#include "platform/sim/sim_state.h"
#include "platform/testing/eventually.h"
#include "platform/testing/runtime_dir.h"
#include "platform/testing/scratch_dir.h"
#include "tavix/devices/testing.h"

namespace pivora::host {
namespace {

using namespace std::chrono_literals;
using testing::RecordingChild;

// Time moves only when a test writes now_, so the age of a lease can be set to the millisecond
// without sleeping.
class FixedClock final : public platform::MonotonicClock {
 public:
  MonoInstant now() override { return now_; }
  MonoInstant now_{std::chrono::seconds(50)};
};

// rt_ is declared last, so it is destroyed first, while clock_, data_ and the receiving end of the
// event channel still exist. The runtime's environment holds a plain pointer to clock_, so a new
// member that the runtime refers to must also stand above rt_.
class OutputCommitTest : public ::testing::Test {
 protected:
  OutputCommitTest() {
    RuntimeEnvironment env{.platform = data_.context()};
    env.clock = &clock_;
    // The sending end moves into the runtime and the receiving end stays in events_, so both ends
    // of the channel exist for the whole test.
    auto [events, receiver] = make_channel<protocol::Event>(kEventQueueCapacity);
    events_ = std::move(receiver);
    rt_ = std::make_unique<Runtime>(std::move(env), "", std::move(events),
                                    std::make_shared<ProfileWatchTarget>(), nullptr);
  }

  // The returned reference points at the object now owned by the guardian link. It dangles once
  // rt_->guardian is reset or replaced, so a test that shuts the outputs down has to read the
  // leases from somewhere else afterwards.
  RecordingChild& attach_guardian() {
    auto child = std::make_unique<RecordingChild>();
    // The reference is taken before std::move empties the local pointer. Only ownership moves; the
    // object keeps its address.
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
  protocol::RunConfig pad_session(float rumble_gain) {
    // The configuration is returned and not stored in the runtime. A caller assigns it to
    // rt_->config itself, because forwarding needs both the session and the configuration.
    protocol::RunConfig config;
    config.profile.name = "pad";
    config.profile.virtual_gamepad = records::GamepadTarget::xbox_360;
    config.profile.feedback.rumble_gain = rumble_gain;
    config.emit = true;
    auto built = engine::Engine::create(config.profile);
    // An ASSERT macro cannot be used in a function that returns a value, so a failed build is only
    // recorded and the session stays empty. The message expression is evaluated only on failure,
    // when there is an error to read.
    EXPECT_TRUE(built) << built.error().message;
    if (built) rt_->session.emplace(MappingSession{std::move(*built), {}, {}, false});
    return config;
  }

  const platform::testing::ScratchDir data_{"output-commit"};
  FixedClock clock_;
  EventReceiver events_;
  std::unique_ptr<Runtime> rt_;
};

TEST_F(OutputCommitTest, LeasesTheUnionBeforeAndTheExactSetAfter) {
  auto& child = attach_guardian();
  // The steps run in sequence on one guardian, and each starts from the set the step before it
  // left behind. Moving or removing a step changes the lines expected of the next one.
  struct Step {
    std::vector<std::string> held;
    std::vector<std::string> lines;
  };
  // With key:A held and key:B wanted, the union {A, B} is leased first and {B} afterwards. When a
  // key is only added the union equals the new set, and when keys are only released it equals the
  // old set, so one of the two leases drops out.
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
    // The commit is judged twice: by the lines written and by the set the link believes is leased.
    // The comparison uses sets, so the order of the held names does not matter here.
    EXPECT_EQ(rt_->guardian->held(), std::set<std::string>(step.held.begin(), step.held.end()));
  }
}

// The sink and the guardian link write into one shared list, which is what makes the order between
// a lease and a key change visible. Separate logs could show only that both happened.
TEST_F(OutputCommitTest, LeasesWrapTheStagesReleasesAndPresses) {
  auto log = std::make_shared<testing::SinkLog>();
  rt_->output = std::make_unique<OutputStage>(testing::recording_sink(log));
  attach_guardian().log = &log->calls;
  // The leases and key changes of one commit, in order.
  const auto commit = [&](std::vector<std::string> held) {
    log->calls.clear();
    auto f = frame(std::move(held));
    auto result = commit_output_frame(*rt_, f);
    std::vector<std::string> out;
    for (const auto& call : log->calls) {
      // The stage makes other sink calls as well, such as its health check, and those would make
      // the expected lists depend on details this test does not cover.
      if (call.starts_with("lease ") || call.starts_with("set_key ")) out.push_back(call);
    }
    // The commit's result travels with the calls, so a failing commit can be checked for its error
    // and for how far it got.
    return std::make_pair(result, out);
  };
  using Calls = std::vector<std::string>;
  auto [ok, calls] = commit({"key:A"});
  EXPECT_TRUE(ok);
  EXPECT_EQ(calls, (Calls{R"(lease {"held":["key:A"]})", "set_key key:A down"}));
  // From A to B the order is union lease, A up, B down, exact lease. Narrowing the lease before A
  // is up, or pressing B before it is leased, would leave a moment in which a key is down that the
  // guardian does not know of.
  std::tie(ok, calls) = commit({"key:B"});
  EXPECT_EQ(calls, (Calls{R"(lease {"held":["key:A","key:B"]})", "set_key key:A up",
                          "set_key key:B down", R"(lease {"held":["key:B"]})"}));
  std::tie(ok, calls) = commit({"key:B"});
  EXPECT_EQ(calls, Calls{});
  // A press that fails: the union lease stays, so the guardian still covers the key.
  log->failures["set_key key:C down"] = "refused";
  // The release of key:B goes through before the press of key:C is refused. The commit ends there,
  // so the narrowing lease that would follow a successful stage is missing from the list.
  std::tie(ok, calls) = commit({"key:C"});
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message, "refused");
  EXPECT_EQ(calls, (Calls{R"(lease {"held":["key:B","key:C"]})", "set_key key:B up",
                          "set_key key:C down"}));
  // key:B is still leased although it is already up. After a failure the lease may name too many
  // keys, but it does not lose one whose state is uncertain.
  EXPECT_EQ(rt_->guardian->held(), (std::set<std::string>{"key:B", "key:C"}));
}

TEST_F(OutputCommitTest, ACommitWithNothingAroundTheStageIsTheFullCommit) {
  // The same frames, failures among them, through the commit that goes straight to the stage
  // and through the full one, on runtimes without a guardian or retired sessions: the sinks see
  // the same calls and the commits end alike.
  auto [events, receiver] = make_channel<protocol::Event>(kEventQueueCapacity);
  RuntimeEnvironment env{.platform = data_.context()};
  // Both runtimes share one clock and one platform context, so a difference between them can only
  // come from the path the commit takes.
  env.clock = &clock_;
  Runtime full(std::move(env), "", std::move(events), std::make_shared<ProfileWatchTarget>(),
               nullptr);
  auto straight_log = std::make_shared<testing::SinkLog>();
  auto full_log = std::make_shared<testing::SinkLog>();
  rt_->output = std::make_unique<OutputStage>(testing::recording_sink(straight_log));
  full.output = std::make_unique<OutputStage>(testing::recording_sink(full_log));
  // Pacing is switched on for both stages alike, since a setting that differed would show up as
  // different sink calls.
  rt_->output->paced = full.output->paced = true;
  // failing names the sink call to refuse during that step; null lets the whole step succeed.
  // Fields left out of a row keep their defaults, so {{"key:A"}} is a frame with no pointer motion
  // and no scrolling.
  struct Step {
    std::vector<std::string> held;
    double dx = 0.0;
    std::int32_t scroll = 0;
    const char* failing = nullptr;
  };
  // State carries over from row to row. The step after each refused one asks for the same held set
  // again without the failure, so the two paths are also compared on how they recover.
  const Step steps[] = {
      {{"key:A"}},
      {{"key:A"}, 2.5},
      {{"key:A", "key:B"}, 0.0, 1},
      {{}, -1.0},
      {{"key:C"}, 0.0, 0, "set_key key:C down"},
      {{"key:C"}},
      {{}, 3.0, 5000},
      {{"mouse:left"}, 0.0, 0, "check_health"},
      {{"mouse:left"}},
      {{}},
  };
  for (const Step& step : steps) {
    for (auto* log : {straight_log.get(), full_log.get()}) {
      log->calls.clear();
      // Failures are cleared with the calls, so an injected refusal lasts for exactly one step.
      log->failures.clear();
      if (step.failing != nullptr) log->failures[step.failing] = "refused";
    }
    auto f = frame(step.held);
    f.mouse_dx = step.dx;
    f.scroll_y = step.scroll;
    const auto straight = commit_output_frame(*rt_, f);
    const auto in_full = commit_output_frame_in_full(full, f);
    // This has to be an ASSERT: the next line reads the error of both results as soon as the
    // straight one failed, which is valid only if both did. The streamed count of calls helps to
    // place the failing step.
    ASSERT_EQ(straight.has_value(), in_full.has_value()) << straight_log->calls.size();
    if (!straight) EXPECT_EQ(straight.error().message, in_full.error().message);
    EXPECT_EQ(straight_log->calls, full_log->calls);
    EXPECT_EQ(rt_->output->held(), full.output->held());
    // Held keys and the remainder are state kept for later frames. Comparing them after each step
    // catches a divergence at once, even when the calls made so far are the same.
    EXPECT_EQ(rt_->output->remainder(), full.output->remainder());
  }
}

TEST_F(OutputCommitTest, FailedLeaseStopsTheCommit) {
  auto& child = attach_guardian();
  auto f = frame({"key:A"});
  ASSERT_TRUE(commit_output_frame(*rt_, f));
  // The first commit leased key:A. From here the write of the union {A, B} fails, and because the
  // link records a set only once it is written, held() must still be {A}.
  child.broken = true;
  f = frame({"key:B"});
  auto failed = commit_output_frame(*rt_, f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Broken pipe");
  EXPECT_EQ(rt_->guardian->held(), std::set<std::string>{"key:A"});
  // A guardian that has ended is named as such; the loop pauses output with that text.
  child.broken = false;
  // The broken pipe is repaired first, so the error of the second attempt can come only from the
  // recorded exit. The same frame is used again to show that the text depends on the guardian's
  // state and not on the frame.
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
  // The heartbeat is counted from the last lease written. At 399 ms nothing is due and the
  // commit's single line stands alone; one millisecond later, at 400 ms, the same lease is written
  // again and there are two.
  clock_.now_ += 399ms;
  ASSERT_TRUE(keep_guardian_lease(*rt_));
  EXPECT_EQ(child.lines.size(), 1u);
  clock_.now_ += 1ms;
  ASSERT_TRUE(keep_guardian_lease(*rt_));
  EXPECT_EQ(child.lines.size(), 2u);
  // Unlike the first call, this one has something to clear, so it writes an empty lease. The link
  // then holds nothing, and a further clear would find nothing to write.
  ASSERT_TRUE(clear_guardian_lease(*rt_));
  EXPECT_EQ(child.lines.back(), "{\"held\":[]}\n");
  EXPECT_TRUE(rt_->guardian->held().empty());
}

TEST_F(OutputCommitTest, ShutdownDropsTheGuardianAfterAnEmptyLease) {
  std::vector<std::string> log;  // outlives the link
  // The shutdown destroys the recording child together with the link, so its own lines cannot be
  // read afterwards. The last lease is read from this outside list.
  attach_guardian().log = &log;
  auto f = frame({"key:SPACE"});
  ASSERT_TRUE(commit_output_frame(*rt_, f));
  // These two fields are set by hand so that the later checks show the shutdown clearing them, and
  // not merely that they kept their initial values.
  rt_->status.emitting = true;
  rt_->status.output_backend = protocol::OutputBackend::legacy;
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
  // The link breaks only after key:SPACE has been leased. With nothing held there would be no
  // lease to write, and the broken pipe would go unnoticed.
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
  // released is the result of letting go of the outputs and restored that of the haptic cleanup.
  // The six rows cover both settings of drop_relay for a failed restore, and the plain cases in
  // which the restore succeeded.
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
    // A release error comes first and is kept in each case. A restore error is appended to it, or
    // stands alone, but counts for nothing when drop_relay is set: a good release with a stuck
    // motor is then a success.
    const auto result = combine_shutdown_errors(c.released, c.restored, c.drop_relay);
    // Success is mapped to an empty optional, so one comparison checks both whether the result is
    // an error and what it says.
    EXPECT_EQ(result ? std::nullopt : std::optional<std::string>(result.error().message),
              c.message);
  }
}

TEST_F(OutputCommitTest, GameFeedbackReachesTheStatusOnlyWhenAllowed) {
  auto log = std::make_shared<testing::SinkLog>();
  rt_->output = std::make_unique<OutputStage>(testing::recording_sink(log));
  // A rumble gain of 0.5 makes scaled values differ from those the game sent: 0.8 and 0.4 must
  // arrive as 0.4 and 0.2. Halving a float is exact here, so the array can be compared with ==.
  const protocol::RunConfig config = pad_session(0.5f);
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
  // The counter went from 0 to 1 for one command from the game. The earlier relay, with nothing
  // pending, left it at 0.
  EXPECT_EQ(rt_->status.feedback.forwarded, 1u);
  // A binding capture silences the controller, and the old command is not replayed after it.
  rt_->status.binding_capture = true;
  relay_feedback(*rt_);
  EXPECT_EQ(rt_->status.feedback.rumble, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_FALSE(rt_->status.feedback.active);
  rt_->status.binding_capture = false;
  // Reopening the gate alone does not start the motors again. The status says that a new command
  // is awaited, and the levels stay at zero until the game sends one.
  relay_feedback(*rt_);
  EXPECT_EQ(rt_->status.feedback.rumble, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_TRUE(rt_->status.feedback.awaiting_new_command);
  // Only the strong level changes, which is enough to count as a new command. Both motors then run
  // again: 1.0 gives 0.5, and the unchanged weak level gives 0.2.
  game.strong = 1.0f;
  log->feedback = game;
  relay_feedback(*rt_);
  EXPECT_EQ(rt_->status.feedback.rumble, (std::array<float, 2>{0.5f, 0.2f}));
  // The reset takes the sink's pending feedback and clears what was sent.
  log->calls.clear();
  // The sink is polled exactly once and its answer thrown away. Without that poll, feedback left
  // over from before the reset would be forwarded by the next relay.
  ASSERT_TRUE(reset_feedback(*rt_));
  EXPECT_EQ(log->calls, std::vector<std::string>{"poll_feedback"});
  EXPECT_EQ(rt_->status.feedback.rumble, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_EQ(rt_->status.feedback.forwarded, 0u);
}

TEST_F(OutputCommitTest, VirtualDualSenseHapticsRaiseTheRumble) {
  auto log = std::make_shared<testing::SinkLog>();
  rt_->output = std::make_unique<OutputStage>(testing::recording_sink(log));
  rt_->config = pad_session(1.0f);
  rt_->status.emitting = true;
  // The runtime and the audio callback share this one object: the callback feeds it samples, and
  // relay_feedback reads the haptic level out of it.
  auto relay = std::make_shared<engine::DualSenseAudioRelay>();
  rt_->dualsense_feedback = relay;
  const auto audio = engine::make_dualsense_audio_sink(relay, {});
  // Frames of four channels, the two haptic ones loud.
  std::vector<std::uint8_t> loud;
  // Each frame is eight bytes, four little-endian 16-bit samples. The first two are silent and the
  // last two alternate between 0x7530 = 30000 and 0x8B30 = -29904, close to full scale. The block
  // holds 48 frames, or 384 bytes.
  for (int i = 0; i < 48; ++i) {
    const std::uint8_t hi = i % 2 == 0 ? 0x75 : 0x8B;
    loud.insert(loud.end(), {0, 0, 0, 0, 0x30, hi, 0x30, hi});
  }
  ASSERT_TRUE(reset_feedback(*rt_));
  PadFeedback game;
  game.strong = 0.1f;
  log->feedback = game;
  audio(loud);  // not yet wanted: dropped
  // The first relay is also what makes the haptics wanted. Audio that came before it is dropped,
  // so the level is exactly the 0.1 the game asked for. The order of audio and relay calls in this
  // test therefore matters.
  relay_feedback(*rt_);
  EXPECT_EQ(rt_->status.feedback.rumble[0], 0.1f);
  audio(loud);
  relay_feedback(*rt_);
  // The game asked for only 0.1 on the strong motor, so levels above 0.5 on both motors must come
  // from the audio. The bound is loose because the test does not fix the exact mapping from
  // loudness to level.
  EXPECT_GT(rt_->status.feedback.rumble[0], 0.5f);
  EXPECT_GT(rt_->status.feedback.rumble[1], 0.5f);
  // Not allowed (a binding capture): the haptics are not wanted and nothing is sent.
  rt_->status.binding_capture = true;
  audio(loud);
  relay_feedback(*rt_);
  EXPECT_EQ(rt_->status.feedback.rumble, (std::array<float, 2>{0.0f, 0.0f}));
  // Dropping the outputs drops the relay.
  ASSERT_TRUE(shutdown_outputs(*rt_, true));
  EXPECT_FALSE(rt_->dualsense_feedback);
}

TEST_F(OutputCommitTest, FeedbackIsForwardedOnlyWhileMappingToAVirtualPad) {
  const protocol::RunConfig config = pad_session(1.0f);
  ASSERT_TRUE(rt_->session);
  // Opens each gate that a case may close, so that a case starts from the allowed state whatever
  // the case before it changed. A new gate in the table needs its opening here too, or the later
  // cases would pass for the wrong reason.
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
  // The baseline: without it, a gate left closed by mistake would make all the cases below pass.
  EXPECT_TRUE(feedback_forwarding_allowed(*rt_));
  // The closures work on the runtime by reference and run only after ready(), so each case closes
  // exactly one gate. The name is printed when forwarding stays allowed.
  const std::pair<const char*, std::function<void()>> gates[] = {
      {"observing", [&] { rt_->config->emit = false; }},
      {"no virtual pad",
       [&] { rt_->config->profile.virtual_gamepad = records::GamepadTarget::none; }},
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
  // The session is not in the table because ready() does not rebuild it. Once it is reset no later
  // case could be allowed, so this check has to come last.
  rt_->session.reset();
  EXPECT_FALSE(feedback_forwarding_allowed(*rt_)) << "no session";
}

// A session with audio haptics on, mapping to an Xbox 360 pad, and a haptic worker whose thread
// publishes an identity and waits to be stopped (or fails at once with `error`).
class HapticWiringTest : public OutputCommitTest {
 protected:
  void start_session(std::optional<std::string> error = std::nullopt) {
    protocol::RunConfig config;
    config.profile.name = "haptics";
    config.profile.virtual_gamepad = records::GamepadTarget::xbox_360;
    config.profile.feedback.audio_haptics_enabled = true;
    config.profile.feedback.audio_haptics_gain = 1.5f;
    config.emit = true;
    auto built = engine::Engine::create(config.profile);
    // In a helper, ASSERT leaves only the helper and not the test that called it.
    ASSERT_TRUE(built) << built.error().message;
    rt_->session.emplace(MappingSession{std::move(*built), {}, {}, false});
    rt_->config = config;
    rt_->status.emitting = true;
    rt_->status.device = records::InputDevice{};
    rt_->status.device->path = "\\\\?\\HID#VID_37D7&PID_2401&MI_02#1";
    log_ = std::make_shared<testing::SinkLog>();
    rt_->output = std::make_unique<OutputStage>(testing::recording_sink(log_));
    // The thread's function captures error by value, because it can still be running after
    // start_session has returned and its parameter is gone.
    auto worker = haptics::HapticWorker::spawn("haptics-test", haptics::new_worker_status(),
                                               [error](const haptics::HapticWorkerContext& c) {
                                                 {
                                                   // The inner block limits this lock to the publishing
                                                   // step. Holding it during the wait below would block
                                                   // whoever reads the worker's status or identity
                                                   // until the stop.
                                                   std::lock_guard lock(c.worker.shared->lock);
                                                   c.worker.shared->identity =
                                                       std::vector<std::uint8_t>(16, 0x5A);
                                                   // Identity, state and error are written under one
                                                   // hold of the lock, so a reader that sees the
                                                   // identity of a failing worker can see its error as
                                                   // well.
                                                   if (error) {
                                                     c.worker.shared->state = "error";
                                                     c.worker.shared->error = *error;
                                                     return;
                                                   }
                                                 }
                                                 while (!c.stop->load())
                                                   std::this_thread::sleep_for(1ms);
                                                 // The lock is taken again for the final state, which
                                                 // is how the status kept by the teardown comes to
                                                 // read "stopped".
                                                 std::lock_guard lock(c.worker.shared->lock);
                                                 c.worker.shared->state = "stopped";
                                               });
    ASSERT_TRUE(worker.has_value());
    rt_->haptic_worker.emplace(std::move(*worker));
    // Its thread has published what it found.
    ASSERT_TRUE(platform::testing::eventually([&] { return rt_->haptic_worker->identity(); }));
  }
  // The record belongs to the running worker. Fetch it again for each check, and not after a
  // teardown: rt_->haptic_worker is empty then and must not be dereferenced.
  haptics::HapticShared& record() { return *rt_->haptic_worker->shared().shared; }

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
  // The worker gets the same levels that the status reports. The profile leaves the rumble gain at
  // its default, which passes 0.8 and 0.4 through unchanged, while the haptic gain of 1.5 is
  // handed over separately.
  EXPECT_EQ(record().levels, rt_->status.feedback.rumble);
  EXPECT_EQ(record().levels, (std::array<float, 2>{0.8f, 0.4f}));
  ASSERT_TRUE(rt_->status.feedback.haptics);
  // The test's thread writes no state until it is stopped, so the status copied by the relay still
  // has the state the worker was created with.
  EXPECT_EQ(rt_->status.feedback.haptics->state, "starting");
  // While feedback may not flow the worker gets no audio.
  rt_->status.binding_capture = true;
  relay_feedback(*rt_);
  EXPECT_FALSE(record().enabled);
  rt_->status.binding_capture = false;
  // Unlike the rumble levels, the worker is enabled again as soon as the gate opens, without the
  // test sending a new command.
  relay_feedback(*rt_);
  EXPECT_TRUE(record().enabled);
  ASSERT_TRUE(reset_feedback(*rt_));
  EXPECT_FALSE(record().enabled);
  EXPECT_EQ(record().gain, 0.0f);
  // A reset only disables the worker and sets its gain to zero. The worker still exists, and
  // stopping it is the work of restore_physical_feedback.
  EXPECT_TRUE(has_physical_feedback_workers(*rt_));

  // The teardown stops the worker, keeps its last status and remembers what it found where.
  ASSERT_TRUE(restore_physical_feedback(*rt_));
  EXPECT_FALSE(rt_->haptic_worker);
  EXPECT_FALSE(has_physical_feedback_workers(*rt_));
  ASSERT_TRUE(rt_->status.feedback.haptics);
  EXPECT_EQ(rt_->status.feedback.haptics->state, "stopped");
  ASSERT_TRUE(rt_->remembered_haptics);
  // The identity is kept together with the device path it was found at, so a worker opened later
  // for that path can be held to the same device.
  EXPECT_EQ(rt_->remembered_haptics->path, rt_->status.device->path);
  EXPECT_EQ(rt_->remembered_haptics->identity, std::vector<std::uint8_t>(16, 0x5A));
  forget_remembered_haptics(*rt_);
  EXPECT_FALSE(rt_->remembered_haptics);
}

TEST_F(HapticWiringTest, AWorkerFailureFaultsTheSession) {
  start_session("APEX HID connection lost");
  ASSERT_TRUE(
      platform::testing::eventually([&] { return rt_->haptic_worker->status().state == "error"; }));
  PadFeedback game;
  game.strong = 0.5f;
  log_->feedback = game;
  relay_feedback(*rt_);
  // relay_feedback gives the test no result to check; a worker failure shows in the session's
  // state and message. The worker is torn down on the way, and its error stays readable through
  // physical_feedback_error.
  EXPECT_EQ(rt_->status.state, "faulted");
  EXPECT_NE(rt_->status.message.find("Haptic output failed: APEX HID connection lost"),
            std::string::npos)
      << rt_->status.message;
  EXPECT_FALSE(rt_->haptic_worker);
  EXPECT_EQ(physical_feedback_error(*rt_), "APEX HID connection lost");
}

TEST_F(OutputCommitTest, TheFeedbackWorkersNeedTheirProfileADeviceAndSdl) {
  protocol::RunConfig config;
  config.profile.virtual_gamepad = records::GamepadTarget::dualsense;
  rt_->config = config;
  // Having nothing to open counts as success, so the caller sees an error only when the profile
  // asks for a worker and it cannot be had.
  EXPECT_TRUE(open_haptic_worker(*rt_)) << "no audio haptics: nothing to open";
  EXPECT_FALSE(rt_->haptic_worker);
  EXPECT_TRUE(open_dualsense_relay(*rt_)) << "nothing for the controller's own effects";
  EXPECT_FALSE(rt_->dualsense_relay);
  using Wants = bool records::FeedbackConfig::*;
  for (Wants wants :
       {&records::FeedbackConfig::audio_haptics_enabled,
        &records::FeedbackConfig::dualsense_triggers, &records::FeedbackConfig::dualsense_speaker,
        &records::FeedbackConfig::dualsense_bt_haptics}) {
    // The whole feedback configuration is reset first, so each pass has exactly one wish set and
    // shows that this one alone is enough to need a device.
    rt_->config->profile.feedback = {};
    rt_->config->profile.feedback.*wants = true;
    rt_->status.device.reset();
    EXPECT_EQ(open_dualsense_feedback_target(*rt_).error().message,
              "Selected controller unavailable");
    // A default device is enough to get past the first check. The next error is the missing SDL
    // library, which shows that the device is checked first.
    rt_->status.device = records::InputDevice{};
    EXPECT_EQ(open_dualsense_feedback_target(*rt_).error().message, "SDL unavailable");
  }
}

// The whole way: the worker opened for the selected APEX through the loaded SDL library (the
// stand-in's scripted device), against the identity remembered for its path.
TEST_F(OutputCommitTest, TheHapticWorkerExpectsTheRememberedIdentity) {
  auto sdl = engine::load_sdl(PIVORA_SDL3_STUB_PATH);
  ASSERT_TRUE(sdl.has_value()) << sdl.error().message;
  rt_->input.emplace(std::move(*sdl));
  tavix::devices::testing::reset_stub();
  const std::string path = "\\\\?\\HID#VID_37D7&PID_2502&MI_02#9&1&0&0000";
  haptics::testing::add_stub_apex(path);
  protocol::RunConfig config;
  config.profile.virtual_gamepad = records::GamepadTarget::dualsense;
  config.profile.feedback.audio_haptics_enabled = true;
  rt_->config = config;
  rt_->status.device = records::InputDevice{};
  rt_->status.device->path = path;
  rt_->status.device->vendor = 0x37D7;
  rt_->status.device->product = 0x2502;
  // The outcome of the wait is ignored on purpose: if it times out, the checks after it fail and
  // say what was wrong.
  const auto wait_for = [&](const std::function<bool(const records::HapticStatus&)>& done) {
    (void)platform::testing::eventually([&] { return done(rt_->haptic_worker->status()); });
  };

  // Another device was remembered there: the worker refuses this one.
  auto other = haptics::testing::stub_apex_identity();
  // Flipping the lowest bit of the last byte gives an identity of the same length that differs in
  // a single bit, so only a complete comparison can tell the two apart.
  other.back() ^= 1;
  rt_->remembered_haptics = RememberedHaptics{path, other};
  // Opening succeeds even for the wrong device. The identity is compared by the worker once it
  // runs, which is why the test waits for its state and gets the error from the teardown.
  ASSERT_TRUE(open_haptic_worker(*rt_));
  ASSERT_TRUE(rt_->haptic_worker);
  wait_for([](const records::HapticStatus& s) { return s.state == "error"; });
  auto refused = restore_physical_feedback(*rt_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "APEX identity changed; select the intended controller again");
  EXPECT_EQ(rt_->remembered_haptics->identity, other) << "nothing new was found";
  EXPECT_EQ(physical_feedback_error(*rt_), refused.error().message);

  // The same device streams, and is remembered when the worker stops.
  rt_->remembered_haptics.reset();
  // With nothing remembered there is nothing to compare against, so the worker accepts the device,
  // and the teardown stores the identity it found.
  ASSERT_TRUE(open_haptic_worker(*rt_));
  wait_for([](const records::HapticStatus& s) { return s.sent_packets > 2; });
  EXPECT_TRUE(restore_physical_feedback(*rt_));
  EXPECT_EQ(rt_->status.feedback.haptics->state, "stopped");
  ASSERT_TRUE(rt_->remembered_haptics);
  EXPECT_EQ(rt_->remembered_haptics->identity, haptics::testing::stub_apex_identity());
  rt_->input.reset();
  tavix::devices::testing::reset_stub();
}

TEST_F(HapticWiringTest, AVirtualDualSensesAudioGoesToTheWorker) {
  start_session();
  rt_->config->profile.virtual_gamepad = records::GamepadTarget::dualsense;
  // The worker runs already: opening the target keeps it.
  rt_->config->profile.feedback.audio_haptics_enabled = false;
  rt_->status.device->vendor = 0x054C;
  rt_->status.device->product = 0x0CE6;
  rt_->status.device->gamepad = true;
  // The device now looks like a DualSense with no audio haptics in the profile, which could
  // otherwise get the rumble handle. The running worker takes precedence, so the returned audio
  // sink feeds the worker.
  auto audio = open_dualsense_feedback_target(*rt_);
  ASSERT_TRUE(audio) << audio.error().render();
  ASSERT_TRUE(*audio);
  EXPECT_FALSE(rt_->dualsense_feedback) << "the worker comes before the rumble handle";
  log_->feedback = PadFeedback{};
  relay_feedback(*rt_);
  ASSERT_TRUE(record().enabled);
  (*audio)(std::vector<std::uint8_t>(64, 1));
  // A frame is four 16-bit channels, or 8 bytes, so the 64 bytes sent make 8 frames. The relay has
  // to run first, because it enables the worker.
  EXPECT_EQ(record().received_frames, 8u);
  ASSERT_TRUE(restore_physical_feedback(*rt_));
}

TEST(DualSenseEffectPlan, FromWhatTheGameSentAndTheProfile) {
  // Byte 0 is the trigger's mode and the other ten are its parameters: 0x21 becomes the mode and 1
  // to 10 the params. The 0xEE at the end of the left block shows that the last byte is not lost.
  const std::array<std::uint8_t, 11> right{0x21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::array<std::uint8_t, 11> left{0x26, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE};
  records::FeedbackConfig on;
  on.dualsense_triggers = true;
  on.dualsense_speaker = true;
  // The kind is 1 for a trigger the game sent while trigger effects are on. With only the right
  // one sent the left gets 2, but with only the left one sent the right gets 0. With neither, or
  // with the effects off, the pair is 2 and 0.
  struct Case {
    const char* name;
    std::optional<std::array<std::uint8_t, 11>> right, left;
    bool triggers;
    std::uint8_t right_kind, left_kind;
  } cases[] = {
      {"both", right, left, true, 1, 1},
      {"neither", {}, {}, true, 2, 0},
      {"right only", right, {}, true, 1, 2},
      {"left only: the right one is left alone", {}, left, true, 0, 1},
      {"trigger effects off", right, left, false, 2, 0},
  };
  for (const Case& c : cases) {
    DualSenseOutput game;
    game.right_trigger = c.right;
    game.left_trigger = c.left;
    records::FeedbackConfig feedback = on;
    feedback.dualsense_triggers = c.triggers;
    const auto plan = plan_dualsense_effect(game, {}, feedback);
    EXPECT_EQ(plan.triggers.right.kind, c.right_kind) << c.name;
    EXPECT_EQ(plan.triggers.left.kind, c.left_kind) << c.name;
  }
  DualSenseOutput game;
  game.right_trigger = right;
  game.left_trigger = left;
  auto plan = plan_dualsense_effect(game, {}, on);
  EXPECT_EQ(plan.triggers.right.mode, 0x21);
  EXPECT_EQ(plan.triggers.right.params,
            (std::array<std::uint8_t, 10>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(plan.triggers.left.mode, 0x26);
  EXPECT_EQ(plan.triggers.left.params[9], 0xEE);

  // Rumble commands become records in order, their motors scaled by the rumble gain.
  game.rumble = {0x20100003u, 0xFF800401u, 0u};
  // Each word splits into flags in the low 16 bits, the right motor in the next byte and the left
  // motor in the top byte: 0x20100003 gives 0x0003, 0x10 and 0x20. A zero word still yields a
  // record, so the count and order stay as sent.
  plan = plan_dualsense_effect(game, {}, on);
  ASSERT_EQ(plan.rumble.size(), 3u);
  EXPECT_EQ(plan.rumble[0], (engine::RumbleRecord{0x0003, 0x10, 0x20}));
  EXPECT_EQ(plan.rumble[1], (engine::RumbleRecord{0x0401, 0x80, 0xFF}));
  EXPECT_EQ(plan.rumble[2], engine::RumbleRecord{});
  records::FeedbackConfig scaled = on;
  // Doubling turns 0x10 and 0x20 into 0x20 and 0x40. In the second record 0x80 would become 0x100,
  // which no longer fits a byte, so it stops at 0xFF. The flags are not scaled.
  scaled.rumble_gain = 2.0f;
  plan = plan_dualsense_effect(game, {}, scaled);
  EXPECT_EQ(plan.rumble[0], (engine::RumbleRecord{0x0003, 0x20, 0x40}));
  EXPECT_EQ(plan.rumble[1], (engine::RumbleRecord{0x0401, 0xFF, 0xFF})) << "clamped";
  // A gain that is not a number must end as motors at rest, since converting NaN to an integer is
  // undefined in C++. The record itself remains, with its flags.
  scaled.rumble_gain = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(plan_dualsense_effect(game, {}, scaled).rumble[1],
            (engine::RumbleRecord{0x0401, 0, 0}));
  scaled.rumble_enabled = false;
  EXPECT_TRUE(plan_dualsense_effect(game, {}, scaled).rumble.empty());

  // The light bar only when the relay has a changed light; the speaker test as the game asks
  // while the speaker is on, else off.
  EXPECT_FALSE(plan.lightbar.enabled);
  plan = plan_dualsense_effect(game, engine::PadFeedback::Light{1.0f, 0.5f, 0.25f}, on);
  EXPECT_TRUE(plan.lightbar.enabled);
  EXPECT_EQ(plan.lightbar.green, 0.5f);
  // With the speaker on, the game's request passes through as it is. The default configuration has
  // the speaker off, and the request is then 0 whatever the game asked.
  for (std::uint8_t event : {0, 1, 2}) {
    game.host_request = event;
    EXPECT_EQ(plan_dualsense_effect(game, {}, on).speaker_test_request, event);
    EXPECT_EQ(plan_dualsense_effect(game, {}, records::FeedbackConfig{}).speaker_test_request, 0);
  }
}

constexpr char kDualSensePath[] =
    "\\\\?\\HID#VID_054C&PID_0CE6&MI_03#7&1#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// A session mapping to the virtual DualSense while the stand-in SDL library has a physical
// DualSense selected.
class DualSenseWiringTest : public OutputCommitTest {
 protected:
  // A skip returns from SetUp before anything is opened, and TearDown still runs. TearDown must
  // therefore cope with an empty relay and an empty input.
  void SetUp() override {
    PIVORA_SKIP_WITHOUT_STUB_CONTROL();
    tavix::devices::testing::reset_stub();
    id_ = tavix::devices::testing::add_stub_pad(
        {{"vendor", 0x054C}, {"product", 0x0CE6}, {"effects", true}, {"path", kDualSensePath}});
    // The input holds a pointer to sdl_clock_, which belongs to this derived fixture and is
    // destroyed before the base's rt_. That is why TearDown drops the input itself.
    auto input = engine::load_sdl(tavix::devices::testing::sdl_library_path(),
                                  {.clock = &sdl_clock_, .device_nodes = nullptr});
    ASSERT_TRUE(input) << input.error().render();
    rt_->input.emplace(std::move(*input));
    ASSERT_TRUE(rt_->input->select_input(id_, false, false));
    records::InputDevice device;
    device.id = id_;
    device.gamepad = true;
    device.origin = records::DeviceOrigin::Physical;
    device.vendor = 0x054C;
    device.product = 0x0CE6;
    device.path = kDualSensePath;
    rt_->status.device = device;
    log_ = std::make_shared<testing::SinkLog>();
    rt_->output = std::make_unique<OutputStage>(testing::recording_sink(log_));
    // Calls made while the pad was being selected are wiped, so the tests count only what they
    // cause.
    tavix::devices::testing::stub_control({{"cmd", "clear_feedback_log"}});
  }
  void TearDown() override {
    // The relay calls through the API table of the library that the input owns, so it has to go
    // before the input.
    rt_->dualsense_relay.reset();
    rt_->input.reset();
    tavix::devices::testing::reset_stub();
  }

  void start_session(const records::FeedbackConfig& feedback) {
    protocol::RunConfig config;
    config.profile.name = "dualsense";
    config.profile.virtual_gamepad = records::GamepadTarget::dualsense;
    config.profile.feedback = feedback;
    config.emit = true;
    auto built = engine::Engine::create(config.profile);
    ASSERT_TRUE(built) << built.error().message;
    rt_->session.emplace(MappingSession{std::move(*built), {}, {}, true});
    rt_->config = config;
    rt_->status.emitting = true;
  }

  // The SDL calls of the given kind logged since the last look ("effect": the blocks written).
  std::vector<std::vector<std::uint8_t>> logged(const char* call) {
    std::vector<std::vector<std::uint8_t>> out;
    const nlohmann::json log = tavix::devices::testing::stub_control({{"cmd", "feedback_log"}});
    for (const auto& e : log.at("entries")) {
      if (e.at("call") == call) {
        // Entries without data still add an empty block, so the size of the result is the number
        // of calls even for kinds that carry no bytes.
        out.push_back(e.contains("data") ? platform::sim::hex_bytes(e.at("data").get<std::string>())
                                         : std::vector<std::uint8_t>{});
      }
    }
    return out;
  }
  // Reads the blocks and then clears the log, so each call returns only what was written since the
  // one before. Call it once per step and keep the result.
  std::vector<std::vector<std::uint8_t>> effects() {
    auto out = logged("effect");
    tavix::devices::testing::stub_control({{"cmd", "clear_feedback_log"}});
    return out;
  }

  tavix::devices::testing::FakeClock sdl_clock_;
  std::uint32_t id_ = 0;
  std::shared_ptr<testing::SinkLog> log_;
};

TEST_F(DualSenseWiringTest, TheGamesEffectsReachThePhysicalDualSense) {
  records::FeedbackConfig feedback;
  feedback.dualsense_triggers = true;
  start_session(feedback);
  rt_->dualsense_relay = std::make_unique<engine::DualSenseFeedback>(rt_->input->library().api,
                                                                     kDualSensePath, false, id_);
  EXPECT_TRUE(has_physical_feedback_workers(*rt_));
  ASSERT_TRUE(reset_feedback(*rt_));
  EXPECT_TRUE(effects().empty()) << "never active: nothing to switch off";

  PadFeedback game;
  game.light = PadFeedback::Light{1.0f, 0.5f, 0.0f};
  DualSenseOutput& sent = game.dualsense.emplace();
  sent.right_trigger = std::array<std::uint8_t, 11>{0x21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  sent.rumble = {0x20100003u};  // flags 0x0003, right motor 0x10, left motor 0x20
  log_->feedback = game;
  relay_feedback(*rt_);
  auto blocks = effects();
  ASSERT_EQ(blocks.size(), 2u);
  // The rumble record on its own, then the full block.
  EXPECT_EQ(blocks[0][0], 0x03);
  EXPECT_EQ(blocks[0][2], 0x10);
  // In a block the right motor comes at byte 2 and the left one at byte 3, so the word 0x20100003
  // appears as 0x10 and then 0x20.
  EXPECT_EQ(blocks[0][3], 0x20);
  EXPECT_EQ(blocks[1][0], 0x04 | 0xA0 | 0x03);
  EXPECT_EQ(blocks[1][1], 0x04);
  EXPECT_EQ(blocks[1][5], 0x50);
  EXPECT_EQ(blocks[1][7], 0x30);
  // The right trigger's eleven bytes fill positions 10 to 20: the mode 0x21 first and the last
  // parameter, 10, at the end.
  EXPECT_EQ(blocks[1][10], 0x21);
  EXPECT_EQ(blocks[1][20], 10);
  // The light's floats become bytes at 44 to 46. 1.0 gives 255, and 0.5 gives 127.5, which is
  // rounded up to 128.
  EXPECT_EQ(blocks[1][44], 255);
  EXPECT_EQ(blocks[1][45], 128);
  EXPECT_EQ(blocks[1][46], 0);
  EXPECT_TRUE(logged("rumble").empty()) << "the plain rumble path is not used";
  // The levels are reported left motor first, the reverse of their order in the block: 0x20 / 255
  // and then 0x10 / 255.
  EXPECT_EQ(rumble_levels(*rt_), (std::array<float, 2>{0x20 / 255.0f, 0x10 / 255.0f}));

  // Nothing new from the game: nothing written.
  game.dualsense.emplace();
  log_->feedback = game;
  relay_feedback(*rt_);
  EXPECT_TRUE(effects().empty());

  // Forwarding stops (a binding capture): the trigger is switched off and the motors stopped.
  rt_->status.binding_capture = true;
  relay_feedback(*rt_);
  blocks = effects();
  ASSERT_EQ(blocks.size(), 2u);
  // The motors are stopped by a block of zeros and the trigger by a second block, whose mode byte
  // at 10 changes from 0x21 to 5. Both are needed, since the first one does not carry the
  // trigger's flag bits.
  EXPECT_EQ(blocks[0], std::vector<std::uint8_t>(engine::kEffectsBlockSize, 0));
  EXPECT_EQ(blocks[1][0], 0x04 | 0xA0);
  EXPECT_EQ(blocks[1][10], 5);
  EXPECT_EQ(blocks[1][5], 0);
  EXPECT_EQ(rumble_levels(*rt_), (std::array<float, 2>{0.0f, 0.0f}));
  // The stop has already released the controller, so a reset after it has nothing left to undo and
  // writes nothing.
  ASSERT_TRUE(reset_feedback(*rt_));
  EXPECT_TRUE(effects().empty()) << "already released";
  rt_->status.binding_capture = false;

  // A controller SDL cannot find: the write fails and faults the session, whose teardown drops
  // the relay.
  rt_->dualsense_relay = std::make_unique<engine::DualSenseFeedback>(
      rt_->input->library().api, kDualSensePath, false, id_ + 1000);
  game.dualsense->right_trigger = sent.right_trigger;
  log_->feedback = game;
  relay_feedback(*rt_);
  EXPECT_EQ(rt_->status.state, "faulted");
  EXPECT_EQ(rt_->status.message, "DualSense 反馈写入失败，请检查实体手柄的 SDL HID 接口");
  EXPECT_FALSE(rt_->dualsense_relay);
  EXPECT_FALSE(has_physical_feedback_workers(*rt_));
}

TEST_F(DualSenseWiringTest, TheVirtualDualSensesAudioGoesToTheRelayOrTheRumbleHandle) {
  const platform::testing::ScratchDir dir{"dualsense_target"};
  rt_->env.platform = dir.context();
  const char* container = "{8C7ED206-3F8A-4827-B3AB-AE9E1FAEFC6C}";
  // The table gives the lookup its route: from the interface path to its HID node, to the USB
  // parent, and through the shared container id to the audio endpoint. The parent is spelled in
  // lower case and the node in upper case, as Windows instance ids do not depend on case.
  tavix::devices::testing::write_device_table(
      dir.path(),
      {{"nodes",
        {{{"id", "USB\\VID_054C&PID_0CE6\\5&2"}, {"container_id", container}},
         {{"id", "HID\\VID_054C&PID_0CE6&MI_03\\7&1"},
          {"parent", "usb\\vid_054c&pid_0ce6\\5&2"},
          {"container_id", container}},
         {{"id", "SWD\\MMDEVAPI\\{0.0.0.00000000}.{pad}"}, {"container_id", container}}}},
       {"interfaces",
        {{{"path", kDualSensePath},
          {"class", "{4D1E55B2-F16F-11CF-88CB-001111000030}"},
          {"instance_id", "HID\\VID_054C&PID_0CE6&MI_03\\7&1"},
          {"present", true}}}}});
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before anything looks for the endpoint.
  std::ofstream(platform::sim::audio_endpoints_path(dir.path()))
      << R"({"endpoints": [{"id": "{0.0.0.00000000}.{pad}", "channels": 4}]})";

  // Nothing for the controller's own effects: the haptics audio becomes its rumble.
  start_session({});
  auto audio = open_dualsense_feedback_target(*rt_);
  ASSERT_TRUE(audio) << audio.error().render();
  ASSERT_TRUE(*audio);
  ASSERT_TRUE(rt_->dualsense_feedback);
  EXPECT_FALSE(rt_->dualsense_relay);
  EXPECT_FALSE(has_physical_feedback_workers(*rt_));
  ASSERT_TRUE(restore_physical_feedback(*rt_));
  EXPECT_FALSE(rt_->dualsense_feedback);
  // Another controller gets none of it.
  rt_->status.device->product = 0x09CC;
  // With another product id the call succeeds but returns an empty sink. Callers have to test both
  // the result and the sink in it before sending audio.
  audio = open_dualsense_feedback_target(*rt_);
  ASSERT_TRUE(audio);
  EXPECT_FALSE(*audio);
  EXPECT_FALSE(rt_->dualsense_feedback);
  rt_->status.device->product = 0x0CE6;

  // Trigger effects on: the relay takes the audio to the controller's USB audio endpoint while
  // feedback flows.
  records::FeedbackConfig feedback;
  feedback.dualsense_triggers = true;
  start_session(feedback);
  audio = open_dualsense_feedback_target(*rt_);
  ASSERT_TRUE(audio) << audio.error().render();
  ASSERT_TRUE(*audio);
  ASSERT_TRUE(rt_->dualsense_relay);
  EXPECT_FALSE(rt_->dualsense_feedback);
  // One frame of four little-endian samples: 1, 2, 0x2710 = 10000 and 0xD8F0 = -10000. All four
  // differ, so a swapped or scaled channel would show in the comparison.
  const std::vector<std::uint8_t> frame{1, 0, 2, 0, 0x10, 0x27, 0xF0, 0xD8};
  log_->feedback = PadFeedback{};
  relay_feedback(*rt_);
  ASSERT_NE(rt_->status.state, "faulted") << rt_->status.message;
  // The relay drops audio that waited longer than its limit for the worker, as a loaded machine
  // can make the first frame do: the game's audio keeps flowing, so the frame goes again until
  // the endpoint received one.
  const auto out = platform::sim::written_frames_path(dir.path(), u"{0.0.0.00000000}.{pad}");
  std::vector<std::uint8_t> written;
  (void)platform::testing::eventually([&] {
    (*audio)(frame);
    std::ifstream in(out, std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(in), {});
    return written.size() >= frame.size();
  });
  ASSERT_GE(written.size(), frame.size());
  // The frame may have been sent and written several times by now, so only the first copy is
  // compared.
  written.resize(frame.size());
  EXPECT_EQ(written, frame);
  // The teardown drops it.
  ASSERT_TRUE(restore_physical_feedback(*rt_));
  EXPECT_FALSE(rt_->dualsense_relay);
}

// A Bluetooth DualSense: the device tree puts its HID interface under a Bluetooth node.
class BluetoothDualSenseTest : public DualSenseWiringTest {
 protected:
  void SetUp() override {
    DualSenseWiringTest::SetUp();
    if (IsSkipped()) return;
    rt_->env.platform = dir_.context();
    const char* hid = "HID\\{00001124-0000-1000-8000-00805F9B34FB}_VID&0002054C_PID&0CE6\\9&1";
    // The HID node's parent is a Bluetooth node and the table lists no audio endpoint, so the
    // relay has to carry the haptics through a worker of its own and not through USB audio.
    tavix::devices::testing::write_device_table(
        dir_.path(),
        {{"nodes",
          {{{"id", "BTHENUM\\{00001124-0000-1000-8000-00805F9B34FB}_VID&0002054C\\8&1"}},
           {{"id", hid},
            {"parent", "BTHENUM\\{00001124-0000-1000-8000-00805F9B34FB}_VID&0002054C\\8&1"}}}},
         {"interfaces",
          {{{"path", kDualSensePath},
            {"class", "{4D1E55B2-F16F-11CF-88CB-001111000030}"},
            {"instance_id", hid},
            {"present", true}}}}});
    records::FeedbackConfig feedback;
    feedback.dualsense_bt_haptics = true;
    feedback.audio_haptics_gain = 1.5f;
    start_session(feedback);
  }
  // Valid only while the relay exists and has a Bluetooth worker. After a teardown the last status
  // has to be read from rt_->status instead.
  haptics::HapticShared& record() { return *rt_->dualsense_relay->bt_haptics()->shared().shared; }

  const platform::testing::ScratchDir dir_{"dualsense_bluetooth"};
};

TEST_F(BluetoothDualSenseTest, ItsHapticsFollowTheRelayAndStopWithTheTeardown) {
  // Registers a HID device at the pad's path, which the worker needs in order to open the
  // controller.
  tavix::devices::testing::stub_control({{"cmd", "add_hid"}, {"path", kDualSensePath}});
  auto audio = open_dualsense_feedback_target(*rt_);
  ASSERT_TRUE(audio) << audio.error().render();
  ASSERT_TRUE(*audio);
  ASSERT_TRUE(rt_->dualsense_relay);
  ASSERT_NE(rt_->dualsense_relay->bt_haptics(), nullptr);
  EXPECT_FALSE(rt_->haptic_worker);

  // Feedback flows: the worker is on at the profile's gain, and the game's audio reaches it.
  log_->feedback = PadFeedback{};
  relay_feedback(*rt_);
  ASSERT_NE(rt_->status.state, "faulted") << rt_->status.message;
  EXPECT_TRUE(record().enabled);
  EXPECT_EQ(record().gain, 1.5f);
  EXPECT_EQ(record().levels, (std::array<float, 2>{0.0f, 0.0f}));
  ASSERT_TRUE(rt_->status.feedback.haptics);
  // (A block that meets the worker holding its lock is dropped: then the next one goes in.)
  haptics::HapticWorker& worker = *rt_->dualsense_relay->bt_haptics();
  // The loop ends with the first block that gets in, so the total is exactly one block: 64 bytes
  // at 8 bytes a frame, or 8 frames. Twenty dropped blocks would leave the count at 0 and fail the
  // check.
  for (int i = 0; i < 20 && worker.status().received_frames == 0; ++i) {
    (*audio)(std::vector<std::uint8_t>(64, 1));
  }
  EXPECT_EQ(worker.status().received_frames, 8u);

  // Legacy rumble silences the haptics.
  PadFeedback game;
  game.dualsense.emplace().rumble = {0x20100003u};
  log_->feedback = game;
  relay_feedback(*rt_);
  EXPECT_TRUE(record().enabled);
  // Rumble from the game mutes the worker by its gain and leaves it enabled, whereas a closed gate
  // disables it. The two states are told apart here and in the checks that follow.
  EXPECT_EQ(record().gain, 0.0f);

  // Forwarding stops, or the feedback is reset: the worker is off.
  rt_->status.binding_capture = true;
  relay_feedback(*rt_);
  EXPECT_FALSE(record().enabled);
  rt_->status.binding_capture = false;
  log_->feedback = PadFeedback{};
  // Feedback without any DualSense data ends the muted state as well, so the reset below starts
  // from a worker that is on.
  relay_feedback(*rt_);
  EXPECT_TRUE(record().enabled);
  ASSERT_TRUE(reset_feedback(*rt_));
  EXPECT_FALSE(record().enabled);
  EXPECT_EQ(record().gain, 0.0f);

  // The teardown stops the worker and keeps its last status.
  ASSERT_TRUE(restore_physical_feedback(*rt_));
  EXPECT_FALSE(rt_->dualsense_relay);
  ASSERT_TRUE(rt_->status.feedback.haptics);
  EXPECT_EQ(rt_->status.feedback.haptics->state, "stopped");
}

TEST_F(BluetoothDualSenseTest, AWorkerThatCannotOpenTheControllerFaultsTheSession) {
  // No HID device at the path: the worker ends at once.
  auto audio = open_dualsense_feedback_target(*rt_);
  // Opening the target succeeds although no HID device was added, because the worker tries to open
  // the controller on its own thread. The failure appears only in its status.
  ASSERT_TRUE(audio) << audio.error().render();
  // The reference points into the relay, which the failing relay_feedback drops. It may be used
  // for the wait but not after that call.
  haptics::HapticWorker& worker = *rt_->dualsense_relay->bt_haptics();
  (void)platform::testing::eventually([&] { return worker.status().state == "error"; });
  log_->feedback = PadFeedback{};
  relay_feedback(*rt_);
  EXPECT_EQ(rt_->status.state, "faulted");
  EXPECT_NE(rt_->status.message.find("Haptic output failed: Cannot open selected Bluetooth "
                                     "DualSense for waveform output"),
            std::string::npos)
      << rt_->status.message;
  EXPECT_FALSE(rt_->dualsense_relay);
  // The worker's error can still be read after the relay that owned the worker is gone, so the
  // cause is not lost with the teardown.
  EXPECT_EQ(physical_feedback_error(*rt_),
            "Cannot open selected Bluetooth DualSense for waveform output");
}

}  // namespace
}  // namespace pivora::host
