// The games' output reports to a virtual DualSense or DualShock 4 (rumble, light bar, player and
// microphone LEDs, adaptive-trigger effects) turned into feedback values, at the positions the
// device's HID model gives.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavix/hidmaestro/hid_model.h"
#include "tavix/virtual/device.h"

namespace tavix::virtual_devices {

// mode, start, end, strength, frequency, strength 2, period
struct TriggerEffect {
  std::array<float, 7> values{};
  friend bool operator==(const TriggerEffect&, const TriggerEffect&) = default;
};

struct RumblePair {
  float large = 0.0f;
  float small = 0.0f;
};

// What interpretation keeps between polls of one device.
struct OutputFeedback {
  std::vector<std::uint8_t> last_report;
  bool has_last_report = false;
  std::optional<std::array<float, 3>> light_bar;
  std::optional<TriggerEffect> right_trigger, left_trigger;
  float player_led = 0.0f;
  float mic_led = 0.0f;
  RumblePair last_rumble;
  bool peak_pending = false;
  // The values of the last read, in feedback-list order.
  std::array<FeedbackValue, 21> values{};
};

// Reads the reports received since the last call (payloads after the report id, oldest first),
// updates `rumble` and returns the feedback: rumble, player and mic LEDs, then the light bar and
// each trigger's effect once ever set. Valid until the next call with the same `feedback`.
// Allocates only when a report is longer than any kept before.
std::span<const FeedbackValue> read_output_reports(
    OutputFeedback& feedback, const hidmaestro::DeviceModel& model, RumblePair& rumble,
    std::span<const std::span<const std::uint8_t>> reports);

// Fewer than 10 bytes give all zeros.
TriggerEffect decode_trigger_effect(std::span<const std::uint8_t> bytes);

}  // namespace tavix::virtual_devices
