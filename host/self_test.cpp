#include "host/self_test.h"

#include <cmath>
#include <vector>

#include "engine/engine.h"
#include "engine/sdl_input.h"
#include "engine/sdl_self_test.h"
#include "host/evaluators_setup.h"

namespace pivora::host {
namespace {

using tavix::devices::InputEvent;
using tavix::devices::InputKind;

// 323 bytes of UTF-8.
constexpr std::string_view kProfileText =
    "# 按住左扳机时，陀螺仪和实体右摇杆共同控制虚拟右摇杆。\n"
    "# 可把虚拟目标换成 \"dualshock_4\"。\n"
    "schema_version = 1\n"
    "name = \"手柄与体感\"\n"
    "virtual_gamepad = \"xbox_360\"\n"
    "stick_deadzone = 0.12\n"
    "\n"
    "[gyro]\n"
    "enabled = true\n"
    "output = \"right_stick\"\n"
    "activation = \"left_trigger\"\n"
    "stick_full_scale_dps = 360.0\n";

constexpr double kTouchDragCounts = 140.0;
constexpr float kAdvanceStep = 0.002f;

std::unexpected<Error> fail(const char* text) {
  return std::unexpected(Error{text, {}});
}

bool is_motion(const InputEvent& e) {
  return e.kind() == InputKind::Gyro || e.kind() == InputKind::Accel;
}

bool mouse_moved(const engine::OutputFrame& frame) {
  return frame.mouse_dx != 0.0 || frame.mouse_dy != 0.0;
}

std::expected<void, Error> touch_path(const records::Profile& profile,
                                      const std::vector<InputEvent>& events) {
  auto engine = engine::Engine::create(profile);
  if (!engine) return std::unexpected(engine.error());
  // The pointer moves only after it has seen the pad idle. As the runtime does on selecting a
  // controller, the engine is told the test pad's one touchpad, which shows it idle.
  engine->set_touchpad_count(1);
  double total = 0.0;
  for (const InputEvent& e : events) {
    if (e.kind() == InputKind::Touch) total += engine->map_event(e).mouse_dx;
  }
  if (!(std::fabs(total - kTouchDragCounts) <= 0.001)) {
    return fail("Native SDL touch to trackpad path failed");
  }
  return {};
}

std::expected<void, Error> motion_path(const records::Profile& profile,
                                       const std::vector<InputEvent>& events) {
  auto engine = engine::Engine::create(profile);
  if (!engine) return std::unexpected(engine.error());
  std::uint64_t deflections = 0;
  for (const InputEvent& e : events) {
    const engine::OutputFrame& frame = engine->map_event(e);
    if (!is_motion(e)) continue;
    if (mouse_moved(frame)) return fail("Right stick emitted mouse movement");
    // Only gyroscope samples move the aim; the accelerometer's are checked for leaks alone.
    if (e.kind() != InputKind::Gyro) continue;
    const engine::OutputFrame& tick = engine->advance(kAdvanceStep, e.time_ns());
    if (mouse_moved(tick)) return fail("Right stick emitted mouse movement");
    if (tick.pad && tick.pad->right_x > 0) ++deflections;
  }
  if (engine->gyro_events() != 3 || deflections != 2) {
    return fail("Controller motion to calibrated stick output check failed");
  }
  return {};
}

std::expected<void, Error> one_pass(const std::filesystem::path& sdl_path,
                                    const engine::LoadOptions& options,
                                    const records::Profile& motion, const records::Profile& touch) {
  auto sdl = engine::load_sdl(sdl_path, options);
  if (!sdl) return std::unexpected(sdl.error());
  auto events = engine::run_sdl_self_test(*sdl);
  if (!events) return std::unexpected(events.error());
  if (auto r = touch_path(touch, *events); !r) return r;
  return motion_path(motion, *events);
}

}  // namespace

std::string_view self_test_profile_text() {
  return kProfileText;
}

engine::Profile self_test_motion_profile(const records::Profile& parsed) {
  records::Profile motion = parsed;
  motion.gyro.activation = "always";
  motion.gyro.timestamp_source = records::TimestampSource::sensor;
  return motion;
}

engine::Profile self_test_touch_profile(const records::Profile& motion) {
  records::Profile touch = motion;
  touch.gyro.enabled = false;
  touch.virtual_gamepad = records::GamepadTarget::none;
  touch.touchpad.enabled = true;
  return touch;
}

std::expected<void, Error> run_self_test(const std::filesystem::path& sdl_path, std::FILE* out,
                                         const engine::LoadOptions& options) {
  install_engine_evaluators();
  auto parsed = engine::parse_and_check_profile(kProfileText);
  if (!parsed) return std::unexpected(parsed.error());
  const records::Profile motion = self_test_motion_profile(*parsed);
  const records::Profile touch = self_test_touch_profile(motion);
  // Twice: the second pass proves that a session opens again after one was closed.
  for (int pass = 0; pass < 2; ++pass) {
    if (auto r = one_pass(sdl_path, options, motion, touch); !r) return r;
  }
  std::fprintf(out, "%.*s\n", static_cast<int>(kSelfTestSuccessLine.size()),
               kSelfTestSuccessLine.data());
  std::fflush(out);
  return {};
}

}  // namespace pivora::host
