// Everything the engine sends back to a physical DualSense (or DualSense Edge) while a session
// runs: adaptive-trigger effects, light bar and rumble through SDL's gamepad effects, the speaker
// test, and the game's 4-channel audio: relayed to the USB audio endpoint, or turned into
// Bluetooth audio reports by the Bluetooth haptics worker.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "codec/error_chain.h"
#include "engine/dualsense_relay.h"
#include "engine/dualsense_speaker_test.h"
#include "engine/feedback_relay.h"
#include "engine/input_device.h"
#include "haptics/apex_worker.h"
#include "haptics/bluetooth_haptics.h"
#include "haptics/haptic_worker.h"
#include "pivora/platform/audio.h"
#include "pivora/platform/device_nodes.h"
#include "pivora/platform/timers.h"
#include "tavix/devices/sdl3_api.h"

namespace pivora::engine {

// One adaptive trigger. kind: 0 no effect requested, 1 effect requested, 2 no data.
struct TriggerEffect {
  std::uint8_t kind = 0;
  std::uint8_t mode = 0;
  std::array<std::uint8_t, 10> params{};
};

// A pair whose right kind is 2 carries no trigger data; a left kind of 2 only none for the left.
struct TriggerPair {
  TriggerEffect right;
  TriggerEffect left;
};

// One legacy rumble command of the virtual DualSense's output: flags low byte = first valid-flags
// byte of the effects block, high byte = third.
struct RumbleRecord {
  std::uint16_t flags = 0;
  std::uint8_t right_motor = 0;
  std::uint8_t left_motor = 0;
  // Compared as one 32-bit value.
  std::uint32_t packed() const {
    return flags | (std::uint32_t{right_motor} << 16) | (std::uint32_t{left_motor} << 24);
  }
  friend bool operator==(const RumbleRecord& a, const RumbleRecord& b) {
    return a.packed() == b.packed();
  }
};

struct LightbarColor {
  bool enabled = false;
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
};

inline constexpr std::size_t kEffectsBlockSize = 47;
using EffectsBlock = std::array<std::uint8_t, kEffectsBlockSize>;

// Interleaved 4-channel 16-bit PCM from the virtual DualSense's audio stream.
using DualSenseAudioSink = std::function<void(std::span<const std::uint8_t>)>;

struct DualSenseOptions {
  // The loaded SDL library's functions (effects and HID); it lives as long as the process.
  const tavix::devices::sdl::Api* sdl = nullptr;
  // The device tree (connection, the USB audio endpoint's container).
  std::shared_ptr<platform::DeviceNodes> nodes;
  // The audio service of the USB relay.
  std::shared_ptr<platform::AudioSystem> audio;
  // The process's monotonic clock when null; it must outlive the feedback object.
  platform::MonotonicClock* clock = nullptr;
  // The Bluetooth worker's clock and sleeps.
  haptics::HapticTiming bt_timing = haptics::system_haptic_timing();
};

class DualSenseFeedback {
 public:
  DualSenseFeedback(const tavix::devices::sdl::Api& sdl, std::string device_path, bool is_bluetooth,
                    std::uint32_t gamepad_id);
  DualSenseFeedback(const DualSenseFeedback&) = delete;
  DualSenseFeedback& operator=(const DualSenseFeedback&) = delete;
  // Releases the feedback, then stops the relay and the Bluetooth worker and lets the speaker
  // test switch itself off.
  ~DualSenseFeedback();

  bool is_bluetooth() const { return is_bluetooth_; }
  const RumbleRecord& last_rumble() const { return last_rumble_; }
  DualSenseRelay* relay() { return relay_.get(); }
  void set_relay(std::unique_ptr<DualSenseRelay> relay) { relay_ = std::move(relay); }
  // The Bluetooth haptics worker; the runtime applies its settings after each effect call.
  haptics::HapticWorker* bt_haptics() { return bt_haptics_ ? &*bt_haptics_ : nullptr; }
  void set_bt_haptics(haptics::HapticWorker worker) { bt_haptics_.emplace(std::move(worker)); }

 private:
  friend std::expected<void, codec::Error> send_dualsense_effect(DualSenseFeedback&, bool,
                                                                 const TriggerPair&,
                                                                 std::span<const RumbleRecord>,
                                                                 const LightbarColor&, std::uint8_t,
                                                                 float);
  friend std::optional<DualSenseAudioSink> audio_sink(DualSenseFeedback&);
  bool write(const EffectsBlock& block) const;

  const tavix::devices::sdl::Api* sdl_;
  std::unique_ptr<SpeakerTestWorker> speaker_test_;
  std::string device_path_;
  bool is_bluetooth_ = false;
  std::uint8_t speaker_test_state_ = 0;
  std::unique_ptr<DualSenseRelay> relay_;
  std::optional<haptics::HapticWorker> bt_haptics_;
  std::uint32_t gamepad_id_ = 0;
  RumbleRecord last_rumble_;
  bool right_trigger_on_ = false;
  bool left_trigger_on_ = false;
  bool last_active_ = false;
  bool effect_sent_ = false;
};

// Opens the feedback of the selected controller: a physical DualSense or DualSense Edge gamepad
// whose connection the device tree tells (USB: the audio relay; Bluetooth: the haptics worker).
// Errors: "此反馈功能需要选择实体 PS5 DualSense 手柄", "无法识别所选 DualSense 的连接方式", and
// those of the relay or the worker.
std::expected<std::unique_ptr<DualSenseFeedback>, codec::Error> open_dualsense_feedback(
    const InputDevice& device, const DualSenseOptions& options);

// One tick of feedback. `speaker_test_request`: 0 off, 1 on, 2 leave as is. A failed write ends
// the call at once and the next tick tries again.
std::expected<void, codec::Error> send_dualsense_effect(DualSenseFeedback& feedback, bool active,
                                                        const TriggerPair& triggers,
                                                        std::span<const RumbleRecord> rumble,
                                                        const LightbarColor& lightbar,
                                                        std::uint8_t speaker_test_request,
                                                        float haptic_gain);

// Inactive, no trigger data, no rumble, light bar off, speaker test left, gain 0.
std::expected<void, codec::Error> release_dualsense_feedback(DualSenseFeedback& feedback);

// Where the virtual DualSense's audio goes: the Bluetooth worker's sink, else the relay's push,
// else none.
std::optional<DualSenseAudioSink> audio_sink(DualSenseFeedback& feedback);

// The rumble pair the feedback status reports, from the last rumble record written.
RumblePair rumble_levels(const DualSenseFeedback& feedback);

}  // namespace pivora::engine
