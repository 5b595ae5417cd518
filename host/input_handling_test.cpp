// Raw input events handed to the runtime one by one on an observing session: what the status
// records, binding capture, the backlog hold, layers and pad shortcuts.
#include <gtest/gtest.h>

#include "host/input_handling.h"
#include "host/output_ops.h"
#include "host/runtime_fixture.h"
#include "tavix/core/testing/alloc_counter.h"

namespace pivora::host {
namespace {

using namespace testing;
using tavix::devices::InputEvent;
using tavix::devices::InputKind;

// Button indices of the pad.
constexpr std::uint8_t kSouth = 0, kEast = 1, kWest = 2, kNorth = 3, kLeftShoulder = 9;

class InputHandlingTest : public RuntimeFixture {
 protected:
  void feed(const InputEvent& event, bool with_output = true) {
    auto handled = handle_input_event(*rt_, event, with_output);
    ASSERT_TRUE(handled.has_value()) << handled.error().message;
  }
  void button(std::uint8_t index, bool down, bool with_output = true) {
    feed(InputEvent::button(index, down, t_ += 1'000'000), with_output);
  }
  void axis(std::uint8_t index, std::int16_t value, bool with_output = true) {
    feed(InputEvent::axis(index, value, t_ += 1'000'000), with_output);
  }
  void touch(std::uint8_t pad, std::uint8_t finger, bool down, float x, float y) {
    feed(InputEvent::touch(pad, finger, down, x, y, t_ += 1'000'000));
  }
  void gyro(float x, float y, float z) {
    feed(InputEvent::sensor(InputKind::Gyro, x, y, z, t_ += 1'000'000, 0));
  }
  protocol::Status& s() { return rt_->status; }
  std::vector<std::string> chord(const protocol::PadRegionCapture& c) { return c.chord; }

  std::uint64_t t_ = 1'000'000'000;
};

using Names = std::vector<std::string>;

TEST_F(InputHandlingTest, ButtonsSticksAndTriggersAreRecordedOnceTheyPassTheThreshold) {
  observe();
  const auto serial = s().input_serial;
  button(kSouth, true);
  EXPECT_EQ(s().last_input, "south");
  EXPECT_EQ(s().input_serial, serial + 1);
  button(kEast, true);
  EXPECT_EQ(s().last_input, "east");
  EXPECT_EQ(s().input_chord, (Names{"south", "east"}));
  // A repeated press report of a held button records nothing.
  button(kEast, true);
  EXPECT_EQ(s().input_serial, serial + 2);
  button(kSouth, false);
  button(kEast, false);

  // Left stick x: 0.7 records once, 0.9 nothing more, the other side records its own name.
  struct Step {
    std::uint8_t axis;
    std::int16_t value;
    const char* recorded;  // null: nothing recorded
    float stored;
  } steps[] = {
      {0, 22937, "left_stick_right", 22937.0f / 32767.0f},
      {0, 29490, nullptr, 29490.0f / 32767.0f},
      {0, -22938, "left_stick_left", -22938.0f / 32768.0f},
      {0, 0, nullptr, 0.0f},
      // Both ends of the signed range read exactly one.
      {1, -32768, "left_stick_up", -1.0f},
      {1, 32767, "left_stick_down", 1.0f},
      // A trigger just below and just above 0.6.
      {4, 19660, nullptr, 19660.0f / 32767.0f},
      {4, 19661, "left_trigger", 19661.0f / 32767.0f},
      {4, 32767, nullptr, 1.0f},
      // A negative trigger reading never counts.
      {5, -32768, nullptr, -1.0f},
  };
  for (const Step& step : steps) {
    const auto before = s().input_serial;
    axis(step.axis, step.value);
    EXPECT_EQ(s().axes[step.axis], step.stored) << step.axis << " " << step.value;
    if (step.recorded) {
      EXPECT_EQ(s().input_serial, before + 1) << step.value;
      EXPECT_EQ(s().last_input, step.recorded);
    } else {
      EXPECT_EQ(s().input_serial, before) << step.axis << " " << step.value;
    }
  }
  EXPECT_EQ(s().input_chord, (Names{"left_stick_down", "left_trigger"}));

  // Observed events keep the picture up to date but record nothing.
  const auto before = s().input_serial;
  button(kNorth, true, false);
  axis(2, 32767, false);
  EXPECT_TRUE(s().buttons[kNorth]);
  EXPECT_EQ(s().axes[2], 1.0f);
  EXPECT_EQ(s().input_serial, before);
  EXPECT_EQ(s().last_input, "left_trigger");
}

TEST_F(InputHandlingTest, TouchContactsAreCheckedAndTheirSlotsRecorded) {
  observe();
  const auto serial = s().input_serial;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  touch(0, 0, true, 1.2f, 0.5f);
  touch(0, 0, true, 0.5f, nan);
  touch(0, 0, true, -0.01f, 0.5f);
  EXPECT_FALSE(s().touches[0][0].active);
  EXPECT_EQ(s().input_serial, serial);

  touch(0, 0, true, 0.25f, 0.75f);
  EXPECT_TRUE(s().touches[0][0].active);
  EXPECT_EQ(s().touches[0][0].x, 0.25f);
  EXPECT_EQ(s().last_input, "touch1");
  touch(0, 1, true, 1.0f, 0.0f);
  EXPECT_EQ(s().last_input, "touch2");
  EXPECT_EQ(s().input_chord, (Names{"touch1", "touch2"}));
  // Moving a finger that is down records nothing; lifting stores x 0, and a lift needs no
  // coordinates.
  const auto down = s().input_serial;
  touch(0, 0, true, 0.3f, 0.7f);
  touch(0, 0, false, nan, nan);
  EXPECT_EQ(s().input_serial, down);
  EXPECT_FALSE(s().touches[0][0].active);
  EXPECT_EQ(s().touches[0][0].x, 0.0f);

  // A gyro sample with a non-finite value leaves the last one.
  gyro(1.0f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(s().gyro[0], 57.29578f);
  gyro(nan, 2.0f, 0.0f);
  EXPECT_FLOAT_EQ(s().gyro[0], 57.29578f);
}

TEST_F(InputHandlingTest, BindingCaptureRecordsRegionsAndOuterDirectionsGrowOnly) {
  observe();
  ASSERT_TRUE(set_binding_capture(*rt_, true).has_value());
  ASSERT_TRUE(s().binding_capture);
  EXPECT_EQ(s().state, "capturing");
  EXPECT_EQ(s().message, "正在录入映射；游戏输出和自动切换已暂停，手柄保持连接");
  ASSERT_TRUE(rt_->capture_deadline);
  EXPECT_EQ(*rt_->capture_deadline, clock_.now() + 5s);

  button(kSouth, true);
  EXPECT_EQ(chord(s().pad_region_capture), (Names{"south"}));
  EXPECT_EQ(s().pad_region_capture.serial, 1u);
  EXPECT_EQ(s().pad_outer_capture.serial, 0u);
  // Fully out to the right in one step: region entered and outer direction changed.
  axis(0, 32767);
  EXPECT_EQ(chord(s().pad_region_capture), (Names{"south", "left_stick_outer"}));
  EXPECT_EQ(chord(s().pad_outer_capture), (Names{"south", "left_stick_outer_right"}));
  EXPECT_EQ(s().pad_outer_capture.serial, 1u);
  EXPECT_EQ(s().stick_regions[0], protocol::StickRegion::outer);
  // Back to the inner region: leaving a region counts for neither capture, and the outer
  // capture only grows.
  axis(0, 9000);
  EXPECT_EQ(chord(s().pad_region_capture), (Names{"south", "left_stick_outer"}));
  EXPECT_EQ(chord(s().pad_outer_capture), (Names{"south", "left_stick_outer_right"}));
  EXPECT_EQ(s().pad_region_capture.serial, 2u);
  EXPECT_EQ(s().pad_outer_capture.serial, 1u);
  // Nothing of it was mapped.
  EXPECT_FALSE(s().emitting);

  // A second request moves only the deadline.
  clock_.advance(2s);
  const MonoInstant asked = clock_.now();
  request(R"({"id":8,"type":"set_binding_capture","active":true})");
  passes(1);
  EXPECT_TRUE(reply_of(8).value_or(protocol::Reply{}).ok);
  EXPECT_GE(*rt_->capture_deadline, asked + 5s);
  EXPECT_LE(*rt_->capture_deadline, clock_.now() + 5s);
  EXPECT_EQ(s().pad_region_capture.serial, 2u);
  EXPECT_EQ(chord(s().pad_outer_capture), (Names{"south", "left_stick_outer_right"}));

  // The deadline ends the capture; mapping resumes once the controller is let go.
  button(kSouth, false);
  axis(0, 0);
  clock_.advance(6s);
  drain();
  passes(1);
  EXPECT_EQ(s().state, "observing");
  EXPECT_FALSE(s().binding_capture);
  EXPECT_FALSE(rt_->capture_deadline);
}

TEST_F(InputHandlingTest, CaptureEndsOnlyWhenTheControllerIsNeutral) {
  observe();
  ASSERT_TRUE(set_binding_capture(*rt_, true).has_value());
  button(kWest, true);
  ASSERT_TRUE(set_binding_capture(*rt_, false).has_value());
  EXPECT_EQ(s().state, "capture_release");
  EXPECT_EQ(s().message, "录入已结束；松开手柄按键并让摇杆回中后恢复映射");
  EXPECT_TRUE(s().binding_capture);
  EXPECT_TRUE(rt_->awaiting_neutral);
  EXPECT_FALSE(rt_->capture_deadline);
  // The stand-in pad holds nothing, so only the status's own button keeps the capture.
  rt_->clock.next_poll = clock_.now() + 1s;
  passes(1);
  EXPECT_TRUE(s().binding_capture);
  button(kWest, false);
  passes(1);
  EXPECT_FALSE(s().binding_capture);
  EXPECT_EQ(s().state, "observing");
  // Ending a capture that is not on changes nothing.
  ASSERT_TRUE(set_binding_capture(*rt_, false).has_value());
  EXPECT_EQ(s().state, "observing");
}

TEST_F(InputHandlingTest, CaptureIsRefusedWhileCalibrating) {
  observe();
  rt_->calibration_overlay = CalibrationOverlay{};
  auto refused = set_binding_capture(*rt_, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "请先结束校准或转角测量");
  EXPECT_FALSE(s().binding_capture);
}

TEST_F(InputHandlingTest, ABacklogHoldsMappingUntilTheQueueIsDrained) {
  observe();
  s().pad_shortcut_serial = 5;
  s().pad_shortcut_events = {{5, 0}};
  ASSERT_TRUE(pause_until_neutral(*rt_).has_value());
  EXPECT_TRUE(rt_->backlog_hold);
  EXPECT_EQ(s().pad_shortcut_baseline, 5u);
  EXPECT_TRUE(s().pad_shortcut_events.empty());

  // Resuming observes the present state: held buttons show, nothing is recorded.
  const auto serial = s().input_serial;
  const InputEvent state[] = {InputEvent::button(kEast, true, t_), InputEvent::empty(),
                              InputEvent::button(kNorth, true, t_)};
  ASSERT_TRUE(resume_after_hold(*rt_, state).has_value());
  EXPECT_FALSE(rt_->backlog_hold);
  EXPECT_TRUE(s().buttons[kEast]);
  EXPECT_FALSE(s().buttons[kNorth]) << "events after the end of the list are not read";
  EXPECT_EQ(s().input_serial, serial);
}

TEST_F(InputHandlingTest, ABacklogBreaksOffATurnMeasurement) {
  observe({}, {{"gyro", {{"enabled", true}}}});
  auto& engine = rt_->session->engine;
  ASSERT_TRUE(engine.begin_measure("yaw", std::nullopt).has_value());
  ASSERT_TRUE(pause_until_neutral(*rt_).has_value());
  EXPECT_TRUE(rt_->measurement_interrupted);
  EXPECT_EQ(s().motion.measurement_error, "手柄输入积压，当前转角测量已中断，请重新测量");
  EXPECT_EQ(s().motion.measuring, "yaw");
}

TEST_F(InputHandlingTest, TheInputPassResumesFromThePresentStateOnceDrained) {
  observe();
  ASSERT_TRUE(pause_until_neutral(*rt_).has_value());
  stub_control({{"cmd", "set_button"}, {"id", pad_id_}, {"button", kSouth}, {"down", true}});
  rt_->clock.next_poll = clock_.now();
  ASSERT_TRUE(pass().has_value());
  // The press itself was dropped with the backlog, and taken from the present state instead.
  EXPECT_FALSE(rt_->backlog_hold);
  EXPECT_TRUE(s().buttons[kSouth]);
  EXPECT_NE(s().last_input, "south");
  EXPECT_EQ(s().state, "observing");
}

// --- layers --------------------------------------------------------------------------------

const json kLayerProfile = {
    {"actions", {{{"name", "跳"}, {"input", "south"}, {"output", "key:A"}}}},
    {"layers",
     {{{"id", "aim"},
       {"name", "瞄准"},
       {"input", "left_shoulder"},
       {"settings", {{"stick_deadzone", 0.2}}}},
      {{"id", "loud"},
       {"name", "震动"},
       {"input", "right_shoulder"},
       {"settings", {{"feedback", {{"rumble_gain", 0.5}}}}}}}}};

TEST_F(InputHandlingTest, AHeldLayerComesInAndGoesOutWithItsInput) {
  observe({}, kLayerProfile);
  ASSERT_EQ(s().state, "observing");
  const float base_deadzone = rt_->session->engine.profile().stick_deadzone;
  drain();
  button(kLeftShoulder, true);
  EXPECT_EQ(s().active_layers, (Names{"瞄准"}));
  EXPECT_EQ(rt_->active_layers, (std::vector<std::uint32_t>{0}));
  EXPECT_FLOAT_EQ(rt_->session->engine.profile().stick_deadzone, 0.2f);
  EXPECT_TRUE(rt_->session->engine.profile().layers.empty());
  bool published = false;
  for (const auto& e : drain())
    published = published || std::holds_alternative<protocol::StatusEvent>(e);
  EXPECT_TRUE(published);

  button(kLeftShoulder, false);
  EXPECT_TRUE(s().active_layers.empty());
  EXPECT_FLOAT_EQ(rt_->session->engine.profile().stick_deadzone, base_deadzone);

  // Starting a capture drops every layer and keeps the base profile while it lasts.
  button(kLeftShoulder, true);
  ASSERT_EQ(s().active_layers.size(), 1u);
  ASSERT_TRUE(set_binding_capture(*rt_, true).has_value());
  EXPECT_TRUE(s().active_layers.empty());
  EXPECT_TRUE(rt_->layer_trackers.empty());
  EXPECT_FLOAT_EQ(rt_->session->engine.profile().stick_deadzone, base_deadzone);
  button(kLeftShoulder, false);
  button(kLeftShoulder, true);
  EXPECT_TRUE(s().active_layers.empty());
}

// What a run of events leaves of the layers after each of its steps, with the layers' update
// spared for a profile without layers or not: a layer held, dropped by a backlog hold and taken
// again from the drained events, then a hot reload to a profile without layers and events on it.
class LayerRunTest : public InputHandlingTest {
 protected:
  std::vector<std::string> layer_run(bool spare) {
    observe({}, kLayerProfile);
    rt_->spare_layerless_updates = spare;
    std::vector<std::string> out;
    const auto note = [&] {
      std::string line;
      for (const auto& name : s().active_layers) line += name + ",";
      line += fmt::format("|{}|{}|{}|{}|{}", rt_->active_layers.size(), rt_->layer_trackers.size(),
                          rt_->layer_selection.size(),
                          rt_->session->engine.profile().stick_deadzone,
                          rt_->session->engine.profile().feedback.rumble_gain);
      out.push_back(std::move(line));
    };
    button(kLeftShoulder, true);
    note();
    button(kLeftShoulder, false);
    note();
    EXPECT_TRUE(pause_until_neutral(*rt_).has_value());
    note();
    const InputEvent held[] = {InputEvent::button(kLeftShoulder, true, t_ += 1'000'000),
                               InputEvent::empty()};
    EXPECT_TRUE(resume_after_hold(*rt_, held).has_value());
    note();
    button(10, true);
    note();
    records::Profile plain;
    plain.name = "无层";
    plain.stick_deadzone = 0.3f;
    EXPECT_TRUE(inbound_in_.send(Inbound{ProfileChanged{
        "/nowhere/p1.toml",
        std::make_unique<std::expected<records::Profile, std::string>>(std::move(plain))}}));
    passes(1);
    note();
    for (const bool down : {false, true, false}) {
      button(kLeftShoulder, down);
      note();
      axis(0, down ? 30000 : 0);
      note();
      button(10, !down);
      note();
    }
    return out;
  }
};

TEST_F(LayerRunTest, ALayerlessProfileSparesTheUpdateAndLeavesWhatItWould) {
  const auto full = layer_run(false);
  TearDown();
  SetUp();
  const auto spared = layer_run(true);
  EXPECT_EQ(spared, full);
  // The run had a layer in force before the reload and none after it.
  ASSERT_EQ(full.size(), 15u);
  EXPECT_EQ(full[3].substr(0, full[3].find('|')), "瞄准,");
  EXPECT_EQ(full[5].substr(0, full[5].find('|')), "");
}

TEST_F(InputHandlingTest, OnlyALayerThatChangesFeedbackSettingsResetsTheFeedback) {
  observe({}, kLayerProfile);
  // A mark the feedback reset clears: the count of forwarded feedback.
  s().feedback.forwarded = 7;
  ASSERT_TRUE(reset_feedback(*rt_).has_value());
  if (s().feedback.forwarded == 7) GTEST_SKIP() << "this build keeps no feedback state";
  s().feedback.forwarded = 7;
  button(kLeftShoulder, true);
  ASSERT_EQ(s().active_layers.size(), 1u);
  EXPECT_EQ(s().feedback.forwarded, 7u);
  button(kLeftShoulder, false);
  EXPECT_EQ(s().feedback.forwarded, 7u);
  button(10, true);  // right shoulder
  ASSERT_EQ(s().active_layers, (Names{"震动"}));
  EXPECT_FLOAT_EQ(rt_->session->engine.profile().feedback.rumble_gain, 0.5f);
  EXPECT_EQ(s().feedback.forwarded, 0u);
}

// --- pad shortcuts -------------------------------------------------------------------------

class PadShortcutTest : public InputHandlingTest {
 protected:
  void shortcuts(const json& bindings, std::uint64_t id = 50) {
    request(json{{"id", id}, {"type", "set_pad_shortcuts"}, {"bindings", bindings}}.dump());
    passes(1);
    auto reply = reply_of(id);
    ASSERT_TRUE(reply && reply->ok) << (reply ? reply->error.value_or("") : "no reply");
  }
  // The shortcut indices of the events after the baseline.
  std::vector<std::uint64_t> fired() {
    std::vector<std::uint64_t> out;
    for (const auto& e : s().pad_shortcut_events) {
      if (e.serial > s().pad_shortcut_baseline) out.push_back(e.index);
    }
    return out;
  }
  // Presses the buttons in one step: the later events arrive before the shortcuts are seen.
  void press_together(std::initializer_list<std::uint8_t> buttons, bool down = true) {
    for (auto b : buttons) s().buttons[b] = down;
    button(*buttons.begin(), down);
  }
};

TEST_F(PadShortcutTest, TheChordWithMorePartsWinsThenTheOuterDirection) {
  observe();
  shortcuts({{{"input", "south+east"}, {"target", "a"}},
             {{"input", "south+east+north"}, {"target", "b"}},
             {{"input", "left_stick_outer"}, {"target", "c"}},
             {{"input", "left_stick_outer_up"}, {"target", "d"}}});
  press_together({kSouth, kEast, kNorth});
  EXPECT_EQ(fired(), (std::vector<std::uint64_t>{1}));
  press_together({kSouth, kEast, kNorth}, false);
  // Both stick shortcuts fire on the same event: one part each, the direction wins.
  axis(1, -32768);
  EXPECT_EQ(fired(), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(s().pad_shortcut_serial, 2u);
  EXPECT_EQ(s().pad_shortcut_events.back().serial, 2u);
}

// The stick regions the status keeps after each step of a walk of both sticks through the
// centre, inner and outer regions, with a shortcut that never fires (the evaluation in full) or
// with none (the regions told inline), and those of the full reading of the sticks.
class StickRegionRunTest : public PadShortcutTest {
 protected:
  using Regions = std::array<protocol::StickRegion, 2>;
  std::vector<Regions> region_run(bool with_shortcut) {
    observe();
    if (with_shortcut) shortcuts({{{"input", "south+east+north+west"}, {"target", "a"}}});
    EXPECT_EQ(s().pad_shortcuts.empty(), !with_shortcut);
    std::vector<Regions> out;
    const std::pair<std::uint8_t, std::int16_t> steps[] = {
        {0, 9000},  {0, 32767}, {1, -32768}, {0, 0},    {1, 0}, {2, -20000},
        {3, 32767}, {2, 0},     {0, -32768}, {3, 9000}, {3, 0}, {0, 0}};
    for (const auto& [index, value] : steps) {
      axis(index, value);
      const auto full = stick_region_states(*rt_);
      EXPECT_EQ(stick_regions(*rt_), (Regions{full[0].region, full[1].region}));
      out.push_back(s().stick_regions);
    }
    return out;
  }
};

TEST_F(StickRegionRunTest, WithoutShortcutsTheStatusKeepsTheRegionsOfTheFullEvaluation) {
  const auto full = region_run(true);
  TearDown();
  SetUp();
  const auto spared = region_run(false);
  EXPECT_EQ(spared, full);
  // The walk took each stick through every region.
  for (std::size_t stick = 0; stick < 2; ++stick) {
    for (const auto region : {protocol::StickRegion::center, protocol::StickRegion::inner,
                              protocol::StickRegion::outer}) {
      EXPECT_TRUE(std::ranges::any_of(full, [&](const Regions& r) { return r[stick] == region; }))
          << stick << " " << static_cast<int>(region);
    }
  }
}

TEST_F(PadShortcutTest, TheEventListKeepsTheLatest64AndCommandsRebaseline) {
  observe();
  shortcuts({{{"input", "south"}, {"target", "a"}}});
  for (int i = 0; i < 65; ++i) {
    button(kSouth, true);
    button(kSouth, false);
  }
  ASSERT_EQ(s().pad_shortcut_events.size(), 64u);
  EXPECT_EQ(s().pad_shortcut_events.front().serial, 2u);
  EXPECT_EQ(s().pad_shortcut_events.back().serial, 65u);
  EXPECT_EQ(s().pad_shortcut_serial, 65u);
  // Any command: baseline at the serial, no events.
  request(R"({"id":3,"type":"reset_filters"})");
  passes(1);
  EXPECT_EQ(s().pad_shortcut_baseline, 65u);
  EXPECT_TRUE(s().pad_shortcut_events.empty());
  // The serial stays at its maximum.
  s().pad_shortcut_serial = std::numeric_limits<std::uint64_t>::max();
  button(kSouth, true);
  button(kSouth, false);
  EXPECT_EQ(s().pad_shortcut_serial, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(s().pad_shortcut_events.size(), 1u);
}

TEST_F(PadShortcutTest, NothingFiresWhileCapturingNorOnAChordHeldAcrossIt) {
  observe();
  shortcuts({{{"input", "south"}, {"target", "a"}}});
  ASSERT_TRUE(set_binding_capture(*rt_, true).has_value());
  button(kSouth, true);
  button(kSouth, false);
  EXPECT_TRUE(fired().empty());
  // "capturing" as the state alone also keeps them off.
  ASSERT_TRUE(set_binding_capture(*rt_, false).has_value());
  passes(1);
  ASSERT_FALSE(s().binding_capture);
  s().state = "capturing";
  button(kSouth, true);
  button(kSouth, false);
  EXPECT_TRUE(fired().empty());
  // Shortcuts fire only after an evaluation that already had them on.
  s().state = "observing";
  button(kSouth, true);
  EXPECT_TRUE(fired().empty());
  button(kSouth, false);
  button(kSouth, true);
  EXPECT_EQ(fired().size(), 1u);
}

TEST_F(PadShortcutTest, ABadListIsRefusedWithTheRuleText) {
  observe();
  request(
      R"({"id":4,"type":"set_pad_shortcuts","bindings":[{"input":"south","target":"a"},{"input":"south","target":"b"}]})");
  passes(1);
  const auto reply = reply_of(4);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->error, "同一个手柄快捷键只能用于一条切换规则");
  EXPECT_TRUE(s().pad_shortcuts.empty());
  EXPECT_TRUE(rt_->shortcut_matchers.empty());
}

// --- steady state ----------------------------------------------------------------------------

TEST_F(InputHandlingTest, EventsAllocateNothingOnceSettled) {
  observe({}, merged(kLayerProfile, {{"gyro", {{"enabled", true}}}}));
  request(
      R"({"id":5,"type":"set_pad_shortcuts","bindings":[{"input":"north+west","target":"a"}]})");
  passes(1);
  std::size_t allocations = 0;
  for (int i = 0; i < 200; ++i) {
    const tavix::testing::AllocationCounter counter;
    button(kSouth, i % 2 == 0);
    axis(static_cast<std::uint8_t>(i % 6), static_cast<std::int16_t>((i * 7919) % 65536 - 32768));
    gyro(0.1f * static_cast<float>(i % 5), -0.2f, 0.05f);
    touch(0, 0, i % 3 != 0, 0.5f, 0.25f);
    if (i >= 100) allocations += counter.count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_TRUE(s().active_layers.empty());
}

}  // namespace
}  // namespace pivora::host
