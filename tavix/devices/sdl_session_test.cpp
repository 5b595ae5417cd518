/*
 * Runs the SDL session against a stub SDL library whose pads, inputs and sensor samples are set by
 * JSON commands. A typical test adds stub pads, starts a session on a fake clock, selects a pad,
 * sends commands, pumps, and then compares the drained raw events, the stub's feedback log or the
 * session's own state with exact values. The raw event queue and the session slot belong to the
 * process and the stub keeps its state between commands, so the fixture ends its session and
 * resets the stub around each test. The two pump shortcuts are checked by playing the same seeded
 * run with the shortcut on and off and comparing pump by pump. A few tests outside the fixture
 * cover the queue across threads, the slot, the error text and the choice of library.
 */
#include "tavix/devices/sdl_session.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <atomic>
#include <random>
#include <thread>

#include "pivora/platform/device_nodes.h"
#include "tavix/devices/raw_event_queue.h"
#include "tavix/devices/testing.h"

namespace tavix::devices {
namespace {

using nlohmann::json;
using testing::add_stub_pad;
using testing::stub_control;
using testing::stub_function;
using testing::stub_library;

// Holds one session at a time, because the process has a single slot for it. session_ stays null
// until start() is called, so a test must call start() before pump() or drain().
class SessionTest : public ::testing::Test {
 protected:
  // The skip check has to come before the first command, because the reset already needs a stub
  // that takes commands.
  void SetUp() override {
    PIVORA_SKIP_WITHOUT_STUB_CONTROL();
    stub_control({{"cmd", "reset"}});
  }
  // The session ends first, so that what it closes on its way out still exists in the stub; the
  // reset then clears the rest. It also copes with a null session_, for tests that started none or
  // called this themselves midway.
  void TearDown() override {
    session_.reset();
    testing::reset_stub();
  }

  // Passes the fake clock, so time moves for the session's pacing and stall checks only when a
  // test advances it. The new session is started before session_ is replaced, so calling this
  // while an earlier session lives fails on the occupied slot; reset session_ first.
  SdlSession& start(pivora::platform::DeviceNodes* nodes = nullptr) {
    auto s = SdlSession::start(stub_library(), {.clock = &clock_, .device_nodes = nodes});
    EXPECT_TRUE(s.has_value()) << s.error().render();
    session_ = std::move(*s);
    return *session_;
  }

  // Pops until the queue reports Empty. It also stops after an Error event, kept as the last
  // element, because an overflowed queue answers every poll with the same error until the next
  // selection and Empty would not come.
  std::vector<InputEvent> drain() {
    std::vector<InputEvent> out;
    for (;;) {
      const InputEvent e = session_->poll_raw_event();
      if (e.kind() == InputKind::Empty) return out;
      out.push_back(e);
      if (e.kind() == InputKind::Error) return out;
    }
  }

  // ASSERT_TRUE returns from this helper alone, so after a failed pump the calling test is marked
  // as failed but runs on.
  void pump() { ASSERT_TRUE(session_->pump().has_value()); }

  // Returns what was logged since the log was last cleared or the stub reset, so a test that
  // counts calls clears the log first or allows for the earlier entries.
  json feedback_log() { return stub_control({{"cmd", "feedback_log"}}).at("entries"); }

  // What the stall watch made of each pump of a random run: samples that repeat, change, pause
  // long enough to count as a stall, and sensors switched off and on again meanwhile.
  std::vector<std::pair<std::uint64_t, std::pair<bool, bool>>> stall_run(bool reuse) {
    const auto id = add_stub_pad();
    SdlSession& session = start();
    session.reuse_sensor_readings = reuse;
    EXPECT_TRUE(session.select(id, true, true).has_value());
    // The fixed seed gives both runs the same draws, so a difference between them comes from the
    // shortcut. Keep the number of draws independent of what the session answers, or the runs
    // drift apart.
    std::mt19937 random(7);
    std::uint64_t stamp = 1'000'000;
    std::vector<std::pair<std::uint64_t, std::pair<bool, bool>>> out;
    for (int i = 0; i < 600; ++i) {
      // Pumps 100 to 199, 300 to 399 and 500 to 599 send no samples. At 7 ms a pump such a stretch
      // lasts 700 ms, longer than the 500 ms after which unchanged sensors are restarted.
      const bool quiet = (i / 100) % 2 == 1;
      if (!quiet && random() % 2 == 0) {
        // Just three values, 0, 1 and 2, so that a new sample often carries the same reading as
        // the one before it: an update without a change, which is a different case from no update.
        const float v = static_cast<float>(random() % 3);
        stub_control({{"cmd", "send_sensor"},
                      {"id", id},
                      {"sensor", random() % 2 == 0 ? "gyro" : "accel"},
                      {"timestamp_ns", stamp += 1'000'000},
                      {"data", {v, 0.5, 9.8}}});
      }
      // Switches the sensors off at pump 450 and on again at 460, inside the busy stretch from 400
      // to 499, so that samples are also sent while the sensors are off. The comparison with 460
      // doubles as the on or off argument.
      if (i == 450 || i == 460) {
        EXPECT_TRUE(session.set_sensors_enabled(i == 460, true).has_value());
      }
      clock_.advance(std::chrono::milliseconds(7));
      EXPECT_TRUE(session.pump().has_value());
      (void)drain();
      // The restart count rises with each restart the stall watch asks for, so comparing it after
      // every pump shows not just how many restarts there were but at which pump each came.
      out.push_back(
          {session.opened_pads().at(id).stall.restart_count(), session.sensors_enabled()});
    }
    return out;
  }

  // SDL's queue and the raw events after each pump of a random run: a selected pad and a second
  // one that come and go, buttons, axes, fingers and sensor samples, and pumps with nothing new.
  std::vector<std::string> queue_run(bool flush_every_pump) {
    const auto selected = add_stub_pad();
    SdlSession& session = start();
    // The parameter is the reverse of the session's flag: true turns the shortcut off, so that
    // SDL's queue is flushed at every pump.
    session.flush_only_kept_events = !flush_every_pump;
    EXPECT_TRUE(session.select(selected, true, true).has_value());
    std::mt19937 random(11);
    std::optional<std::uint32_t> other;
    std::uint64_t stamp = 1'000'000;
    std::vector<std::string> out;
    for (int i = 0; i < 400; ++i) {
      // Every second block of 40 pumps, beginning with 40 to 79, sends nothing, so the run has
      // long stretches in which the filter has no new event to let through.
      const bool quiet = (i / 40) % 2 == 1;
      // While the second pad exists, about one input in three goes to it. Its events are the ones
      // that must reach neither the raw queue nor stay behind in SDL's own. The short circuit
      // means no number is drawn when there is no second pad.
      const std::uint32_t pad = other && random() % 3 == 0 ? *other : selected;
      // Draws 0 to 4 act; 5, 6 and 7 fall through to the default, as does the 9 of a quiet
      // stretch, so idle pumps are also scattered among the busy ones.
      switch (quiet ? 9 : random() % 8) {
        case 0:
          stub_control({{"cmd", "set_button"},
                        {"id", pad},
                        {"button", random() % 4},
                        {"down", random() % 2 == 0}});
          break;
        case 1:
          // The values are -9000, 0 or 9000, so a command often repeats the position that the axis
          // already has.
          stub_control({{"cmd", "set_axis"},
                        {"id", pad},
                        {"axis", random() % 6},
                        {"value", static_cast<int>(random() % 3) * 9000 - 9000}});
          break;
        case 2:
          stub_control({{"cmd", "set_touch"},
                        {"id", pad},
                        {"touchpad", 0},
                        {"finger", random() % 2},
                        {"down", random() % 2 == 0},
                        {"x", 0.5},
                        {"y", 0.25},
                        {"pressure", 1.0}});
          break;
        case 3:
          stub_control({{"cmd", "send_sensor"},
                        {"id", pad},
                        {"sensor", random() % 2 == 0 ? "gyro" : "accel"},
                        {"timestamp_ns", stamp += 1'000'000},
                        {"data", {0.1, 0.2, 9.8}}});
          break;
        case 4:
          // Toggles the second pad. After adding it the session is refreshed, so that it learns of
          // the pad at once; after a removal there is no refresh, so the next pump meets the pad's
          // disappearance by itself.
          if (other) {
            stub_control({{"cmd", "remove_joystick"}, {"id", *other}});
            other.reset();
          } else {
            other = add_stub_pad({{"path", "second"}});
            session.refresh_gamepads();
          }
          break;
        default:
          break;
      }
      EXPECT_TRUE(session.pump().has_value());
      // Takes the event types still in SDL's queue after the pump, then appends the kinds of the
      // raw events. An event that a skipped flush left behind therefore shows up as a different
      // string for that pump.
      std::string seen = stub_control({{"cmd", "event_queue"}}).at("types").dump();
      for (const InputEvent& e : drain()) seen += " " + std::to_string(static_cast<int>(e.kind()));
      out.push_back(seen);
    }
    return out;
  }

  // A run without a pump's shortcut and one with it, on a fresh stand-in each, compared pump by
  // pump; the run without it.
  template <typename Run>
  auto same_with_and_without(Run run) {
    // The run is given false first and true second; each callable maps that onto its own
    // parameter.
    const auto without = run(false);
    // GoogleTest calls SetUp and TearDown once per test, so they are called by hand here to free
    // the session slot and reset the stub for the second run. clock_ is not reset and goes on from
    // where the first run left it, so a run may depend on elapsed time but not on absolute time.
    TearDown();
    SetUp();
    const auto with = run(true);
    EXPECT_EQ(without.size(), with.size());
    // Goes up to the shorter length, so that runs of different length are reported by the size
    // check above and not read past their end.
    for (std::size_t i = 0; i < std::min(without.size(), with.size()); ++i) {
      EXPECT_EQ(without[i], with[i]) << "pump " << i;
    }
    return without;
  }

  // Declared before session_ and so destroyed after it, because the session keeps a pointer to
  // this clock.
  testing::FakeClock clock_;
  std::unique_ptr<SdlSession> session_;
};

TEST_F(SessionTest, SelectedPadInputArrivesAsExactEvents) {
  const auto id = add_stub_pad();
  start();
  ASSERT_TRUE(session_->select(id, true, true).has_value());
  // The two ends of the signed 16-bit range, to show that axis values pass through without scaling
  // or clipping.
  stub_control({{"cmd", "set_axis"}, {"id", id}, {"axis", 1}, {"value", -32768}});
  stub_control({{"cmd", "set_axis"}, {"id", id}, {"axis", 5}, {"value", 32767}});
  stub_control({{"cmd", "set_button"}, {"id", id}, {"button", 3}, {"down", true}});
  stub_control({{"cmd", "set_touch"},
                {"id", id},
                {"touchpad", 0},
                {"finger", 1},
                {"down", true},
                {"x", 0.25},
                {"y", 0.75},
                {"pressure", 1}});
  stub_control({{"cmd", "send_sensor"},
                {"id", id},
                {"sensor", "gyro"},
                {"timestamp_ns", 77},
                {"data", {0.5, -1.5, 2.0}}});
  stub_control({{"cmd", "send_sensor"},
                {"id", id},
                {"sensor", "accel"},
                {"timestamp_ns", 78},
                {"data", {0.0, 9.80665, 0.0}}});
  // One pump delivers all six inputs, so the indices below also check that events keep the order
  // in which the inputs happened.
  pump();
  const auto events = drain();
  ASSERT_EQ(events.size(), 6u);
  for (const auto& e : events) EXPECT_GT(e.time_ns(), 0u) << describe(e);

  EXPECT_EQ(events[0].kind(), InputKind::Axis);
  EXPECT_EQ(events[0].index(), 1);
  EXPECT_EQ(events[0].value(), -32768);
  EXPECT_EQ(events[1].kind(), InputKind::Axis);
  EXPECT_EQ(events[1].index(), 5);
  EXPECT_EQ(events[1].value(), 32767);
  EXPECT_EQ(events[2].kind(), InputKind::Button);
  EXPECT_EQ(events[2].index(), 3);
  EXPECT_TRUE(events[2].down());
  EXPECT_EQ(events[3].kind(), InputKind::Touch);
  EXPECT_EQ(events[3].touchpad(), 0);
  EXPECT_EQ(events[3].finger(), 1);
  EXPECT_TRUE(events[3].down());
  // These coordinates and the sensor values below are sums of powers of two, which a float holds
  // exactly, so plain equality is right here.
  EXPECT_EQ(events[3].x(), 0.25f);
  EXPECT_EQ(events[3].y(), 0.75f);
  EXPECT_EQ(events[4].kind(), InputKind::Gyro);
  EXPECT_EQ(events[4].x(), 0.5f);
  EXPECT_EQ(events[4].y(), -1.5f);
  EXPECT_EQ(events[4].z(), 2.0f);
  EXPECT_EQ(events[4].sensor_time_ns(), 77u);
  EXPECT_EQ(events[5].kind(), InputKind::Accel);
  EXPECT_EQ(events[5].sensor_time_ns(), 78u);

  // The finger is lifted before the pad goes, while button 3 and axes 1 and 5 are left as they
  // are. The removal therefore has exactly these three to return to rest, and no second touch
  // event is expected.
  stub_control({{"cmd", "set_touch"},
                {"id", id},
                {"touchpad", 0},
                {"finger", 1},
                {"down", false},
                {"x", 0.25},
                {"y", 0.75}});
  pump();
  stub_control({{"cmd", "remove_joystick"}, {"id", id}});
  pump();
  // The removal comes after SDL recentred the axes and released what was still held, so nothing
  // stays pressed.
  std::vector<std::string> after;
  for (const InputEvent& e : drain()) {
    // The text is cut where the time begins, because the event times are not known in advance;
    // what is left is the kind and the values.
    const std::string text = describe(e);
    after.push_back(text.substr(0, text.find("time_ns")));
  }
  EXPECT_EQ(after,
            (std::vector<std::string>{"Touch { touchpad: 0, finger: 1, down: 0, x: 0.25, y: 0.75, ",
                                      "Axis { index: 1, value: 0, ", "Axis { index: 5, value: 0, ",
                                      "Button { index: 3, down: 0, ", "Removed { "}));
  EXPECT_FALSE(session_->selected_connected());
}

TEST_F(SessionTest, QueueOverflowEmptiesTheQueueAndReportsUntilTheNextSelection) {
  const auto id = add_stub_pad();
  start();
  ASSERT_TRUE(session_->select(id, false, false).has_value());
  // Each round changes one axis: 4096 events fill the queue, the 4097th overflows it.
  for (int i = 0; i < 4097; ++i) {
    // Alternating between 1 and -1 makes every round a real change of the axis, and so one event.
    stub_control({{"cmd", "set_axis"}, {"id", id}, {"axis", 0}, {"value", i % 2 == 0 ? 1 : -1}});
    pump();
  }
  // Polling an overflowed queue does not use the error up: three polls in a row give the same
  // answer, and none of the 4096 earlier events comes out.
  for (int i = 0; i < 3; ++i) {
    const InputEvent e = session_->poll_raw_event();
    ASSERT_EQ(e.kind(), InputKind::Error) << describe(e);
    EXPECT_EQ(e.error_code(), InputError::Overflow);
  }
  // Selecting again, even the same pad, clears the error and starts with an empty queue.
  ASSERT_TRUE(session_->select(id, false, false).has_value());
  EXPECT_EQ(session_->poll_raw_event().kind(), InputKind::Empty);
}

// The other side of the limit in the test above. Had the queue overflowed, drain() would return a
// single Error event, so both the count and the kind of the last event tell the two cases apart.
TEST_F(SessionTest, FullQueueOfExactly4096EventsIsNoOverflow) {
  const auto id = add_stub_pad();
  start();
  ASSERT_TRUE(session_->select(id, false, false).has_value());
  for (int i = 0; i < 4096; ++i) {
    stub_control({{"cmd", "set_axis"}, {"id", id}, {"axis", 0}, {"value", i % 2 == 0 ? 1 : -1}});
    pump();
  }
  const auto events = drain();
  ASSERT_EQ(events.size(), 4096u);
  EXPECT_EQ(events.back().kind(), InputKind::Axis);
}

// SDL may run the filter on a thread of its own: events filtered there while the engine polls
// (the ring growing under the poll at first) all arrive once, in order, with their values.
TEST(RawEventQueueThreads, EventsFilteredOnAnotherThreadArriveOnceInOrder) {
  RawEventQueue& queue = RawEventQueue::instance();
  // No session is involved: the queue accepts events whose pad id is 7, which is what the thread
  // below puts into each one.
  queue.set_target(7);
  constexpr std::uint64_t kEvents = 200'000;
  // The filtering thread stays less than a queue's worth ahead, so that no overflow comes of a
  // poller that falls behind.
  constexpr std::uint64_t kAhead = 4000;
  // The number of the last event the poller has checked. With 0 taken the thread may send events 1
  // to 4000 and waits before 4001 until the first is taken, which keeps it below the queue's 4096.
  // The release store pairs with the acquire load in the thread.
  std::atomic<std::uint64_t> taken{0};
  std::thread sdl_thread([&taken] {
    sdl::Event e{};
    e.gaxis.type = sdl::kEventGamepadAxisMotion;
    e.gaxis.which = 7;
    e.gaxis.axis = 2;
    for (std::uint64_t i = 1; i <= kEvents; ++i) {
      while (i > taken.load(std::memory_order_acquire) + kAhead) std::this_thread::yield();
      // The remainder keeps the value inside 16 bits: event 30001 carries 1. As values repeat, the
      // timestamp holds the full running number, and it is what proves that no event was lost,
      // doubled or moved.
      e.gaxis.value = static_cast<std::int16_t>(i % 30000);
      e.common.timestamp = i;
      // The filter returns false for an event it has taken, which tells SDL not to put it into its
      // own queue as well.
      EXPECT_FALSE(RawEventQueue::filter(nullptr, &e));
    }
  });
  std::uint64_t next = 1;
  while (next <= kEvents) {
    const InputEvent e = queue.pop();
    // Empty only means that the other thread has not delivered the next event yet, so the loop
    // polls again without counting it.
    if (e.kind() == InputKind::Empty) continue;
    ASSERT_EQ(e.kind(), InputKind::Axis) << describe(e);
    ASSERT_EQ(e.time_ns(), next) << describe(e);
    ASSERT_EQ(e.value(), static_cast<std::int16_t>(next % 30000)) << describe(e);
    // Stored after the checks, so the thread gains room for one more event only once this one has
    // left the queue.
    taken.store(next++, std::memory_order_release);
  }
  sdl_thread.join();
  EXPECT_EQ(queue.pop().kind(), InputKind::Empty);
  // The queue outlives this test, so it must not be left accepting events for pad 7.
  queue.make_absent();
}

TEST_F(SessionTest, TouchBeyondTwoPadsOrFingersIsNeverQueued) {
  // Three touchpads with three fingers each, so that the stub really has the spots that the
  // session leaves out.
  const auto id = add_stub_pad({{"touchpads", {3, 3, 3}}});
  start();
  ASSERT_TRUE(session_->select(id, false, false).has_value());
  // The third touchpad, the third finger, and last the highest pair that is accepted, touchpad 1
  // with finger 1. That one arriving shows that the limit is not one too low.
  const std::pair<int, int> spots[] = {{2, 0}, {0, 2}, {1, 1}};
  for (const auto& [pad, finger] : spots) {
    stub_control({{"cmd", "set_touch"},
                  {"id", id},
                  {"touchpad", pad},
                  {"finger", finger},
                  {"down", true},
                  {"x", 0.5},
                  {"y", 0.5}});
  }
  pump();
  const auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].touchpad(), 1);
  EXPECT_EQ(events[0].finger(), 1);
}

TEST_F(SessionTest, OtherPadsEventsAreNeitherQueuedNorLeftInSdlsQueue) {
  const auto selected = add_stub_pad({{"serial", "aa"}});
  const auto other = add_stub_pad({{"serial", "bb"}});
  start();
  session_->refresh_gamepads();
  ASSERT_TRUE(session_->select(selected, false, false).has_value());
  // Keep the other pad open as a gamepad, as another part of SDL could, so it makes events.
  const auto open = stub_function<sdl::Gamepad* (*)(sdl::JoystickId)>("SDL_OpenGamepad");
  sdl::Gamepad* handle = open(other);
  ASSERT_NE(handle, nullptr);
  stub_control({{"cmd", "set_button"}, {"id", other}, {"button", 0}, {"down", true}});
  stub_control({{"cmd", "set_axis"}, {"id", other}, {"axis", 0}, {"value", 100}});
  pump();
  EXPECT_TRUE(drain().empty());
  // The session has no use for the other pad's events, so the pump must also remove them from
  // SDL's queue, where they would otherwise pile up.
  EXPECT_EQ(stub_control({{"cmd", "event_queue"}}).at("types"), json::array());
  // Balances the extra open made directly through the stub's function, which the session knows
  // nothing about.
  stub_function<void (*)(sdl::Gamepad*)>("SDL_CloseGamepad")(handle);
}

TEST_F(SessionTest, SnapshotHasEveryButtonAxisAndFingerAtOneTime) {
  const auto id = add_stub_pad({{"touchpads", {2, 2, 2}}});
  start();
  EXPECT_TRUE(session_->poll_events().empty()) << "nothing selected yet";
  ASSERT_TRUE(session_->select(id, false, false).has_value());
  stub_control({{"cmd", "set_button"}, {"id", id}, {"button", 2}, {"down", true}});
  stub_control({{"cmd", "set_axis"}, {"id", id}, {"axis", 3}, {"value", 1234}});
  stub_control({{"cmd", "set_touch"},
                {"id", id},
                {"touchpad", 1},
                {"finger", 0},
                {"down", true},
                {"x", 0.4},
                {"y", 0.6}});
  pump();
  const auto events = session_->poll_events();
  // 26 buttons and 6 axes make 32, followed by two fingers for each of two touchpads, 36 in all;
  // the pad's third touchpad is left out.
  ASSERT_EQ(events.size(), 32u + 2 * 2);  // at most two touchpads
  for (const auto& e : events) EXPECT_EQ(e.time_ns(), events[0].time_ns());
  EXPECT_TRUE(events[2].down());
  EXPECT_FALSE(events[0].down());
  EXPECT_EQ(events[26 + 3].value(), 1234);
  EXPECT_EQ(events[26 + 4].value(), 0) << "a trigger at rest";
  // Fingers follow the axes, two per touchpad: touchpad 1 starts at 32 + 1 * 2 = 34, so finger 0
  // is at 34 and finger 1 at 35.
  const InputEvent& finger = events[32 + 2];
  EXPECT_EQ(finger.kind(), InputKind::Touch);
  EXPECT_EQ(finger.touchpad(), 1);
  EXPECT_EQ(finger.finger(), 0);
  EXPECT_TRUE(finger.down());
  EXPECT_FLOAT_EQ(finger.x(), 0.4f);
  EXPECT_FALSE(events[32 + 3].down());
}

TEST_F(SessionTest, SelectionFailuresLeaveNoQueueTarget) {
  const auto no_gyro = add_stub_pad({{"sensors", json::array()}});
  const auto failing = add_stub_pad({{"sensor_error", "sensor refused"}});
  start();
  struct Case {
    std::uint32_t id;
    bool enable;
    bool require_gyro;
    const char* error;
  };
  // A gyro that is required but absent, sensors that refuse to switch on with and without that
  // requirement, and an id that no pad has.
  const Case cases[] = {
      {no_gyro, true, true, "Selected device has no gyro"},
      {failing, true, true, "sensor refused"},
      {failing, true, false, "sensor refused"},
      {999, false, false, "Selected gamepad is unavailable or is a virtual output"},
  };
  for (const Case& c : cases) {
    const auto result = session_->select(c.id, c.enable, c.require_gyro);
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_EQ(result.error().render(), c.error);
    // No pad has id 999, so there is no button to press for that case. For the others a press
    // after the failed selection must not reach the queue.
    if (c.id != 999) {
      stub_control({{"cmd", "set_button"}, {"id", c.id}, {"button", 0}, {"down", true}});
      pump();
      EXPECT_TRUE(drain().empty()) << c.error;
      // Releases the button, because the refusing pad is used by two cases and the second press
      // would otherwise change nothing and prove nothing.
      stub_control({{"cmd", "set_button"}, {"id", c.id}, {"button", 0}, {"down", false}});
      pump();
    }
  }
  // Without a gyro requirement a pad without gyro is fine, and its sensors stay off.
  ASSERT_TRUE(session_->select(no_gyro, true, false).has_value());
  // Sensors were asked for, but this pad has neither sensor, so both read as off even though the
  // selection succeeded.
  EXPECT_EQ(session_->sensors_enabled(), std::make_pair(false, false));
}

TEST_F(SessionTest, SensorSwitchingTouchesOnlyWhatDiffers) {
  const auto id = add_stub_pad();
  start();
  EXPECT_EQ(session_->set_sensors_enabled(true, true).error().render(), "No selected gamepad");
  ASSERT_TRUE(session_->select(id, true, true).has_value());
  EXPECT_EQ(session_->sensors_enabled(), std::make_pair(true, true));
  ASSERT_TRUE(session_->set_sensors_enabled(false, false).has_value());
  EXPECT_EQ(session_->sensors_enabled(), std::make_pair(false, false));
  // Sensor data sent while off never arrives.
  stub_control({{"cmd", "send_sensor"}, {"id", id}, {"sensor", "gyro"}, {"data", {1, 1, 1}}});
  pump();
  EXPECT_TRUE(drain().empty());
  ASSERT_TRUE(session_->set_sensors_enabled(true, true).has_value());
  EXPECT_EQ(session_->sensors_enabled(), std::make_pair(true, true));
}

TEST_F(SessionTest, OwnVirtualPadsAreRefused) {
  const auto dir = testing::fresh_dir("refusal");
  // Describes a device whose own id looks like an ordinary controller; just its parent node gives
  // it away. The interface path leads to the device, and the device to its parent, so the pad with
  // this path is refused through that chain.
  testing::write_device_table(
      dir,
      {{"nodes",
        {{{"id", "HID\\VID_045E&PID_028E\\1&2"}, {"parent", "SWD\\HIDMAESTRO\\TV0000000000AA"}},
         {{"id", "SWD\\HIDMAESTRO\\TV0000000000AA"}}}},
       {"interfaces",
        {{{"path", "\\\\?\\hid#maestro"},
          {"class", "{4D1E55B2-F16F-11CF-88CB-001111000030}"},
          {"instance_id", "HID\\VID_045E&PID_028E\\1&2"}}}}});
  auto nodes = pivora::platform::open_device_nodes(pivora::platform::Context(dir));
  struct Case {
    json fields;
    bool refused;
  };
  // Cases in pairs around each rule: the serial and the name count only in the exact letter case,
  // the vendor and product pair 045E and 02FF is enough by itself, and a path counts only if the
  // device table leads from it to a virtual parent.
  const Case cases[] = {
      {{{"serial", "TV0123456789AB"}}, true},
      {{{"serial", "TV0123456789ab"}}, false},
      {{{"name", "My HIDMaestro Pad"}, {"vendor", 0x1234}, {"product", 0x0001}}, true},
      {{{"name", "My hidmaestro Pad"}, {"vendor", 0x1234}}, false},
      {{{"vendor", 0x045E}, {"product", 0x02FF}}, true},
      {{{"path", "\\\\?\\hid#maestro"}}, true},
      {{{"path", "\\\\?\\hid#other"}}, false},
  };
  std::vector<std::uint32_t> ids;
  for (const Case& c : cases) ids.push_back(add_stub_pad(c.fields));
  start(nodes.get());
  session_->refresh_gamepads();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(session_->opened_pads().count(ids[i]) == 0, cases[i].refused)
        << cases[i].fields.dump();
  }
  // A refused pad stays ignored: selecting it finds nothing.
  EXPECT_EQ(session_->select(ids[0], false, false).error().render(),
            "Selected gamepad is unavailable or is a virtual output");
  std::filesystem::remove_all(dir);
}

TEST_F(SessionTest, PadIdsComeFromKindAndSerialOrACounter) {
  // The serial loses its colons and is put into lower case to become the key. The second serial
  // consists of colons alone, so nothing is left of it and the pad gets a counter key, as does the
  // third pad, which has no serial.
  const auto a =
      add_stub_pad({{"vendor", 0x054C}, {"product", 0x0CE6}, {"serial", "A0:B1:C2:D3:E4:F5"}});
  const auto b = add_stub_pad({{"serial", ":::"}});
  const auto c = add_stub_pad({{"name", "Xbox Wireless"}});
  start();
  session_->refresh_gamepads();
  const auto& pads = session_->opened_pads();
  ASSERT_EQ(pads.size(), 3u);
  EXPECT_EQ(pads.at(a).pad_id, "sdl:dualsense:a0b1c2d3e4f5");
  EXPECT_EQ(pads.at(b).pad_id, "sdl:generic:i0");
  EXPECT_EQ(pads.at(c).pad_id, "sdl:xinput:i1");
  // A serial-less pad that comes back gets a new key.
  stub_control({{"cmd", "remove_joystick"}, {"id", b}});
  const auto b2 = add_stub_pad({{"serial", ":::"}});
  session_->refresh_gamepads();
  EXPECT_EQ(session_->opened_pads().count(b), 0u);
  // The counter is shared by all kinds and moves on with each key it gives out: i0 and i1 are
  // used, so the returning pad gets i2 and not its old i0.
  EXPECT_EQ(session_->opened_pads().at(b2).pad_id, "sdl:generic:i2");
}

TEST_F(SessionTest, RumbleLevelsFollowTheirValues) {
  const auto id = add_stub_pad();
  start();
  using tavix::core::Signal;
  struct Case {
    FeedbackValue value;
    int low;
    int high;
  };
  // The order matters, as each call carries both motor levels and the one not named keeps its last
  // value. A number is limited to 0 to 1, scaled to 0 to 255 and multiplied by 257: 0.5 gives
  // 127.5, cut to 127, and 127 * 257 = 32639. That level is still there as the low value in the
  // next case, which sets the weak motor.
  const Case cases[] = {
      {{"rumble_strong", Signal::make_float(1.5f)}, 65535, 0},
      {{"rumble_strong", Signal::make_float(-0.2f)}, 0, 0},
      {{"rumble_strong", Signal::make_float(0.5f)}, 32639, 0},
      {{"rumble_weak", Signal::make_bool(true)}, 32639, 65535},
      {{"hd_rumble_l", Signal::make_float(1.0f)}, 65535, 65535},
      {{"hd_r_amp", Signal::make_float(0.0f)}, 65535, 0},
  };
  session_->apply_feedback(std::span<const FeedbackValue>(&cases[0].value, 1));
  EXPECT_TRUE(feedback_log().empty()) << "nothing selected";
  ASSERT_TRUE(session_->select(id, false, false).has_value());
  for (const Case& c : cases) {
    stub_control({{"cmd", "clear_feedback_log"}});
    session_->apply_feedback(std::span<const FeedbackValue>(&c.value, 1));
    const json log = feedback_log();
    ASSERT_EQ(log.size(), 1u) << c.value.name;
    EXPECT_EQ(log[0]["call"], "rumble");
    EXPECT_EQ(log[0]["low"], c.low) << c.value.name;
    EXPECT_EQ(log[0]["high"], c.high) << c.value.name;
    EXPECT_EQ(log[0]["duration_ms"], 1000);
  }
  stub_control({{"cmd", "clear_feedback_log"}});
  // An unknown name and a known name with a two-part value: both are passed over without a rumble
  // call.
  const FeedbackValue ignored[] = {{"rumble", Signal::make_float(1.0f)},
                                   {"rumble_strong", Signal::make_vec2(1.0f, 1.0f)}};
  session_->apply_feedback(ignored);
  EXPECT_TRUE(feedback_log().empty());
  // Both motors in one request make two calls, the second carrying both new levels.
  const FeedbackValue both[] = {{"rumble_strong", Signal::make_float(0.0f)},
                                {"rumble_weak", Signal::make_float(1.0f)}};
  session_->apply_feedback(both);
  // The log was cleared before the ignored request, which added nothing, so both entries belong to
  // this request. The first still carries the weak level from before, which is 0.
  const json log = feedback_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["low"], 0);
  EXPECT_EQ(log[1]["high"], 65535);
}

TEST_F(SessionTest, LightIsPacedAndResentOnlyAfterItsIntervals) {
  const auto id = add_stub_pad();
  start();
  ASSERT_TRUE(session_->select(id, false, false).has_value());
  using tavix::core::Signal;
  auto light = [&](float r) {
    const FeedbackValue v[] = {{"lightbar_r", Signal::make_float(r)},
                               {"lightbar_g", Signal::make_float(0.0f)},
                               {"lightbar_b", Signal::make_float(1.0f)}};
    session_->apply_feedback(v);
  };
  auto sends = [&] {
    int n = 0;
    // Rumble calls go into the same log, so only the led entries are counted; the comparison adds
    // 0 or 1.
    for (const auto& e : feedback_log()) n += e["call"] == "led";
    return n;
  };
  light(1.0f);
  EXPECT_EQ(sends(), 1) << "the first colour goes out at once";
  EXPECT_EQ(feedback_log()[0]["r"], 255);
  EXPECT_EQ(feedback_log()[0]["b"], 255);
  clock_.advance(std::chrono::milliseconds(32));
  // The changed colour comes 32 ms after the last send, one short of the interval, and is held
  // back. The request one millisecond later sends it.
  light(0.5f);
  EXPECT_EQ(sends(), 1) << "a changed colour waits 33 ms";
  clock_.advance(std::chrono::milliseconds(1));
  light(0.5f);
  EXPECT_EQ(sends(), 2);
  // Intervals count from the last send, not from the last request: 999 ms after it the unchanged
  // colour is still held back, and at 1000 ms it is sent again.
  clock_.advance(std::chrono::milliseconds(999));
  light(0.5f);
  EXPECT_EQ(sends(), 2) << "the same colour waits a second";
  clock_.advance(std::chrono::milliseconds(1));
  light(0.5f);
  EXPECT_EQ(sends(), 3);
  // After forgetting, nothing is sent until a light value arrives, which goes out at once.
  session_->forget_light();
  const FeedbackValue none[] = {{"rumble_weak", Signal::make_float(0.0f)}};
  session_->apply_feedback(none);
  EXPECT_EQ(sends(), 3);
  // The clock has not moved since the third send, so this colour goes out at once only because the
  // last send was forgotten. It names green alone, and the earlier red and blue must not come back
  // with it.
  const FeedbackValue green[] = {{"lightbar_g", Signal::make_float(1.0f)}};
  session_->apply_feedback(green);
  EXPECT_EQ(sends(), 4);
  EXPECT_EQ(feedback_log().back()["r"], 0) << "a new request starts black";
  EXPECT_EQ(feedback_log().back()["g"], 255);
}

TEST_F(SessionTest, ListingDescribesEveryJoystick) {
  const auto pad = add_stub_pad({{"name", "Pad"},
                                 {"vendor", 0x054C},
                                 {"product", 0x0CE6},
                                 {"path", "\\\\?\\hid#1"},
                                 {"container_id", "{1}"}});
  const auto stick = add_stub_pad({{"name", "Stick"}, {"gamepad", false}, {"buttons", {0}}});
  const auto broken = add_stub_pad({{"name", "Broken"}, {"open_error", "device busy"}});
  start();
  // No refresh and no selection came before, so the listing has to open pads by itself to read
  // their abilities.
  const auto list = session_->list_joysticks();
  ASSERT_TRUE(list.has_value()) << list.error().render();
  ASSERT_EQ(list->size(), 3u);
  const JoystickInfo& p = (*list)[0];
  EXPECT_EQ(p.id, pad);
  EXPECT_EQ(p.name, "Pad");
  EXPECT_EQ(p.vendor, 0x054C);
  EXPECT_EQ(p.path, "\\\\?\\hid#1");
  EXPECT_TRUE(p.gamepad && p.gyro && p.accelerometer && p.rumble && p.lightbar);
  EXPECT_EQ(p.touchpads, 1);
  EXPECT_EQ(p.buttons.size(), 15u);
  EXPECT_EQ(p.container_id, "{1}");
  EXPECT_FALSE(p.open_error.has_value());
  const JoystickInfo& s = (*list)[1];
  EXPECT_EQ(s.id, stick);
  // The stick has a button in the stub, but the list holds gamepad button indices, so it stays
  // empty. Not being a gamepad is no failure either, hence no open error.
  EXPECT_FALSE(s.gamepad || s.gyro || s.rumble);
  EXPECT_TRUE(s.buttons.empty());
  EXPECT_FALSE(s.open_error.has_value());
  const JoystickInfo& b = (*list)[2];
  EXPECT_EQ(b.id, broken);
  // A pad that cannot be opened stays in the list as a gamepad with SDL's error text; what would
  // be read from the open pad stays empty. One busy device does not fail the whole listing.
  EXPECT_TRUE(b.gamepad);
  EXPECT_EQ(b.open_error, "device busy");
  EXPECT_TRUE(b.buttons.empty());
}

TEST(SdlSessionSlot, OneSessionAtATime) {
  testing::FakeClock clock;
  auto first = SdlSession::start(stub_library(), {.clock = &clock});
  ASSERT_TRUE(first.has_value()) << first.error().render();
  const auto second = SdlSession::start(stub_library(), {.clock = &clock});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().render(), "A Tavix SDL event session is already active");
  first->reset();
  // The slot is free again as soon as the first session is destroyed. The session started here is
  // a temporary and gives the slot back at the end of the statement.
  EXPECT_TRUE(SdlSession::start(stub_library(), {.clock = &clock}).has_value());
}

// What the session tells of the selected pad's sensors is what SDL says, after every switch that
// SDL took and every one it refused.
TEST_F(SessionTest, SensorStateIsSdlsAfterEverySwitch) {
  const auto taking = add_stub_pad();
  const auto refusing = add_stub_pad({{"sensor_error", "sensor refused"}});
  start();
  // Asks SDL directly for the pad's sensors, past the state that the session remembers, so that
  // the two can be compared.
  const auto sdl_says = [&](std::uint32_t id) {
    sdl::Gamepad* handle = session_->opened_pads().at(id).handle;
    return std::make_pair(session_->api().SDL_GamepadSensorEnabled(handle, sdl::kSensorGyro),
                          session_->api().SDL_GamepadSensorEnabled(handle, sdl::kSensorAccel));
  };
  ASSERT_TRUE(session_->select(taking, true, true).has_value());
  EXPECT_EQ(session_->sensors_enabled(), std::make_pair(true, true));
  EXPECT_EQ(session_->sensors_enabled(), sdl_says(taking));
  ASSERT_TRUE(session_->set_sensors_enabled(false, true).has_value());
  EXPECT_EQ(session_->sensors_enabled(), sdl_says(taking));
  // Sensors that were switched off must stay off through a pump; the stall handling must not turn
  // them on again.
  pump();
  EXPECT_EQ(session_->sensors_enabled(), std::make_pair(false, false));

  EXPECT_FALSE(session_->select(refusing, true, false).has_value());
  EXPECT_EQ(session_->sensors_enabled(), sdl_says(refusing));
  // After a refused switch the session may not assume the state it asked for: both sensors still
  // read as off, as SDL says.
  EXPECT_FALSE(session_->set_sensors_enabled(true, true).has_value());
  EXPECT_EQ(session_->sensors_enabled(), sdl_says(refusing));
  EXPECT_EQ(session_->sensors_enabled(), std::make_pair(false, false));
  pump();
  EXPECT_EQ(session_->sensors_enabled(), std::make_pair(false, false));
}

TEST_F(SessionTest, PumpRestartsStalledSensorsOnlyWhileTheyAreOn) {
  const auto id = add_stub_pad();
  start();
  ASSERT_TRUE(session_->select(id, true, true).has_value());
  // A reference into the session's map stays valid while the pad is open, so it shows the current
  // restart count after every pump.
  const auto& pad = session_->opened_pads().at(id);
  pump();  // first reading
  clock_.advance(std::chrono::milliseconds(499));
  pump();
  EXPECT_EQ(pad.stall.restart_count(), 0u);
  // Brings the time since the first reading to exactly 500 ms with no new sample, which is when
  // the restart is due; at 499 ms it was not.
  clock_.advance(std::chrono::milliseconds(1));
  pump();
  EXPECT_EQ(pad.stall.restart_count(), 1u);
  EXPECT_EQ(session_->sensors_enabled(), std::make_pair(true, true)) << "switched off and on";
  ASSERT_TRUE(session_->set_sensors_enabled(false, true).has_value());
  // Far longer than the stall time, yet no restart follows, because sensors that are off are
  // expected to be silent.
  clock_.advance(std::chrono::seconds(20));
  pump();
  EXPECT_EQ(pad.stall.restart_count(), 1u);
  EXPECT_EQ(session_->sensors_enabled(), std::make_pair(false, false));
}

TEST_F(SessionTest, APumpWithoutSensorUpdatesKeepsTheLastReading) {
  // Compares the restart counts and the sensor states of both runs after every pump. A run without
  // a single stall would make the two agree without testing much, so the result is also checked
  // for at least one restart.
  const auto fresh = same_with_and_without([&](bool shortcut) { return stall_run(!shortcut); });
  // The quiet stretches were seen as stalls.
  EXPECT_GE(fresh.back().first, 1u);
}

TEST_F(SessionTest, APumpWithoutTheRawQueueStillTakesNewSensorReadings) {
  const auto id = add_stub_pad();
  start();
  ASSERT_TRUE(session_->select(id, true, true).has_value());
  // Takes a reading while the queue still counts sensor updates, so that there is a kept reading
  // which the pumps below could wrongly go on using.
  pump();
  // Samples that change all along, while nothing queues them.
  RawEventQueue::instance().make_absent();
  std::uint64_t stamp = 1'000'000;
  // 150 pumps of 7 ms make 1050 ms, more than twice the stall time, and the value changes by 0.01
  // each time. With the queue absent its update count cannot tell that a sample came, so the pump
  // has to ask SDL.
  for (int i = 0; i < 150; ++i) {
    stub_control({{"cmd", "send_sensor"},
                  {"id", id},
                  {"sensor", "gyro"},
                  {"timestamp_ns", stamp += 1'000'000},
                  {"data", {static_cast<float>(0.01 * i), 0.0, 0.0}}});
    clock_.advance(std::chrono::milliseconds(7));
    pump();
    // What the stall watch saw: the sample just sent.
    EXPECT_FLOAT_EQ(session_->opened_pads().at(id).sensor_reading[0], static_cast<float>(0.01 * i))
        << "pump " << i;
  }
}

TEST_F(SessionTest, APumpFlushesSdlsQueueOnlyAfterTheFilterLetAPadEventThrough) {
  // Without the shortcut the run flushes at every pump, with it only after the filter let an event
  // through; both must leave the same types in SDL's queue and the same raw events.
  same_with_and_without([&](bool shortcut) { return queue_run(!shortcut); });
}

TEST(SdlErrorText, IsLossyUtf8AndEmptyWhenAbsent) {
  sdl::Api api{};
  // The table starts with null function pointers and only SDL_GetError is filled in, so the
  // conversion can rely on nothing else. The bytes ff and fe each become one replacement
  // character, while the cut-off three-byte sequence at the end becomes a single one.
  api.SDL_GetError = [] { return "Couldn't open \xff\xfe pad \xe4\xb8"; };
  EXPECT_EQ(sdl::error_text(api), "Couldn't open \uFFFD\uFFFD pad \uFFFD");
  api.SDL_GetError = [] { return "手柄"; };
  EXPECT_EQ(sdl::error_text(api), "手柄");
  // The return type is written out because a lambda that returns nullptr would otherwise not
  // convert to SDL's function type. A null text gives an empty string.
  api.SDL_GetError = []() -> const char* { return nullptr; };
  EXPECT_EQ(sdl::error_text(api), "");
}

// SDL's text of a failed start reaches the caller as UTF-8 even when SDL's bytes are not: here
// the stand-in names a script path that is not UTF-8.
TEST_F(SessionTest, AStartFailureCarriesSdlsTextAsUtf8) {
  const std::string path = "/nonexistent/pad-\xff.jsonl";
  // The variable has to be set before the session starts, as the failure arises while SDL is
  // initialised. It is removed straight afterwards, before the first assertion can leave the test,
  // so that later tests do not inherit it. The fixture's start() is not used because it expects
  // success.
  setenv("PIVORA_SDL_STUB_SCRIPT", path.c_str(), 1);
  auto s = SdlSession::start(stub_library(), {.clock = &clock_});
  unsetenv("PIVORA_SDL_STUB_SCRIPT");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().render(),
            "Scripted input /nonexistent/pad-\uFFFD.jsonl: cannot open the file");
}

TEST(SdlLibraryChoice, TestsLoadTheLibraryTheVariableNames) {
  const char* named = std::getenv(testing::kTestSdlVariable);
  // An empty variable counts as unset and gives the stub's built-in path. Both sides are compared
  // in canonical form, so a relative path or a symbolic link to the same library still matches.
  const std::filesystem::path expected =
      named != nullptr && *named != '\0' ? named : PIVORA_SDL3_STUB_PATH;
  EXPECT_EQ(stub_library().canonical_path, std::filesystem::canonical(expected));
}

}  // namespace
}  // namespace tavix::devices
