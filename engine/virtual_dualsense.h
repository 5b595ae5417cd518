// Bringing up the virtual DualSense: whether it can exist on this machine, its creation with the
// wait until Windows has enumerated it, and the relay that turns the haptics audio a game plays on
// it back into two rumble levels for a physical DualSense.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pivora/platform/timers.h"
#include "tavix/core/haptic_pcm.h"
#include "tavix/usbip/audio.h"
#include "tavix/virtual/composite_dualsense.h"

namespace pivora::engine {

inline constexpr char kVirtualDualSenseId[] = "pivora.dualsense";
inline constexpr char kNativeOutputDisabled[] = "Native output is disabled for this session";
inline constexpr char kVirtualDualSenseConnectionLost[] =
    "Virtual DualSense USB connection was lost during startup";
inline constexpr char kVirtualDualSenseTimeout[] =
    "Timed out waiting for the virtual DualSense HID/audio composite device";
inline constexpr auto kVirtualDualSenseWait = std::chrono::seconds(8);
inline constexpr auto kHapticAudioFresh = std::chrono::nanoseconds(49'999'999);

// One game-controller entry of the device inventory: its instance id and its ancestors' ids.
struct GameInterfaceEntry {
  std::string instance_id;
  std::vector<std::string> ancestors;
};

struct VirtualDualSenseServices {
  // The virtual USB host controller.
  tavix::virtual_devices::CompositeDualSense::Host host;
  // The game-controller entries of the HID inventory.
  std::function<std::vector<GameInterfaceEntry>()> game_interfaces;
  // The system's monotonic clock when null; the pause between two looks a thread sleep when empty.
  platform::MonotonicClock* clock = nullptr;
  std::function<void(std::chrono::nanoseconds)> sleep;
  // The process environment's variables (none when unset); the real environment when empty.
  std::function<std::optional<std::string>(const char*)> environment;
};

// Nothing, or why the virtual DualSense cannot be used here.
std::expected<void, std::string> check_virtual_dualsense_available(
    const VirtualDualSenseServices& services);

struct VirtualDualSense {
  std::unique_ptr<tavix::virtual_devices::CompositeDualSense> device;
  // The instance ids of its HID interfaces, which hiding must leave visible.
  std::vector<std::string> interfaces;
};

// Creates the composite and waits (at most 8 s) until its interfaces are enumerated; a failure
// leaves nothing attached.
std::expected<VirtualDualSense, std::string> create_virtual_dualsense(
    tavix::usbip::AudioSink audio, const VirtualDualSenseServices& services);

// Shared between the USB/IP audio thread and the engine thread.
class DualSenseAudioRelay {
 public:
  explicit DualSenseAudioRelay(platform::MonotonicClock* clock = nullptr);

  // One audio-out packet (empty: the stream stopped).
  void take_packet(std::span<const std::uint8_t> pcm);
  // Records whether haptic feedback is wanted; the two haptic levels (left, right) while audio is
  // fresh, else (0, 0).
  std::pair<float, float> take_fresh(bool wanted);

 private:
  platform::MonotonicClock& clock_;
  std::mutex lock_;
  tavix::core::HapticPcm haptics_;
  std::optional<platform::MonoInstant> last_audio_;
  bool wanted_ = false;
};

// The callback handed to the composite: the inner consumer first, then the relay.
tavix::usbip::AudioSink make_dualsense_audio_sink(std::shared_ptr<DualSenseAudioRelay> relay,
                                                  tavix::usbip::AudioSink inner);

inline std::pair<float, float> take_fresh_dualsense_feedback(DualSenseAudioRelay& relay,
                                                             bool wanted) {
  return relay.take_fresh(wanted);
}

}  // namespace pivora::engine
