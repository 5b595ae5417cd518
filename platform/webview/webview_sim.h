// Stand-ins for the shell's desktop services where no real desktop answers: the monitors, the
// answers the user gives to file dialogs and the locations opened with the default handler.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "pivora/platform/webview_shell.h"
#include "platform/webview/shell_core.h"

namespace pivora::platform::sim {

// platform-sim/monitors.json; one 1920 x 1080 primary monitor at scale 1 when missing.
std::vector<Monitor> sim_monitors(const std::filesystem::path& data_dir);

// Each dialog takes the first answer queued in platform-sim/dialog-answers.json; an empty
// queue, or a null answer, is the user cancelling. Every request is logged to
// platform-sim/dialog-log.jsonl.
std::unique_ptr<webview::Dialogs> sim_dialogs(const std::filesystem::path& data_dir);

// Appends the location to platform-sim/opened-locations.jsonl.
void sim_open_location(const std::filesystem::path& data_dir, std::string_view location);

}  // namespace pivora::platform::sim
