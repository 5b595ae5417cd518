// The relay of game feedback (rumble and light bar sent to the virtual controller) and the
// mapping's own rumble to the physical controller, one step per tick.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/pad_feedback.h"
#include "pivora/platform/device_nodes.h"

namespace pivora::engine {

struct FeedbackLight {
  std::uint32_t kind = 0;  // 0 none, 1 colour
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  bool operator==(const FeedbackLight&) const = default;
};

struct RumblePair {
  float strong = 0.0f;
  float weak = 0.0f;
};

// The feedback the virtual controller last received from the game.
struct FeedbackReport {
  std::uint64_t report_id = 0;
  RumblePair rumble;
  FeedbackLight light;
};

struct FeedbackRelaySettings {
  float gain = 1.0f;   // rumble_gain
  bool rumble = true;  // rumble_enabled
  bool light = true;   // lightbar_enabled
};

struct FeedbackRelayState {
  RumblePair last_rumble;
  std::uint64_t last_rumble_ms = 0;
  FeedbackLight last_light;
  std::uint64_t send_count = 0;
  bool relay_on = false;
  bool fresh_idle = false;
  FeedbackRelaySettings previous_settings;
  std::uint64_t report_id = 0;
  // The last report must not be relayed (it predates switching the feedback on).
  bool fresh = false;
};

// The rumble and light to send now. The result's values() are the feedback channels
// ("rumble_strong", "rumble_weak", then "lightbar_r", "lightbar_g", "lightbar_b").
PadFeedback step_feedback_relay(FeedbackRelayState& state, const FeedbackReport& report,
                                const FeedbackRelaySettings& settings, bool active,
                                std::uint64_t now_ms, RumblePair request);

// The feedback fields of a virtual output device that the relay reads: the game's last motor
// levels and two flags.
struct VirtualFeedbackState {
  std::array<std::uint8_t, 2> motors{};
  std::uint8_t flags = 0;  // tested on its low bit
  bool rumble_pending = false;
  bool operator==(const VirtualFeedbackState&) const = default;
};

// (second motor / 255, first motor / 255) while a flag is set, else (0, 0).
RumblePair rumble_levels(const VirtualFeedbackState& device);

// Whether the audio endpoint (UTF-8 id) belongs to the device container.
bool endpoint_in_container(platform::DeviceNodes& nodes, std::string_view endpoint_id,
                           const platform::Guid& container);

}  // namespace pivora::engine
