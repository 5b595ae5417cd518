// Engine event sequences: the first byte picks one of a few fixture profiles, the rest is read
// as steps of eight bytes (a kind, three small fields, a 16-bit value and a time step) that
// become button, axis, touch, gyro and accelerometer events, mapped or observed, re-evaluations
// and ticks, reset notices, reconfigurations to another fixture profile (refused or taken in
// place) and the measurement commands. Sensor values may be NaN, infinite or huge and their
// times zero or going backwards. Nothing may crash, and every frame must hold finite values.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "engine/engine.h"
#include "engine/testdata/fixture_profiles.h"
#include "tavix/graph/modules/motion_evaluators.h"
#include "tavix/graph/modules/touch/touch_zones.h"
#include "tavix/graph/publish/automap.h"

namespace {

using pivora::engine::Engine;
using pivora::engine::OutputFrame;
using pivora::records::Profile;
using tavix::devices::InputEvent;

constexpr std::size_t kFixtures = 7;
// Steps read from one input; the bytes after them are not read. Every step runs the engine's
// whole event path, so an input's cost grows with its steps: a bound keeps most of the time on
// new sequences rather than on long ones, and 64 steps (several seconds of controller time, with
// reconfigurations and measurements between events) reach every state a sequence can reach.
constexpr std::size_t kMaxSteps = 64;

}  // namespace

// The profile byte and the steps: the driver mutates no byte past them.
extern "C" const std::size_t pivora_fuzz_max_len = 1 + 8 * kMaxSteps;

namespace {

Profile make_fixture(std::size_t which) {
  switch (which) {
    case 0:
      return pivora::engine::fixtures::default_gyro_profile();
    case 1:
      return pivora::engine::fixtures::busy_profile();
    case 2:
      return pivora::engine::fixtures::dualsense_profile();
    case 3:
    case 4:
    case 5:
      return pivora::engine::fixtures::gyro_output_profile(static_cast<int>(which) - 2);
    default: {
      Profile p = pivora::engine::fixtures::busy_profile();
      p.virtual_gamepad = pivora::records::GamepadTarget::none;
      p.gamepad_bindings.reset();
      return p;
    }
  }
}

const Profile& fixture(std::uint8_t which) {
  static const std::array<Profile, kFixtures> profiles = [] {
    std::array<Profile, kFixtures> all;
    for (std::size_t i = 0; i < kFixtures; ++i) all[i] = make_fixture(i);
    return all;
  }();
  return profiles[which % kFixtures];
}

// Building an engine costs more than most inputs' events, so engines are built once per process
// and kept, each with the fixture it holds now (an input may reconfigure it to another one). An
// input takes an engine that holds its fixture, put back to the state of a freshly built engine;
// only when every kept engine holds another fixture is one reconfigured to it, one of the
// fixture most of them hold.
struct KeptEngine {
  std::optional<Engine> engine;
  std::size_t profile = 0;     // the fixture the engine holds
  bool touchpads_set = false;  // the touchpad count was changed from one
};

constexpr std::size_t kMostKept = 3 * kFixtures;

KeptEngine& kept_engine(std::uint8_t which_byte) {
  static std::vector<std::unique_ptr<KeptEngine>> kept;
  const std::size_t which = which_byte % kFixtures;
  KeptEngine* k = nullptr;
  std::array<std::size_t, kFixtures> holding{};
  for (const auto& slot : kept) {
    if (slot->engine && slot->profile == which) {
      k = slot.get();
      break;
    }
    if (slot->engine) ++holding[slot->profile];
  }
  if (k == nullptr && kept.size() < kMostKept) {
    k = kept.emplace_back(std::make_unique<KeptEngine>()).get();
  } else if (k == nullptr) {
    // An engine of the fixture most engines hold is taken, so that the others keep theirs
    // (reconfiguring, and building again where that is refused, cost more than most inputs).
    std::size_t most = 0;
    for (std::size_t f = 1; f < kFixtures; ++f) {
      if (holding[f] > holding[most]) most = f;
    }
    for (const auto& slot : kept) {
      if (!slot->engine || slot->profile == most) {
        k = slot.get();
        if (!slot->engine) break;
      }
    }
    if (k == nullptr) k = kept.front().get();
    if (k->engine && !k->engine->reconfigure(fixture(which))) k->engine.reset();
  }
  k->profile = which;
  if (k->engine) {
    if (k->touchpads_set) k->engine->set_touchpad_count(1);
    k->engine->reset_runtime_state();
  } else {
    auto built = Engine::create(fixture(which));
    if (!built) std::abort();
    k->engine.emplace(std::move(*built));
  }
  k->touchpads_set = false;
  return *k;
}

// A sensor reading from one byte: ordinary values mostly, sometimes one that must be refused.
float sensor_value(std::uint8_t b, std::int16_t value) {
  switch (b % 16) {
    case 0:
      return std::nanf("");
    case 1:
      return std::numeric_limits<float>::infinity();
    case 2:
      return -std::numeric_limits<float>::infinity();
    case 3:
      return static_cast<float>(value) * 1e30f;
    default:
      return static_cast<float>(value) / 2000.0f;
  }
}

void check(const OutputFrame& f) {
  if (!std::isfinite(f.mouse_dx) || !std::isfinite(f.mouse_dy)) std::abort();
  for (float v : f.imu_gyro) {
    if (!std::isfinite(v)) std::abort();
  }
  for (float v : f.imu_accel) {
    if (!std::isfinite(v)) std::abort();
  }
  for (std::size_t i = 1; i < f.held_outputs.size(); ++i) {
    if (!(f.held_outputs[i - 1] < f.held_outputs[i])) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool installed = [] {
    tavix::graph::install_publish_evaluators();
    tavix::graph::install_touch_zones_evaluator();
    tavix::graph::install_motion_evaluators();
    return true;
  }();
  (void)installed;
  if (size == 0) return 0;
  KeptEngine& kept = kept_engine(data[0]);
  Engine& e = *kept.engine;
  std::uint64_t now = 0;
  for (std::size_t at = 1; at + 8 <= size && at < 1 + 8 * kMaxSteps; at += 8) {
    const std::uint8_t* s = data + at;
    std::int16_t value = 0;
    std::memcpy(&value, s + 4, 2);
    // Time steps from 0 to about 130 ms; a high bit steps backwards.
    const std::uint64_t step = static_cast<std::uint64_t>(s[6]) * 512'000u;
    if (s[7] & 0x80) {
      now = now > step ? now - step : 0;
    } else {
      now += step;
    }
    const bool map = (s[7] & 1) == 0;
    const float x = static_cast<float>(value) / 32000.0f;
    const float y = static_cast<float>(s[3]) / 200.0f - 0.1f;
    switch (s[0] % 12) {
      case 0:
        check(e.process_event(InputEvent::button(s[1] % 30, s[2] & 1, now), map));
        break;
      case 1:
        check(e.process_event(InputEvent::axis(s[1] % 8, value, now), map));
        break;
      case 2:
        check(e.process_event(InputEvent::touch(s[1] % 3, s[2] % 3, s[3] & 1, x, y, now), map));
        break;
      case 3:
        check(e.advance(static_cast<float>(s[6]) / 2000.0f, now));
        break;
      case 4:
        e.reevaluate(now);
        check(e.frame());
        break;
      case 5:
        e.set_touchpad_count(s[1] % 3);
        kept.touchpads_set = true;
        check(e.frame());
        break;
      case 6:
        check(e.process_event(InputEvent::removed(now), map));
        break;
      case 7:
      case 8: {
        // A zero time now and then; the sensor's own clock may run apart from the host's.
        const std::uint64_t h = (s[2] & 0x0f) == 0 ? 0 : now;
        const std::uint64_t sensor = (s[2] & 0xf0) == 0 ? 0 : now + s[3];
        const auto kind =
            s[0] % 10 == 7 ? tavix::devices::InputKind::Gyro : tavix::devices::InputKind::Accel;
        check(e.process_event(
            InputEvent::sensor(kind, sensor_value(s[1], value), sensor_value(s[1] >> 4, value),
                               sensor_value(s[3], value), h, sensor),
            map));
        break;
      }
      case 10:
        // A second profile, between events: a refusal leaves the engine as it was.
        if (e.reconfigure(fixture(s[1]))) kept.profile = s[1] % kFixtures;
        check(e.frame());
        break;
      case 11: {
        const float scale = sensor_value(s[2], value) * 100.0f;
        switch (s[1] % 5) {
          case 0:
            (void)e.begin_measure(s[3] & 1 ? "yaw" : "pitch",
                                  s[3] & 2 ? std::optional<float>(scale) : std::nullopt);
            break;
          case 1:
            (void)e.start_trial_turn(scale);
            break;
          case 2:
            (void)e.end_measurement();
            break;
          case 3:
            e.reset_pose();
            break;
          default:
            e.reset_runtime_state();
            break;
        }
        check(e.frame());
        break;
      }
      default:
        check(e.advance(std::nanf(""), now));
        break;
    }
  }
  for (double v : e.aim_total()) {
    if (!std::isfinite(v)) std::abort();
  }
  for (float v : e.gyro_stick_deflection()) {
    if (!std::isfinite(v)) std::abort();
  }
  (void)e.mapping_status();
  return 0;
}
