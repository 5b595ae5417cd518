// A device tree for the device-node stand-in, built node by node: HID and XInput interfaces on
// nodes with their hardware and compatible ids, parents and containers, written as the
// stand-in's table (platform-sim/device-nodes.json) under a data directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "pivora/platform/device_nodes.h"

namespace pivora::hiding::testing {

class DeviceTree {
 public:
  // A node; `ids` are its hardware ids, `compatible` its compatible ids.
  DeviceTree& node(std::string_view id, std::string_view parent,
                   std::initializer_list<std::string_view> ids = {},
                   std::initializer_list<std::string_view> compatible = {},
                   std::string_view container = {}) {
    nlohmann::json n = {{"id", id}};
    if (!parent.empty()) n["parent"] = parent;
    if (ids.size() > 0) n["hardware_ids"] = list(ids);
    if (compatible.size() > 0) n["compatible_ids"] = list(compatible);
    if (!container.empty()) n["container_id"] = container;
    table_["nodes"].push_back(std::move(n));
    return *this;
  }
  // A present HID interface of the node.
  DeviceTree& hid(std::string_view instance_id) {
    return interface(instance_id, platform::kInterfaceClassHid);
  }
  // A present XInput interface of the node.
  DeviceTree& xinput(std::string_view instance_id) {
    return interface(instance_id, platform::kInterfaceClassXusb);
  }
  // The interface path the input layer would report for the node's HID interface.
  static std::string hid_path(std::string_view instance_id) {
    return interface_path(instance_id, platform::kInterfaceClassHid);
  }
  const nlohmann::json& table() const { return table_; }

  void write(const std::filesystem::path& data_dir) const {
    const auto path = data_dir / "platform-sim" / "device-nodes.json";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << table_.dump(2);
  }

 private:
  static nlohmann::json list(std::initializer_list<std::string_view> items) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto item : items) out.push_back(item);
    return out;
  }
  static std::string interface_path(std::string_view instance_id, const platform::Guid& cls) {
    std::string path = "\\\\?\\" + std::string(instance_id);
    for (std::size_t i = 4; i < path.size(); ++i) {
      if (path[i] == '\\') path[i] = '#';
    }
    return path + "#" + platform::format_guid(cls);
  }
  DeviceTree& interface(std::string_view instance_id, const platform::Guid& cls) {
    table_["interfaces"].push_back({{"path", interface_path(instance_id, cls)},
                                    {"class", platform::format_guid(cls)},
                                    {"instance_id", instance_id}});
    return *this;
  }

  nlohmann::json table_ = {{"nodes", nlohmann::json::array()},
                           {"interfaces", nlohmann::json::array()}};
};

}  // namespace pivora::hiding::testing
