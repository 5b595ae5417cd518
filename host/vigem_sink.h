// The legacy output backend: keys, mouse buttons, motion and wheel through the desktop's input
// synthesis (key_mouse_sink.h), paired with at most one virtual pad on ViGEmBus, an Xbox 360 or
// a DualShock 4 target, that games see once its game-controller interface has been enumerated.
// The pad also goes beside the HIDMaestro keyboard and mouse when the gamepad backend is ViGEm.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "host/key_mouse_sink.h"
#include "host/output_sink.h"
#include "pivora/platform/timers.h"
#include "pivora/platform/vigem.h"
#include "tavix/virtual/ds4.h"
#include "tavix/virtual/xbox.h"
#include "tavix/virtual/xinput_report.h"

namespace pivora::host {

// What the output and its bring-up use from the system.
struct VigemServices {
  // The keyboard and mouse; needed only by `create_vigem_pad`.
  std::shared_ptr<platform::KeyboardMouse> desktop;
  // The bus; needed only for a pad.
  std::shared_ptr<platform::VigemDriver> driver;
  // The instance ids of the present game-controller interfaces that belong to virtual devices,
  // from the device inventory; needed only for a pad.
  std::function<std::vector<std::string>()> virtual_game_interfaces;
  // Bring-up deadline and health-check spacing; the system's monotonic clock when null.
  platform::MonotonicClock* clock = nullptr;
  // The pause between two looks at the inventory; a thread sleep when empty.
  std::function<void(std::chrono::nanoseconds)> sleep;
  // Stamps the preview's history (the steady clock when empty).
  engine::PreviewClock preview_clock;
};

// The engine's pad state as the virtual devices' XInput-style state (the same fields).
tavix::virtual_devices::XInputPadState xinput_state_of(const records::PadState& state);
// The pad state into a virtual device's named inputs.
void write_pad_state(tavix::virtual_devices::VirtualDevice& device, const records::PadState& state);
// `read_rumble_feedback` over a device's polled feedback values.
PadFeedback feedback_of_values(std::span<const tavix::virtual_devices::FeedbackValue> values,
                               const engine::VirtualFeedbackState& device);

inline constexpr char kVigemSlotError[] =
    "虚拟 Xbox 未获得 XInput 玩家槽位；请检查是否已有 4 个 XInput 手柄";
inline constexpr char kVigemEnumerationTimeout[] =
    "ViGEm 虚拟手柄已创建，但等待 HID/XInput 游戏接口枚举超时，已暂停输出";
inline constexpr auto kVigemEnumerationWait = std::chrono::seconds(2);

// The pad half: without a pad it takes only the neutral state and no motion.
class VigemPad final : public PadOutput {
 public:
  using Pad = std::variant<std::monostate, std::unique_ptr<tavix::virtual_devices::VirtualXbox>,
                           std::unique_ptr<tavix::virtual_devices::VirtualDS4>>;
  VigemPad(VigemServices services, Pad pad, std::optional<protocol::GamepadStatus> status);

  std::vector<std::string> protected_devices() override;
  SinkResult check_health() override;
  SinkResult release_all() override { return {}; }
  std::optional<PadFeedback> poll_feedback() override;
  std::optional<protocol::GamepadStatus> gamepad_status() override { return status_; }
  SinkResult submit_pad(const records::PadState& state) override;
  SinkResult submit_sensor(const SensorReport& report) override;
  SinkResult flush_pending_pad() override;
  SinkResult refresh_pad() override;

  // The pad's current report again.
  SinkResult resubmit();
  Pad& pad() { return pad_; }
  // The bring-up is done: the pad's status, and the health check counts from now.
  void mark_ready(protocol::GamepadStatus status);

 private:
  platform::MonotonicClock& clock() const;

  VigemServices services_;
  Pad pad_;
  std::optional<protocol::GamepadStatus> status_;
  platform::MonoInstant last_check_{};
};

// A pad of `target` plugged in, neutral and enumerated; without one for none, touching no bus.
// Blocks for at most about 2 s while Windows enumerates the pad. A failure after plugging leaves
// nothing plugged in.
std::expected<std::unique_ptr<VigemPad>, Error> create_vigem_gamepad(records::GamepadTarget target,
                                                                     VigemServices services);

// The legacy backend's output: the desktop's keyboard and mouse (`services.desktop`) paired with
// the pad of `create_vigem_gamepad`.
std::expected<std::unique_ptr<OutputSink>, Error> create_vigem_pad(records::GamepadTarget target,
                                                                   VigemServices services);

// Whether the bus driver is there: opens it and closes it again.
std::expected<void, Error> probe_vigem_bus(platform::VigemDriver& driver);

}  // namespace pivora::host
