// Where the stand-ins of the service control manager and of the Windows Installer's
// registrations keep their state (formats at the top of their .cpp files).
#pragma once

#include <filesystem>

namespace pivora::platform::sim {

std::filesystem::path services_path(const std::filesystem::path& data_dir);
std::filesystem::path installer_products_path(const std::filesystem::path& data_dir);

}  // namespace pivora::platform::sim
