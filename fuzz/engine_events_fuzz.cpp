// Engine event sequences: the first byte picks one of a few fixture profiles, the rest is read
// as steps of eight bytes (a kind, three small fields, a 16-bit value and a time step) that
// become button, axis and touch events, mapped or observed, re-evaluations and ticks. Nothing
// may crash, and every frame must hold finite values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "engine/engine.h"
#include "engine/testdata/fixture_profiles.h"
#include "tavix/engine/eval/modules/touch/touch_zones.h"
#include "tavix/engine/eval/publish/automap.h"

namespace {

using pivora::engine::Engine;
using pivora::engine::OutputFrame;
using pivora::engine::Profile;
using tavix::devices::InputEvent;

Profile fixture(std::uint8_t which) {
  switch (which % 4) {
    case 0:
      return pivora::engine::fixtures::default_gyro_profile();
    case 1:
      return pivora::engine::fixtures::busy_profile();
    case 2:
      return pivora::engine::fixtures::dualsense_profile();
    default: {
      Profile p = pivora::engine::fixtures::busy_profile();
      p.virtual_gamepad = pivora::engine::GamepadTarget::none;
      p.gamepad_bindings.reset();
      return p;
    }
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
    tavix::engine::eval::install_publish_evaluators();
    tavix::engine::eval::install_touch_zones_evaluator();
    return true;
  }();
  (void)installed;
  if (size == 0) return 0;
  auto built = Engine::create(fixture(data[0]));
  if (!built) std::abort();
  Engine& e = *built;
  std::uint64_t now = 0;
  for (std::size_t at = 1; at + 8 <= size && at < 1 + 8 * 4096; at += 8) {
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
    switch (s[0] % 8) {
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
        check(e.frame());
        break;
      case 6:
        check(e.process_event(InputEvent::removed(now), map));
        break;
      default:
        check(e.advance(std::nanf(""), now));
        break;
    }
  }
  (void)e.mapping_status();
  return 0;
}
