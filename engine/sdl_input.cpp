/*
 * Wraps one running SDL session and adds the engine's own concerns: user-facing error texts, a
 * settling period after start, and a record of the selected input. Loading runs from library to
 * session to repeated pumps, and a failure on the way returns before a handle reaches the caller.
 * After that, selection looks the id up in a fresh device list before the session is asked.
 * Feedback goes to the session as named values, and the motor levels are read back from the
 * session's opened pads.
 */
#include "engine/sdl_input.h"

#include <algorithm>

#include "pivora/platform/device_nodes.h"
#include "tavix/devices/virtual_joystick.h"

namespace pivora::engine {

using tavix::devices::FeedbackValue;
using tavix::devices::SdlSession;

// Matches on the whole rendered text, so an error that renders with anything extra passes through
// unchanged. A replaced error carries no causes.
Error translate_input_error(Error error) {
  const std::string text = error.render();
  if (text == tavix::devices::kRawQueueOverflowText) return Error{kQueueOverflowUserText, {}};
  if (text == tavix::devices::kSessionActiveText) return Error{kSessionActiveUserText, {}};
  return error;
}

SdlInput::SdlInput(std::unique_ptr<SdlSession> session,
                   std::shared_ptr<pivora::platform::DeviceNodes> nodes)
    : session_(std::move(session)), device_nodes_(std::move(nodes)) {}
SdlInput::SdlInput(SdlInput&&) noexcept = default;
SdlInput& SdlInput::operator=(SdlInput&&) noexcept = default;
SdlInput::~SdlInput() = default;

std::expected<SdlInput, Error> load_sdl(const std::filesystem::path& path, LoadOptions options) {
  auto library = tavix::devices::load_sdl_library(path);
  if (!library) return std::unexpected(library.error());
  tavix::devices::Clock& clock =
      options.clock != nullptr ? *options.clock : tavix::devices::system_clock();
  // Taken before the session starts, so the time spent starting counts towards the 500 ms below.
  const tavix::devices::Instant started = clock.now();
  // The bare device-node pointer must be read here, before the shared pointer is moved into the
  // SdlInput.
  auto session =
      SdlSession::start(**library, {.clock = &clock, .device_nodes = options.device_nodes.get()});
  if (!session) return std::unexpected(translate_input_error(session.error()));
  SdlInput input(std::move(*session), std::move(options.device_nodes));
  // Settling lets SDL enumerate the attached controllers before the first device list.
  while (clock.now() - started < std::chrono::milliseconds(500)) {
    // At 2 ms a turn this pumps at most about 250 times. The loop ends only through this clock, so
    // a clock passed in has to advance.
    if (auto pumped = input.pump(); !pumped) return std::unexpected(pumped.error());
    clock.sleep_for(std::chrono::milliseconds(2));
  }
  return input;
}

Error SdlInput::event_error(const InputEvent& event) {
  if (event.kind() == InputKind::Error &&
      event.error_code() == tavix::devices::InputError::Overflow) {
    // Goes through the same translation as pump errors, so an overflow reads alike on both paths.
    return translate_input_error(Error{tavix::devices::kRawQueueOverflowText, {}});
  }
  return Error{"Unknown raw input error", {}};
}

std::vector<InputEvent> SdlInput::poll_events() {
  return session_->poll_events();
}

std::expected<void, Error> SdlInput::pump() {
  auto result = session_->pump();
  if (!result) return std::unexpected(translate_input_error(result.error()));
  return {};
}

std::expected<InputDevice, Error> SdlInput::select_input(std::uint32_t id, bool require_gyro,
                                                         bool enable_sensors) {
  auto devices = list_devices();
  if (!devices) return std::unexpected(devices.error());
  const auto it = std::find_if(devices->begin(), devices->end(),
                               [&](const InputDevice& d) { return d.id == id; });
  if (it == devices->end()) return std::unexpected(Error{"Selected input is unavailable", {}});
  if (auto selected = session_->select(id, enable_sensors, require_gyro); !selected) {
    return std::unexpected(selected.error());
  }
  // Recorded only once the session has accepted the pad; a failed call leaves the earlier value in
  // place.
  selected_input_ = id;
  return std::move(*it);
}

std::expected<void, Error> SdlInput::set_sensors_enabled(bool enable, bool strict) {
  return session_->set_sensors_enabled(enable, strict);
}

bool SdlInput::selected_connected() {
  return session_->selected_connected();
}

void SdlInput::apply_feedback(const PadFeedback& feedback) {
  // Has to come before the values are applied, so that the light in this same request counts as
  // new.
  if (feedback.reset_light) session_->forget_light();
  const PadFeedback::Values values = feedback.values();
  session_->apply_feedback(values.items());
}

void SdlInput::stop_rumble() {
  session_->forget_light();
  const FeedbackValue stop[] = {{"rumble_strong", tavix::core::Signal::make_float(0.0f)},
                                {"rumble_weak", tavix::core::Signal::make_float(0.0f)}};
  session_->apply_feedback(stop);
}

std::array<float, 2> SdlInput::rumble_levels() const {
  const auto selected = session_->selected();
  if (!selected) return {0.0f, 0.0f};
  // A selected id without an opened pad also gives zeros. A stored byte of 127 reads as 127 / 255,
  // about 0.498.
  const auto it = session_->opened_pads().find(*selected);
  if (it == session_->opened_pads().end()) return {0.0f, 0.0f};
  return {static_cast<float>(it->second.rumble_strong) / 255.0f,
          static_cast<float>(it->second.rumble_weak) / 255.0f};
}

std::expected<haptics::ApexBackend, Error> SdlInput::open_feedback_backend(
    const InputDevice& device) const {
  return haptics::open_apex_backend(tavix::devices::library_lookup(library()), device.path,
                                    device.vendor, device.product);
}

std::expected<std::vector<InputDevice>, Error> SdlInput::list_devices() {
  return list_input_devices(*session_, device_nodes_.get());
}

}  // namespace pivora::engine
