/*
 * Attaches a virtual gamepad, injects a fixed script through SDL's virtual joystick functions and
 * compares what arrives at the raw queue with that script. The injecting functions come from a
 * lookup the caller may replace, while reading back goes through the SdlInput and its session. The
 * run selects the gamepad, toggles its sensors, empties the queue, injects, pumps once, drains and
 * checks. The first failure ends it, and the VirtualPad object undoes the attachment on the way
 * out.
 */
#include "engine/sdl_self_test.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace pivora::engine {
namespace {

namespace sdl = tavix::devices::sdl;
using tavix::devices::VirtualJoystickApi;

// Bounds the drain, so that a source which never reports Empty cannot hold the self test forever.
constexpr int kDrainLimit = 10000;

// Detaches the virtual gamepad and closes its joystick handle on every way out.
class VirtualPad {
 public:
  // Keeps a reference to the function table, so the table must outlive this object. The caller
  // gets that by declaring the table first.
  VirtualPad(const VirtualJoystickApi& api, sdl::JoystickId id) : api_(api), id_(id) {}
  ~VirtualPad() {
    // Null when the run ended before the joystick was opened or when opening failed. The handle is
    // closed before its device is detached.
    if (joystick_ != nullptr) api_.SDL_CloseJoystick(joystick_);
    api_.SDL_DetachVirtualJoystick(id_);
  }
  // A copy would close and detach the same device a second time.
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;

  sdl::JoystickId id() const { return id_; }
  sdl::Joystick* joystick() const { return joystick_; }
  void set_joystick(sdl::Joystick* j) { joystick_ = j; }

 private:
  const VirtualJoystickApi& api_;
  sdl::JoystickId id_;
  sdl::Joystick* joystick_ = nullptr;
};

// Returns std::unexpected, so the same call works in functions with different expected result
// types.
std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{std::move(text), {}});
}

std::string list_of(const std::vector<int>& values) {
  return fmt::format("[{}]", fmt::join(values, ", "));
}

std::string list_of(const std::vector<InputEvent>& events) {
  std::string out = "[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) out += ", ";
    out += tavix::devices::describe(events[i]);
  }
  return out + "]";
}

// The tolerance is absolute. A NaN compares false and so counts as a mismatch.
bool near(float a, float b) {
  return std::fabs(a - b) <= 0.00001f;
}

// Takes events until Empty; an Error event ends with its error.
std::expected<std::vector<InputEvent>, Error> drain(SdlInput& input) {
  std::vector<InputEvent> out;
  for (int i = 0; i < kDrainLimit; ++i) {
    const InputEvent e = input.poll_raw_event();
    if (e.kind() == InputKind::Empty) break;
    if (e.kind() == InputKind::Error) return std::unexpected(SdlInput::event_error(e));
    out.push_back(e);
  }
  return out;
}

// Sorts the events by kind and keeps arrival order within a kind; the order between kinds is not
// checked. The tests run in a fixed sequence and the first mismatch supplies the error text, so
// moving one changes which error a caller sees.
std::expected<void, Error> check(const std::vector<InputEvent>& events) {
  std::vector<InputEvent> gyro, accel, touch;
  std::vector<int> button0;
  bool stick = false;
  for (const InputEvent& e : events) {
    switch (e.kind()) {
      case InputKind::Gyro:
        gyro.push_back(e);
        break;
      case InputKind::Accel:
        accel.push_back(e);
        break;
      case InputKind::Touch:
        touch.push_back(e);
        break;
      case InputKind::Button:
        if (e.index() == 0) button0.push_back(e.down() ? 1 : 0);
        break;
      case InputKind::Axis:
        // One event with the full deflection is enough; other reports of the axes are ignored.
        stick = stick || (e.index() == 1 && e.value() == -32768);
        break;
      default:
        break;
    }
  }
  const std::uint64_t times[] = {1000000, 2000000, 3000000};
  // Both counts are checked before the loops below, which index three elements without looking at
  // the size.
  if (gyro.size() != 3) {
    return fail(fmt::format("SDL delivered {} of 3 synthetic gyro samples", gyro.size()));
  }
  if (accel.size() != 3) return fail("SDL lost accelerometer samples");
  for (std::size_t i = 0; i < 3; ++i) {
    if (accel[i].sensor_time_ns() != times[i] || !near(accel[i].y(), 9.80665f)) {
      return fail("SDL acceleration value or timestamp changed");
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (gyro[i].sensor_time_ns() != times[i] || gyro[i].time_ns() == 0) {
      return fail("SDL sensor timestamp was not preserved");
    }
  }
  // Wants exactly one press followed by one release of button 0. A lost release is reported as
  // [1].
  if (button0 != std::vector<int>{1, 0}) {
    return fail(fmt::format("SDL lost a button edge: {}", list_of(button0)));
  }
  if (!stick) return fail("SDL lost the stick event");
  const bool downs[] = {true, true, false};
  // A wrong count makes this false at once, which also keeps the loop from indexing past the end.
  bool touch_ok = touch.size() == 3;
  for (std::size_t i = 0; touch_ok && i < 3; ++i) {
    touch_ok = touch[i].touchpad() == 0 && touch[i].finger() == 0 && touch[i].time_ns() != 0 &&
               touch[i].down() == downs[i];
  }
  if (!touch_ok) return fail(fmt::format("SDL lost touch FIFO transitions: {}", list_of(touch)));
  // Entry 1 is the move from 0.5 to 0.6, so it proves that a changed position arrives.
  if (!near(touch[1].x(), 0.6f)) return fail("SDL touch coordinates were not preserved");
  return {};
}

}  // namespace

std::expected<std::vector<InputEvent>, Error> run_sdl_self_test(SdlInput& sdl) {
  return run_sdl_self_test(sdl, tavix::devices::library_lookup(sdl.library()));
}

std::expected<std::vector<InputEvent>, Error> run_sdl_self_test(
    SdlInput& input, const tavix::devices::SymbolLookup& lookup) {
  // The run makes its own selection, so it refuses to replace an existing one. Nothing is attached
  // yet at this point.
  if (input.selected_input()) return fail("Synthetic test requires an unselected SDL session");
  // Resolving comes before attaching, so a library that lacks one of the functions fails with
  // nothing to undo.
  auto resolved = tavix::devices::resolve_virtual_joystick_api(lookup);
  if (!resolved) return std::unexpected(resolved.error());
  const VirtualJoystickApi& v = *resolved;
  const sdl::Api& a = input.library().api;
  auto sdl_error = [&] { return sdl::error_text(a); };

  const sdl::VirtualJoystickTouchpadDesc touchpads[1] = {{2, {0, 0, 0}}};
  const sdl::VirtualJoystickSensorDesc sensors[2] = {{sdl::kSensorGyro, 1000.0f},
                                                     {sdl::kSensorAccel, 1000.0f}};
  const sdl::VirtualJoystickDesc desc =
      tavix::devices::classic_gamepad_desc("Pivora internal SDL input test", touchpads, sensors);

  const sdl::JoystickId id = v.SDL_AttachVirtualJoystick(&desc);
  // SDL gives 0 for a failed attach. The VirtualPad is created only after this check, so it holds
  // a real id.
  if (id == 0) return fail(fmt::format("Attach synthetic SDL input: {}", sdl_error()));
  VirtualPad pad(v, id);

  auto device = input.select_input(id, /*require_gyro=*/true, /*enable_sensors=*/true);
  if (!device) return std::unexpected(device.error());
  // Selection asked for the sensors, so they are switched off and on again, with the state read
  // from the session each time. Both must follow.
  if (auto off = input.set_sensors_enabled(false, false); !off) return std::unexpected(off.error());
  if (const auto [gyro, accel] = input.session().sensors_enabled(); gyro || accel) {
    return fail("UI navigation must disable sensors");
  }
  if (auto on = input.set_sensors_enabled(true, true); !on) return std::unexpected(on.error());
  if (const auto [gyro, accel] = input.session().sensors_enabled(); !gyro || !accel) {
    return fail("Gyro selection must enable both virtual sensors");
  }
  if (device->origin != DeviceOrigin::Virtual) return fail("SDL virtual device not identified");

  // Opens a handle of its own for injecting; the VirtualPad takes charge of closing it.
  pad.set_joystick(v.SDL_OpenJoystick(id));
  if (pad.joystick() == nullptr) {
    return fail(fmt::format("Open synthetic joystick: {}", sdl_error()));
  }
  if (auto pumped = input.pump(); !pumped) return std::unexpected(pumped.error());
  // Throws away whatever attaching and selecting produced, so that the checks count only scripted
  // input.
  if (auto settled = drain(input); !settled) return std::unexpected(settled.error());

  struct Sample {
    sdl::SensorType type;
    std::uint64_t time;
    float y;
  };
  // Accelerometer and gyro alternate at 1, 2 and 3 ms, given in nanoseconds. The gyro turns at
  // -pi/2 rad/s (90 degrees per second) twice and then at half that rate. The timestamps must
  // match the times in check().
  const Sample samples[] = {
      {sdl::kSensorAccel, 1000000, 9.80665f}, {sdl::kSensorGyro, 1000000, -1.5707964f},
      {sdl::kSensorAccel, 2000000, 9.80665f}, {sdl::kSensorGyro, 2000000, -1.5707964f},
      {sdl::kSensorAccel, 3000000, 9.80665f}, {sdl::kSensorGyro, 3000000, -0.7853982f},
  };
  for (const Sample& s : samples) {
    const float data[3] = {0.0f, s.y, 0.0f};
    if (!v.SDL_SendJoystickVirtualSensorData(pad.joystick(), s.type, s.time, data, 3)) {
      return fail(fmt::format(
          "{}: {}", s.type == sdl::kSensorAccel ? "Inject accelerometer" : "Inject sensor",
          sdl_error()));
    }
  }
  if (!v.SDL_SetJoystickVirtualButton(pad.joystick(), 0, true)) return fail("Inject button down");
  // SDL applies virtual button states at an update. Without this one the release would overwrite
  // the press and no edge would appear.
  v.SDL_UpdateJoysticks();
  if (!v.SDL_SetJoystickVirtualButton(pad.joystick(), 0, false)) return fail("Inject button up");
  if (!v.SDL_SetJoystickVirtualAxis(pad.joystick(), 1, -32768)) return fail("Inject stick");
  v.SDL_UpdateJoysticks();

  struct Touch {
    bool down;
    float x;
    float pressure;
  };
  for (const Touch& t :
       {Touch{true, 0.5f, 1.0f}, Touch{true, 0.6f, 1.0f}, Touch{false, 0.6f, 0.0f}}) {
    if (!v.SDL_SetJoystickVirtualTouchpad(pad.joystick(), 0, 0, t.down, t.x, 0.5f, t.pressure)) {
      return fail("Synthetic SDL touch injection failed");
    }
    // One update per step, since three states of the same finger set in one round would collapse
    // into the last.
    v.SDL_UpdateJoysticks();
  }

  if (auto pumped = input.pump(); !pumped) return std::unexpected(pumped.error());
  auto events = drain(input);
  if (!events) return std::unexpected(events.error());
  if (auto checked = check(*events); !checked) return std::unexpected(checked.error());
  return std::move(*events);
}

}  // namespace pivora::engine
