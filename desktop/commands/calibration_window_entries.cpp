// The game-calibration window: its opening blocks on the session start and on the panel built
// on the loop thread, so its whole body runs on the blocking pool.

#include <optional>
#include <string>
#include <utility>

#include "desktop/app/app_state.h"
#include "desktop/commands/calibration_window_opening.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/reply.h"

namespace pivora::desktop::commands {
namespace {

Prepared open_calibration_window_entry(const Call& call) {
  CalibrationWindowRequest request;
  request.profile_id = call.text("profileId");
  request.theme = call.text("theme");
  request.curve_mode = call.opt_boolean("curveMode");
  return Body([handles = call.handles(), label = call.label(), request = std::move(request)] {
    return null_reply(
        open_calibration_window(*handles->shell, label, handles->state->clone(), request));
  });
}

constexpr CommandEntry kCalibrationWindowEntries[] = {
    {"open_calibration_window", Execution::pool, open_calibration_window_entry},
};

}  // namespace

std::span<const CommandEntry> calibration_window_group() {
  return kCalibrationWindowEntries;
}

}  // namespace pivora::desktop::commands
