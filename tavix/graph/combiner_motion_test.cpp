#include "tavix/graph/combiner_motion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tavix/core/quat.h"

namespace tavix::graph {
namespace {

using Vec = std::array<float, 3>;
constexpr float kMotionDt = 1.0f / 128.0f;

// Captures the log lines for the lifetime of the object. The tick only queues its lines, so
// reading them first passes on every line queued so far.
class CapturedLog {
 public:
  CapturedLog() {
    drain_correlation_log();
    previous_ = set_correlation_log_sink(&CapturedLog::take);
    lines().clear();
  }
  ~CapturedLog() {
    drain_correlation_log();
    set_correlation_log_sink(previous_);
  }
  static std::vector<std::string>& lines() {
    drain_correlation_log();
    return taken();
  }

 private:
  static std::vector<std::string>& taken() {
    static std::vector<std::string> l;
    return l;
  }
  static void take(std::string_view line) { taken().emplace_back(line); }
  CorrelationLogSink previous_;
};

MotionRecord gyro_record(Vec g) {
  MotionRecord r;
  r.kind = 0;
  r.gyro_present = true;
  r.gyro = g;
  return r;
}

// A rate that turns about two axes (x and y swing, z a little).
Vec two_axes(int tick) {
  const float t = kMotionDt * static_cast<float>(tick);
  return {100.0f * std::sin(4.4f * t), 100.0f * std::cos(4.4f * t), 30.0f * std::sin(1.7f * t)};
}

Vec one_axis(int tick) {
  const float t = kMotionDt * static_cast<float>(tick);
  return {100.0f * std::sin(4.4f * t) + 0.5f, 0.0f, 0.0f};
}

Vec turned(const core::Quat& q, const Vec& v) {
  const core::Vec3 r = core::quat_rotate(q, {v[0], v[1], v[2]});
  return {r.x, r.y, r.z};
}

struct MotionRig {
  std::vector<MotionRecord> records;
  std::vector<std::string> keys{"pad|", "band|"};
  Box<CorrelationState> state;
  MotionRecord out;
  float gate = 1.0f;

  void step() { correlate_motion(out, true, gate, records, keys, state, kMotionDt); }
  const CorrelationPair& pair() const { return state->pairs.at(0); }
};

// A stream of (primary, secondary) gyro pairs; the secondary is the primary seen by a device
// turned by mount, plus noise of the given size.
struct Stream {
  const char* name;
  std::function<Vec(int)> rate;
  core::Quat mount;  // the secondary's frame relative to the primary's
  float noise;
  bool locks;
  float angle;  // expected mounting angle in degrees
};

TEST(CorrelateMotion, SyntheticStreams) {
  CapturedLog log;
  const core::Quat z90 = core::quat_from_axis_angle({0.0f, 0.0f, 1.0f}, 1.5707964f);
  const Stream streams[] = {
      {"identical, two axes", two_axes, core::kQuatIdentity, 0.0f, true, 0.0f},
      {"mounted 90 degrees about z", two_axes, z90, 0.0f, true, 90.0f},
      {"noisy, two axes", two_axes, core::kQuatIdentity, 2.0f, true, 0.0f},
      {"one axis only", one_axis, core::kQuatIdentity, 0.0f, false, 0.0f},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    CapturedLog::lines().clear();
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, s.noise > 0.0f ? s.noise : 1.0f);
    MotionRig rig;
    // Without the gate: right after locking, the disagreement of the unaligned start still
    // counts as noise, and the gate would shrink the fused rate for a while.
    rig.gate = 0.0f;
    int lock_tick = -1;
    for (int tick = 0; tick < 5 * 128; ++tick) {
      const Vec p = s.rate(tick);
      Vec q = turned(core::quat_conj(s.mount), p);
      if (s.noise > 0.0f) {
        for (float& e : q) e += noise(rng);
      }
      rig.records = {gyro_record(p), gyro_record(q)};
      const bool was_locked = rig.state && !rig.state->pairs.empty() && rig.pair().locked;
      rig.step();
      const CorrelationPair& pair = rig.pair();
      if (pair.locked && !was_locked) {
        lock_tick = tick;
        // The first evaluation that sees a second of shared motion locks.
        EXPECT_EQ(pair.timer, 0.0f);
        EXPECT_GE(pair.shared, 1.0f);
        EXPECT_LT(pair.shared - 13 * kMotionDt, 1.0f);
      }
      if (pair.locked && s.noise == 0.0f) {
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(rig.out.gyro[i], p[i], 0.05f) << tick;
      }
    }
    const CorrelationPair& pair = rig.pair();
    EXPECT_EQ(pair.locked, s.locks);
    if (!s.locks) {
      EXPECT_EQ(lock_tick, -1);
      EXPECT_TRUE(CapturedLog::lines().empty());
      continue;
    }
    EXPECT_GT(lock_tick, 127);
    EXPECT_LT(lock_tick, 150);
    EXPECT_GT(pair.quality, s.noise > 0.0f ? 0.93f : 0.999f);
    const core::Quat m = pair.mount;
    const float v = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
    EXPECT_NEAR(2.0f * std::atan2(v, m.w) * 57.29578f, s.angle, 0.5f);
    if (s.angle > 0.0f) {
      EXPECT_NEAR(std::fabs(m.z) / v, 1.0f, 1e-3f) << "about z";
    }
    ASSERT_EQ(CapturedLog::lines().size(), 1u);
    EXPECT_TRUE(CapturedLog::lines()[0].starts_with(
        "[combiner] motion correlation in_1 \u2192 in_0 LOCKED: quality "))
        << CapturedLog::lines()[0];
  }
}

// A pair whose statistics are set by hand, so that its next evaluation yields a chosen quality:
// B = beta I and W = 1 give quality 3 beta with the identity mounting; the secondary reports no
// gyro, so nothing accumulates before the evaluation.
struct Hand {
  MotionRig rig;
  explicit Hand(float beta, bool locked) {
    MotionRecord accel_only;
    accel_only.kind = 0;
    accel_only.accel_present = true;
    accel_only.accel = {0.0f, 0.0f, 1.0f};
    rig.records = {gyro_record({1.0f, 0.0f, 0.0f}), accel_only};
    rig.step();
    CorrelationPair& p = rig.state->pairs.at(0);
    p.cross = {beta, 0, 0, 0, beta, 0, 0, 0, beta};
    p.spread = {1.0f / 3, 0, 0, 0, 1.0f / 3, 0, 0, 0, 1.0f / 3};
    p.weight = 1.0f;
    p.shared = 1.0f;
    p.timer = 0.1f;
    p.locked = locked;
  }
};

TEST(CorrelateMotion, LockHysteresisAndLines) {
  CapturedLog log;
  struct Case {
    float beta;
    bool locked_before;
    bool locked_after;
    const char* line;  // nullptr: none
  };
  const Case cases[] = {
      {0.30f, false, false, nullptr},  // 0.90 does not lock
      {0.30f, true, true, nullptr},    // but holds a lock
      {0.31f, false, true,
       "[combiner] motion correlation in_1 \u2192 in_0 LOCKED: quality 0.930, mounting 0.0\u00b0 "
       "about Vec3(1.0, 0.0, 0.0)\n"},
      {0.28f, true, false,
       "[combiner] motion correlation in_1 \u2192 in_0 released: quality 0.840, mounting "
       "0.0\u00b0 about Vec3(1.0, 0.0, 0.0)\n"},
  };
  for (const Case& c : cases) {
    CapturedLog::lines().clear();
    Hand h(c.beta, c.locked_before);
    h.rig.step();
    const CorrelationPair& p = h.rig.pair();
    EXPECT_NEAR(p.quality, 3.0f * c.beta, 1e-5f);
    EXPECT_EQ(p.locked, c.locked_after) << c.beta;
    if (c.line == nullptr) {
      EXPECT_TRUE(CapturedLog::lines().empty());
    } else {
      ASSERT_EQ(CapturedLog::lines().size(), 1u);
      EXPECT_EQ(CapturedLog::lines()[0], c.line);
    }
  }

  // A mounting turned about z is printed with its axis.
  CapturedLog::lines().clear();
  Hand h(0.0f, false);
  CorrelationPair& p = h.rig.state->pairs.at(0);
  // B of a secondary turned 90 degrees about z: p = R(z90) s, so B = sum p s^T = R(z90) beta.
  p.cross = {0, -0.33f, 0, 0.33f, 0, 0, 0, 0, 0.33f};
  h.rig.step();
  ASSERT_EQ(CapturedLog::lines().size(), 1u);
  EXPECT_EQ(CapturedLog::lines()[0],
            "[combiner] motion correlation in_1 \u2192 in_0 LOCKED: quality 0.990, mounting "
            "90.0\u00b0 about Vec3(-0.0, -0.0, 1.0)\n");

  // Not enough shared motion releases with its own line.
  CapturedLog::lines().clear();
  Hand starved(0.31f, true);
  starved.rig.state->pairs.at(0).shared = 0.9f;
  starved.rig.step();
  EXPECT_FALSE(starved.rig.pair().locked);
  ASSERT_EQ(CapturedLog::lines().size(), 1u);
  EXPECT_EQ(CapturedLog::lines()[0],
            "[combiner] motion correlation in_1 \u2192 in_0 released: not enough shared motion\n");
}

// A sink that notes each line with the thread it was written on, for a test to wait for.
class WatchedSink {
 public:
  WatchedSink() : previous_(set_correlation_log_sink(&WatchedSink::take)) {}
  ~WatchedSink() {
    drain_correlation_log();
    set_correlation_log_sink(previous_);
  }
  struct Line {
    std::string text;
    std::thread::id thread;
  };
  // The first line, once written; nothing when none came within the limit (an outer bound for
  // a stalled writer, not a pace the test relies on).
  static std::optional<Line> wait_first() {
    Seen& s = seen();
    std::unique_lock lock(s.lock);
    if (!s.arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !s.lines.empty(); })) {
      return std::nullopt;
    }
    return s.lines.front();
  }

 private:
  struct Seen {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Line> lines;
  };
  static Seen& seen() {
    static Seen s;
    return s;
  }
  static void take(std::string_view line) {
    Seen& s = seen();
    {
      std::lock_guard guard(s.lock);
      s.lines.push_back({std::string(line), std::this_thread::get_id()});
    }
    s.arrived.notify_all();
  }
  CorrelationLogSink previous_;
};

TEST(CorrelationLog, TheTickOnlyQueuesTheLineAndTheWriterPassesItOn) {
  drain_correlation_log();
  WatchedSink sink;
  start_correlation_log_writer();
  Hand h(0.31f, false);
  h.rig.step();
  ASSERT_TRUE(h.rig.pair().locked);
  const std::optional<WatchedSink::Line> line = WatchedSink::wait_first();
  ASSERT_TRUE(line.has_value());
  EXPECT_TRUE(line->text.starts_with("[combiner] motion correlation in_1 \u2192 in_0 LOCKED"))
      << line->text;
  // Written by the writer, not by the thread that ticked.
  EXPECT_NE(line->thread, std::this_thread::get_id());
}

TEST(CorrelationLog, BoundedQueueDropsAndCountsWhatDoesNotFit) {
  LogLineQueue q;
  const std::string long_line = std::string(LogLineQueue::kLineBytes + 40, 'x') + "\n";
  struct Case {
    const char* name;
    std::size_t pushes;
    std::uint64_t dropped;
  };
  const Case cases[] = {
      {"fits", LogLineQueue::kCapacity, 0},
      {"one over", LogLineQueue::kCapacity + 1, 1},
      {"many over", 3 * LogLineQueue::kCapacity, 2 * LogLineQueue::kCapacity},
  };
  std::uint64_t dropped_before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < c.pushes; ++i) {
      const std::string line = i == 1 ? long_line : "line " + std::to_string(i) + "\n";
      EXPECT_EQ(q.push(line), i < LogLineQueue::kCapacity);
    }
    EXPECT_EQ(q.dropped() - dropped_before, c.dropped);
    dropped_before = q.dropped();
    // The lines that fitted come out first in, whole, and the queue is empty after them.
    std::vector<std::string> out;
    while (q.pop([&](std::string_view l) { out.emplace_back(l); })) {
    }
    ASSERT_EQ(out.size(), LogLineQueue::kCapacity);
    EXPECT_EQ(out[0], "line 0\n");
    EXPECT_EQ(out[1].size(), LogLineQueue::kLineBytes);
    EXPECT_EQ(out[1].back(), '\n') << "a cut line keeps its end";
    EXPECT_EQ(out.back(), "line " + std::to_string(LogLineQueue::kCapacity - 1) + "\n");
  }
}

TEST(CorrelateMotion, NoiseGate) {
  CapturedLog log;
  struct Case {
    float gate;
    float scale;  // of the rate once locked
    bool zero;    // the fused rate is gated to zero
  };
  const Case cases[] = {{0.0f, 0.01f, false}, {1e6f, 0.01f, true}, {1.0f, 100.0f, false}};
  for (const Case& c : cases) {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    MotionRig rig;
    rig.gate = c.gate;
    for (int tick = 0; tick < 3 * 128; ++tick) {
      const Vec p = two_axes(tick);
      Vec q = p;
      for (float& e : q) e += noise(rng);
      rig.records = {gyro_record(p), gyro_record(q)};
      rig.step();
    }
    ASSERT_TRUE(rig.pair().locked);
    const Vec p{0.5f * c.scale, 0.2f * c.scale, 0.0f};
    rig.records = {gyro_record(p), gyro_record(p)};
    rig.step();
    const float len = std::hypot(rig.out.gyro[0], rig.out.gyro[1], rig.out.gyro[2]);
    if (c.zero) {
      EXPECT_EQ(len, 0.0f) << c.gate;
    } else {
      // Both inputs agree, so the weighted mean is the rate itself unless the gate shrinks it.
      EXPECT_NEAR(rig.out.gyro[0], p[0], std::fabs(p[0]) * 0.02f) << c.gate;
    }
  }
}

TEST(CorrelateMotion, PrimaryAndPairs) {
  CapturedLog log;
  MotionRig rig;
  rig.keys = {"a|", "b|", "c|"};
  MotionRecord accel_only;
  accel_only.kind = 0;
  accel_only.accel_present = true;
  accel_only.accel = {0.0f, 0.0f, 1.0f};
  for (int tick = 0; tick < 2 * 128; ++tick) {
    const Vec p = two_axes(tick);
    MotionRecord with_accel = gyro_record(p);
    with_accel.accel_present = true;
    with_accel.accel = {0.0f, 0.0f, 0.5f};
    rig.records = {with_accel, gyro_record(p), gyro_record(p)};
    rig.step();
  }
  ASSERT_EQ(rig.state->pairs.size(), 2u);
  EXPECT_TRUE(rig.state->pairs[0].locked);
  EXPECT_TRUE(rig.state->pairs[1].locked);
  // The primary's accel is averaged only with inputs that have one.
  EXPECT_EQ(rig.out.accel, (Vec{0.0f, 0.0f, 0.5f}));

  // A primary with only an accelerometer passes through unchanged.
  rig.records[0] = accel_only;
  rig.step();
  EXPECT_FALSE(rig.out.gyro_present);
  EXPECT_EQ(rig.state->pairs.size(), 2u);

  // An input that loses motion or changes key is forgotten.
  rig.records[0] = gyro_record(two_axes(0));
  rig.records[2] = MotionRecord{};
  rig.keys[1] = "b2|";
  rig.step();
  ASSERT_EQ(rig.state->pairs.size(), 1u);
  EXPECT_FALSE(rig.state->pairs[0].locked) << "a new pair for the new key";

  // Another input becoming the first with motion forgets every pair.
  rig.records = {MotionRecord{}, gyro_record(two_axes(1)), gyro_record(two_axes(1))};
  rig.step();
  EXPECT_EQ(rig.state->primary_index, 1u);
  ASSERT_EQ(rig.state->pairs.size(), 1u);
  EXPECT_EQ(rig.state->pairs[0].index, 2u);
  EXPECT_EQ(rig.state->pairs[0].shared, kMotionDt);

  // One input: its own record, on or off.
  const std::vector<MotionRecord> one{gyro_record({1.0f, 2.0f, 3.0f})};
  for (bool on : {true, false}) {
    MotionRecord out;
    correlate_motion(out, on, 1.0f, one, rig.keys, rig.state, kMotionDt);
    EXPECT_EQ(out.gyro, (Vec{1.0f, 2.0f, 3.0f}));
  }
  EXPECT_FALSE(rig.state);
}

TEST(CorrelateMotion, MotionPins) {
  MotionRecord r = gyro_record({1.0f, 2.0f, 3.0f});
  r.kind = 1;
  r.orientation = core::kQuatIdentity;
  const auto pins = motion_pins_of(r);
  ASSERT_EQ(pins.size(), 4u);
  EXPECT_EQ(pins[0].first, "gyro_x");
  EXPECT_EQ(pins[3].first, "orientation");
  EXPECT_TRUE(is_motion_pin("accel_z"));
  EXPECT_FALSE(is_motion_pin("accel"));
}

}  // namespace
}  // namespace tavix::graph
