// The motion pipeline: the motion graph's parameters, the rate chain's steps, the passthrough
// filter, the rebuild decision and a steady sample that allocates nothing.
#include "engine/motion_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/modules/motion_evaluators.h"
#include "tavix/graph/publish/automap.h"
#include "tavix/graph/testing/node_list.h"

namespace pivora::engine {
namespace {

using tavix::core::Json;

using tavix::graph::testing::param_or_missing;

MotionProcessor::Sample sample_at(float dt) {
  MotionProcessor::Sample s;
  s.dt = dt;
  return s;
}

TEST(MotionPipeline, GraphParametersByMode) {
  struct Case {
    Space space;
    MotionMode mode;
    std::string axis, family;
  };
  for (const Case& c :
       {Case{Space::pitch_yaw, MotionMode::pointer, "pitch_yaw", "pointer"},
        Case{Space::yaw_plus_roll, MotionMode::steering, "pitch_yaw", "steering"},
        Case{Space::pitch_roll, MotionMode::stick_rotation, "pitch_roll", "pointer"},
        Case{Space::player_lean, MotionMode::pointer, "player", "pointer"},
        Case{Space::world_lean, MotionMode::pointer, "world", "pointer"}}) {
    Gyro g;
    g.motion.space = c.space;
    g.motion.mode = c.mode;
    g.motion.hold_angles = {10.0f, 20.0f, 30.0f};
    g.motion.edge.mode = EdgeMode::both;
    g.motion.edge.zone = std::numeric_limits<float>::infinity();
    g.motion.reset_ease_ms = 500.0f;
    g.motion.drift_correction = true;
    const auto nodes = motion_graph_nodes(g);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].outputs, std::vector<std::string>{"reset"});
    EXPECT_EQ(nodes[0].key, "motion.sensor");
    const graph::Node& n = nodes[1];
    EXPECT_EQ(n.type, "processing.gyro_3dof");
    EXPECT_EQ(n.params.size(), 21u);
    EXPECT_EQ(n.inputs,
              (std::vector<graph::NodeLink>{graph::NodeLink::none(), graph::NodeLink::to(0, 0)}));
    EXPECT_EQ(param_or_missing(n, "axis"), Json(c.axis));
    EXPECT_EQ(param_or_missing(n, "family"), Json(c.family));
    EXPECT_EQ(param_or_missing(n, "_automap_device_id"), Json("motion.sensor"));
    EXPECT_EQ(param_or_missing(n, "hold_yaw"), Json(20.0));
    EXPECT_EQ(param_or_missing(n, "orient_source"), Json("computed"));
    EXPECT_EQ(param_or_missing(n, "orient_drift"), Json(1.0));
    EXPECT_EQ(param_or_missing(n, "reset_ease_in"), Json(0.5));
    EXPECT_EQ(param_or_missing(n, "edge_mode"), Json("both"));
    EXPECT_TRUE(param_or_missing(n, "edge_zone_deg").is_null());
    EXPECT_EQ(param_or_missing(n, "edge_x_only"), Json(true));
    EXPECT_EQ(nodes[2].binding->device, "motion.result");
    EXPECT_EQ(nodes[2].binding->pins, (std::vector<std::string>{"aim", "orientation"}));
  }
}

TEST(MotionPipeline, SteeringScaleAndClamp) {
  Gyro g;
  g.motion.steering_range = 30.0f;
  struct Case {
    std::array<float, 2> aim;
    bool invert_x;
    std::array<float, 2> stick;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c :
       {Case{{15.0f, -15.0f}, false, {0.5f, -0.5f}},
        Case{{60.0f, 0.0f}, false, {1.0f, 0.0f}},  // twice the range: 1
        Case{{-90.0f, 45.0f}, true, {1.0f, 1.0f}}, Case{{nan, 3.0f}, false, {-1.0f, 0.1f}}}) {
    g.motion.invert_x = c.invert_x;
    const auto s = steering_stick(g, c.aim);
    EXPECT_FLOAT_EQ(s[0], c.stick[0]);
    EXPECT_FLOAT_EQ(s[1], c.stick[1]);
  }
}

TEST(MotionPipeline, RateChainCutoffRecoveryAndTrackball) {
  Gyro g;
  g.motion.mode = MotionMode::stick_rotation;
  g.motion.cutoff_dps = 10.0f;
  g.motion.recovery_ms = 100.0f;
  g.acceleration.fast_multiplier = 1.0f;
  MotionProcessor p = MotionProcessor::build_motion_graph(g);
  // At the cutoff: nothing; above it the ramp climbs 0.1 per 10 ms.
  EXPECT_EQ(p.rate_chain(g, sample_at(0.01f), {10.0f, 0.0f})[0], 0.0f);
  EXPECT_FLOAT_EQ(p.rate_chain(g, sample_at(0.01f), {50.0f, 0.0f})[0], 5.0f);
  EXPECT_FLOAT_EQ(p.rate_chain(g, sample_at(0.01f), {50.0f, 0.0f})[0], 10.0f);
  EXPECT_EQ(p.rate_chain(g, sample_at(0.01f), {5.0f, 0.0f})[0], 0.0f);
  EXPECT_EQ(p.state().recovery_ramp, 0.0f);

  // Trackball: the first held sample takes the window's mean, then decays by half a second.
  g.motion.cutoff_dps = 0.0f;
  g.motion.recovery_ms = 0.0f;
  g.motion.trackball.decay = 1.0f;
  p.rebuild(g);
  for (int i = 0; i < 20; ++i) p.rate_chain(g, sample_at(0.01f), {100.0f, 0.0f});
  MotionProcessor::Sample held = sample_at(0.5f);
  held.trackball = {true, false};
  // A sample longer than the window pushes everything else out: its own rate, 0, remains.
  EXPECT_EQ(p.rate_chain(g, held, {0.0f, 0.0f})[0], 0.0f);
  p.rebuild(g);
  for (int i = 0; i < 20; ++i) p.rate_chain(g, sample_at(0.01f), {100.0f, 0.0f});
  held.dt = 0.01f;
  const float momentum = p.rate_chain(g, held, {0.0f, 0.0f})[0];
  // The window holds 0.115 s of 100 and this sample's 0.01 s of 0.
  EXPECT_NEAR(momentum, 100.0f * 0.115f / 0.125f * std::exp2(-0.01f), 0.01f);
  EXPECT_NEAR(p.rate_chain(g, held, {0.0f, 0.0f})[0], momentum * std::exp2(-0.01f), 1e-3f);
}

TEST(MotionPipeline, TrackballWindowKeepsOneLongEntry) {
  TrackballWindow w;
  w.push(4.0f, 2.0f, 0.5f);
  const auto [t, wx, wy] = w.trim_and_sum();
  EXPECT_EQ(w.count, 1u);
  EXPECT_EQ(t, 0.5f);
  EXPECT_EQ(wx, 2.0f);
  EXPECT_EQ(wy, 1.0f);
  for (int i = 0; i < 1000; ++i) w.push(1.0f, 0.0f, 0.00025f);
  EXPECT_EQ(w.count, TrackballWindow::kCapacity);
}

TEST(MotionPipeline, SmoothingKinds) {
  Gyro g;
  MotionProcessor p = MotionProcessor::build_motion_graph(g);
  // ema without a time passes the input and keeps it.
  EXPECT_EQ(p.smooth_aim(g, {3.0f, 4.0f}, 0.01f), (std::array<float, 2>{3.0f, 4.0f}));
  EXPECT_TRUE(p.state().ema_has_previous);
  g.smoothing_ms = 10.0f;
  const float k = std::exp(-1.0f);
  EXPECT_FLOAT_EQ(p.smooth_aim(g, {13.0f, 4.0f}, 0.01f)[0], 3.0f + (1.0f - k) * 10.0f);

  // one-euro: the first sample passes; dt 0 counts as 1e-6.
  g.motion.smoothing = Smoothing::one_euro;
  p.reset_state();
  EXPECT_EQ(p.smooth_aim(g, {7.0f, -2.0f}, 0.0f), (std::array<float, 2>{7.0f, -2.0f}));
  const float second = p.smooth_aim(g, {8.0f, -2.0f}, 0.0f)[0];
  EXPECT_TRUE(std::isfinite(second));
  EXPECT_GT(second, 7.0f);
  EXPECT_LE(second, 8.0f);
}

TEST(MotionPipeline, PassthroughGateAndSmoothing) {
  Gyro g;
  MotionProcessor p = MotionProcessor::build_motion_graph(g);
  ImuFilter f;
  const std::array<float, 3> accel{0.0f, 0.125f, 0.0f};
  const std::array<float, 3> slow{1.0f / 2000.0f, 0.0f, 0.0f};  // 1 °/s
  EXPECT_FLOAT_EQ(p.process_imu_passthrough(f, slow, accel, 0.01f, 1, 1, 2.0f)[0], 1.0f);
  f.noise_gate = 1.0f;  // floor 2 °/s: 1 °/s is gated out, 4 °/s partly
  EXPECT_EQ(p.process_imu_passthrough(f, slow, accel, 0.01f, 2, 2, 2.0f)[0], 0.0f);
  const std::array<float, 3> fast{4.0f / 2000.0f, 0.0f, 0.0f};
  EXPECT_FLOAT_EQ(p.process_imu_passthrough(f, fast, accel, 0.01f, 3, 3, 2.0f)[0],
                  4.0f * (1.0f - std::exp(-1.0f)));
  f.noise_gate = 0.0f;
  f.smoothing_ms = 10.0f;
  EXPECT_FLOAT_EQ(p.process_imu_passthrough(f, fast, accel, 0.01f, 4, 4, 0.0f)[0], 4.0f);
  EXPECT_FLOAT_EQ(p.process_imu_passthrough(f, slow, accel, 0.01f, 5, 5, 0.0f)[0],
                  4.0f - 3.0f * (1.0f - std::exp(-1.0f)));
}

// Every setting but the four counts, nested records and lists included.
TEST(MotionPipeline, GraphChangedIgnoresFourSettings) {
  MotionConfig old_motion;
  old_motion.bindings.emplace_back();
  MotionConfig changed = old_motion;
  changed.bindings.clear();
  changed.turns.emplace_back();
  changed.flick.enabled = !changed.flick.enabled;
  changed.custom_filters.emplace_back();
  EXPECT_FALSE(motion_graph_changed(old_motion, changed));
  EXPECT_FALSE(motion_graph_changed(changed, old_motion));

  const auto differs = [&](auto change) {
    MotionConfig other = old_motion;
    change(other);
    return motion_graph_changed(old_motion, other) && motion_graph_changed(other, old_motion);
  };
  EXPECT_TRUE(differs([](MotionConfig& m) { m.space = Space::pitch_roll; }));
  EXPECT_TRUE(differs([](MotionConfig& m) { m.hold_angles[2] = 1.0f; }));
  EXPECT_TRUE(differs([](MotionConfig& m) { m.reset_input = "A"; }));
  EXPECT_TRUE(differs([](MotionConfig& m) { m.noise_gate = 0.5f; }));
  EXPECT_TRUE(differs([](MotionConfig& m) { m.edge.mode = EdgeMode::ramp; }));
  EXPECT_TRUE(differs([](MotionConfig& m) { m.trackball.decay = 2.0f; }));
  // A value that equals nothing, itself included, differs.
  EXPECT_TRUE(differs([](MotionConfig& m) { m.steering_range = std::nanf(""); }));
}

TEST(MotionPipeline, FiltersSurviveRebuildAndBadFiltersFail) {
  Gyro g;
  g.motion.mode = MotionMode::stick_rotation;
  FilterConfig add;
  add.id = "add";
  add.name = "Add";
  add.stage = Stage::before_builtin;
  add.source = "fn process(s, p) { this.n = (this.n ?? 0) + 1; [s.x + this.n, s.y, 0] }";
  g.motion.custom_filters = {add};
  auto p = MotionProcessor::create(g);
  ASSERT_TRUE(p) << p.error().render();
  MotionProcessor::Sample s = sample_at(0.01f);
  s.run_scripts = true;
  s.host_ns = 1;
  EXPECT_FLOAT_EQ(p->rate_chain(g, s, {0.0f, 0.0f})[0], 1.0f);
  p->rebuild(g);
  s.host_ns = 2;
  // The script's state lives on: its second run adds 2.
  EXPECT_FLOAT_EQ(p->rate_chain(g, s, {0.0f, 0.0f})[0], 2.0f);
  s.run_scripts = false;
  EXPECT_FLOAT_EQ(p->rate_chain(g, s, {0.0f, 0.0f})[0], 0.0f);

  g.motion.custom_filters[0].source = "fn process(s, p) {";
  EXPECT_FALSE(MotionProcessor::create(g));
}

TEST(MotionPipeline, PointerSampleGivesRawRateAndAllocatesNothing) {
  graph::install_publish_evaluators();
  const graph::ScopedRegistry motion(graph::install_motion_evaluators);
  Gyro g;
  MotionProcessor p = MotionProcessor::build_motion_graph(g);
  MotionProcessor::Sample s = sample_at(1.0f / 128.0f);
  s.gyro = {0.0f, 0.0f, 0.0f};
  s.accel = std::array<float, 3>{0.0f, 0.125f, 0.0f};
  auto run = [&](int n) {
    MotionResult r;
    for (int i = 0; i < n; ++i) {
      s.gyro = {0.0f, 90.0f / 2000.0f, 0.0f};
      r = p.process_sample(g, s);
    }
    return r;
  };
  const MotionResult r = run(64);
  EXPECT_EQ(r.kind, 0u);
  EXPECT_GT(std::hypot(r.raw_rate[0], r.raw_rate[1]), 1.0f);
  EXPECT_EQ(r.processed_rate, (std::array<float, 2>{0.0f, 0.0f}));
  EXPECT_TRUE(p.status().accel_present);
  EXPECT_FLOAT_EQ(p.status().raw_accel_g[1], 1.0f);
  tavix::testing::AllocationCounter counter;
  run(16);
  EXPECT_EQ(counter.count(), 0u);
}

// A reset for the same gyro section starts the kept graph over: from then on it gives what a
// freshly built one gives. A graph whose edge handling was turned off, or another section, is
// built again.
TEST(MotionPipeline, ResetStartsOverAsAFreshBuild) {
  graph::install_publish_evaluators();
  const graph::ScopedRegistry motion(graph::install_motion_evaluators);
  Gyro g;
  g.motion.mode = MotionMode::steering;
  g.motion.edge.mode = EdgeMode::both;
  g.motion.drift_correction = true;
  g.motion.hold_angles = {10.0f, 20.0f, 30.0f};
  auto feed = [](MotionProcessor& p, const Gyro& gyro, int from, int n) {
    std::vector<float> out;
    for (int i = from; i < from + n; ++i) {
      MotionProcessor::Sample s = sample_at(1.0f / 128.0f);
      s.gyro = {0.01f * static_cast<float>(i % 7), 0.03f, -0.02f * static_cast<float>(i % 3)};
      s.accel = std::array<float, 3>{0.0f, 0.125f, 0.01f * static_cast<float>(i % 5)};
      const MotionResult r = p.process_sample(gyro, s);
      out.insert(out.end(), {r.stick[0], r.stick[1], r.raw_rate[0], r.raw_rate[1], p.status().yaw,
                             p.status().pitch, p.status().roll});
    }
    return out;
  };
  MotionProcessor used = MotionProcessor::build_motion_graph(g);
  const std::vector<float> first = feed(used, g, 0, 40);
  used.rebuild_after_reset(g);
  MotionProcessor fresh = MotionProcessor::build_motion_graph(g);
  EXPECT_EQ(feed(used, g, 40, 40), feed(fresh, g, 40, 40));
  EXPECT_NE(feed(used, g, 0, 40), first) << "the samples must move the graph's state";

  used.disable_edge();
  EXPECT_EQ(param_or_missing(used.graph().graph.nodes()[1], "edge_mode"), Json("off"));
  used.rebuild_after_reset(g);
  EXPECT_EQ(param_or_missing(used.graph().graph.nodes()[1], "edge_mode"),
            param_or_missing(motion_graph_nodes(g)[1], "edge_mode"));

  Gyro other = g;
  other.motion.hold_angles = {5.0f, 6.0f, 7.0f};
  used.rebuild_after_reset(other);
  EXPECT_EQ(param_or_missing(used.graph().graph.nodes()[1], "hold_yaw"), Json(6.0));
  MotionProcessor fresh_other = MotionProcessor::build_motion_graph(other);
  EXPECT_EQ(feed(used, other, 0, 40), feed(fresh_other, other, 0, 40));
}

// The status angles are those of the orientation the samples turned the controller to, however
// many samples came since the status was last read: half a second at 90 °/s about one axis is
// 45° on one of yaw, pitch and roll.
TEST(MotionPipeline, StatusAnglesFollowTheOrientation) {
  graph::install_publish_evaluators();
  const graph::ScopedRegistry motion(graph::install_motion_evaluators);
  const Gyro g;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE("axis " + std::to_string(axis));
    MotionProcessor p = MotionProcessor::build_motion_graph(g);
    EXPECT_EQ(p.status().yaw, 0.0f);
    for (int i = 0; i < 64; ++i) {
      MotionProcessor::Sample s = sample_at(1.0f / 128.0f);
      s.gyro[axis] = 90.0f / 2000.0f;
      p.process_sample(g, s);
      if (i == 10) p.status();  // read once on the way
    }
    const MotionStatus& status = p.status();
    ASSERT_TRUE(status.orientation.has_value());
    const float turned =
        std::max({std::fabs(status.yaw), std::fabs(status.pitch), std::fabs(status.roll)});
    EXPECT_NEAR(turned, 45.0f, 1.0f);
  }
}

// A steady processor keeps its sensor entries, the source map's resolution and the result pin
// ids from sample to sample. One that is moved to another object before every sample finds them
// all again each time; both must give the same results, readings and status bit for bit, across
// resets, rebuilds for other sections and a measurement's edge switch, whenever the status is
// read.
TEST(MotionPipeline, KeptResolutionGivesWhatResolvingEverySampleGives) {
  graph::install_publish_evaluators();
  const graph::ScopedRegistry motion(graph::install_motion_evaluators);
  Gyro pointer;
  pointer.motion.hold_angles = {10.0f, 0.0f, 5.0f};
  Gyro steering;
  steering.motion.mode = MotionMode::steering;
  steering.motion.edge.mode = EdgeMode::both;
  steering.motion.drift_correction = true;
  Gyro rotation;
  rotation.motion.mode = MotionMode::stick_rotation;
  rotation.motion.space = Space::player;
  rotation.smoothing_ms = 20.0f;
  const Gyro* sections[] = {&pointer, &steering, &rotation};
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };

  std::mt19937 rng(5);
  const auto uniform = [&](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
  };
  const Gyro* gyro = sections[0];
  MotionProcessor kept = MotionProcessor::build_motion_graph(*gyro);
  std::array<std::optional<MotionProcessor>, 2> moved;
  moved[0].emplace(MotionProcessor::build_motion_graph(*gyro));
  std::size_t at = 0;
  for (int i = 0; i < 1500; ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    // The resolving processor goes to the other object before every sample.
    moved[1 - at].emplace(std::move(*moved[at]));
    moved[at].reset();
    at = 1 - at;
    MotionProcessor& fresh = *moved[at];
    const unsigned event = rng() % 100;
    if (event == 0) {
      gyro = sections[rng() % 3];
      kept.rebuild(*gyro);
      fresh.rebuild(*gyro);
    } else if (event == 1) {
      kept.rebuild_after_reset(*gyro);
      fresh.rebuild_after_reset(*gyro);
    } else if (event == 2) {
      kept.disable_edge();
      fresh.disable_edge();
    } else if (event == 3) {
      kept.reset_state();
      fresh.reset_state();
    }
    MotionProcessor::Sample s = sample_at(rng() % 4 == 0 ? uniform(0.0005f, 0.02f) : 0.004f);
    s.gyro = {uniform(-0.05f, 0.05f), uniform(-0.1f, 0.1f), uniform(-0.05f, 0.05f)};
    if (rng() % 8 != 0) {
      s.accel = std::array<float, 3>{uniform(-0.02f, 0.02f), uniform(0.1f, 0.13f),
                                     uniform(-0.02f, 0.02f)};
    }
    s.reset = rng() % 200 == 0;
    s.neutral = rng() % 300 == 0;
    s.trackball = {rng() % 10 == 0, false};
    const MotionResult a = kept.process_sample(*gyro, s);
    const MotionResult b = fresh.process_sample(*gyro, s);
    ASSERT_EQ(a.kind, b.kind);
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(bits(a.stick[k]), bits(b.stick[k]));
      ASSERT_EQ(bits(a.processed_rate[k]), bits(b.processed_rate[k]));
      ASSERT_EQ(bits(a.raw_rate[k]), bits(b.raw_rate[k]));
    }
    for (std::size_t k = 0; k < 8; ++k)
      ASSERT_EQ(bits(kept.readings()[k]), bits(fresh.readings()[k]));
    // The status is read after every sample of one and after every fifth of the other: its
    // angles follow the last orientation however seldom it is read.
    const MotionStatus& x = kept.status();
    if (i % 5 != 0) continue;
    const MotionStatus& y = fresh.status();
    ASSERT_EQ(x.orientation.has_value(), y.orientation.has_value());
    if (x.orientation) {
      ASSERT_EQ(bits(x.orientation->w), bits(y.orientation->w));
      ASSERT_EQ(bits(x.orientation->x), bits(y.orientation->x));
    }
    ASSERT_EQ(bits(x.yaw), bits(y.yaw));
    ASSERT_EQ(bits(x.pitch), bits(y.pitch));
    ASSERT_EQ(bits(x.roll), bits(y.roll));
  }
}

}  // namespace
}  // namespace pivora::engine
