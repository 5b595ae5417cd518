// The stand-in for Windows' configuration manager: answers device-node queries from a JSON
// device table, re-read whenever the file changes, so that tests and helper processes share one
// device tree. The table's format is described in README.md beside this file.
#pragma once

#include <filesystem>
#include <memory>

#include "pivora/platform/device_nodes.h"

namespace pivora::platform::sim {

std::unique_ptr<DeviceNodes> make_device_nodes(std::filesystem::path table_path);

// Where the table lives under a data directory.
std::filesystem::path device_table_path(const std::filesystem::path& data_dir);

}  // namespace pivora::platform::sim
