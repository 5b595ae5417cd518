#include "tavix/virtual/output_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::virtual_devices {
namespace {

using Bytes = std::vector<std::uint8_t>;

hidmaestro::DeviceModel dualsense_model() {
  hidmaestro::DeviceModel m;
  m.id = "dualsense";
  auto& o = m.offsets;
  o.valid_flag0 = 1;
  o.valid_flag1 = 2;
  o.right_motor = 3;
  o.left_motor = 4;
  o.mute_led = 9;
  o.right_trigger_effect = 11;
  o.left_trigger_effect = 22;
  o.player_indicator = 44;
  o.lightbar = 45;
  return m;
}

hidmaestro::DeviceModel ds4_model() {
  hidmaestro::DeviceModel m;
  m.id = "ds4-v2";
  m.offsets.valid_flag0 = 1;
  m.offsets.right_motor = 4;
  m.offsets.left_motor = 5;
  m.offsets.lightbar = 6;
  return m;
}

// Reads a batch and returns the values by name.
struct Reader {
  explicit Reader(hidmaestro::DeviceModel m) : model(std::move(m)) {}
  hidmaestro::DeviceModel model;
  OutputFeedback feedback;
  RumblePair rumble;

  std::vector<std::pair<std::string, float>> read(const std::vector<Bytes>& reports) {
    std::vector<std::span<const std::uint8_t>> spans(reports.begin(), reports.end());
    std::vector<std::pair<std::string, float>> out;
    for (const auto& v : read_output_reports(feedback, model, rumble, spans)) {
      out.emplace_back(std::string(v.name), v.value.as_f32());
    }
    return out;
  }
  float value(const std::vector<Bytes>& reports, std::string_view name) {
    for (const auto& [n, v] : read(reports)) {
      if (n == name) return v;
    }
    return -1.0f;
  }
};

Bytes report(std::size_t n, std::initializer_list<std::pair<std::size_t, std::uint8_t>> set) {
  Bytes b(n, 0);
  for (const auto& [pos, v] : set) b[pos - 1] = v;  // 1-based payload positions
  return b;
}

TEST(OutputReports, RumbleGateAndPeakHold) {
  Reader ds{dualsense_model()};
  // Flags clear and too short for the second gate: no rumble.
  EXPECT_EQ(ds.value({report(38, {{3, 200}, {4, 100}})}, "rumble_strong"), 0.0f);
  // The second gate: bit 2 of byte 39.
  EXPECT_FLOAT_EQ(ds.value({report(47, {{3, 51}, {39, 0x04}})}, "rumble_strong"), 0.2f);
  EXPECT_FALSE(ds.feedback.peak_pending);

  Reader peak{dualsense_model()};
  const auto first = peak.read({report(47, {{1, 0x03}, {3, 200}}), report(47, {{1, 0x01}, {3, 50}})});
  EXPECT_FLOAT_EQ(first[0].second, 200 / 255.0f);
  EXPECT_TRUE(peak.feedback.peak_pending);
  EXPECT_FLOAT_EQ(peak.value({}, "rumble_strong"), 50 / 255.0f);
  EXPECT_FALSE(peak.feedback.peak_pending);
  EXPECT_FLOAT_EQ(peak.value({}, "rumble_strong"), 50 / 255.0f) << "held without reports";

  Reader other{ds4_model()};
  const auto values = other.read({report(10, {{4, 255}, {5, 102}})});
  EXPECT_FLOAT_EQ(values[0].second, 1.0f) << "other models always take the motors";
  EXPECT_FLOAT_EQ(values[1].second, 0.4f);
}

TEST(OutputReports, LightBarGatesAndLeds) {
  Reader ds{dualsense_model()};
  EXPECT_EQ(ds.read({report(47, {{45, 255}})}).size(), 4u) << "flag clear: no light bar yet";
  const auto lit = ds.read({report(47, {{2, 0x04}, {45, 255}, {46, 51}, {47, 0}})});
  ASSERT_EQ(lit.size(), 7u);
  EXPECT_EQ(lit[4].first, "lightbar_r");
  EXPECT_FLOAT_EQ(lit[4].second, 1.0f);
  EXPECT_FLOAT_EQ(lit[5].second, 0.2f);
  EXPECT_FLOAT_EQ(ds.value({report(47, {{45, 0}})}, "lightbar_r"), 1.0f)
      << "kept while the flag is clear";

  Reader ds4{ds4_model()};
  EXPECT_EQ(ds4.read({report(8, {{1, 0x01}, {6, 9}})}).size(), 4u);
  EXPECT_FLOAT_EQ(ds4.value({report(8, {{1, 0x02}, {6, 255}})}, "lightbar_r"), 1.0f);
  auto ungated = ds4_model();
  ungated.offsets.valid_flag0.reset();
  Reader plain{ungated};
  EXPECT_FLOAT_EQ(plain.value({report(8, {{8, 255}})}, "lightbar_b"), 1.0f);

  struct Led {
    std::uint8_t byte;
    float level;
  };
  for (const Led& l : {Led{0x00, 0.0f}, Led{0x04, 0.25f}, Led{0x0A, 0.5f}, Led{0x15, 0.75f},
                       Led{0x1B, 1.0f}, Led{0x1F, 1.0f}, Led{0x01, 0.25f}, Led{0x03, 0.5f},
                       Led{0xE0, 0.0f}}) {
    Reader r{dualsense_model()};
    EXPECT_FLOAT_EQ(r.value({report(47, {{44, l.byte}})}, "player_led"), l.level) << int(l.byte);
  }
  for (const Led& l : {Led{0, 0.0f}, Led{1, 0.5f}, Led{2, 1.0f}, Led{9, 1.0f}}) {
    Reader r{dualsense_model()};
    EXPECT_FLOAT_EQ(r.value({report(20, {{9, l.byte}})}, "mic_led"), l.level) << int(l.byte);
  }
}

TEST(OutputReports, TriggerModes) {
  struct Case {
    Bytes bytes;
    std::array<float, 7> values;
  };
  const Case cases[] = {
      {{0x21, 0x04, 0x00, 0x00, 0x05, 0, 0, 0, 0, 0, 0},
       {2 / 6.0f, 2 / 9.0f, 0, ((0x0500u >> 6) & 7) / 7.0f, 0, 0, 0}},
      {{0x22, 0x02, 0x01, 0x2B, 0, 0, 0, 0, 0, 0, 0},
       {1 / 6.0f, 1 / 9.0f, 8 / 9.0f, 3 / 7.0f, 0, 5 / 7.0f, 0}},
      {{0x23, 0x01, 0x02, 0x1A, 0x80, 0, 0, 0, 0, 0, 0},
       {3 / 6.0f, 0, 1.0f, 3 / 7.0f, 0x80 / 255.0f, 2 / 7.0f, 0}},
      {{0x25, 0x00, 0x00, 0x40, 0, 0, 0, 0, 0, 0, 0}, {4 / 6.0f, 0, 0, 1.0f, 0, 0, 0}},
      {{0x26, 0x04, 0x00, 0x00, 0x0A, 0, 0, 0, 0, 0xFF, 0},
       {1.0f, 2 / 9.0f, 0, ((0x0A00u >> 6) & 7) / 7.0f, 1.0f, 0, 0}},
      {{0x27, 0x08, 0x00, 0x3F, 0x33, 0x66, 0, 0, 0, 0, 0},
       {5 / 6.0f, 3 / 9.0f, 3 / 9.0f, 1.0f, 0.2f, 1.0f, 0.4f}},
      {{0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}},
      {{0x26, 0x04, 0x00, 0x00, 0x0A, 0, 0, 0, 0}, {}},  // nine bytes: too short
  };
  for (const Case& c : cases) {
    const TriggerEffect e = decode_trigger_effect(c.bytes);
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_FLOAT_EQ(e.values[i], c.values[i]) << "mode byte " << int(c.bytes[0]) << " value " << i;
    }
  }
}

TEST(OutputReports, TriggerEffectsNeedTheirFlagsAndPositions) {
  Reader ds{dualsense_model()};
  Bytes r = report(47, {{1, 0x0C}, {11, 0x26}, {12, 0x04}, {20, 0xFF}, {22, 0x21}, {23, 0x01}});
  const auto values = ds.read({r});
  ASSERT_EQ(values.size(), 4u + 14u) << "no light bar: both triggers follow the LEDs";
  EXPECT_EQ(values[4].first, "trigger_r_mode");
  EXPECT_FLOAT_EQ(values[4].second, 1.0f);
  EXPECT_FLOAT_EQ(values[5].second, 2 / 9.0f);
  EXPECT_FLOAT_EQ(values[8].second, 1.0f);
  EXPECT_EQ(values[11].first, "trigger_l_mode");
  EXPECT_FLOAT_EQ(values[11].second, 2 / 6.0f);

  // Triggers are read from a report whose rumble is refused.
  Reader gated{dualsense_model()};
  const auto only_right = gated.read({report(30, {{1, 0x04}, {3, 255}, {11, 0x25}, {14, 7}})});
  ASSERT_EQ(only_right.size(), 11u);
  EXPECT_EQ(only_right[0].second, 0.0f);
  EXPECT_FLOAT_EQ(only_right[7].second, 1.0f);

  // A short report that ends inside the effect decodes as nothing.
  Reader cut{dualsense_model()};
  EXPECT_FLOAT_EQ(cut.value({report(15, {{1, 0x04}, {11, 0x26}, {12, 0x04}})}, "trigger_r_mode"),
                  0.0f);

  auto no_right = dualsense_model();
  no_right.offsets.right_trigger_effect.reset();
  Reader none{no_right};
  EXPECT_EQ(none.read({report(47, {{1, 0x0C}, {11, 0x26}, {22, 0x21}})}).size(), 4u);
}

}  // namespace
}  // namespace tavix::virtual_devices
