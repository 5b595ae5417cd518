/*
 * Merges the game's last feedback with the mapping's own rumble request and decides what is worth
 * sending. Each step compares the merged values with those the state kept from the step before, so
 * a state belongs to one sequence of steps. The two functions at the end stand apart from it: one
 * turns motor bytes into a rumble pair, the other matches an audio endpoint to a device container.
 */
#include "engine/feedback_relay.h"

#include <cmath>
#include <limits>
#include <string>

#include "tavix/devices/device_nodes.h"

namespace pivora::engine {

namespace {

float clamp_unit(float v) {
  // The negated comparison also catches NaN, which becomes 0.
  if (!(v >= 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

// NaN compares as different, so a NaN pair is always sent again.
bool same_pair(RumblePair a, RumblePair b) {
  return a.strong == b.strong && a.weak == b.weak;
}

}  // namespace

PadFeedback step_feedback_relay(FeedbackRelayState& state, const FeedbackReport& report,
                                const FeedbackRelaySettings& settings, bool active,
                                std::uint64_t now_ms, RumblePair request) {
  PadFeedback out;
  const FeedbackRelaySettings& before = state.previous_settings;
  // While inactive, or when rumble or light is switched on, the current report id is noted as
  // already seen. Blending starts only once a different id arrives.
  if ((!before.rumble && settings.rumble) || !active || (!before.light && settings.light)) {
    state.fresh = true;
    state.report_id = report.report_id;
  } else if (report.report_id != state.report_id) {
    state.report_id = report.report_id;
    state.fresh = false;
  }
  const bool blend = active && !state.fresh;

  RumblePair pair;
  if (active && settings.rumble) {
    if (blend) {
      // The stronger source wins instead of both adding up, and fmax ignores a NaN on one side.
      // The gain comes before the clamp: 0.6 with gain 2 gives 1.
      pair.strong = clamp_unit(std::fmax(request.strong, report.rumble.strong) * settings.gain);
      pair.weak = clamp_unit(std::fmax(request.weak, report.rumble.weak) * settings.gain);
    } else {
      pair.strong = clamp_unit(std::fmax(request.strong, 0.0f) * settings.gain);
      pair.weak = clamp_unit(std::fmax(request.weak, 0.0f) * settings.gain);
    }
  }
  // A clock that went back would wrap the unsigned difference to a huge value and force a repeat.
  const std::uint64_t since = now_ms >= state.last_rumble_ms ? now_ms - state.last_rumble_ms : 0;
  const bool zero = pair.strong == 0.0f && pair.weak == 0.0f;
  bool sent = false;
  if (!same_pair(pair, state.last_rumble) || (!zero && since > 249)) {
    out.rumble = PadFeedback::Rumble{pair.strong, pair.weak};
    state.last_rumble_ms = now_ms;
    sent = true;
  }

  const FeedbackLight light = blend && settings.light ? report.light : FeedbackLight{};
  bool send_light = false;
  if (light.kind == 1) {
    send_light = state.last_light.kind == 0 || light.r != state.last_light.r ||
                 light.g != state.last_light.g || light.b != state.last_light.b;
  } else {
    // A withdrawn light sends no colour, but last_light drops to kind 0, so the same colour counts
    // as new later.
    send_light = state.last_light.kind != 0;
  }
  if (send_light && light.kind != 0) {
    out.light = PadFeedback::Light{light.r, light.g, light.b};
    sent = true;
  }
  out.reset_light = active ? !settings.light : true;

  // Rumble and light sent in one step count once, and the counter stops at its maximum.
  if (sent && state.send_count != std::numeric_limits<std::uint64_t>::max()) ++state.send_count;
  state.relay_on = active && (settings.rumble || settings.light);
  state.fresh_idle = state.fresh && request.strong == 0.0f && request.weak == 0.0f;
  state.last_rumble = pair;
  state.last_light = light;
  // Stored last: `before` refers to this field.
  state.previous_settings = settings;
  return out;
}

RumblePair rumble_levels(const VirtualFeedbackState& device) {
  if ((device.flags & 1) == 0 && !device.rumble_pending) return {};
  // The order is swapped: motors {51, 255} give strong 1.0 and weak 0.2.
  return {device.motors[1] / 255.0f, device.motors[0] / 255.0f};
}

bool endpoint_in_container(platform::DeviceNodes& nodes, std::string_view endpoint_id,
                           const platform::Guid& container) {
  std::string instance_id = "SWD\\MMDEVAPI\\";
  instance_id += endpoint_id;
  const auto found = tavix::devices::devnode_container_id(nodes, instance_id);
  return found && *found == container;
}

}  // namespace pivora::engine
