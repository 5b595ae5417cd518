#include "platform/sim/registry_sim.h"

#include <algorithm>

#include <fmt/format.h>

#include "pivora/platform/device_io.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform::sim {
namespace {

// The document: {"keys": [{"path": "SOFTWARE\\HIDMaestro", "values": [{"name": "VendorId",
// "type": 4, "data": "5e040000"}]}]}. Every key is listed, its parents included.
constexpr StateKey kValueKeys[] = {{"name"}, {"type"}, {"data"}};
constexpr StateKey kKeyKeys[] = {{"path"}, {"values", kValueKeys}};
constexpr StateKey kRegistryFile[] = {{"keys", kKeyKeys}};

std::string normal_path(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return std::string(key);
}

nlohmann::json& keys_of(nlohmann::json& doc) {
  if (!doc.contains("keys") || !doc["keys"].is_array()) doc["keys"] = nlohmann::json::array();
  return doc["keys"];
}

nlohmann::json* find_key(nlohmann::json& doc, std::string_view path) {
  for (auto& k : keys_of(doc)) {
    if (same_name(k.value("path", ""), path)) return &k;
  }
  return nullptr;
}

nlohmann::json& ensure_key(nlohmann::json& doc, const std::string& path) {
  // Parents first, so that every listed key's parent is listed too.
  std::size_t at = 0;
  nlohmann::json* last = nullptr;
  while (true) {
    const std::size_t next = path.find('\\', at);
    const std::string prefix = next == std::string::npos ? path : path.substr(0, next);
    last = find_key(doc, prefix);
    if (last == nullptr) {
      keys_of(doc).push_back({{"path", prefix}, {"values", nlohmann::json::array()}});
      last = &keys_of(doc).back();
    }
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return *last;
}

class SimRegistry final : public Registry {
 public:
  explicit SimRegistry(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  std::expected<RegValue, std::uint32_t> query_value(std::string_view key,
                                                     std::string_view name) override {
    std::expected<RegValue, std::uint32_t> out = std::unexpected(kErrorFileNotFound);
    const std::string path = normal_path(key);
    if (!with_state(registry_path(data_dir_), kRegistryFile, [&](nlohmann::json& doc) {
          const nlohmann::json* k = find_key(doc, path);
          if (k == nullptr) return false;
          for (const auto& v : k->value("values", nlohmann::json::array())) {
            if (!same_name(v.value("name", ""), name)) continue;
            out =
                RegValue{static_cast<RegType>(v.value("type", 0u)), hex_bytes(v.value("data", ""))};
            return false;
          }
          return false;
        })) {
      return std::unexpected(kErrorStateRefused);
    }
    return out;
  }

  std::expected<std::vector<std::string>, std::uint32_t> subkeys(std::string_view key) override {
    std::expected<std::vector<std::string>, std::uint32_t> out =
        std::unexpected(kErrorFileNotFound);
    const std::string path = normal_path(key);
    const std::string prefix = lower_ascii(path) + "\\";
    if (!with_state(registry_path(data_dir_), kRegistryFile, [&](nlohmann::json& doc) {
          if (find_key(doc, path) == nullptr) return false;
          std::vector<std::string> names;
          for (const auto& k : keys_of(doc)) {
            const std::string p = k.value("path", "");
            if (p.size() <= prefix.size() || lower_ascii(p).rfind(prefix, 0) != 0) continue;
            const std::string rest = p.substr(prefix.size());
            if (rest.find('\\') != std::string::npos) continue;
            names.push_back(rest);
          }
          std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return lower_ascii(a) < lower_ascii(b);
          });
          out = std::move(names);
          return false;
        })) {
      return std::unexpected(kErrorStateRefused);
    }
    return out;
  }

  std::uint32_t set_value(std::string_view key, std::string_view name,
                          const RegValue& value) override {
    if (!process_elevated()) return kErrorAccessDenied;
    if (auto f = fault(data_dir_, "RegSetValueExW")) return *f;
    const std::string path = normal_path(key);
    if (!with_state(registry_path(data_dir_), kRegistryFile, [&](nlohmann::json& doc) {
          nlohmann::json& k = ensure_key(doc, path);
          nlohmann::json entry = {{"name", std::string(name)},
                                  {"type", static_cast<std::uint32_t>(value.type)},
                                  {"data", hex_text(value.data)}};
          for (auto& v : k["values"]) {
            if (same_name(v.value("name", ""), name)) {
              v = std::move(entry);
              return true;
            }
          }
          k["values"].push_back(std::move(entry));
          return true;
        })) {
      return kErrorStateRefused;
    }
    return 0;
  }

  std::uint32_t create_key(std::string_view key) override {
    if (!process_elevated()) return kErrorAccessDenied;
    const std::string path = normal_path(key);
    if (!with_state(registry_path(data_dir_), kRegistryFile, [&](nlohmann::json& doc) {
          ensure_key(doc, path);
          return true;
        })) {
      return kErrorStateRefused;
    }
    return 0;
  }

  std::uint32_t delete_tree(std::string_view key) override {
    if (!process_elevated()) return kErrorAccessDenied;
    const std::string path = normal_path(key);
    const std::string lower = lower_ascii(path);
    std::uint32_t result = kErrorFileNotFound;
    if (!with_state(registry_path(data_dir_), kRegistryFile, [&](nlohmann::json& doc) {
          auto& keys = keys_of(doc);
          const auto before = keys.size();
          nlohmann::json kept = nlohmann::json::array();
          for (auto& k : keys) {
            const std::string p = lower_ascii(k.value("path", ""));
            if (p == lower || p.rfind(lower + "\\", 0) == 0) continue;
            kept.push_back(std::move(k));
          }
          if (kept.size() == before) return false;
          keys = std::move(kept);
          result = 0;
          return true;
        })) {
      return kErrorStateRefused;
    }
    return result;
  }

 private:
  std::filesystem::path data_dir_;
};

}  // namespace

std::filesystem::path registry_path(const std::filesystem::path& data_dir) {
  return sim_dir(data_dir) / "registry.json";
}

std::unique_ptr<Registry> make_registry(const std::filesystem::path& data_dir) {
  return std::make_unique<SimRegistry>(data_dir);
}

}  // namespace pivora::platform::sim

namespace pivora::platform {

std::unique_ptr<Registry> open_registry(const Context& platform) {
  return sim::make_registry(platform.data_dir());
}

}  // namespace pivora::platform

namespace pivora::platform {

std::string key_in_view(RegView view, std::string_view key) {
  std::string path(key);
  if (view == RegView::native) return path;
  constexpr std::string_view kSoftware = "SOFTWARE";
  const bool under_software = sim::same_name(path.substr(0, kSoftware.size()), kSoftware) &&
                              (path.size() == kSoftware.size() || path[kSoftware.size()] == '\\');
  if (!under_software) return path;
  return path.insert(kSoftware.size(), "\\WOW6432Node");
}

}  // namespace pivora::platform
