#include "tavix/graph/modules/stick_rotation/stick_rotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace tavix::graph {
namespace {

constexpr float kDt = 1.0f / 128.0f;

// The graph module's settings with its defaults: absolute, deadzone 0.2, no takeover.
StickRotationParams module_defaults() {
  StickRotationParams p;
  p.deadzone = 0.2f;
  p.outer = 1.0f;
  return p;
}

struct Phase {
  float x, y, rate;
  int ticks;
};

struct Case {
  std::string name;
  StickRotationParams params;
  std::vector<Phase> phases;
  StickRotationResult want;
};

TEST(StickRotationStep, Table) {
  StickRotationParams relative = module_defaults();
  relative.relative = true;
  relative.return_s = 0.25f;
  StickRotationParams no_deadzone = module_defaults();
  no_deadzone.deadzone = 0.0f;
  StickRotationParams takeover = module_defaults();
  takeover.takeover = 1;
  takeover.takeover_dps = 10.0f;
  takeover.outer = 0.9f;

  const std::vector<Case> cases = {
      // 90 °/s for 1 s turns a stick held up to the right.
      {"absolute", module_defaults(), {{0, 1, 90, 128}}, {1, 0, 90, true, false}},
      {"absolute reversed", module_defaults(), {{0, 1, -90, 128}}, {-1, 0, -90, true, false}},
      // 270° of rotation reads as -90°.
      {"absolute wraps", module_defaults(), {{0, 1, 270, 128}}, {-1, 0, -90, true, false}},
      // The offset follows rate × return time: 100 °/s × 0.25 s.
      {"relative settles", relative, {{0, 1, 100, 640}}, {0.42262f, 0.90631f, 25, true, false}},
      // When the rotation stops it decays with the return time: e^-1 after 0.25 s.
      {"relative decays",
       relative,
       {{0, 1, 100, 640}, {0, 1, 0, 32}},
       {0.15985f, 0.98714f, 25.0f * 0.36788f, true, false}},
      {"relative without return time",
       [&] {
         StickRotationParams p = relative;
         p.return_s = 0.0f;
         return p;
       }(),
       {{0, 1, 100, 10}},
       {0, 1, 0, true, false}},
      // Inside the deadzone the stick passes unchanged; a later push starts from offset 0.
      {"deadzone passes through",
       module_defaults(),
       {{0, 1, 90, 64}, {0.1f, 0.1f, 90, 1}},
       {0.1f, 0.1f, 0, false, false}},
      {"deadzone restarts",
       module_defaults(),
       {{0, 1, 90, 64}, {0, 0.1f, 0, 1}, {0, 1, 90, 1}},
       {std::sin(90.0f / 128.0f / 57.29578f), std::cos(90.0f / 128.0f / 57.29578f), 90.0f / 128.0f,
        true, false}},
      // With deadzone 0 a tiny stick is turned by the offset too.
      {"tiny stick", no_deadzone, {{0, 1, 90, 128}, {0, 0.01f, 0, 1}}, {0.01f, 0, 90, true, false}},
      {"zero stick", no_deadzone, {{0, 0, 90, 128}}, {0, 0, 90, true, false}},
      // The smoothed rate passes 10 °/s at once; 0.02 s later (3 ticks) the direction is held.
      {"takeover arms",
       takeover,
       {{0, 0.5f, 0, 1}, {0, 0.5f, 100, 2}},
       {0.013634f, 0.49981f, 1.5625f, true, false}},
      {"takeover locks",
       takeover,
       {{0, 0.5f, 0, 1}, {0, 0.5f, 100, 3}},
       {0.020447f, 0.49958f, 2.34375f, true, true}},
      // Locked: the stick's own turn is ignored, only the gyro steers.
      {"takeover holds the direction",
       takeover,
       {{0, 0.5f, 0, 1}, {0, 0.5f, 100, 3}, {0.5f, 0, 0, 1}},
       {0.020447f, 0.49958f, 2.34375f, true, true}},
      // Reaching the outer ring releases it.
      {"takeover releases at outer",
       takeover,
       {{0, 0.5f, 0, 1}, {0, 0.5f, 100, 3}, {0.9f, 0, 0, 1}},
       {0.89925f, -0.036805f, 2.34375f, true, false}},
  };
  for (const Case& c : cases) {
    StickRotationState state;
    StickRotationResult r;
    for (const Phase& ph : c.phases) {
      for (int i = 0; i < ph.ticks; ++i)
        r = stick_rotation_step(state, ph.x, ph.y, ph.rate, kDt, c.params);
    }
    EXPECT_NEAR(r.x, c.want.x, 2e-4f) << c.name;
    EXPECT_NEAR(r.y, c.want.y, 2e-4f) << c.name;
    EXPECT_NEAR(r.offset_deg, c.want.offset_deg, 2e-3f) << c.name;
    EXPECT_EQ(r.active, c.want.active) << c.name;
    EXPECT_EQ(r.locked, c.want.locked) << c.name;
  }
}

TEST(StickRotationStep, ManyTurnsWithoutAJump) {
  // Spun 100 turns with the angle filter on: the unwrapped angle is brought back by whole turns
  // and the smoothed output follows the stick without ever swinging round.
  StickRotationParams p = module_defaults();
  p.smooth_s = 0.01f;
  StickRotationState s;
  constexpr float kStep = 10.0f / 57.29578f;
  float max_gap = 0.0f;
  for (int i = 0; i < 3600; ++i) {
    const float a = kStep * static_cast<float>(i);
    const StickRotationResult r = stick_rotation_step(s, std::sin(a), std::cos(a), 0.0f, kDt, p);
    const float gap = std::acos(std::clamp(r.x * std::sin(a) + r.y * std::cos(a), -1.0f, 1.0f));
    if (i > 10) max_gap = std::max(max_gap, gap);
    ASSERT_LE(std::fabs(s.unwrapped_angle), 402.12387f) << i;
  }
  EXPECT_LT(max_gap, 0.2f);
}

}  // namespace
}  // namespace tavix::graph
