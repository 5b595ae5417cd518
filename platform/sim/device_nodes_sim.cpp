#include "platform/sim/device_nodes_sim.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "pivora/platform/device_setup.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform::sim {
namespace {

struct Node {
  std::string id;
  std::string parent;
  std::vector<std::string> hardware_ids;
  std::vector<std::string> compatible_ids;
  std::string friendly_name;
  std::string device_desc;
  std::string bus_reported_device_desc;
  std::optional<Guid> container_id;
  std::optional<Guid> setup_class;
  bool present = true;
};

struct Interface {
  std::string path;
  Guid interface_class;
  std::string instance_id;
  bool present = true;
};

struct Table {
  std::vector<Node> nodes;
  std::vector<Interface> interfaces;
};

// Instance ids and interface paths compare without regard to ASCII letter case, as Windows
// compares them.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::string text_field(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) return {};
  if (!it->is_string()) throw std::runtime_error(fmt::format("\"{}\" must be text", key));
  return it->get<std::string>();
}

Guid guid_field(const nlohmann::json& j, const char* key) {
  const std::string text = text_field(j, key);
  const auto g = parse_guid(text);
  if (!g) throw std::runtime_error(fmt::format("\"{}\" is not a GUID: \"{}\"", key, text));
  return *g;
}

std::vector<std::string> text_list_field(const nlohmann::json& j, const char* key) {
  std::vector<std::string> out;
  for (const auto& h : j.value(key, nlohmann::json::array())) {
    if (!h.is_string())
      throw std::runtime_error(fmt::format("\"{}\" must be a list of texts", key));
    out.push_back(h.get<std::string>());
  }
  return out;
}

Table parse_table(const nlohmann::json& root) {
  Table t;
  if (!root.is_object()) throw std::runtime_error("the table must be a JSON object");
  for (const auto& n : root.value("nodes", nlohmann::json::array())) {
    Node node;
    node.id = text_field(n, "id");
    if (node.id.empty()) throw std::runtime_error("a node needs an \"id\"");
    node.parent = text_field(n, "parent");
    node.hardware_ids = text_list_field(n, "hardware_ids");
    node.compatible_ids = text_list_field(n, "compatible_ids");
    node.friendly_name = text_field(n, "friendly_name");
    node.device_desc = text_field(n, "device_desc");
    node.bus_reported_device_desc = text_field(n, "bus_reported_device_desc");
    if (n.contains("container_id")) node.container_id = guid_field(n, "container_id");
    if (n.contains("setup_class")) node.setup_class = guid_field(n, "setup_class");
    node.present = n.value("present", true);
    t.nodes.push_back(std::move(node));
  }
  for (const auto& i : root.value("interfaces", nlohmann::json::array())) {
    Interface iface;
    iface.path = text_field(i, "path");
    iface.interface_class = guid_field(i, "class");
    iface.instance_id = text_field(i, "instance_id");
    iface.present = i.value("present", true);
    t.interfaces.push_back(std::move(iface));
  }
  return t;
}

DevPropValue text_value(const std::string& s) {
  DevPropValue v;
  v.type = DevPropValue::Type::String;
  v.strings.push_back(s);
  return v;
}

class SimDeviceNodes final : public DeviceNodes {
 public:
  explicit SimDeviceNodes(std::filesystem::path path) : path_(std::move(path)) {}

  std::vector<std::string> interface_list(const Guid& interface_class) override {
    std::lock_guard lock(mu_);
    const Table& t = table();
    std::vector<std::string> out;
    for (const auto& i : t.interfaces) {
      if (i.present && i.interface_class == interface_class && !i.path.empty()) {
        out.push_back(i.path);
      }
    }
    return out;
  }

  std::optional<DevPropValue> interface_property(std::string_view interface_path,
                                                 const DevPropKey& key) override {
    std::lock_guard lock(mu_);
    for (const auto& i : table().interfaces) {
      if (!same_text(i.path, interface_path)) continue;
      if (key == kDeviceInstanceId && !i.instance_id.empty()) return text_value(i.instance_id);
      return std::nullopt;
    }
    return std::nullopt;
  }

  std::optional<DevNode> locate(std::string_view instance_id) override {
    std::lock_guard lock(mu_);
    return find(instance_id);
  }

  std::optional<DevNode> parent(DevNode node) override {
    std::lock_guard lock(mu_);
    const Node* n = at(node);
    if (n == nullptr || n->parent.empty()) return std::nullopt;
    return find(n->parent);
  }

  std::optional<std::string> device_id(DevNode node) override {
    std::lock_guard lock(mu_);
    const Node* n = at(node);
    if (n == nullptr) return std::nullopt;
    return n->id;
  }

  // A node without "setup_class" belongs to the HID class when its id starts with "HID\", as
  // the nodes of HID devices do.
  std::expected<std::vector<DevNode>, ClassMembersError> class_members(
      const Guid& setup_class) override {
    const auto data_dir = path_.parent_path().parent_path();
    if (auto code = fault(data_dir, "SetupDiGetClassDevs(DIGCF_PRESENT)")) {
      return std::unexpected(ClassMembersError{ClassMembersError::Step::open, *code});
    }
    std::lock_guard lock(mu_);
    const Table& t = table();
    std::vector<DevNode> out;
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
      const Node& n = t.nodes[i];
      const bool member =
          n.setup_class ? *n.setup_class == setup_class
                        : setup_class == kDevClassHidClass && same_text(n.id.substr(0, 4), "HID\\");
      if (member && n.present) out.push_back(static_cast<DevNode>(i + 1));
    }
    if (auto code = fault(data_dir, "SetupDiEnumDeviceInfo")) {
      return std::unexpected(ClassMembersError{ClassMembersError::Step::enumerate, *code});
    }
    return out;
  }

  std::optional<DevPropValue> node_property(DevNode node, const DevPropKey& key) override {
    std::lock_guard lock(mu_);
    const Node* n = at(node);
    if (n == nullptr) return std::nullopt;
    if (key == kDeviceInstanceId) return text_value(n->id);
    if (key == kDeviceContainerId) {
      if (!n->container_id) return std::nullopt;
      DevPropValue v;
      v.type = DevPropValue::Type::Guid;
      v.guid = *n->container_id;
      return v;
    }
    if (key == kDeviceHardwareIds || key == kDeviceCompatibleIds) {
      const auto& ids = key == kDeviceHardwareIds ? n->hardware_ids : n->compatible_ids;
      if (ids.empty()) return std::nullopt;
      DevPropValue v;
      v.type = DevPropValue::Type::StringList;
      for (const auto& h : ids) {
        if (!h.empty()) v.strings.push_back(h);
      }
      return v;
    }
    const std::string* text = key == kDeviceFriendlyName            ? &n->friendly_name
                              : key == kDeviceDeviceDesc            ? &n->device_desc
                              : key == kDeviceBusReportedDeviceDesc ? &n->bus_reported_device_desc
                                                                    : nullptr;
    if (text == nullptr || text->empty()) return std::nullopt;
    return text_value(*text);
  }

 private:
  // Node handles are positions in the table plus one, so 0 is never a valid handle.
  std::optional<DevNode> find(std::string_view instance_id) {
    const Table& t = table();
    for (std::size_t i = 0; i < t.nodes.size(); ++i) {
      if (same_text(t.nodes[i].id, instance_id)) return static_cast<DevNode>(i + 1);
    }
    return std::nullopt;
  }

  const Node* at(DevNode node) {
    const Table& t = table();
    if (node == 0 || node > t.nodes.size()) return nullptr;
    return &t.nodes[node - 1];
  }

  // The table as the file holds it now. A missing file is an empty device tree; an unreadable
  // one is reported once and also reads as empty, since no query may fail.
  const Table& table() {
    std::error_code ec;
    const auto stamp = std::filesystem::last_write_time(path_, ec);
    const auto size = ec ? 0 : std::filesystem::file_size(path_, ec);
    if (ec) {
      table_ = Table{};
      loaded_ = false;
      return table_;
    }
    if (loaded_ && stamp == stamp_ && size == size_) return table_;
    loaded_ = true;
    stamp_ = stamp;
    size_ = size;
    table_ = Table{};
    try {
      std::ifstream in(path_, std::ios::binary);
      const nlohmann::json doc = nlohmann::json::parse(in);
      if (auto unknown = unknown_state_key(doc, device_table_keys(), path_)) {
        throw std::runtime_error(*unknown);
      }
      table_ = parse_table(doc);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[platform-sim] ignoring device table %s: %s\n", path_.c_str(),
                   e.what());
    }
    return table_;
  }

  std::filesystem::path path_;
  std::mutex mu_;
  Table table_;
  bool loaded_ = false;
  std::filesystem::file_time_type stamp_{};
  std::uintmax_t size_ = 0;
};

}  // namespace

std::filesystem::path device_table_path(const std::filesystem::path& data_dir) {
  return data_dir / "platform-sim" / "device-nodes.json";
}

namespace {
constexpr StateKey kPropertyKeys[] = {{"key"}, {"type"}, {"value"}};
constexpr StateKey kNodeKeys[] = {{"id"},
                                  {"parent"},
                                  {"hardware_ids"},
                                  {"compatible_ids"},
                                  {"friendly_name"},
                                  {"device_desc"},
                                  {"bus_reported_device_desc"},
                                  {"container_id"},
                                  {"setup_class"},
                                  {"class"},
                                  {"present"},
                                  {"status"},
                                  {"problem"},
                                  {"driver_inf"},
                                  {"properties", kPropertyKeys}};
constexpr StateKey kInterfaceKeys[] = {{"path"}, {"class"}, {"instance_id"}, {"present"}};
constexpr StateKey kTableKeys[] = {
    {"nodes", kNodeKeys}, {"interfaces", kInterfaceKeys}, {"driver_count"}};
}  // namespace

std::span<const StateKey> device_table_keys() {
  return kTableKeys;
}

namespace {

constexpr Guid kHidInterfaceClass{
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

nlohmann::json& array_at(nlohmann::json& doc, const char* key) {
  if (!doc.contains(key) || !doc[key].is_array()) doc[key] = nlohmann::json::array();
  return doc[key];
}

}  // namespace

void add_pad_nodes(const std::filesystem::path& data_dir, const PadNodes& pad) {
  with_state(device_table_path(data_dir), device_table_keys(), [&](nlohmann::json& doc) {
    array_at(doc, "nodes")
        .push_back(
            {{"id", pad.usb_id}, {"parent", pad.usb_parent}, {"device_desc", pad.usb_description}});
    array_at(doc, "nodes")
        .push_back({{"id", pad.hid_id},
                    {"parent", pad.usb_id},
                    {"hardware_ids", pad.hid_hardware_ids},
                    {"device_desc", "HID-compliant game controller"}});
    array_at(doc, "interfaces")
        .push_back(
            {{"path", fmt::format("\\\\?\\{}#{}", pad.hid_id, format_guid(kHidInterfaceClass))},
             {"class", format_guid(kHidInterfaceClass)},
             {"instance_id", pad.hid_id},
             {"present", true}});
    return true;
  });
}

namespace {

// The simulated machine's one USB host controller and its root hub.
constexpr char kHostController[] = "PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10\\3&11583659&0&A0";
constexpr char kRootHub[] = "USB\\ROOT_HUB30\\4&1c2a5e3&0&0";

}  // namespace

bool plug_hid_controller(const std::filesystem::path& data_dir,
                         std::string_view hid_interface_path) {
  // "\\?\HID#<hardware id>#<instance>#{class}" is the interface of "HID\<hardware id>\<instance>".
  constexpr std::string_view kPrefix = "\\\\?\\HID#";
  if (hid_interface_path.size() <= kPrefix.size() ||
      !same_name(hid_interface_path.substr(0, kPrefix.size()), kPrefix)) {
    return false;
  }
  std::string rest(hid_interface_path.substr(kPrefix.size()));
  if (const auto last = rest.rfind('#');
      last != std::string::npos && last + 1 < rest.size() && rest[last + 1] == '{') {
    rest.resize(last);
  }
  const auto split = rest.find('#');
  if (split == std::string::npos || split == 0 || split + 1 >= rest.size() ||
      rest.find('#', split + 1) != std::string::npos) {
    return false;
  }
  const std::string hardware_id = "HID\\" + rest.substr(0, split);
  const std::string hid_id = hardware_id + "\\" + rest.substr(split + 1);
  std::string vid_pid = rest.substr(0, split);
  if (const auto mi = vid_pid.find("&MI_"); mi != std::string::npos) vid_pid.resize(mi);
  const std::string usb_id = "USB\\" + vid_pid + "\\" + lower_ascii(rest.substr(split + 1));
  const std::string container = "{5c1b2a3d-0000-4000-8000-00000000feed}";
  remove_pad_nodes(data_dir, usb_id, hid_id);
  with_state(device_table_path(data_dir), device_table_keys(), [&](nlohmann::json& doc) {
    // A plugged pad hangs below the machine's USB root hub and its PCI host controller, as on
    // Windows: that chain is what tells a physical controller from a virtual or unknown one.
    auto& nodes = array_at(doc, "nodes");
    const auto add_shared = [&](const nlohmann::json& node) {
      for (const auto& n : nodes) {
        if (n.value("id", std::string()) == node["id"]) return;
      }
      nodes.push_back(node);
    };
    add_shared({{"id", kHostController}, {"device_desc", "USB eXtensible Host Controller"}});
    add_shared(
        {{"id", kRootHub}, {"parent", kHostController}, {"device_desc", "USB Root Hub (USB 3.0)"}});
    array_at(doc, "nodes")
        .push_back({{"id", usb_id},
                    {"parent", kRootHub},
                    {"hardware_ids", {"USB\\" + vid_pid}},
                    {"device_desc", "USB Composite Device"},
                    {"container_id", container}});
    array_at(doc, "nodes")
        .push_back({{"id", hid_id},
                    {"parent", usb_id},
                    {"hardware_ids", {hardware_id}},
                    {"compatible_ids", {"HID_DEVICE_SYSTEM_GAME"}},
                    {"device_desc", "HID-compliant game controller"},
                    {"container_id", container}});
    array_at(doc, "interfaces")
        .push_back({{"path", hid_interface_path},
                    {"class", format_guid(kHidInterfaceClass)},
                    {"instance_id", hid_id},
                    {"present", true}});
    return true;
  });
  return true;
}

void add_root_device(const std::filesystem::path& data_dir, std::string_view id,
                     std::string_view description, std::string_view interface_class) {
  remove_pad_nodes(data_dir, id, id);
  std::string path_id(id);
  std::replace(path_id.begin(), path_id.end(), '\\', '#');
  with_state(device_table_path(data_dir), device_table_keys(), [&](nlohmann::json& doc) {
    array_at(doc, "nodes").push_back({{"id", id}, {"device_desc", description}});
    array_at(doc, "interfaces")
        .push_back({{"path", fmt::format("\\\\?\\{}#{}", path_id, lower_ascii(interface_class))},
                    {"class", interface_class},
                    {"instance_id", id},
                    {"present", true}});
    return true;
  });
}

void remove_pad_nodes(const std::filesystem::path& data_dir, std::string_view usb_id,
                      std::string_view hid_id) {
  with_state(device_table_path(data_dir), device_table_keys(), [&](nlohmann::json& doc) {
    auto gone = [&](const nlohmann::json& e, const char* key) {
      const std::string id = e.value(key, "");
      return same_name(id, usb_id) || same_name(id, hid_id);
    };
    auto& nodes = array_at(doc, "nodes");
    auto& ifaces = array_at(doc, "interfaces");
    const auto before = nodes.size() + ifaces.size();
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [&](const nlohmann::json& n) { return gone(n, "id"); }),
                nodes.end());
    ifaces.erase(std::remove_if(ifaces.begin(), ifaces.end(),
                                [&](const nlohmann::json& i) { return gone(i, "instance_id"); }),
                 ifaces.end());
    return nodes.size() + ifaces.size() != before;
  });
}

std::unique_ptr<DeviceNodes> make_device_nodes(std::filesystem::path table_path) {
  return std::make_unique<SimDeviceNodes>(std::move(table_path));
}

}  // namespace pivora::platform::sim

namespace pivora::platform {

std::unique_ptr<DeviceNodes> open_device_nodes(const Context& platform) {
  return sim::make_device_nodes(sim::device_table_path(platform.data_dir()));
}

}  // namespace pivora::platform
