#include "tavix/devices/sdl_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "tavix/core/own_virtual.h"
#include "tavix/devices/device_nodes.h"
#include "tavix/devices/raw_event_queue.h"

namespace tavix::devices {
namespace {

std::atomic<bool> g_session_slot{false};

// SDL is tied to the thread that first initialised it in this process.
std::mutex g_init_thread_mu;
std::optional<std::thread::id> g_init_thread;

void log_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

std::string optional_text(const char* text) {
  if (text == nullptr) return "None";
  std::string quoted = "Some(\"";
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '"' || *p == '\\') quoted.push_back('\\');
    quoted.push_back(*p);
  }
  return quoted + "\")";
}

std::string optional_id(std::optional<std::uint16_t> id) {
  return id ? fmt::format("Some({:04X})", *id) : "None";
}

std::optional<std::uint16_t> known(std::uint16_t id) {
  return id == 0 ? std::nullopt : std::optional<std::uint16_t>(id);
}

// A feedback number or bool as a motor or light level; nothing for any other kind of value.
std::optional<std::uint8_t> level_of(const tavix::core::Signal& value) {
  if (value.is_bool()) return value.bool_value() ? 255 : 0;
  if (!value.is_float()) return std::nullopt;
  float v = value.float_value();
  if (std::isnan(v)) v = 0.0f;
  const float scaled = std::clamp(std::clamp(v, 0.0f, 1.0f) * 255.0f, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(scaled);
}

constexpr std::uint32_t kEnabledGamepadEvents[] = {
    sdl::kEventGamepadSensorUpdate,   sdl::kEventGamepadButtonDown, sdl::kEventGamepadAxisMotion,
    sdl::kEventGamepadButtonUp,       sdl::kEventGamepadRemoved,    sdl::kEventGamepadTouchpadDown,
    sdl::kEventGamepadTouchpadMotion, sdl::kEventGamepadTouchpadUp,
};

}  // namespace

SdlSession::SdlSession(const SdlLibrary& library, SessionOptions options)
    : library_(&library),
      clock_(options.clock != nullptr ? options.clock : &system_clock()),
      device_nodes_(options.device_nodes) {}

std::expected<std::unique_ptr<SdlSession>, Error> SdlSession::start(const SdlLibrary& library,
                                                                    SessionOptions options) {
  bool expected = false;
  if (!g_session_slot.compare_exchange_strong(expected, true)) {
    return std::unexpected(Error{kSessionActiveText, {}});
  }
  std::unique_ptr<SdlSession> session(new SdlSession(library, options));
  session->owns_slot_ = true;
  RawEventQueue::instance().set_target(std::nullopt);
  if (auto init = session->init_sdl(); !init) return std::unexpected(init.error());
  return session;
}

SdlSession::~SdlSession() {
  end();
}

std::string SdlSession::sdl_error() const {
  return sdl::error_text(api());
}

std::expected<void, Error> SdlSession::init_sdl() {
  if (initialized_) return {};
  if (init_failed_) return std::unexpected(Error{kSdlUnavailableText, {}});
  const sdl::Api& a = api();
  auto failed = [&](std::string text) {
    log_line("[sdl] init failed \u2014 SDL gamepad source disabled");
    init_failed_ = true;
    return std::unexpected(Error{std::move(text), {}});
  };
  a.SDL_SetHint(sdl::kHintJoystickAllowBackgroundEvents, "1");
  {
    std::lock_guard lock(g_init_thread_mu);
    if (!g_init_thread) g_init_thread = std::this_thread::get_id();
    if (*g_init_thread != std::this_thread::get_id()) {
      return failed("SDL was initialised on another thread of this process");
    }
  }
  if (!a.SDL_Init(0)) return failed(sdl_error());
  sdl_ref_ = true;
  if (!a.SDL_InitSubSystem(sdl::kInitGamepad)) {
    std::string text = sdl_error();
    a.SDL_Quit();
    sdl_ref_ = false;
    return failed(std::move(text));
  }
  gamepad_ref_ = true;
  if (!a.SDL_InitSubSystem(sdl::kInitJoystick)) {
    std::string text = sdl_error();
    a.SDL_QuitSubSystem(sdl::kInitGamepad);
    a.SDL_Quit();
    gamepad_ref_ = sdl_ref_ = false;
    return failed(std::move(text));
  }
  joystick_ref_ = true;
  // Only the input the engine consumes reaches the filter; new pads are found by polling.
  a.SDL_SetGamepadEventsEnabled(false);
  a.SDL_SetEventFilter(&RawEventQueue::filter, nullptr);
  for (const std::uint32_t type : kEnabledGamepadEvents) a.SDL_SetEventEnabled(type, true);
  initialized_ = true;
  flushed_ = false;
  log_line("[sdl] initialized gamepad subsystem");
  return {};
}

void SdlSession::end() {
  const sdl::Api& a = api();
  if (initialized_ || sdl_ref_) {
    a.SDL_SetEventFilter(nullptr, nullptr);
    RawEventQueue::instance().set_target(std::nullopt);
    while (!opened_.empty()) erase_pad(opened_.begin());
    if (gamepad_ref_) a.SDL_QuitSubSystem(sdl::kInitGamepad);
    if (joystick_ref_) a.SDL_QuitSubSystem(sdl::kInitJoystick);
    if (sdl_ref_) a.SDL_Quit();
    gamepad_ref_ = joystick_ref_ = sdl_ref_ = false;
    initialized_ = false;
  }
  if (owns_slot_) {
    RawEventQueue::instance().make_absent();
    owns_slot_ = false;
    g_session_slot.store(false);
  }
}

void SdlSession::close_pad(OpenedPad& pad) {
  if (pad.handle != nullptr) api().SDL_CloseGamepad(pad.handle);
  pad.handle = nullptr;
}

std::map<sdl::JoystickId, OpenedPad>::iterator SdlSession::drop_pad(
    std::map<sdl::JoystickId, OpenedPad>::iterator it) {
  close_pad(it->second);
  forget_selected_pad();
  return opened_.erase(it);
}

void SdlSession::erase_pad(std::map<sdl::JoystickId, OpenedPad>::iterator it) {
  drop_pad(it);
}

OpenedPad* SdlSession::selected_pad() {
  if (!selected_looked_up_) {
    const auto it = selected_ ? opened_.find(*selected_) : opened_.end();
    selected_pad_ = it == opened_.end() ? nullptr : &it->second;
    selected_looked_up_ = true;
  }
  return selected_pad_;
}

bool SdlSession::sensor_on(OpenedPad& pad, sdl::SensorType type) {
  std::optional<bool>& on = type == sdl::kSensorGyro ? pad.gyro_on : pad.accel_on;
  if (!on) on = api().SDL_GamepadSensorEnabled(pad.handle, type);
  return *on;
}

bool SdlSession::switch_sensor(OpenedPad& pad, sdl::SensorType type, bool on) {
  const bool switched = api().SDL_SetGamepadSensorEnabled(pad.handle, type, on);
  (type == sdl::kSensorGyro ? pad.gyro_on : pad.accel_on) =
      switched ? std::optional<bool>(on) : std::nullopt;
  pad.reading_at_update.reset();
  return switched;
}

void SdlSession::refresh_gamepads() {
  if (!initialized_) return;
  const sdl::Api& a = api();
  int count = 0;
  sdl::JoystickId* ids = a.SDL_GetGamepads(&count);
  if (ids == nullptr) return;
  const std::vector<sdl::JoystickId> listed(ids, ids + std::max(count, 0));
  a.SDL_free(ids);
  auto is_listed = [&](sdl::JoystickId id) {
    return std::find(listed.begin(), listed.end(), id) != listed.end();
  };
  for (auto it = opened_.begin(); it != opened_.end();) {
    it = is_listed(it->first) ? std::next(it) : drop_pad(it);
  }
  std::erase_if(ignored_, [&](sdl::JoystickId id) { return !is_listed(id); });
  for (const sdl::JoystickId id : listed) {
    if (selected_ && *selected_ != id) continue;
    if (opened_.count(id) != 0 || ignored_.count(id) != 0) continue;
    open_pad(id);
  }
}

void SdlSession::open_pad(sdl::JoystickId id) {
  const sdl::Api& a = api();
  sdl::Gamepad* handle = a.SDL_OpenGamepad(id);
  if (handle == nullptr) return;  // tried again at the next refresh
  const std::uint16_t vendor = a.SDL_GetGamepadVendor(handle);
  const std::uint16_t product = a.SDL_GetGamepadProduct(handle);
  const char* name_text = a.SDL_GetGamepadName(handle);
  const std::string name = name_text != nullptr ? name_text : "";
  const PadKind kind = classify_pad(known(vendor), known(product), name);

  const char* serial = a.SDL_GetGamepadSerial(handle);
  const char* path = a.SDL_GetGamepadPath(handle);
  bool refuse = vendor != 0 && product != 0 && is_hidmaestro_pad(vendor, product, name);
  if (!refuse && serial != nullptr) refuse = tavix::core::is_own_virtual_serial(serial);
  if (!refuse && path != nullptr && device_nodes_ != nullptr) {
    if (const auto instance = interface_instance_id(*device_nodes_, path)) {
      refuse =
          device_hidmaestro_status(*device_nodes_, *instance) != HidMaestroStatus::NotHidMaestro;
    }
  }
  if (refuse) {
    ignored_.insert(id);
    a.SDL_CloseGamepad(handle);
    return;
  }

  std::optional<std::string> key = serial != nullptr ? pad_key_from_serial(serial) : std::nullopt;
  if (!key) key = fmt::format("i{}", key_counter_++);
  const bool gyro = a.SDL_GamepadHasSensor(handle, sdl::kSensorGyro);
  const bool accel = a.SDL_GamepadHasSensor(handle, sdl::kSensorAccel);
  const int touchpads = a.SDL_GetNumGamepadTouchpads(handle);
  const sdl::ConnectionState state = a.SDL_GetGamepadConnectionState(handle);
  const char* connection = state == sdl::kConnectionWireless  ? "wireless"
                           : state == sdl::kConnectionWired   ? "wired"
                           : state == sdl::kConnectionInvalid ? "err"
                                                              : "unknown";
  OpenedPad pad{.pad_id = fmt::format("sdl:{}:{}", pad_kind_text(kind), *key),
                .handle = handle,
                .touchpads = static_cast<std::uint16_t>(std::clamp(touchpads, 0, 0xFFFF)),
                .has_gyro = gyro,
                .has_accel = accel,
                .kind = kind,
                .light_sent_at = std::nullopt,
                .light_requested = std::nullopt,
                .stall = SensorStallWatch(clock_->now()),
                .gyro_on = std::nullopt,
                .accel_on = std::nullopt,
                .sensor_reading = {},
                .reading_at_update = std::nullopt};
  log_line(fmt::format(
      "[sdl] opened pad {} name={} vid={} pid={} conn={} gyro={} accel={} touchpads={} serial={} "
      "path={}",
      pad.pad_id, name, optional_id(known(vendor)), optional_id(known(product)), connection, gyro,
      accel, pad.touchpads, optional_text(serial), optional_text(path)));
  if (auto old = opened_.find(id); old != opened_.end()) erase_pad(old);
  opened_.emplace(id, std::move(pad));
  forget_selected_pad();
}

std::expected<void, Error> SdlSession::select(sdl::JoystickId id, bool enable_sensors,
                                              bool require_gyro) {
  RawEventQueue& queue = RawEventQueue::instance();
  queue.set_target(std::nullopt);
  selected_ = id;
  forget_selected_pad();
  refresh_gamepads();
  if (!initialized_) return std::unexpected(Error{kSdlUnavailableText, {}});
  for (auto it = opened_.begin(); it != opened_.end();) {
    it = it->first == id ? std::next(it) : drop_pad(it);
  }
  for (auto& [_, pad] : opened_) {
    switch_sensor(pad, sdl::kSensorGyro, false);
    switch_sensor(pad, sdl::kSensorAccel, false);
  }
  OpenedPad* pad = selected_pad();
  if (pad == nullptr) {
    return std::unexpected(Error{"Selected gamepad is unavailable or is a virtual output", {}});
  }
  if (require_gyro) {
    if (!pad->has_gyro) return std::unexpected(Error{"Selected device has no gyro", {}});
    if (enable_sensors) {
      if (!switch_sensor(*pad, sdl::kSensorGyro, true)) {
        return std::unexpected(Error{sdl_error(), {}});
      }
      if (pad->has_accel && !switch_sensor(*pad, sdl::kSensorAccel, true)) {
        return std::unexpected(Error{sdl_error(), {}});
      }
    }
  } else if (enable_sensors) {
    if (pad->has_gyro) switch_sensor(*pad, sdl::kSensorGyro, true);
    if (pad->has_accel && !switch_sensor(*pad, sdl::kSensorAccel, true)) {
      return std::unexpected(Error{sdl_error(), {}});
    }
  }
  queue.set_target(id);
  return {};
}

std::expected<void, Error> SdlSession::set_sensors_enabled(bool enable, bool strict) {
  OpenedPad* pad = selected_pad();
  if (pad == nullptr) return std::unexpected(Error{"No selected gamepad", {}});
  if (pad->has_gyro && sensor_on(*pad, sdl::kSensorGyro) != enable) {
    if (!switch_sensor(*pad, sdl::kSensorGyro, enable) && strict) {
      return std::unexpected(Error{sdl_error(), {}});
    }
  }
  if (pad->has_accel && sensor_on(*pad, sdl::kSensorAccel) != enable) {
    if (!switch_sensor(*pad, sdl::kSensorAccel, enable)) {
      return std::unexpected(Error{sdl_error(), {}});
    }
  }
  return {};
}

std::pair<bool, bool> SdlSession::sensors_enabled() {
  OpenedPad* pad = selected_pad();
  if (pad == nullptr) return {false, false};
  return {sensor_on(*pad, sdl::kSensorGyro), sensor_on(*pad, sdl::kSensorAccel)};
}

bool SdlSession::selected_connected() {
  OpenedPad* pad = selected_pad();
  return pad != nullptr && api().SDL_GamepadConnected(pad->handle);
}

std::expected<void, Error> SdlSession::pump() {
  if (!initialized_) return std::unexpected(Error{kSdlUnavailableText, {}});
  const sdl::Api& a = api();
  a.SDL_UpdateGamepads();
  // Discard every joystick and gamepad event the filter let through: SDL queues some types
  // whatever their switch says (a gamepad's arrival, the update-complete of every round), and
  // its queue refuses everything once 65535 events wait in it. A controller lying still makes
  // none, and its pumps leave SDL's queue alone.
  const bool kept = RawEventQueue::instance().take_kept_pad_events();
  if (kept || !std::exchange(flushed_, true) || !flush_only_kept_events) {
    a.SDL_FlushEvents(sdl::kEventJoystickAxisMotion, sdl::kEventGamepadSteamHandleUpdated);
  }
  OpenedPad* pad = selected_pad();
  if (pad == nullptr) return {};
  const bool gyro_on = sensor_on(*pad, sdl::kSensorGyro);
  const bool accel_on = sensor_on(*pad, sdl::kSensorAccel);
  if (!gyro_on && !accel_on) return {};
  // A controller lying still sends no samples: its reading stands until the filter sees one.
  const std::uint64_t updates = RawEventQueue::instance().sensor_updates();
  std::array<float, 6>& values = pad->sensor_reading;
  if (!reuse_sensor_readings || pad->reading_at_update != updates) {
    if (!a.SDL_GetGamepadSensorData(pad->handle, sdl::kSensorGyro, values.data(), 3)) {
      std::fill_n(values.begin(), 3, 0.0f);
    }
    if (!a.SDL_GetGamepadSensorData(pad->handle, sdl::kSensorAccel, values.data() + 3, 3)) {
      std::fill_n(values.begin() + 3, 3, 0.0f);
    }
    pad->reading_at_update = updates;
  }
  if (pad->stall.observe(values, clock_->now())) {
    for (const auto& [type, on] :
         {std::pair{sdl::kSensorGyro, gyro_on}, {sdl::kSensorAccel, accel_on}}) {
      if (!on) continue;
      switch_sensor(*pad, type, false);
      switch_sensor(*pad, type, true);
    }
  }
  return {};
}

std::vector<InputEvent> SdlSession::poll_events() {
  std::vector<InputEvent> out;
  if (!selected_) return out;
  const auto it = opened_.find(*selected_);
  if (it == opened_.end()) return out;
  const sdl::Api& a = api();
  sdl::Gamepad* handle = it->second.handle;
  const std::uint64_t now = ticks_ns();
  out.reserve(sdl::kGamepadButtonCount + sdl::kGamepadAxisCount + 4);
  for (int b = 0; b < sdl::kGamepadButtonCount; ++b) {
    out.push_back(
        InputEvent::button(static_cast<std::uint8_t>(b), a.SDL_GetGamepadButton(handle, b), now));
  }
  for (int x = 0; x < sdl::kGamepadAxisCount; ++x) {
    out.push_back(
        InputEvent::axis(static_cast<std::uint8_t>(x), a.SDL_GetGamepadAxis(handle, x), now));
  }
  const int touchpads = std::min<int>(it->second.touchpads, 2);
  for (int t = 0; t < touchpads; ++t) {
    for (int f = 0; f < 2; ++f) {
      bool down = false;
      float x = 0.0f, y = 0.0f, pressure = 0.0f;
      const bool read = handle != nullptr &&
                        a.SDL_GetGamepadTouchpadFinger(handle, t, f, &down, &x, &y, &pressure);
      if (read && down) {
        out.push_back(InputEvent::touch(static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(f),
                                        true, std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f),
                                        now));
      } else {
        out.push_back(InputEvent::touch(static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(f),
                                        false, 0.0f, 0.0f, now));
      }
    }
  }
  return out;
}

void SdlSession::send_rumble(OpenedPad& pad) {
  api().SDL_RumbleGamepad(pad.handle, static_cast<std::uint16_t>(pad.rumble_strong * 257),
                          static_cast<std::uint16_t>(pad.rumble_weak * 257), 1000);
}

void SdlSession::apply_feedback(std::span<const FeedbackValue> values) {
  OpenedPad* pad = selected_pad();
  if (pad == nullptr) return;
  for (const FeedbackValue& v : values) {
    const auto level = level_of(v.value);
    if (!level) continue;
    const std::string_view n = v.name;
    if (n == "rumble_strong" || n == "hd_rumble_l" || n == "hd_l_amp") {
      pad->rumble_strong = *level;
      send_rumble(*pad);
    } else if (n == "rumble_weak" || n == "hd_rumble_r" || n == "hd_r_amp") {
      pad->rumble_weak = *level;
      send_rumble(*pad);
    } else if (n == "lightbar_r" || n == "lightbar_g" || n == "lightbar_b") {
      if (!pad->light_requested) pad->light_requested = std::array<std::uint8_t, 3>{0, 0, 0};
      (*pad->light_requested)[n == "lightbar_r" ? 0 : n == "lightbar_g" ? 1 : 2] = *level;
    }
  }
  update_light(*pad);
}

void SdlSession::update_light(OpenedPad& pad) {
  if (!pad.light_requested) return;
  const Instant now = clock_->now();
  const auto& colour = *pad.light_requested;
  if (pad.light_sent_at) {
    const auto since = now - *pad.light_sent_at;
    const auto wait =
        colour != pad.light_sent ? std::chrono::milliseconds(33) : std::chrono::milliseconds(1000);
    if (since < wait) return;
  }
  pad.light_sent = colour;
  pad.light_sent_at = now;
  api().SDL_SetGamepadLED(pad.handle, colour[0], colour[1], colour[2]);
}

void SdlSession::forget_light() {
  OpenedPad* pad = selected_pad();
  if (pad == nullptr) return;
  pad->light_sent_at.reset();
  pad->light_requested.reset();
}

std::expected<std::vector<JoystickInfo>, Error> SdlSession::list_joysticks() {
  refresh_gamepads();
  if (!initialized_) return std::unexpected(Error{kSdlUnavailableText, {}});
  const sdl::Api& a = api();
  int count = 0;
  sdl::JoystickId* ids = a.SDL_GetJoysticks(&count);
  if (ids == nullptr) return std::unexpected(Error{sdl_error(), {}});
  const std::vector<sdl::JoystickId> listed(ids, ids + std::max(count, 0));
  a.SDL_free(ids);

  std::vector<JoystickInfo> out;
  for (const sdl::JoystickId id : listed) {
    JoystickInfo info;
    info.id = id;
    info.gamepad = a.SDL_IsGamepad(id);
    sdl::Gamepad* handle = nullptr;
    bool temporary = false;
    if (const auto it = opened_.find(id); it != opened_.end()) {
      handle = it->second.handle;
    } else if (info.gamepad) {
      handle = a.SDL_OpenGamepad(id);
      if (handle == nullptr) info.open_error = sdl_error();
      temporary = handle != nullptr;
    }
    const char* name = a.SDL_GetJoystickNameForID(id);
    info.name = name != nullptr ? name : "";
    const char* path = a.SDL_GetJoystickPathForID(id);
    info.path = path != nullptr ? path : "";
    info.vendor = a.SDL_GetJoystickVendorForID(id);
    info.product = a.SDL_GetJoystickProductForID(id);
    if (handle != nullptr) {
      const sdl::PropertiesId props = a.SDL_GetGamepadProperties(handle);
      if (const char* c = a.SDL_GetStringProperty(props, sdl::kPropContainerId, nullptr)) {
        info.container_id = c;
      }
      info.gyro = a.SDL_GamepadHasSensor(handle, sdl::kSensorGyro);
      info.accelerometer = a.SDL_GamepadHasSensor(handle, sdl::kSensorAccel);
      info.touchpads =
          static_cast<std::uint16_t>(std::clamp(a.SDL_GetNumGamepadTouchpads(handle), 0, 0xFFFF));
      info.rumble = a.SDL_GetBooleanProperty(props, sdl::kPropCapRumble, false);
      info.lightbar = a.SDL_GetBooleanProperty(props, sdl::kPropCapRgbLed, false);
      for (int b = 0; b < sdl::kGamepadButtonCount; ++b) {
        if (a.SDL_GamepadHasButton(handle, b)) info.buttons.push_back(static_cast<std::uint8_t>(b));
      }
    }
    info.is_virtual = a.SDL_IsJoystickVirtual(id);
    if (temporary) a.SDL_CloseGamepad(handle);
    out.push_back(std::move(info));
  }
  if (selected_) {
    for (auto it = opened_.begin(); it != opened_.end();) {
      it = it->first == *selected_ ? std::next(it) : drop_pad(it);
    }
  }
  return out;
}

}  // namespace tavix::devices
