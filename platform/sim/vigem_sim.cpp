// The stand-in for ViGEmBus. Every request reads platform-sim/vigem.json again under its lock, so
// a test, an engine and its helpers see one bus. Plugging a target adds the pad's USB node, its
// HID game-controller node and that node's HID interface to the device table (after the state's
// "enumeration_delay_ms"); unplugging removes them.
#include "platform/sim/vigem_sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pivora/platform/vigem.h"
#include "platform/sim/device_nodes_sim.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform {
namespace {

using nlohmann::json;

constexpr WindowsError kErrorAlreadyExists = 183;

constexpr sim::StateKey kInterfaceKeys[] = {
    {"path"}, {"detail_error"}, {"open_error"}, {"version_mismatch"}};
constexpr sim::StateKey kTargetKeys[] = {{"serial"},     {"type"},       {"vendor_id"},
                                         {"product_id"}, {"user_index"}, {"last_report"},
                                         {"reports"}};
constexpr sim::StateKey kNotificationKeys[] = {{"serial"}, {"large"}, {"small"}, {"led"},
                                               {"red"},    {"green"}, {"blue"}};
constexpr sim::StateKey kVigemFile[] = {{"interfaces", kInterfaceKeys},
                                        {"targets", kTargetKeys},
                                        {"notifications", kNotificationKeys},
                                        {"enumeration_delay_ms"},
                                        {"class_devs_error"},
                                        {"ready_error"},
                                        {"unplug_error"},
                                        {"report_error"},
                                        {"refused_serials"},
                                        {"refuse_all_serials"},
                                        {"no_user_index"}};
constexpr auto kNotificationPoll = std::chrono::milliseconds(5);

std::uint32_t load_le32(std::span<const std::uint8_t> b, std::size_t at) {
  if (b.size() < at + 4) return 0;
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t load_le16(std::span<const std::uint8_t> b, std::size_t at) {
  if (b.size() < at + 2) return 0;
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
void store_le32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4 && at + i < b.size(); ++i) {
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

json& array_of(json& doc, const char* key) {
  if (!doc.contains(key) || !doc[key].is_array()) doc[key] = json::array();
  return doc[key];
}

std::optional<WindowsError> code_of(const json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<WindowsError>();
}

json* find_target(json& doc, std::uint32_t serial) {
  for (auto& t : array_of(doc, "targets")) {
    if (t.value("serial", 0u) == serial) return &t;
  }
  return nullptr;
}

std::string usb_instance_id(std::uint16_t vid, std::uint16_t pid, std::uint32_t serial) {
  return fmt::format("USB\\VID_{:04X}&PID_{:04X}\\vigem&{}", vid, pid, serial);
}

void add_pad_nodes(const std::filesystem::path& data_dir, std::uint16_t vid, std::uint16_t pid,
                   std::uint32_t serial) {
  sim::add_pad_nodes(data_dir, {usb_instance_id(vid, pid, serial),
                                "ROOT\\SYSTEM\\0001",
                                "Virtual Gamepad",
                                sim::vigem_hid_instance_id(vid, pid, serial),
                                {fmt::format("HID\\VID_{:04X}&PID_{:04X}&IG_00", vid, pid)}});
}

void remove_pad_nodes(const std::filesystem::path& data_dir, std::uint16_t vid, std::uint16_t pid,
                      std::uint32_t serial) {
  sim::remove_pad_nodes(data_dir, usb_instance_id(vid, pid, serial),
                        sim::vigem_hid_instance_id(vid, pid, serial));
}

// What one bus handle shares with its duplicates: the delayed node additions, joined when the
// last handle closes.
struct BusShared {
  std::filesystem::path data_dir;
  std::mutex lock;
  std::vector<std::jthread> enumerations;
};

class SimVigemBus final : public VigemBus {
 public:
  explicit SimVigemBus(std::shared_ptr<BusShared> shared) : shared_(std::move(shared)) {}

  std::expected<std::uint32_t, WindowsError> request(std::uint32_t code,
                                                     std::span<const std::uint8_t> input,
                                                     std::span<std::uint8_t> output) override {
    const std::uint32_t size = load_le32(input, 0);
    if (size != input.size()) return std::unexpected(kErrorInvalidParameter);
    switch (code) {
      case kVigemCheckVersion:
        return load_le32(input, 4) == 1 ? std::expected<std::uint32_t, WindowsError>(0)
                                        : std::unexpected(kErrorInvalidParameter);
      case kVigemPlugIn:
        return plug_in(input);
      case kVigemUnplug:
        return unplug(load_le32(input, 4));
      case kVigemWaitReady:
        return plain(load_le32(input, 4), "ready_error");
      case kVigemXusbReport:
      case kVigemDs4Report:
        return report(load_le32(input, 4), input.subspan(8));
      case kVigemXusbUserIndex:
        return user_index(load_le32(input, 4), output);
      case kVigemXusbNotification:
      case kVigemDs4Notification:
        return notification(code, load_le32(input, 4), output);
      default:
        return std::unexpected(kErrorInvalidFunction);
    }
  }

  std::expected<std::unique_ptr<VigemBus>, WindowsError> duplicate() override {
    if (auto f = sim::fault(shared_->data_dir, "DuplicateHandle(ViGEm)")) {
      return std::unexpected(*f);
    }
    return std::make_unique<SimVigemBus>(shared_);
  }

  void cancel() override { cancelled_ = true; }

 private:
  const std::filesystem::path& dir() const { return shared_->data_dir; }

  std::expected<std::uint32_t, WindowsError> plug_in(std::span<const std::uint8_t> input) {
    if (input.size() != 16) return std::unexpected(kErrorInvalidParameter);
    const std::uint32_t serial = load_le32(input, 4);
    const std::uint32_t type = load_le32(input, 8);
    const std::uint16_t vid = load_le16(input, 12);
    const std::uint16_t pid = load_le16(input, 14);
    WindowsError error = 0;
    std::uint64_t delay_ms = 0;
    if (!sim::with_state(sim::vigem_state_path(dir()), kVigemFile, [&](json& doc) {
          const json refused = doc.value("refused_serials", json::array());
          const bool refuse_all = doc.value("refuse_all_serials", false);
          if (serial == 0 || refuse_all || find_target(doc, serial) != nullptr ||
              std::find(refused.begin(), refused.end(), json(serial)) != refused.end()) {
            error = kErrorAlreadyExists;
            return false;
          }
          // Player slots go to Xbox 360 pads in plug order, the lowest free one first.
          std::uint32_t slot = 0;
          for (bool taken = true; taken; ++slot) {
            taken = false;
            for (const auto& t : array_of(doc, "targets")) {
              if (t.value("type", 0u) == kVigemTargetXbox360 &&
                  t.value("user_index", 99u) == slot) {
                taken = true;
              }
            }
            if (!taken) break;
          }
          json target = {{"serial", serial},  {"type", type},      {"vendor_id", vid},
                         {"product_id", pid}, {"last_report", ""}, {"reports", 0}};
          if (type == kVigemTargetXbox360) target["user_index"] = slot;
          array_of(doc, "targets").push_back(std::move(target));
          delay_ms = doc.value("enumeration_delay_ms", std::uint64_t{0});
          return true;
        })) {
      return std::unexpected(sim::kErrorStateRefused);
    }
    if (error != 0) return std::unexpected(error);
    if (delay_ms == 0) {
      add_pad_nodes(dir(), vid, pid, serial);
    } else {
      std::lock_guard guard(shared_->lock);
      shared_->enumerations.emplace_back([d = dir(), vid, pid, serial,
                                          delay_ms](std::stop_token stop) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!stop.stop_requested() && sim::vigem_target(d, serial)) {
          add_pad_nodes(d, vid, pid, serial);
        }
      });
    }
    return 0;
  }

  std::expected<std::uint32_t, WindowsError> unplug(std::uint32_t serial) {
    WindowsError error = 0;
    std::uint16_t vid = 0, pid = 0;
    if (!sim::with_state(sim::vigem_state_path(dir()), kVigemFile, [&](json& doc) {
          if (auto e = code_of(doc, "unplug_error")) {
            error = *e;
            return false;
          }
          auto& targets = array_of(doc, "targets");
          const auto it = std::find_if(targets.begin(), targets.end(), [&](const json& t) {
            return t.value("serial", 0u) == serial;
          });
          if (it == targets.end()) {
            error = kErrorDevNotExist;
            return false;
          }
          vid = it->value("vendor_id", std::uint16_t{0});
          pid = it->value("product_id", std::uint16_t{0});
          targets.erase(it);
          auto& queued = array_of(doc, "notifications");
          queued.erase(
              std::remove_if(queued.begin(), queued.end(),
                             [&](const json& n) { return n.value("serial", 0u) == serial; }),
              queued.end());
          return true;
        })) {
      return std::unexpected(sim::kErrorStateRefused);
    }
    if (error != 0) return std::unexpected(error);
    remove_pad_nodes(dir(), vid, pid, serial);
    return 0;
  }

  std::expected<std::uint32_t, WindowsError> plain(std::uint32_t serial, const char* fault_key) {
    WindowsError error = 0;
    if (!sim::with_state(sim::vigem_state_path(dir()), kVigemFile, [&](json& doc) {
          if (find_target(doc, serial) == nullptr) {
            error = kErrorDevNotExist;
          } else if (auto e = code_of(doc, fault_key)) {
            error = *e;
          }
          return false;
        })) {
      return std::unexpected(sim::kErrorStateRefused);
    }
    if (error != 0) return std::unexpected(error);
    return 0;
  }

  std::expected<std::uint32_t, WindowsError> report(std::uint32_t serial,
                                                    std::span<const std::uint8_t> bytes) {
    WindowsError error = 0;
    if (!sim::with_state(sim::vigem_state_path(dir()), kVigemFile, [&](json& doc) {
          json* t = find_target(doc, serial);
          if (t == nullptr) {
            error = kErrorDevNotExist;
            return false;
          }
          if (auto e = code_of(doc, "report_error")) {
            error = *e;
            return false;
          }
          (*t)["last_report"] = sim::hex_text(bytes);
          (*t)["reports"] = t->value("reports", 0u) + 1;
          return true;
        })) {
      return std::unexpected(sim::kErrorStateRefused);
    }
    if (error != 0) return std::unexpected(error);
    return 0;
  }

  std::expected<std::uint32_t, WindowsError> user_index(std::uint32_t serial,
                                                        std::span<std::uint8_t> output) {
    WindowsError error = 0;
    std::uint32_t index = 0;
    if (!sim::with_state(sim::vigem_state_path(dir()), kVigemFile, [&](json& doc) {
          json* t = find_target(doc, serial);
          if (t == nullptr) {
            error = kErrorDevNotExist;
          } else if (doc.value("no_user_index", false) || !t->contains("user_index")) {
            error = kErrorInvalidDeviceObjectParameter;
          } else {
            index = (*t)["user_index"].get<std::uint32_t>();
          }
          return false;
        })) {
      return std::unexpected(sim::kErrorStateRefused);
    }
    if (error != 0) return std::unexpected(error);
    if (output.size() < 12) return std::unexpected(kErrorInsufficientBuffer);
    store_le32(output, 0, 12);
    store_le32(output, 4, serial);
    store_le32(output, 8, index);
    return 12;
  }

  std::expected<std::uint32_t, WindowsError> notification(std::uint32_t code, std::uint32_t serial,
                                                          std::span<std::uint8_t> output) {
    const std::size_t size = code == kVigemDs4Notification ? 16 : 12;
    if (output.size() < size) return std::unexpected(kErrorInsufficientBuffer);
    for (;;) {
      if (cancelled_.exchange(false)) return std::unexpected(kErrorOperationAborted);
      std::optional<json> taken;
      bool plugged = false;
      if (!sim::with_state(sim::vigem_state_path(dir()), kVigemFile, [&](json& doc) {
            plugged = find_target(doc, serial) != nullptr;
            auto& queued = array_of(doc, "notifications");
            const auto it = std::find_if(queued.begin(), queued.end(), [&](const json& n) {
              return n.value("serial", 0u) == serial;
            });
            if (!plugged || it == queued.end()) return false;
            taken = *it;
            queued.erase(it);
            return true;
          })) {
        return std::unexpected(sim::kErrorStateRefused);
      }
      if (!plugged) return std::unexpected(kErrorOperationAborted);
      if (taken) {
        std::fill(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(size), 0);
        store_le32(output, 0, static_cast<std::uint32_t>(size));
        store_le32(output, 4, serial);
        auto byte = [&](const char* key) { return taken->value(key, std::uint8_t{0}); };
        if (code == kVigemDs4Notification) {
          output[8] = byte("small");
          output[9] = byte("large");
          output[10] = byte("red");
          output[11] = byte("green");
          output[12] = byte("blue");
        } else {
          output[8] = byte("large");
          output[9] = byte("small");
          output[10] = byte("led");
        }
        return static_cast<std::uint32_t>(size);
      }
      std::this_thread::sleep_for(kNotificationPoll);
    }
  }

  std::shared_ptr<BusShared> shared_;
  std::atomic<bool> cancelled_{false};
};

class SimVigemDriver final : public VigemDriver {
 public:
  explicit SimVigemDriver(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  std::expected<std::vector<VigemInterface>, WindowsError> interfaces() override {
    std::vector<VigemInterface> out;
    WindowsError error = 0;
    if (!sim::with_state(sim::vigem_state_path(data_dir_), kVigemFile, [&](json& doc) {
          if (auto e = code_of(doc, "class_devs_error")) {
            error = *e;
            return false;
          }
          for (const auto& i : array_of(doc, "interfaces")) {
            if (auto e = code_of(i, "detail_error")) {
              out.emplace_back(std::unexpected(*e));
            } else {
              out.emplace_back(i.value("path", ""));
            }
          }
          return false;
        })) {
      return std::unexpected(sim::kErrorStateRefused);
    }
    if (error != 0) return std::unexpected(error);
    return out;
  }

  std::expected<std::unique_ptr<VigemBus>, WindowsError> open(const std::string& path) override {
    std::optional<json> entry;
    if (!sim::with_state(sim::vigem_state_path(data_dir_), kVigemFile, [&](json& doc) {
          for (const auto& i : array_of(doc, "interfaces")) {
            if (sim::same_name(i.value("path", ""), path)) entry = i;
          }
          return false;
        })) {
      return std::unexpected(sim::kErrorStateRefused);
    }
    if (!entry) return std::unexpected(kErrorFileNotFound);
    if (auto e = code_of(*entry, "open_error")) return std::unexpected(*e);
    auto shared = std::make_shared<BusShared>();
    shared->data_dir = data_dir_;
    if (entry->value("version_mismatch", false)) {
      return std::make_unique<OldBus>(std::move(shared));
    }
    return std::make_unique<SimVigemBus>(std::move(shared));
  }

 private:
  // A bus of another version: it refuses every request, the version check first.
  class OldBus final : public VigemBus {
   public:
    explicit OldBus(std::shared_ptr<BusShared> shared) : shared_(std::move(shared)) {}
    std::expected<std::uint32_t, WindowsError> request(std::uint32_t, std::span<const std::uint8_t>,
                                                       std::span<std::uint8_t>) override {
      return std::unexpected(kErrorInvalidParameter);
    }
    std::expected<std::unique_ptr<VigemBus>, WindowsError> duplicate() override {
      return std::make_unique<OldBus>(shared_);
    }
    void cancel() override {}

   private:
    std::shared_ptr<BusShared> shared_;
  };

  std::filesystem::path data_dir_;
};

}  // namespace

namespace sim {

std::filesystem::path vigem_state_path(const std::filesystem::path& data_dir) {
  return sim_dir(data_dir) / "vigem.json";
}

void install_vigem_bus(const std::filesystem::path& data_dir) {
  with_state(vigem_state_path(data_dir), kVigemFile, [](json& doc) {
    doc["interfaces"] =
        json::array({{{"path", "\\\\?\\ROOT#SYSTEM#0001#" + format_guid(kVigemBusInterface)}}});
    return true;
  });
}

void post_vigem_notification(const std::filesystem::path& data_dir, std::uint32_t serial,
                             const VigemNotification& n) {
  with_state(vigem_state_path(data_dir), kVigemFile, [&](json& doc) {
    array_of(doc, "notifications")
        .push_back({{"serial", serial},
                    {"large", n.large},
                    {"small", n.small},
                    {"led", n.led},
                    {"red", n.red},
                    {"green", n.green},
                    {"blue", n.blue}});
    return true;
  });
}

std::optional<json> vigem_target(const std::filesystem::path& data_dir, std::uint32_t serial) {
  std::optional<json> out;
  with_state(vigem_state_path(data_dir), kVigemFile, [&](json& doc) {
    if (const json* t = find_target(doc, serial)) out = *t;
    return false;
  });
  return out;
}

std::string vigem_hid_instance_id(std::uint16_t vendor_id, std::uint16_t product_id,
                                  std::uint32_t serial) {
  return fmt::format("HID\\VID_{:04X}&PID_{:04X}&IG_00\\vigem&{}", vendor_id, product_id, serial);
}

}  // namespace sim

std::unique_ptr<VigemDriver> open_vigem_driver(const Context& platform) {
  return std::make_unique<SimVigemDriver>(platform.data_dir());
}

}  // namespace pivora::platform
