#include "platform/sdl3/device_tree.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/sim/sim_state.h"

namespace sdl3_stub {
namespace {

// The host controller and root hub every scripted controller is plugged into.
constexpr char kHostController[] = "PCI\\VEN_8086&DEV_A36D&SUBSYS_00008086&REV_10\\3&11583659&0&A0";
constexpr char kRootHub[] = "USB\\ROOT_HUB30\\4&2a5f7b5c&0&0";
constexpr char kHidClass[] = "{4D1E55B2-F16F-11CF-88CB-001111000030}";

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         pivora::platform::sim::same_name(text.substr(0, prefix.size()), prefix);
}

bool has_node(const nlohmann::json& nodes, std::string_view id) {
  return std::any_of(nodes.begin(), nodes.end(), [&](const nlohmann::json& n) {
    return n.is_object() && n.contains("id") && n["id"].is_string() &&
           pivora::platform::sim::same_name(n["id"].get<std::string>(), id);
  });
}

// The USB device's instance: its ids and the serial's letters and digits, as a port would
// enumerate it.
std::string usb_instance(const std::string& vid_pid, const std::string& serial) {
  std::string key;
  for (const char c : serial) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) key += c;
  }
  return "USB\\" + vid_pid + "\\" + (key.empty() ? std::string("5&3a7d1c2&0&1") : key);
}

}  // namespace

std::optional<std::string> hid_instance_of(std::string_view path) {
  if (!starts_with_ci(path, "\\\\?\\HID#")) return std::nullopt;
  std::string id(path.substr(4));
  if (const auto last = id.rfind('#');
      last != std::string::npos && last + 1 < id.size() && id[last + 1] == '{') {
    id.resize(last);
  }
  std::replace(id.begin(), id.end(), '#', '\\');
  if (std::count(id.begin(), id.end(), '\\') != 2) return std::nullopt;
  return id;
}

void present_in_device_tree(const ScriptDevice& device) {
  const char* dir = std::getenv("PIVORA_DATA_DIR");
  if (dir == nullptr || !std::filesystem::path(dir).is_absolute()) return;
  const auto instance = hid_instance_of(device.path);
  if (!instance) return;
  // "HID\VID_054C&PID_0CE6&MI_03\8&2b..." is on USB device "USB\VID_054C&PID_0CE6\...".
  const std::string hardware_id = instance->substr(0, instance->rfind('\\'));
  std::string vid_pid = hardware_id.substr(4);
  if (const auto mi = vid_pid.find("&MI_"); mi != std::string::npos) vid_pid.resize(mi);
  const std::string usb = usb_instance(vid_pid, device.serial);
  const auto table = pivora::platform::sim::sim_dir(dir) / "device-nodes.json";
  std::error_code ec;
  std::filesystem::create_directories(table.parent_path(), ec);
  pivora::platform::sim::with_state(table, [&](nlohmann::json& doc) {
    if (!doc.is_object()) return false;
    nlohmann::json& nodes = doc["nodes"];
    nlohmann::json& interfaces = doc["interfaces"];
    if (!nodes.is_array()) nodes = nlohmann::json::array();
    if (!interfaces.is_array()) interfaces = nlohmann::json::array();
    if (has_node(nodes, *instance)) return false;
    const auto add = [&](nlohmann::json node) {
      if (!has_node(nodes, node["id"].get<std::string>())) nodes.push_back(std::move(node));
    };
    add({{"id", kHostController}, {"device_desc", "USB xHCI Compliant Host Controller"}});
    add({{"id", kRootHub}, {"parent", kHostController}, {"device_desc", "USB Root Hub (USB 3.0)"}});
    add({{"id", usb},
         {"parent", kRootHub},
         {"hardware_ids", {"USB\\" + vid_pid}},
         {"device_desc", device.name}});
    add({{"id", *instance},
         {"parent", usb},
         {"hardware_ids", {hardware_id}},
         {"compatible_ids", {"HID_DEVICE_SYSTEM_GAME"}},
         {"device_desc", "HID-compliant game controller"}});
    interfaces.push_back({{"path", device.path},
                          {"class", kHidClass},
                          {"instance_id", *instance},
                          {"present", true}});
    return true;
  });
}

}  // namespace sdl3_stub
