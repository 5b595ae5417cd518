// The stand-in for changing the device tree. Nodes live in platform-sim/device-nodes.json (the
// table the read-only queries answer from), each node's "Enum" key in the registry stand-in, so
// registry scans and locates agree. What the table adds for these calls:
//   "present": false   a phantom: registered, not present (found only by a phantom locate)
//   "status", "problem"  DN_ bits and problem code (a present node without them is started)
//   "driver_inf"       the published INF bound to the node
//   "properties"       [{"key": "{fmtid} pid", "type": "string"|"guid", "value": ...}]
// Binding a driver (UpdateDriverForPlugAndPlayDevicesW, or Plug and Play after a software
// device appears) needs a published INF in platform-sim/windows/INF that names one of the
// node's hardware ids; it sets the Enum key's "Driver", starts the node, adds a started HID
// child and, for an XUSB companion, its XInput interface; a binding starts the stand-in HIDMaestro
// driver in this process when that driver is installed (hidmaestro_driver_sim.h).
//
// Fault knobs (platform-sim/faults.json): a code for "SetupDiCreateDeviceInfoList",
// "SetupDiGetClassDevs", "SetupDiCreateDeviceInfoW", "SetupDiSetDeviceRegistryPropertyW",
// "SetupDiCallClassInstaller(DIF_REGISTERDEVICE)", "SetupDiCallClassInstaller(DIF_REMOVE)",
// "UpdateDriverForPlugAndPlayDevicesW", "CM_Query_And_Remove_SubTreeW", "CM_Setup_DevNode",
// "SwDeviceCreate"; switches "sw_bind_before_index" (the driver is bound the moment the node
// appears), "sw_never_complete" (no callback, node never started), "sw_report_empty_id",
// "companion_without_interface"; text "sw_report_id" (the id the callback reports).
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "codec/utf16.h"
#include "pivora/platform/device_io.h"
#include "pivora/platform/device_setup.h"
#include "pivora/platform/registry.h"
#include "platform/sim/device_nodes_sim.h"
#include "platform/sim/hidmaestro_driver_sim.h"
#include "platform/sim/pnputil_sim.h"
#include "platform/sim/registry_sim.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform::sim {
namespace {

using nlohmann::json;

// Simulates changes to the Windows device tree by editing a JSON table and the matching registry
// keys. SimDeviceSetup answers queries and changes through one Tree, and a DevNode it hands out is
// only an index into its own list of instance ids, so the node is looked up again on each use.
// SimInfoList works through the same Tree to register and remove nodes. Tree's helpers take the
// open document, so a caller can combine several edits in one change. A software device is added
// at once, may be bound later on a thread, and is removed when its handle is destroyed.
constexpr std::uint32_t kStartedStatus = 0x0180200A;  // DN_DRIVER_LOADED | DN_STARTED | ...
// The problem a newly registered node carries until bind sets its problem back to 0.
constexpr std::uint32_t kProblemFailedInstall = 28;
// SwDeviceCreate reports HRESULTs, not plain Windows codes: 0x8007 in the high half and the
// Windows error in the low half, so 0x80070005 is error 5 and 0x800700B7 is error 183.
constexpr std::int32_t kEAccessDenied = static_cast<std::int32_t>(0x80070005);
constexpr std::int32_t kEAlreadyExists = static_cast<std::int32_t>(0x800700B7);
constexpr std::int32_t kEInvalidArg = static_cast<std::int32_t>(0x80070057);

std::string enum_key(std::string_view id) {
  return fmt::format("SYSTEM\\CurrentControlSet\\Enum\\{}", id);
}

// Replaces a missing or wrongly typed "nodes" with an empty array, so callers can iterate or
// append without checking. It does this even under Tree::read, which reports no change.
json& nodes_of(json& doc) {
  if (!doc.contains("nodes") || !doc["nodes"].is_array()) doc["nodes"] = json::array();
  return doc["nodes"];
}
json& interfaces_of(json& doc) {
  if (!doc.contains("interfaces") || !doc["interfaces"].is_array()) {
    doc["interfaces"] = json::array();
  }
  return doc["interfaces"];
}

// The pointer leads into the "nodes" array. Appending a node or rebuilding the array invalidates
// it, so look the node up again after start_children, drop_dependents or remove_node.
json* find_node(json& doc, std::string_view id) {
  for (auto& n : nodes_of(doc)) {
    if (same_name(n.value("id", ""), id)) return &n;
  }
  return nullptr;
}

bool present(const json& n) {
  return n.value("present", true);
}

// A node with no "status" counts as started. Code that adds a node which is not yet running must
// therefore store a status explicitly.
NodeStatus status_of(const json& n) {
  return {n.value("status", kStartedStatus), n.value("problem", 0u)};
}

// Both set_property and property build the key here and compare it as exact text, so a key written
// by hand in the table must have the same spelling as format_guid's output, one space, then the
// pid in decimal.
std::string property_name(const DevPropKey& key) {
  return fmt::format("{} {}", format_guid(key.fmtid), key.pid);
}

// Entries that are not strings are skipped, and a missing key gives an empty list.
std::vector<std::string> strings_of(const json& n, const char* key) {
  std::vector<std::string> out;
  for (const auto& s : n.value(key, json::array())) {
    if (s.is_string()) out.push_back(s.get<std::string>());
  }
  return out;
}

// Registry string data: UTF-16, low byte first, with a terminating zero unit. "A" becomes the
// bytes 41 00 00 00.
std::vector<std::uint8_t> utf16z(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::vector<char16_t> units;
  codec::append_utf16(units, text);
  units.push_back(0);
  for (char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

// The lower-case text of an INF file (UTF-16 with its mark, or bytes as they are).
std::string inf_text(const std::filesystem::path& path) {
  // A file that cannot be opened gives empty text, which names no id.
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // Keeps the low byte of each unit whose high byte is 0 and drops other characters. The loop
    // bound leaves out an odd last byte.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      if (bytes[i + 1] == 0) text += bytes[i];
    }
  } else {
    text = std::move(bytes);
  }
  return lower_ascii(text);
}

// Whether the INF names one of the ids as a whole word ("root\HIDMaestro" is not named by
// "root\HIDMaestroXUSB").
bool inf_names_any(const std::filesystem::path& inf, const std::vector<std::string>& ids) {
  const std::string text = inf_text(inf);
  // Lists only lower-case letters because both the text and the ids are lowered first. Counting
  // '&' and '\' as word characters stops an id from matching inside a longer one: "root\abc" is
  // not found in "root\abc&mi_01", as the match is followed by '&'.
  const auto word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '&' || c == '\\';
  };
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
    const std::string needle = lower_ascii(id);
    // An empty id would be found at every position, so it must never count as named.
    if (needle.empty()) return false;
    // A hit inside a longer word does not end the search. It resumes one character later, since
    // the whole word may still follow further on.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
      const auto end = at + needle.size();
      if ((at == 0 || !word_char(text[at - 1])) && (end == text.size() || !word_char(text[end]))) {
        return true;
      }
    }
    return false;
  });
}

// One matching id is enough. The answer decides in start_children whether the node gets an XInput
// interface or a HID child.
bool is_companion(const std::vector<std::string>& ids) {
  return std::any_of(ids.begin(), ids.end(), [](const std::string& id) {
    const std::string l = lower_ascii(id);
    return l.find("xusb") != std::string::npos || l.find("&xi_") != std::string::npos;
  });
}

class Tree;

// Owns the life of one software device node. It shares the Tree, so the node can still be removed
// after the SimDeviceSetup that made it is gone.
class SimSoftwareDevice final : public SoftwareDeviceHandle {
 public:
  SimSoftwareDevice(std::shared_ptr<Tree> tree, std::string id)
      : tree_(std::move(tree)), id_(std::move(id)) {}
  ~SimSoftwareDevice() override;
  // Filled in by create_software_device after construction. It stays empty when the device is
  // never to complete, which is why the destructor tests joinable.
  std::thread completion;

 private:
  std::shared_ptr<Tree> tree_;
  std::string id_;
};

// The device tree of one data directory.
class Tree {
 public:
  explicit Tree(std::filesystem::path data_dir)
      : data_dir_(std::move(data_dir)), registry_(make_registry(data_dir_)) {}

  const std::filesystem::path& data_dir() const { return data_dir_; }
  Registry& registry() { return *registry_; }

  // Runs fn on the device table. fn must return true when it edited the document, and that answer
  // is passed on to with_state and to the caller. Registry writes made inside fn are separate from
  // the document and are not undone by returning false.
  template <class Fn>
  auto change(Fn&& fn) {
    bool changed = false;
    with_state(device_table_path(data_dir_), device_table_keys(), [&](json& doc) {
      changed = fn(doc);
      return changed;
    });
    return changed;
  }

  // For queries: it always reports no change, whatever fn did to the document.
  template <class Fn>
  void read(Fn&& fn) {
    with_state(device_table_path(data_dir_), device_table_keys(), [&](json& doc) {
      fn(doc);
      return false;
    });
  }

  // A published INF naming one of the ids, if there is one.
  std::optional<std::filesystem::path> matching_package(const std::vector<std::string>& ids) {
    // With no INF directory the error code ends the loop before it starts, and the result is
    // nullopt.
    std::error_code ec;
    const auto inf_dir = sim_windows_directory(data_dir_) / "INF";
    std::vector<std::filesystem::path> infs;
    for (std::filesystem::directory_iterator it(inf_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = lower_ascii(it->path().filename().string());
      // The size test asks for at least one character between "oem" and ".inf": "oem.inf" has 7
      // and is refused, "oem1.inf" has 8 and passes. It also keeps the subtraction in the next
      // test in range.
      if (name.rfind("oem", 0) == 0 && name.size() > 7 &&
          name.compare(name.size() - 4, 4, ".inf") == 0) {
        infs.push_back(it->path());
      }
    }
    // Directory order is unspecified, so sorting makes the choice repeatable when several packages
    // match. The order is textual: oem10.inf comes before oem2.inf.
    std::sort(infs.begin(), infs.end());
    for (const auto& inf : infs) {
      if (inf_names_any(inf, ids)) return inf;
    }
    return std::nullopt;
  }

  // Binds the package to the node: "Driver" in its Enum key, started, a started HID child and,
  // for a companion, its XInput interface.
  void bind(json& doc, json& node, const std::filesystem::path& inf) {
    // All writes to node come before start_children, which may append to the array that holds node
    // and so leave the reference dangling. Keep that call after the last use of node.
    const std::string id = node.value("id", "");
    node["driver_inf"] = inf.string();
    node["status"] = kStartedStatus;
    node["problem"] = 0;
    // The class key and a four-digit number: the first binding in a table ends in \0000, the next
    // in \0001. Binding the same node again takes a new number.
    const std::string driver =
        fmt::format("{}\\{:04}", format_guid(kDevClassHidClass), next_driver_number(doc));
    registry_->set_value(enum_key(id), "Driver", {RegType::Sz, utf16z(driver)});
    start_children(doc, node);
    // Windows loads an installed driver for the devices bound to it.
    start_hidmaestro_driver_sim(data_dir_);
  }

  void start_children(json& doc, json& node) {
    // The id and hardware ids are copied out first because the appends below can move the node.
    const std::string id = node.value("id", "");
    const auto hwids = strings_of(node, "hardware_ids");
    if (is_companion(hwids)) {
      if (!fault_switch(data_dir_, "companion_without_interface")) {
        // An interface path is the instance id with '#' for each backslash, after "\\?\" and
        // before '#' and the lower-case class GUID.
        std::string hashed = id;
        std::replace(hashed.begin(), hashed.end(), '\\', '#');
        const std::string path =
            "\\\\?\\" + hashed + "#" + lower_ascii(format_guid(kInterfaceClassXusb));
        interfaces_of(doc).push_back({{"path", path},
                                      {"class", format_guid(kInterfaceClassXusb)},
                                      {"instance_id", id},
                                      {"present", true}});
      }
      return;
    }
    // Expects an id of three parts. For ROOT\HIDCLASS\0000 the separators are at 4 and 13, so the
    // middle is the 8 characters from 5 and the child is HID\HIDCLASS\1&0000.
    const auto first = id.find('\\');
    const auto last = id.rfind('\\');
    const std::string child =
        fmt::format("HID\\{}\\1&{}", id.substr(first + 1, last - first - 1), id.substr(last + 1));
    // Binding or starting a node that already has its child must not add a second child or a
    // second interface.
    if (find_node(doc, child) == nullptr) {
      nodes_of(doc).push_back({{"id", child}, {"parent", id}, {"status", kStartedStatus}});
      // The HID child serves its collection through a HID interface, as on Windows.
      std::string hashed = child;
      std::replace(hashed.begin(), hashed.end(), '\\', '#');
      interfaces_of(doc).push_back(
          {{"path", "\\\\?\\" + hashed + "#" + lower_ascii(format_guid(kInterfaceClassHid))},
           {"class", format_guid(kInterfaceClassHid)},
           {"instance_id", child},
           {"present", true}});
    }
  }

  // Takes the node's children and interfaces away (removal, or a stop before a restart).
  void drop_dependents(json& doc, const std::string& id) {
    auto& nodes = nodes_of(doc);
    // The ids are gathered before anything is removed, because remove_node rebuilds the array this
    // loop walks. Each child goes through remove_node, which calls back here, so grandchildren and
    // their interfaces go as well. The id must not be empty: a node without a parent reads as
    // having the parent "".
    std::vector<std::string> children;
    for (const auto& n : nodes) {
      if (same_name(n.value("parent", ""), id)) children.push_back(n.value("id", ""));
    }
    for (const auto& c : children) remove_node(doc, c);
    auto& ifaces = interfaces_of(doc);
    // Entries to keep are moved into a new array in their old order. Only this node's own
    // interfaces are dropped here, as those of its children went with them.
    json kept = json::array();
    for (auto& i : ifaces) {
      if (!same_name(i.value("instance_id", ""), id)) kept.push_back(std::move(i));
    }
    ifaces = std::move(kept);
  }

  // Removes the node, everything below it and its Enum key, so that the table and registry scans
  // stop showing it together. Pointers and references to nodes are invalid afterwards.
  void remove_node(json& doc, const std::string& id) {
    drop_dependents(doc, id);
    auto& nodes = nodes_of(doc);
    json kept = json::array();
    for (auto& n : nodes) {
      if (!same_name(n.value("id", ""), id)) kept.push_back(std::move(n));
    }
    nodes = std::move(kept);
    registry_->delete_tree(enum_key(id));
  }

  // A node that is already gone, for instance through remove_device, is not an error.
  void remove_software_device(const std::string& id) {
    change([&](json& doc) {
      if (find_node(doc, id) == nullptr) return false;
      remove_node(doc, id);
      return true;
    });
  }

 private:
  // The counter lives in the document, so numbers carry on across Tree objects that use the same
  // table. It does not go down when a node is removed.
  static int next_driver_number(json& doc) {
    const int n = doc.value("driver_count", 0);
    doc["driver_count"] = n + 1;
    return n;
  }

  std::filesystem::path data_dir_;
  std::unique_ptr<Registry> registry_;
};

// The join comes first: destroying a joinable std::thread ends the process, and waiting also
// ensures that the callback has returned and no late binding is under way when the node is
// removed. The callback must therefore not destroy the handle, since a thread cannot join itself.
SimSoftwareDevice::~SimSoftwareDevice() {
  if (completion.joinable()) completion.join();
  tree_->remove_software_device(id_);
}

// Holds one device being built and one opened for removal. To register, call create_device_info,
// then set_hardware_ids, then register_device; to remove, call open_device_info, then
// remove_device. It keeps a plain reference to the Tree, so it must not outlive the device setup
// that made it unless something else holds that Tree.
class SimInfoList final : public DeviceInfoList {
 public:
  SimInfoList(Tree& tree) : tree_(tree) {}

  // Nothing reaches the table yet; the node is only kept in pending_, replacing any earlier one. A
  // phantom with the same id also counts as existing.
  std::uint32_t create_device_info(std::string_view instance_id, const Guid& class_guid,
                                   std::string_view description) override {
    if (auto f = fault(tree_.data_dir(), "SetupDiCreateDeviceInfoW")) return *f;
    bool exists = false;
    tree_.read([&](json& doc) { exists = find_node(doc, instance_id) != nullptr; });
    if (exists) return kErrorDevinstAlreadyExists;
    pending_ = json{{"id", std::string(instance_id)},
                    {"class", format_guid(class_guid)},
                    {"device_desc", std::string(description)}};
    return 0;
  }

  std::uint32_t set_hardware_ids(const std::vector<std::uint8_t>& multi_sz) override {
    if (auto f = fault(tree_.data_dir(), "SetupDiSetDeviceRegistryPropertyW")) return *f;
    if (pending_.is_null()) return kErrorInvalidParameter;
    // Joins byte pairs, low byte first. An odd last byte is left out.
    std::vector<char16_t> units(multi_sz.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
      units[i] = static_cast<char16_t>(multi_sz[2 * i] | (multi_sz[2 * i + 1] << 8));
    }
    json ids = json::array();
    // Splits at zero units and stops at an empty string, the end mark of a multi-string. For A 0 B
    // 0 0, the zeros at 1 and 3 yield "A" and "B" and set start to 4, where i equals start and the
    // loop ends. Text with no zero after it is not taken.
    std::size_t start = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (units[i] != 0) continue;
      if (i == start) break;
      ids.push_back(
          codec::utf8_from_utf16(std::span(units).subspan(start, i - start)).value_or(""));
      start = i + 1;
    }
    pending_["hardware_ids"] = std::move(ids);
    return 0;
  }

  std::uint32_t register_device() override {
    if (auto f = fault(tree_.data_dir(), "SetupDiCallClassInstaller(DIF_REGISTERDEVICE)")) {
      return *f;
    }
    if (!process_elevated()) return kErrorAccessDenied;
    if (pending_.is_null()) return kErrorInvalidParameter;
    std::uint32_t result = 0;
    // The id is checked again inside the change, because another caller may have registered it
    // since create_device_info looked.
    tree_.change([&](json& doc) {
      const std::string id = pending_["id"];
      if (find_node(doc, id) != nullptr) {
        result = kErrorDevinstAlreadyExists;
        return false;
      }
      json node = pending_;
      // Until update_driver binds a package, the node is present but has a problem, like hardware
      // without a driver.
      node["status"] = kDnHasProblem;
      node["problem"] = kProblemFailedInstall;
      nodes_of(doc).push_back(node);
      const auto hwids = strings_of(node, "hardware_ids");
      tree_.registry().set_value(enum_key(id), "HardwareID",
                                 {RegType::MultiSz, codec::encode_multi_string(hwids)});
      tree_.registry().set_value(enum_key(id), "DeviceDesc",
                                 {RegType::Sz, utf16z(node.value("device_desc", ""))});
      return true;
    });
    // The pending device is used up even when the id was a duplicate, so a retry starts at
    // create_device_info. The early returns above leave it in place.
    pending_ = nullptr;
    return result;
  }

  // Phantoms can be opened too, so stale nodes can be removed.
  std::uint32_t open_device_info(std::string_view instance_id) override {
    bool exists = false;
    tree_.read([&](json& doc) { exists = find_node(doc, instance_id) != nullptr; });
    if (!exists) return kErrorNoSuchDevinst;
    opened_ = std::string(instance_id);
    return 0;
  }

  std::uint32_t remove_device() override {
    if (auto f = fault(tree_.data_dir(), "SetupDiCallClassInstaller(DIF_REMOVE)")) return *f;
    if (!process_elevated()) return kErrorAccessDenied;
    if (!opened_) return kErrorInvalidParameter;
    // A node that vanished after it was opened still gives 0, since the wanted state is reached.
    // Children go with the node.
    tree_.change([&](json& doc) {
      if (find_node(doc, *opened_) == nullptr) return false;
      tree_.remove_node(doc, *opened_);
      return true;
    });
    opened_.reset();
    return 0;
  }

 private:
  Tree& tree_;
  // Null until create_device_info fills it, and null again once register_device has tried to add
  // it.
  json pending_;
  std::optional<std::string> opened_;
};

class SimDeviceSetup final : public DeviceSetup {
 public:
  explicit SimDeviceSetup(std::filesystem::path data_dir)
      : shared_tree_(std::make_shared<Tree>(std::move(data_dir))), tree_(*shared_tree_) {}

  // The class GUID only chooses which call's fault applies; the list itself is the same with or
  // without one.
  std::expected<std::unique_ptr<DeviceInfoList>, std::uint32_t> create_info_list(
      std::optional<Guid> class_guid) override {
    if (auto f = fault(tree_.data_dir(),
                       class_guid ? "SetupDiCreateDeviceInfoList" : "SetupDiGetClassDevs")) {
      return std::unexpected(*f);
    }
    return std::make_unique<SimInfoList>(tree_);
  }

  std::uint32_t update_driver(std::string_view hardware_id,
                              const std::filesystem::path& inf_path) override {
    if (auto f = fault(tree_.data_dir(), "UpdateDriverForPlugAndPlayDevicesW")) return *f;
    if (!process_elevated()) return kErrorAccessDenied;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(inf_path, ec)) return kErrorFileNotFound;
    // The answer moves through three stages: no present node has the hardware id
    // (kErrorNoSuchDevinst), some node has it but the INF names none of its ids
    // (kErrorNoCompatDrivers), or at least one node was bound (0).
    std::uint32_t result = kErrorNoSuchDevinst;
    tree_.change([&](json& doc) {
      // Matches are collected by id and bound after the loop, because bind can append a child to
      // the array being walked. Each node is then looked up afresh.
      std::vector<std::string> ids;
      for (auto& n : nodes_of(doc)) {
        if (!present(n)) continue;
        const auto hwids = strings_of(n, "hardware_ids");
        if (!std::any_of(hwids.begin(), hwids.end(),
                         [&](const std::string& h) { return same_name(h, hardware_id); })) {
          continue;
        }
        // The package must name one of the node's ids for Windows to take it.
        result = kErrorNoCompatDrivers;
        if (inf_names_any(inf_path, hwids)) ids.push_back(n.value("id", ""));
      }
      for (const auto& id : ids) tree_.bind(doc, *find_node(doc, id), inf_path);
      if (!ids.empty()) result = 0;
      return !ids.empty();
    });
    return result;
  }

  std::expected<DevNode, std::uint32_t> locate(std::string_view instance_id,
                                               LocateMode mode) override {
    bool found = false;
    tree_.read([&](json& doc) {
      const json* n = find_node(doc, instance_id);
      // The phantom mode finds present nodes as well; the other mode finds only present ones.
      found = n != nullptr && (mode == LocateMode::Phantom || present(*n));
    });
    if (!found) return std::unexpected(kCrNoSuchDevnode);
    return handle_of(std::string(instance_id));
  }

  // A phantom answers as if it did not exist, even though its handle is valid.
  std::expected<NodeStatus, std::uint32_t> status(DevNode node) override {
    std::expected<NodeStatus, std::uint32_t> out = std::unexpected(kCrNoSuchDevnode);
    with_node(node, [&](json&, json& n) {
      if (present(n)) out = status_of(n);
    });
    return out;
  }

  // The first child is the first in table order. With A, B and C under one parent, child gives A,
  // sibling of A gives B, and sibling of C fails. Phantoms are not skipped.
  std::expected<DevNode, std::uint32_t> child(DevNode node) override {
    std::optional<std::string> found;
    with_node(node, [&](json& doc, json& n) {
      const std::string id = n.value("id", "");
      for (const auto& c : nodes_of(doc)) {
        if (same_name(c.value("parent", ""), id)) {
          found = c.value("id", "");
          return;
        }
      }
    });
    if (!found) return std::unexpected(kCrNoSuchDevnode);
    return handle_of(*found);
  }

  std::expected<DevNode, std::uint32_t> sibling(DevNode node) override {
    std::optional<std::string> found;
    with_node(node, [&](json& doc, json& n) {
      const std::string id = n.value("id", "");
      const std::string parent = n.value("parent", "");
      // Only nodes listed after this one count, so a walk by sibling ends rather than going round.
      // A node without a parent has no siblings.
      bool after = false;
      for (const auto& c : nodes_of(doc)) {
        if (same_name(c.value("id", ""), id)) {
          after = true;
        } else if (after && !parent.empty() && same_name(c.value("parent", ""), parent)) {
          found = c.value("id", "");
          return;
        }
      }
    });
    if (!found) return std::unexpected(kCrNoSuchDevnode);
    return handle_of(*found);
  }

  // Gives the id as the table spells it, read afresh, so a handle to a removed node fails.
  std::expected<std::string, std::uint32_t> device_id(DevNode node) override {
    std::expected<std::string, std::uint32_t> out = std::unexpected(kCrNoSuchDevnode);
    with_node(node, [&](json&, json& n) { out = n.value("id", ""); });
    return out;
  }

  std::uint32_t set_property(DevNode node, const DevPropKey& key,
                             const DevPropValue& value) override {
    if (!process_elevated()) return kErrorAccessDenied;
    std::uint32_t result = kCrNoSuchDevnode;
    const std::string id = id_of(node);
    tree_.change([&](json& doc) {
      json* n = find_node(doc, id);
      if (n == nullptr) return false;
      json entry = {{"key", property_name(key)}};
      if (value.type == DevPropValue::Type::Guid) {
        entry["type"] = "guid";
        entry["value"] = format_guid(value.guid);
      } else {
        entry["type"] = "string";
        // Only the first string of a list is stored, and an empty list is stored as "".
        entry["value"] = value.strings.empty() ? std::string() : value.strings.front();
      }
      json& props = (*n)["properties"];
      if (!props.is_array()) props = json::array();
      // An entry with the same key is replaced, so setting a property twice does not add a second
      // entry.
      for (auto& p : props) {
        if (p.value("key", "") == entry["key"]) {
          p = entry;
          result = 0;
          return true;
        }
      }
      props.push_back(entry);
      result = 0;
      return true;
    });
    return result;
  }

  std::expected<DevPropValue, std::uint32_t> property(DevNode node,
                                                      const DevPropKey& key) override {
    std::expected<DevPropValue, std::uint32_t> out = std::unexpected(kCrNoSuchValue);
    // Separates a missing node from a node that lacks the property, as the two have different
    // codes.
    bool found_node = false;
    with_node(node, [&](json&, json& n) {
      found_node = true;
      DevPropValue v;
      // The INF path comes from the binding, not from "properties", and only its file name is
      // given, such as oem3.inf. An unbound node has no such value.
      if (key == kDeviceDriverInfPath) {
        if (!n.contains("driver_inf")) return;
        v.type = DevPropValue::Type::String;
        v.strings = {std::filesystem::path(n.value("driver_inf", "")).filename().string()};
        out = v;
        return;
      }
      for (const auto& p : n.value("properties", json::array())) {
        if (p.value("key", "") != property_name(key)) continue;
        if (p.value("type", "") == "guid") {
          v.type = DevPropValue::Type::Guid;
          v.guid = parse_guid(p.value("value", "")).value_or(Guid{});
        } else {
          v.type = DevPropValue::Type::String;
          v.strings = {p.value("value", "")};
        }
        out = v;
      }
    });
    if (!found_node) return std::unexpected(kCrNoSuchDevnode);
    return out;
  }

  // The first half of a restart, with setup_devnode as the second. The node stays in the table and
  // keeps "driver_inf", which setup_devnode needs to start it again. The second number returned is
  // 1 only when a fault is set.
  std::pair<std::uint32_t, std::int32_t> query_and_remove_subtree(DevNode node) override {
    if (auto f = fault(tree_.data_dir(), "CM_Query_And_Remove_SubTreeW")) return {*f, 1};
    const std::string id = id_of(node);
    std::uint32_t result = kCrNoSuchDevnode;
    tree_.change([&](json& doc) {
      json* n = find_node(doc, id);
      if (n == nullptr || !present(*n)) return false;
      tree_.drop_dependents(doc, id);
      // drop_dependents may have rebuilt the node array, so the earlier pointer can no longer be
      // used.
      n = find_node(doc, id);
      (*n)["status"] = 0;
      (*n)["problem"] = 0;
      result = 0;
      return true;
    });
    return {result, 0};
  }

  std::uint32_t setup_devnode(DevNode node) override {
    if (auto f = fault(tree_.data_dir(), "CM_Setup_DevNode")) return *f;
    const std::string id = id_of(node);
    std::uint32_t result = kCrNoSuchDevnode;
    tree_.change([&](json& doc) {
      json* n = find_node(doc, id);
      if (n == nullptr) return false;
      result = 0;
      // A node with no driver reports success but is left as it was, since there is nothing to
      // start.
      if (!n->contains("driver_inf")) return false;
      (*n)["status"] = kStartedStatus;
      // Runs last because it can append to the array n points into. It brings back the child or
      // interface that query_and_remove_subtree took away.
      tree_.start_children(doc, *n);
      return true;
    });
    return result;
  }

  std::expected<std::vector<std::string>, std::uint32_t> interfaces(
      const Guid& interface_class, std::optional<std::string_view> instance_id) override {
    // No match is a success with an empty list. Without an instance id, interfaces of the class
    // from all devices are listed.
    std::vector<std::string> out;
    tree_.read([&](json& doc) {
      for (const auto& i : interfaces_of(doc)) {
        if (!i.value("present", true)) continue;
        // A class that does not parse is an empty optional, which never equals a GUID, so the
        // entry is skipped.
        if (parse_guid(i.value("class", "")) != interface_class) continue;
        if (instance_id && !same_name(i.value("instance_id", ""), *instance_id)) continue;
        out.push_back(i.value("path", ""));
      }
    });
    return out;
  }

  std::expected<std::unique_ptr<SoftwareDeviceHandle>, std::int32_t> create_software_device(
      const SoftwareDeviceInfo& info, SoftwareDeviceCallback done) override {
    if (auto f = fault(tree_.data_dir(), "SwDeviceCreate")) {
      return std::unexpected(static_cast<std::int32_t>(*f));
    }
    if (!process_elevated()) return std::unexpected(kEAccessDenied);
    if (info.enumerator.empty() || info.instance_id.empty()) return std::unexpected(kEInvalidArg);
    const std::string id = fmt::format("SWD\\{}\\{}", info.enumerator, info.instance_id);
    const bool bind_now = fault_switch(tree_.data_dir(), "sw_bind_before_index");
    // The package is chosen once, before the node appears, and the thread uses the same choice. An
    // INF published after this point is not considered for this device.
    const auto package = tree_.matching_package(info.hardware_ids);
    bool exists = false;
    tree_.change([&](json& doc) {
      // Only a present node blocks creation. A phantom with the same id is removed first, with its
      // Enum key, so nothing old carries over.
      if (json* n = find_node(doc, id); n != nullptr && present(*n)) {
        exists = true;
        return false;
      }
      if (find_node(doc, id) != nullptr) tree_.remove_node(doc, id);
      // The status of 0 is needed: without it, the node would read as started before any driver is
      // bound.
      json node = {{"id", id},
                   {"parent", "HTREE\\ROOT\\0"},
                   {"hardware_ids", info.hardware_ids},
                   {"compatible_ids", info.compatible_ids},
                   {"container_id", format_guid(info.container_id)},
                   {"device_desc", info.description},
                   {"status", 0},
                   {"problem", 0}};
      nodes_of(doc).push_back(node);
      tree_.registry().set_value(enum_key(id), "HardwareID",
                                 {RegType::MultiSz, codec::encode_multi_string(info.hardware_ids)});
      // Binding inside the same change means the table never shows this node without its driver.
      // The lookup is needed because push_back stored a copy of the local node.
      if (bind_now && package) tree_.bind(doc, *find_node(doc, id), *package);
      return true;
    });
    if (exists) return std::unexpected(kEAlreadyExists);
    // From here the handle owns the node, so dropping it removes the node on every later path.
    auto device = std::make_unique<SimSoftwareDevice>(shared_tree_, id);
    if (fault_switch(tree_.data_dir(), "sw_never_complete")) return device;
    const bool empty_id = fault_switch(tree_.data_dir(), "sw_report_empty_id");
    const std::string reported = fault_text(tree_.data_dir(), "sw_report_id").value_or(id);
    // Everything is captured by value, and the Tree by shared pointer, so the thread does not
    // depend on this object or on the caller's info.
    device->completion = std::thread([tree = shared_tree_, id, package, bind_now, empty_id,
                                      reported, done = std::move(done)] {
      // Plug and Play finds the driver a moment after the node appears.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Skipped when the change above already bound the driver, as binding twice would use up
      // another driver number.
      if (package && !bind_now) {
        tree->change([&](json& doc) {
          json* n = find_node(doc, id);
          if (n == nullptr) return false;
          tree->bind(doc, *n, *package);
          return true;
        });
      }
      std::vector<char16_t> units;
      codec::append_utf16(units, reported);
      // Success is reported even when no package matched; the callback says that the device was
      // created, not that it has a driver. An empty id takes precedence over "sw_report_id".
      done(0, empty_id ? std::nullopt
                       : std::optional<std::u16string>(std::u16string(units.begin(), units.end())));
    });
    return device;
  }

 private:
  // Gives the same id the same handle each time. Handles start at 1, which leaves 0 as no node:
  // with two ids stored, a new one gets 3 and is read back from index 2. Entries are never
  // removed, so a handle outlasts its node and works again if the id is created anew.
  DevNode handle_of(const std::string& id) {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < handles_.size(); ++i) {
      if (same_name(handles_[i], id)) return static_cast<DevNode>(i + 1);
    }
    handles_.push_back(id);
    return static_cast<DevNode>(handles_.size());
  }

  // An unknown handle gives an empty string instead of reading out of range.
  std::string id_of(DevNode node) {
    std::lock_guard lock(mu_);
    return node == 0 || node > handles_.size() ? std::string() : handles_[node - 1];
  }

  // fn is not called when the handle is unknown or the node is gone, so callers set their failure
  // result beforehand. Edits made by fn are not reported as a change.
  template <class Fn>
  void with_node(DevNode node, Fn&& fn) {
    const std::string id = id_of(node);
    if (id.empty()) return;
    tree_.read([&](json& doc) {
      if (json* n = find_node(doc, id)) fn(doc, *n);
    });
  }

  // Must stay declared before tree_, which is bound to the object it holds; members are
  // initialised in order of declaration.
  std::shared_ptr<Tree> shared_tree_;
  Tree& tree_;
  // Guards handles_ only; the table is reached through with_state.
  std::mutex mu_;
  std::vector<std::string> handles_;
};

}  // namespace

}  // namespace pivora::platform::sim

namespace pivora::platform {

// Each call makes its own handle list, so a DevNode means nothing to another DeviceSetup. Those
// with the same data directory do share the device table.
std::unique_ptr<DeviceSetup> open_device_setup(const Context& platform) {
  return std::make_unique<sim::SimDeviceSetup>(platform.data_dir());
}

}  // namespace pivora::platform
