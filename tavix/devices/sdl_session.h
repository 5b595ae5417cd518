// The one SDL input session of the process: SDL initialised with its event filter feeding the
// raw event queue, the set of opened gamepads kept current, the selected gamepad with its sensors
// and feedback, and the joystick listing. Used from one thread (the engine's main loop).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavix/core/signal.h"
#include "tavix/devices/clock.h"
#include "tavix/devices/error.h"
#include "tavix/devices/input_event.h"
#include "tavix/devices/pad_identity.h"
#include "tavix/devices/raw_event_queue.h"
#include "tavix/devices/sdl3_api.h"
#include "tavix/devices/sdl_library.h"
#include "tavix/devices/sensor_stall_watch.h"

namespace pivora::platform {
class DeviceNodes;
}

namespace tavix::devices {

inline constexpr char kSessionActiveText[] = "A Tavix SDL event session is already active";
inline constexpr char kSdlUnavailableText[] = "SDL unavailable";

// One feedback request entry: "rumble_strong", "rumble_weak", "hd_rumble_l", "hd_rumble_r",
// "hd_l_amp", "hd_r_amp", "lightbar_r", "lightbar_g" or "lightbar_b" with a number or a bool.
struct FeedbackValue {
  std::string_view name;
  tavix::core::Signal value;
};

// One gamepad the session holds open.
struct OpenedPad {
  std::string pad_id;  // "sdl:" kind ":" key
  sdl::Gamepad* handle = nullptr;
  std::uint16_t touchpads = 0;
  bool has_gyro = false;
  bool has_accel = false;
  PadKind kind = PadKind::Generic;
  std::uint8_t rumble_strong = 0;
  std::uint8_t rumble_weak = 0;
  std::array<std::uint8_t, 3> light_sent{};
  std::optional<Instant> light_sent_at;
  std::optional<std::array<std::uint8_t, 3>> light_requested;
  SensorStallWatch stall;
  // Whether the gyroscope and the accelerometer are on, as the session last switched them (the
  // session alone switches them); unknown until SDL was asked, and again after a refused switch.
  std::optional<bool> gyro_on;
  std::optional<bool> accel_on;
  // The last reading of both sensors (gyroscope, then accelerometer) and the raw queue's count
  // of sensor updates when it was taken; none after a switch of either sensor.
  std::array<float, 6> sensor_reading{};
  std::optional<std::uint64_t> reading_at_update;
};

// A joystick as SDL describes it. Fields read from an open gamepad are false, 0 or empty when
// the joystick is not a gamepad or could not be opened.
struct JoystickInfo {
  sdl::JoystickId id = 0;
  std::string name;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::string path;
  bool gamepad = false;
  bool gyro = false;
  bool accelerometer = false;
  std::uint16_t touchpads = 0;
  bool rumble = false;
  bool lightbar = false;
  std::vector<std::uint8_t> buttons;  // gamepad button indices the pad has
  std::optional<std::string> open_error;
  std::optional<std::string> container_id;
  bool is_virtual = false;
};

struct SessionOptions {
  Clock* clock = nullptr;  // the system clock when null
  // Refuses virtual pads by their device node; without it only ids, names and serials count.
  pivora::platform::DeviceNodes* device_nodes = nullptr;
};

class SdlSession {
 public:
  // Claims the process's session slot, resets the raw event queue and initialises SDL. Errors:
  // "A Tavix SDL event session is already active", or SDL's error text.
  static std::expected<std::unique_ptr<SdlSession>, Error> start(const SdlLibrary& library,
                                                                 SessionOptions options = {});
  ~SdlSession();
  SdlSession(const SdlSession&) = delete;
  SdlSession& operator=(const SdlSession&) = delete;

  // Brings the opened set up to date: new pads opened, vanished ones closed, this program's own
  // virtual pads refused. Does nothing when SDL is unavailable.
  void refresh_gamepads();
  std::expected<void, Error> select(sdl::JoystickId id, bool enable_sensors, bool require_gyro);
  std::expected<void, Error> set_sensors_enabled(bool enable, bool strict);
  // (gyro enabled, accelerometer enabled) of the selected pad.
  std::pair<bool, bool> sensors_enabled();
  bool selected_connected();
  // One update round: SDL reads the controllers and the filter queues the selected pad's input.
  std::expected<void, Error> pump();
  // Whether a pump after which no sensor update of the selected pad came through the filter
  // keeps the last sensor reading instead of asking SDL again (SDL changes a reading only in an
  // update that it reports); off only in tests that hold it to a fresh reading every time.
  bool reuse_sensor_readings = true;
  // Whether a pump flushes SDL's joystick and gamepad events only when the filter let one through
  // since the last flush (the first pump always flushes: SDL may have queued some before the
  // filter was set); off only in tests that hold it to a flush every time.
  bool flush_only_kept_events = true;

  // Inline, as the raw queue's own pop is: every pass takes its events through here.
  InputEvent poll_raw_event() { return RawEventQueue::instance().pop(); }
  // The selected pad's whole current state, stamped with one reading of the SDL clock: 26
  // buttons, 6 axes and two fingers per touchpad (at most two touchpads).
  std::vector<InputEvent> poll_events();
  // SDL's clock in nanoseconds. Inline: read several times every pass.
  std::uint64_t ticks_ns() { return library_->api.SDL_GetTicksNS(); }

  void apply_feedback(std::span<const FeedbackValue> values);
  void forget_light();

  std::expected<std::vector<JoystickInfo>, Error> list_joysticks();

  std::optional<sdl::JoystickId> selected() const { return selected_; }
  const std::map<sdl::JoystickId, OpenedPad>& opened_pads() const { return opened_; }
  const SdlLibrary& library() const { return *library_; }
  const sdl::Api& api() const { return library_->api; }
  Clock& clock() const { return *clock_; }

 private:
  SdlSession(const SdlLibrary& library, SessionOptions options);
  std::expected<void, Error> init_sdl();
  void end();
  std::string sdl_error() const;
  void close_pad(OpenedPad& pad);
  void erase_pad(std::map<sdl::JoystickId, OpenedPad>::iterator it);
  void open_pad(sdl::JoystickId id);
  OpenedPad* selected_pad();
  // Every change to the opened set or the selection goes through these, so that the selected
  // pad, looked up every pump, is looked up again only after one.
  void forget_selected_pad() { selected_looked_up_ = false; }
  std::map<sdl::JoystickId, OpenedPad>::iterator drop_pad(
      std::map<sdl::JoystickId, OpenedPad>::iterator it);
  bool sensor_on(OpenedPad& pad, sdl::SensorType type);
  bool switch_sensor(OpenedPad& pad, sdl::SensorType type, bool on);
  void send_rumble(OpenedPad& pad);
  void update_light(OpenedPad& pad);

  const SdlLibrary* library_;
  Clock* clock_;
  pivora::platform::DeviceNodes* device_nodes_;
  bool owns_slot_ = false;
  bool init_failed_ = false;
  bool sdl_ref_ = false;
  bool gamepad_ref_ = false;
  bool joystick_ref_ = false;
  bool initialized_ = false;  // the opened map and ignored set exist
  bool flushed_ = false;      // a pump flushed SDL's queue since SDL was initialised
  std::optional<sdl::JoystickId> selected_;
  std::map<sdl::JoystickId, OpenedPad> opened_;
  std::set<sdl::JoystickId> ignored_;
  OpenedPad* selected_pad_ = nullptr;
  bool selected_looked_up_ = false;
  std::uint64_t key_counter_ = 0;
};

}  // namespace tavix::devices
