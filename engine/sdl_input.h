// The engine's handle of the SDL input session: loading SDL3 from the path the user gives,
// selecting the controller, taking its input events, switching its sensors, sending feedback,
// and listing the input devices.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "engine/input_device.h"
#include "engine/pad_feedback.h"
#include "haptics/apex_transport.h"
#include "tavix/devices/clock.h"
#include "tavix/devices/error.h"
#include "tavix/devices/input_event.h"
#include "tavix/devices/sdl_library.h"
#include "tavix/devices/sdl_session.h"

namespace pivora::platform {
class DeviceNodes;
}

namespace pivora::engine {

using tavix::devices::Error;
using tavix::devices::InputEvent;
using tavix::devices::InputKind;

// The user-facing texts that replace the library's own for these two failures.
inline constexpr char kQueueOverflowUserText[] = "手柄输入事件积压，无法继续处理";
inline constexpr char kSessionActiveUserText[] = "手柄输入会话已在运行";

// Replaces the queue-overflow and session-active texts by their user-facing forms; passes any
// other error on unchanged.
Error translate_input_error(Error error);

struct LoadOptions {
  tavix::devices::Clock* clock = nullptr;  // the system clock when null
  // The device tree used to refuse virtual pads and classify devices; none when null.
  std::shared_ptr<pivora::platform::DeviceNodes> device_nodes;
};

class SdlInput {
 public:
  SdlInput(SdlInput&&) noexcept;
  SdlInput& operator=(SdlInput&&) noexcept;
  ~SdlInput();

  // The oldest raw event: kinds Button to Removed, Empty, or Error (see event_error). Never blocks.
  // Taken several times a pass, so the caller goes straight to the session.
  InputEvent poll_raw_event() { return session_->poll_raw_event(); }
  // The error an Error event carries, in its user-facing form.
  static Error event_error(const InputEvent& event);
  // The selected pad's full state, for resynchronising; empty when nothing is selected.
  std::vector<InputEvent> poll_events();
  std::expected<void, Error> pump();

  // Selects the joystick `id` of the device list. Errors: "Selected input is unavailable" and
  // those of the session's selection.
  std::expected<InputDevice, Error> select_input(std::uint32_t id, bool require_gyro,
                                                 bool enable_sensors);
  std::optional<std::uint32_t> selected_input() const { return selected_input_; }
  std::expected<void, Error> set_sensors_enabled(bool enable, bool strict);
  bool selected_connected();

  void apply_feedback(const PadFeedback& feedback);
  // Stops the motors; the light keeps its colour and is sent again only when a new one comes.
  void stop_rumble();
  // The selected pad's motor levels as last sent (strong, weak), each byte level / 255; zeros
  // when nothing is selected.
  std::array<float, 2> rumble_levels() const;

  std::expected<std::vector<InputDevice>, Error> list_devices();

  // The APEX haptic backend of `device`, through the loaded library's HID functions (see
  // `open_apex_backend`).
  std::expected<haptics::ApexBackend, Error> open_feedback_backend(const InputDevice& device) const;
  // Inline: the runtime reads it several times every pass.
  std::uint64_t sdl_ticks_ns() { return session_->ticks_ns(); }

  tavix::devices::SdlSession& session() { return *session_; }
  const tavix::devices::SdlLibrary& library() const { return session_->library(); }

 private:
  friend std::expected<SdlInput, Error> load_sdl(const std::filesystem::path&, LoadOptions);
  SdlInput(std::unique_ptr<tavix::devices::SdlSession> session,
           std::shared_ptr<pivora::platform::DeviceNodes> nodes);

  std::unique_ptr<tavix::devices::SdlSession> session_;
  std::shared_ptr<pivora::platform::DeviceNodes> device_nodes_;
  std::optional<std::uint32_t> selected_input_;
};

// Loads SDL3 from `path` (or reuses the library this process already loaded from the same file),
// starts the session and lets it settle for 500 ms so that SDL has enumerated the controllers.
std::expected<SdlInput, Error> load_sdl(const std::filesystem::path& path,
                                        LoadOptions options = {});

}  // namespace pivora::engine
