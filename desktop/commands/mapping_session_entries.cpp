// Starting, steering and stopping the engine's work: each entry reads its arguments and hands
// the work to its body; only the shortcut capture runs where the call arrives, as it never waits
// for the engine.

#include "desktop/app/app_state.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/engine_commands.h"
#include "desktop/commands/mapping_commands.h"
#include "desktop/commands/motion_commands.h"
#include "desktop/commands/reply.h"
#include "desktop/records/arguments.h"

namespace pivora::desktop::commands {
namespace {

// Every entry here follows this shape: the arguments are read while the call is at hand, and the
// returned body owns copies of them and the handles, since it may run later on another thread and
// must not refer to the call.
Prepared start_mapping_entry(const Call& call) {
  auto id = call.text("id");
  auto device_path = call.text("devicePath");
  const bool emit = call.boolean("emit");
  // Stays optional on its way through, so that start_mapping decides what an absent value means.
  const auto remember = call.opt_boolean("remember");
  return Body([handles = call.handles(), id = std::move(id), device_path = std::move(device_path),
               emit, remember]() -> Outcome {
    // The pooled entries work on a clone of the state. start_mapping waits for the engine while it
    // holds the control lock, which is why this does not run where the call arrives.
    const auto state = handles->state->clone();
    return reply_with(start_mapping(state, id, device_path, emit, remember),
                      &Settings::serialize_json);
  });
}

// An absent "alreadyApplied" is handed on as absent, not as false, and left for activate_profile
// to interpret.
Prepared activate_profile_entry(const Call& call) {
  auto id = call.text("id");
  const auto already_applied = call.opt_boolean("alreadyApplied");
  return Body([handles = call.handles(), id = std::move(id), already_applied] {
    return null_reply(activate_profile(handles->state->clone(), id, already_applied));
  });
}

Prepared set_ui_navigation_entry(const Call& call) {
  const bool active = call.boolean("active");
  auto device_path = call.text("devicePath");
  return Body([handles = call.handles(), active, device_path = std::move(device_path)] {
    return null_reply(set_ui_navigation(handles->state->clone(), active, device_path));
  });
}

Prepared set_binding_capture_entry(const Call& call) {
  const bool active = call.boolean("active");
  return Body([handles = call.handles(), active] {
    return null_reply(set_binding_capture(handles->state->clone(), active));
  });
}

// The one body that uses the shared state directly instead of a clone. It is listed as sync in the
// table below, so whatever set_shortcut_capture does must stay short and must not wait for the
// engine.
Prepared set_shortcut_capture_entry(const Call& call) {
  const bool active = call.boolean("active");
  return Body([handles = call.handles(), active] {
    return null_reply(set_shortcut_capture(*handles->state, active));
  });
}

Prepared engine_action_entry(const Call& call) {
  auto action = call.text("action");
  return Body([handles = call.handles(), action = std::move(action)] {
    return null_reply(engine_action(handles->state->clone(), action));
  });
}

// The axis and the direction are optional because only "calibrate_face" needs them. Their absence
// is no argument error here; motion_action answers it with a text of its own.
Prepared motion_action_entry(const Call& call) {
  auto action = call.text("action");
  const auto axis = call.opt_unsigned("axis");
  const auto positive = call.opt_boolean("positive");
  return Body([handles = call.handles(), action = std::move(action), axis, positive] {
    return null_reply(motion_action(handles->state->clone(), action, axis, positive));
  });
}

// The calibration is decoded while the call is read, so the body gets a finished value. Whether
// its numbers are acceptable is checked later, in save_sensor_calibration.
Prepared save_sensor_calibration_entry(const Call& call) {
  auto device_path = call.text("devicePath");
  auto calibration = call.read("calibration", &deserialize_sensor_calibration_value);
  return Body([handles = call.handles(), device_path = std::move(device_path),
               calibration = std::move(calibration)] {
    return null_reply(save_sensor_calibration(handles->state->clone(), device_path, calibration));
  });
}

// Ties each command name to its entry and to where the body runs. A new command whose body waits
// for the engine or for the control lock belongs in the pool, as a sync one would hold up the
// caller for as long.
constexpr CommandEntry kEntries[] = {
    {"start_mapping", Execution::pool, start_mapping_entry},
    {"activate_profile", Execution::pool, activate_profile_entry},
    {"set_ui_navigation", Execution::pool, set_ui_navigation_entry},
    {"set_binding_capture", Execution::pool, set_binding_capture_entry},
    {"set_shortcut_capture", Execution::sync, set_shortcut_capture_entry},
    {"engine_action", Execution::pool, engine_action_entry},
    {"motion_action", Execution::pool, motion_action_entry},
    {"save_sensor_calibration", Execution::pool, save_sensor_calibration_entry},
};

}  // namespace

// The table has static storage, so the returned span stays valid for the life of the program.
std::span<const CommandEntry> mapping_session_group() {
  return kEntries;
}

}  // namespace pivora::desktop::commands
