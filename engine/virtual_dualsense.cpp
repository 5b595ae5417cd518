#include "engine/virtual_dualsense.h"

#include <cstdlib>
#include <thread>

#include "tavix/hidmaestro/registry.h"
#include "tavix/usbip/vhci.h"
#include "tavix/virtual/dualsense_profile.h"

namespace pivora::engine {

namespace {

namespace tv = tavix::virtual_devices;

std::optional<std::string> real_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

platform::MonotonicClock& clock_of(platform::MonotonicClock* clock) {
  return clock ? *clock : platform::system_monotonic_clock();
}

// Whether the last backslash-separated component of `id` is `serial`, ignoring ASCII case.
bool ends_in_serial(std::string_view id, std::string_view serial) {
  const std::size_t slash = id.rfind('\\');
  const std::string_view last = slash == std::string_view::npos ? id : id.substr(slash + 1);
  return tavix::hidmaestro::same_ascii_name(last, serial);
}

}  // namespace

std::expected<void, std::string> check_virtual_dualsense_available(
    const VirtualDualSenseServices& services) {
  const auto env = services.environment ? services.environment : real_environment;
  if (env("PIVORA_DISABLE_PHYSICAL")) return std::unexpected(std::string(kNativeOutputDisabled));
  if (env("SDL_JOYSTICK_HIDAPI") == "0") return std::unexpected(std::string(kNativeOutputDisabled));
  if (services.host.nodes == nullptr || !tavix::usbip::vhci_installed(*services.host.nodes)) {
    return std::unexpected(std::string(tv::kVhciMissing));
  }
  return {};
}

std::expected<VirtualDualSense, std::string> create_virtual_dualsense(
    tavix::usbip::AudioSink audio, const VirtualDualSenseServices& services) {
  if (auto available = check_virtual_dualsense_available(services); !available) {
    return std::unexpected(std::move(available.error()));
  }
  auto device = tv::CompositeDualSense::create(
      kVirtualDualSenseId, tv::dualsense_composite_profile(), std::move(audio), services.host);
  if (!device) return std::unexpected(std::move(device.error()));
  platform::MonotonicClock& clock = clock_of(services.clock);
  const std::string serial = tv::composite_serial(kVirtualDualSenseId);
  const platform::MonoInstant deadline = clock.now() + kVirtualDualSenseWait;
  for (;;) {
    std::vector<std::string> matched;
    for (const GameInterfaceEntry& entry : services.game_interfaces()) {
      bool ours = ends_in_serial(entry.instance_id, serial);
      for (const std::string& a : entry.ancestors) ours = ours || ends_in_serial(a, serial);
      if (ours) matched.push_back(entry.instance_id);
    }
    if (!matched.empty()) {
      if (!(*device)->is_usb_connected()) {
        return std::unexpected(std::string(kVirtualDualSenseConnectionLost));
      }
      return VirtualDualSense{std::move(*device), std::move(matched)};
    }
    if (clock.now() >= deadline) return std::unexpected(std::string(kVirtualDualSenseTimeout));
    if (services.sleep) {
      services.sleep(std::chrono::milliseconds(20));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

DualSenseAudioRelay::DualSenseAudioRelay(platform::MonotonicClock* clock)
    : clock_(clock_of(clock)) {}

void DualSenseAudioRelay::take_packet(std::span<const std::uint8_t> pcm) {
  std::lock_guard guard(lock_);
  if (!wanted_) return;
  const platform::MonoInstant now = clock_.now();
  if (pcm.empty() || (last_audio_ && now - *last_audio_ > kHapticAudioFresh)) {
    haptics_ = tavix::core::HapticPcm{};
    last_audio_.reset();
  }
  if (!pcm.empty() && pcm.size() % 8 == 0) {
    haptics_.feed(pcm);
    last_audio_ = now;
  }
}

std::pair<float, float> DualSenseAudioRelay::take_fresh(bool wanted) {
  std::lock_guard guard(lock_);
  wanted_ = wanted;
  if (last_audio_ && wanted && clock_.now() - *last_audio_ <= kHapticAudioFresh) {
    return haptics_.levels();
  }
  if (last_audio_) {
    haptics_ = tavix::core::HapticPcm{};
    last_audio_.reset();
  }
  return {0.0f, 0.0f};
}

tavix::usbip::AudioSink make_dualsense_audio_sink(std::shared_ptr<DualSenseAudioRelay> relay,
                                                  tavix::usbip::AudioSink inner) {
  return [relay = std::move(relay), inner = std::move(inner)](std::span<const std::uint8_t> pcm) {
    if (inner) inner(pcm);
    relay->take_packet(pcm);
  };
}

}  // namespace pivora::engine
