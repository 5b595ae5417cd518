#pragma once

// Setting the engine to work on a stored profile and a controller: mapping with outputs, or
// observation without. The start carries a complete run configuration built from the profile
// file and the settings; the selection is remembered only once the engine has accepted it.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app/app_state.h"
#include "protocol/run_config.h"

namespace pivora::desktop::commands {

// The run configuration for the profile on the device: the backends, hiding, display sync and
// rates of the settings, the device's bias and sensor calibration looked up by its exact path
// (zeros and the neutral calibration when it has none).
protocol::RunConfig run_config_for(const Settings& settings, std::string profile_id,
                                   records::Profile profile, std::string profile_file,
                                   std::string device_path, bool emit);

// Holds the control lock until the reply, so a second start (or a stop) waits for the first.
// `remember` false keeps the selected profile but still records the device; absent means true.
// The settings as saved after the engine accepted, or the first failure's text.
std::expected<Settings, std::string> start_mapping(const app::AppState& state,
                                                   std::string_view profile_id,
                                                   std::string_view device_path, bool emit,
                                                   std::optional<bool> remember);

}  // namespace pivora::desktop::commands
