// The runtime's handling of raw input beyond the per-event entry point in output_ops.h: leaving
// a backlog hold, the base profile without layers, the pad shortcut list the desktop program
// sends, and the controller's state as binding capture and pad shortcuts name it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "engine/bindings.h"
#include "engine/touchpad.h"
#include "host/runtime_state.h"
#include "records/profile.h"
#include "tavix/devices/input_event.h"

namespace pivora::host {

// How far a stick or trigger must move before it counts as an input (strictly more).
inline constexpr float kInputRecordThreshold = 0.6f;
// How long a binding capture stays on without a further request.
inline constexpr std::chrono::seconds kCaptureWindow{5};

// Mapping resumes after a backlog hold: `events` (the controller's present state, up to the first
// "no event") are observed, then layers, shortcuts and the output follow the engine again. An
// error leaves the hold in force.
std::expected<void, Error> resume_after_hold(Runtime& rt,
                                             std::span<const tavix::devices::InputEvent> events);

// Every layer dropped and the engine back on the session's base profile.
std::expected<void, Error> reset_to_base_profile(Runtime& rt);

// A new shortcut list, already compared with the stored one: checked as switching rules (the
// first failure refuses it), then stored with fresh detectors and evaluated with a reset.
std::expected<void, Error> store_pad_shortcuts(Runtime& rt,
                                               std::vector<records::PadShortcut> shortcuts);

// A turn measurement runs in the session's engine.
inline bool measurement_runs(const Runtime& rt) {
  return rt.session && rt.session->engine.measurement_axis().has_value();
}

// --- the controller's state as the runtime's features name it --------------------------------

// The status's 26 buttons as flags (1 pressed), as collect_pressed_inputs reads them.
std::array<std::uint8_t, engine::kPadButtonCount> pressed_buttons(const protocol::Status& status);

// Touch slots 1 and 2 from the status's contacts, the two touchpads paired when the selected
// device has at least two.
std::array<engine::TouchPoint, 2> touch_slots(const Runtime& rt);

// One stick as binding capture and pad shortcuts see it: its region and, when it is in the outer
// region and points somewhere, the name of that outer direction ("left_stick_outer_up").
struct StickRegionState {
  protocol::StickRegion region = protocol::StickRegion::center;
  std::string_view outer;
  bool operator==(const StickRegionState&) const = default;
};
// Left stick first; both at the centre without an engine.
std::array<StickRegionState, 2> stick_region_states(const Runtime& rt);
// The region of a stick in `kind`'s zone: at rest it is the centre.
inline protocol::StickRegion stick_region_of(engine::StickZoneKind kind) {
  switch (kind) {
    case engine::StickZoneKind::inner:
      return protocol::StickRegion::inner;
    case engine::StickZoneKind::outer:
      return protocol::StickRegion::outer;
    case engine::StickZoneKind::rest:
      break;
  }
  return protocol::StickRegion::center;
}
// The regions of stick_region_states alone, without the outer directions' names: all that the
// status keeps of the sticks after every stick event while no pad shortcut is set.
inline std::array<protocol::StickRegion, 2> stick_regions(const Runtime& rt) {
  if (!rt.session) return {};
  const auto& zones = rt.session->engine.base_stick_zones();
  return {stick_region_of(zones[0].kind), stick_region_of(zones[1].kind)};
}
// "left_stick_inner", "left_stick_outer", "right_stick_inner", "right_stick_outer"; empty for
// the centre.
std::string_view stick_region_name(std::size_t stick, protocol::StickRegion region);

}  // namespace pivora::host
