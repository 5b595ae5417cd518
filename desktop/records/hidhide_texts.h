#pragma once

// JSON texts of the driver components: the device inventory that HidHide's command-line client
// prints, the pieces of the desktop's HidHide recovery rules file, and the installers of the
// driver-installer manifest compiled into the program.
//
// Each reader takes the whole text of its value (finding where that value starts in a larger
// output is the caller's work) and gives the value or one error ending " at line L column C".
// Keys are matched exactly; keys a record does not declare are skipped with their values.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pivora::desktop {

struct InventoryDevice {
  bool present = false;
  bool gaming_device = false;
  std::string description;
  std::string product;
  std::string device_instance_path;
  std::string xusb_device_instance_path;
  std::string base_container_device_instance_path;
  std::uint32_t base_container_device_count = 0;
  bool operator==(const InventoryDevice&) const = default;
};

struct InventoryGroup {
  std::string friendly_name;
  std::vector<InventoryDevice> devices;
  bool operator==(const InventoryGroup&) const = default;
};

// One installer file the manifest describes.
struct Installer {
  std::string file;
  std::string sha256;  // as the manifest writes it; not checked here
  std::uint64_t size = 0;
  bool operator==(const Installer&) const = default;
};

// Ordered by name in byte order; a name given twice keeps its later value.
using InstallerMap = std::map<std::string, Installer>;
using TextListMap = std::map<std::string, std::vector<std::string>>;

std::expected<std::vector<InventoryGroup>, std::string> read_inventory(std::string_view text);
std::expected<std::vector<InventoryDevice>, std::string> read_inventory_devices(
    std::string_view text);
std::expected<InstallerMap, std::string> read_installer_map(std::string_view text);
std::expected<TextListMap, std::string> read_text_list_map(std::string_view text);
std::expected<std::vector<std::string>, std::string> read_text_list(std::string_view text);

// The same records as compact JSON text, keys in declaration order.
std::string serialize_inventory_json(const std::vector<InventoryGroup>& inventory);
std::string serialize_installer_map_json(const InstallerMap& installers);

}  // namespace pivora::desktop
