#pragma once

// Installing and removing the HIDMaestro driver: the code that does it lives in the engine
// program, so the desktop program starts that program elevated as the one-shot maintenance
// helper, waits for its single answer and reports it. The caller has checked the program against
// the engine manifest.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "pivora/platform/processes.h"

namespace pivora::desktop::engine_client {

inline constexpr char kInvalidMaintenanceReply[] = "Invalid driver maintenance reply";

enum class MaintenanceAction : std::uint8_t { install = 1, uninstall = 2 };

// Starts `engine` elevated with the action's switch, this process's id and a fresh token, waits up
// to 90 s for it to connect to its pipe, sends it the go-ahead and waits for its answer with no
// time limit: success on "ok"; the helper's message on "error"; the launcher's texts when the
// user declines, the helper cannot start, never connects or ends without answering.
std::expected<void, std::string> run_hidmaestro_maintenance(platform::Processes& processes,
                                                            const std::filesystem::path& engine,
                                                            MaintenanceAction action);
std::expected<void, std::string> hidmaestro_install(platform::Processes& processes,
                                                    const std::filesystem::path& engine);
std::expected<void, std::string> hidmaestro_uninstall(platform::Processes& processes,
                                                      const std::filesystem::path& engine);

}  // namespace pivora::desktop::engine_client
