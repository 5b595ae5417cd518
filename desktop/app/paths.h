#pragma once

// Where the desktop program keeps its data and finds the engine: the data directory, which the
// engine it starts is handed as an absolute path in PIVORA_DATA_DIR so both programs use one
// folder, and "resources" beside the program with `tessel` and the SDL3 library.

#include <expected>
#include <filesystem>
#include <string>

namespace pivora::desktop::app {

// PIVORA_DATA_DIR when it names an absolute folder (a relative one is refused by name), else the
// user's own data folder for the program. Nothing is created.
std::expected<std::filesystem::path, std::string> data_dir();

// "resources" in the folder that holds this program.
std::expected<std::filesystem::path, std::string> engine_resource_dir();
// The engine program in that folder.
std::expected<std::filesystem::path, std::string> engine_executable_path();

}  // namespace pivora::desktop::app
