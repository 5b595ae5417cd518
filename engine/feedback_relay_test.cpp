/*
 * Steps the relay with hand-picked times, so no real clock or controller takes part. The state
 * carries over between the steps of a test, which makes their order and times part of each
 * expectation. The closing tests cover the channel names and the two helper functions, the
 * endpoint lookup against a device table written to a fresh directory.
 */
#include "engine/feedback_relay.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tavix/devices/testing.h"

namespace pivora::engine {
namespace {

// Keeps the state between steps while a test changes the report and settings in place. By default
// a step is active and the mapping requests no rumble.
struct Relay {
  FeedbackRelayState state;
  FeedbackReport report;
  FeedbackRelaySettings settings;
  PadFeedback step(std::uint64_t now_ms, RumblePair request = {}, bool active = true) {
    return step_feedback_relay(state, report, settings, active, now_ms, request);
  }
};

TEST(FeedbackRelay, RumbleRepeatsEvery250Milliseconds) {
  Relay r;
  r.report = {1, {0.5f, 0.25f}, {}};
  // The state starts with report id 0, so id 1 counts as new and is blended in at once.
  auto first = r.step(1000);
  ASSERT_TRUE(first.rumble);
  EXPECT_EQ(first.rumble->strong, 0.5f);
  EXPECT_EQ(first.rumble->weak, 0.25f);
  EXPECT_FALSE(r.step(1100).rumble);
  // 249 ms after the send at 1000 is still too early and 250 ms is enough. The wait then restarts
  // at 1250, which is why 1499 is silent and 1500 sends.
  EXPECT_FALSE(r.step(1249).rumble);
  EXPECT_TRUE(r.step(1250).rumble);
  EXPECT_FALSE(r.step(1499).rumble);
  EXPECT_TRUE(r.step(1500).rumble);
  // A clock that went back counts as no time passed.
  EXPECT_FALSE(r.step(900).rumble);
  // Zero is sent once, when it first differs, and not repeated.
  r.report = {2, {0, 0}, {}};
  auto stop = r.step(2000);
  ASSERT_TRUE(stop.rumble);
  EXPECT_EQ(stop.rumble->strong, 0.0f);
  EXPECT_FALSE(r.step(3000).rumble);
  // The sends at 1000, 1250 and 1500, plus the zero at 2000.
  EXPECT_EQ(r.state.send_count, 4u);
}

TEST(FeedbackRelay, FreshReportsAreNotRelayed) {
  Relay r;
  // Starting with rumble off makes the later change a switch-on, the case that marks report 7 as
  // already seen.
  r.settings.rumble = false;
  r.report = {7, {1, 1}, {}};
  EXPECT_FALSE(r.step(0).rumble);
  // Switching the rumble on does not relay the report the game sent before.
  r.settings.rumble = true;
  // Report 7 is held back and there is no request, so the pair is zero like the last one and
  // nothing is sent.
  EXPECT_FALSE(r.step(10).rumble);
  EXPECT_TRUE(r.state.fresh);
  EXPECT_TRUE(r.state.fresh_idle);
  // The mapping's own request still goes through.
  auto own = r.step(20, {0.3f, 0});
  ASSERT_TRUE(own.rumble);
  EXPECT_EQ(own.rumble->strong, 0.3f);
  // fresh_idle drops because of the request alone; the report itself is still held back until id 8
  // arrives.
  EXPECT_FALSE(r.state.fresh_idle);
  // The next new report is relayed.
  r.report = {8, {0.8f, 0.4f}, {}};
  auto relayed = r.step(30);
  ASSERT_TRUE(relayed.rumble);
  EXPECT_EQ(relayed.rumble->strong, 0.8f);
  EXPECT_FALSE(r.state.fresh);
}

TEST(FeedbackRelay, InactiveAndGain) {
  Relay r;
  r.report = {1, {1, 1}, {1, 1, 0, 0}};
  // Inactive overrides the request as well as the report: the pair stays zero, which equals the
  // starting state, so not even a stop is sent.
  auto off = r.step(0, {1, 1}, false);
  EXPECT_FALSE(off.rumble);
  EXPECT_FALSE(off.light);
  EXPECT_TRUE(off.reset_light);
  EXPECT_FALSE(r.state.relay_on);

  Relay g;
  g.settings.gain = 2;
  auto clamped = g.step(0, {0.6f, 0.2f});
  ASSERT_TRUE(clamped.rumble);
  // 0.6 * 2 = 1.2 is clamped to 1, while 0.2 * 2 = 0.4 passes unchanged.
  EXPECT_EQ(clamped.rumble->strong, 1.0f);
  EXPECT_FLOAT_EQ(clamped.rumble->weak, 0.4f);
  EXPECT_TRUE(g.state.relay_on);

  // A NaN in the report gives way to the request.
  Relay n;
  n.state.report_id = 0;
  // Id 3 differs from the state's 0, so the report is blended and its NaN really reaches the
  // maximum with the request's 0.2.
  n.report = {3, {std::numeric_limits<float>::quiet_NaN(), 0.1f}, {}};
  auto mixed = n.step(0, {0.2f, 0});
  ASSERT_TRUE(mixed.rumble);
  EXPECT_EQ(mixed.rumble->strong, 0.2f);
}

TEST(FeedbackRelay, LightAnnouncedAndWithdrawn) {
  Relay r;
  r.report = {1, {}, {1, 0.5f, 0.25f, 1}};
  auto shown = r.step(0);
  ASSERT_TRUE(shown.light);
  EXPECT_EQ(shown.light->g, 0.25f);
  EXPECT_FALSE(shown.reset_light);
  EXPECT_FALSE(r.step(10).light);  // the same colour again: nothing
  r.report = {2, {}, {1, 0, 1, 0}};
  EXPECT_TRUE(r.step(20).light);  // a new colour
  r.report = {3, {}, {}};
  EXPECT_FALSE(r.step(30).light);  // withdrawn: kind 0 carries no colour
  EXPECT_EQ(r.state.last_light.kind, 0u);
  // The colour of report 2 again. It is sent because the withdrawal at 30 left the last light at
  // kind 0.
  r.report = {4, {}, {1, 0, 1, 0}};
  EXPECT_TRUE(r.step(40).light);  // the earlier colour is announced again
  r.settings.light = false;
  // The report has not changed; the setting alone withdraws the light and asks for the reset.
  auto own = r.step(50);
  EXPECT_FALSE(own.light);
  EXPECT_TRUE(own.reset_light);

  const PadFeedback::Values values = shown.values();
  const auto channels = values.items();
  // The first step had a light but no rumble to send, so only the three light channels are listed.
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_EQ(channels[0].name, "lightbar_r");
}

TEST(FeedbackRelay, ChannelsRumbleLevelsAndEndpoints) {
  PadFeedback rumble_only;
  rumble_only.rumble = PadFeedback::Rumble{0.5f, 0.25f};
  const PadFeedback::Values values = rumble_only.values();
  const auto channels = values.items();
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].name, "rumble_strong");
  EXPECT_EQ(channels[1].name, "rumble_weak");

  VirtualFeedbackState device;
  device.motors = {51, 255};
  EXPECT_EQ(rumble_levels(device).strong, 0.0f);
  // 2 leaves the low bit clear and gives no rumble; 3 sets it. Further down, rumble_pending is
  // enough with no flag at all.
  device.flags = 2;
  EXPECT_EQ(rumble_levels(device).strong, 0.0f);
  device.flags = 3;
  EXPECT_EQ(rumble_levels(device).strong, 1.0f);
  EXPECT_FLOAT_EQ(rumble_levels(device).weak, 0.2f);
  device.flags = 0;
  device.rumble_pending = true;
  EXPECT_EQ(rumble_levels(device).strong, 1.0f);
}

TEST(FeedbackRelay, EndpointInContainer) {
  const auto dir = tavix::devices::testing::fresh_dir("endpoint");
  const char* container = "{8C7ED206-3F8A-4827-B3AB-AE9E1FAEFC6C}";
  // The first node has a container id, the second has none. The non-ASCII endpoint id also checks
  // that UTF-8 text survives the lookup.
  tavix::devices::testing::write_device_table(
      dir, {{"nodes",
             {{{"id", "SWD\\MMDEVAPI\\{0.0.0.00000000}.{d1e3-音频}"}, {"container_id", container}},
              {{"id", "SWD\\MMDEVAPI\\{0.0.0.00000000}.{other}"}}}},
            {"interfaces", nlohmann::json::array()}});
  auto nodes = platform::open_device_nodes(platform::Context(dir));
  const auto guid = platform::parse_guid(container);
  ASSERT_TRUE(guid);
  EXPECT_TRUE(endpoint_in_container(*nodes, "{0.0.0.00000000}.{d1e3-音频}", *guid));
  // A node without a container and a node that is not in the table both give false, not an error.
  EXPECT_FALSE(endpoint_in_container(*nodes, "{0.0.0.00000000}.{other}", *guid));
  EXPECT_FALSE(endpoint_in_container(*nodes, "{0.0.0.00000000}.{missing}", *guid));
  platform::Guid different = *guid;
  // One flipped bit shows that the whole container id must match, not just that the node has one.
  different.data1 ^= 1;
  EXPECT_FALSE(endpoint_in_container(*nodes, "{0.0.0.00000000}.{d1e3-音频}", different));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pivora::engine
