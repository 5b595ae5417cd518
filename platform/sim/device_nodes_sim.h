// The stand-in for Windows' configuration manager: answers device-node queries from a JSON
// device table, re-read whenever the file changes, so that tests and helper processes share one
// device tree. The table's format is described in README.md beside this file.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pivora/platform/device_nodes.h"

namespace pivora::platform::sim {

std::unique_ptr<DeviceNodes> make_device_nodes(std::filesystem::path table_path);

// Where the table lives under a data directory.
std::filesystem::path device_table_path(const std::filesystem::path& data_dir);

struct StateKey;
// The keys the table, its nodes and its interfaces may hold (those of the queries and of the
// device-setup stand-in).
std::span<const StateKey> device_table_keys();

// A virtual pad as the stand-ins of its bus or host controller enumerate it: a USB device node,
// its HID game-controller node below it and that node's HID interface.
struct PadNodes {
  std::string usb_id;
  std::string usb_parent;
  std::string usb_description;
  std::string hid_id;
  std::vector<std::string> hid_hardware_ids;
};
void add_pad_nodes(const std::filesystem::path& data_dir, const PadNodes& pad);
// A physical game controller plugged in as Windows enumerates one: its USB device node and, below
// it, the HID game-controller node whose interface is `hid_interface_path`
// ("\\?\HID#VID_054C&PID_0CE6&MI_03#8&2b1c53a&0&0000#{4d1e55b2-...}"), in one container. Nodes
// and interfaces with those ids are replaced. False when the path is not a HID interface path.
bool plug_hid_controller(const std::filesystem::path& data_dir,
                         std::string_view hid_interface_path);

// A root-enumerated device node (as a driver's setup creates one) with one present interface of
// `interface_class` (a braced GUID); a node with that id is replaced.
void add_root_device(const std::filesystem::path& data_dir, std::string_view id,
                     std::string_view description, std::string_view interface_class);
// Removes the nodes and interfaces with either id (any letter case).
void remove_pad_nodes(const std::filesystem::path& data_dir, std::string_view usb_id,
                      std::string_view hid_id);

}  // namespace pivora::platform::sim
