// Where the stand-ins of the service control manager and of the Windows Installer's
// registrations keep their state (formats at the top of their .cpp files).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pivora::platform::sim {

std::filesystem::path services_path(const std::filesystem::path& data_dir);
std::filesystem::path installer_products_path(const std::filesystem::path& data_dir);

// What the stand-ins' setup programs change: a service installed running (an entry of that name
// replaced), and one removed.
void install_running_service(const std::filesystem::path& data_dir, std::string_view name);
void remove_service(const std::filesystem::path& data_dir, std::string_view name);

// A Windows Installer product as a setup program registers it (per machine), with what its
// removal takes away: services, and state files of platform-sim/ by name (such as "vigem.json").
struct ProductRegistration {
  std::string code;
  std::string upgrade_code;
  std::string name;
  std::vector<std::string> services;
  std::vector<std::string> state_files;
};
// Registers the product, replacing a registration with the same code.
void register_installer_product(const std::filesystem::path& data_dir,
                                const ProductRegistration& product);

}  // namespace pivora::platform::sim
