// The stand-in for HKEY_LOCAL_MACHINE, kept in platform-sim/registry.json (format in README.md).
#pragma once

#include <filesystem>
#include <memory>

#include "pivora/platform/registry.h"

namespace pivora::platform::sim {

std::unique_ptr<Registry> make_registry(const std::filesystem::path& data_dir);
std::filesystem::path registry_path(const std::filesystem::path& data_dir);

}  // namespace pivora::platform::sim
