#include "platform/sim/sim_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace pivora::platform::sim {
namespace {

class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

nlohmann::json read_document(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::json::object();
  try {
    nlohmann::json j = nlohmann::json::parse(in);
    if (j.is_object()) return j;
  } catch (const std::exception& e) {
    fmt::print(stderr, "[platform-sim] ignoring state {}: {}\n", path.string(), e.what());
  }
  return nlohmann::json::object();
}

const StateKey* rule_for(std::span<const StateKey> keys, std::string_view key) {
  for (const StateKey& k : keys) {
    if (k.name == key || k.name == "*") return &k;
  }
  return nullptr;
}

// `where` is the chain of keys that led to `object`, as the error shows it.
std::optional<std::string> first_unknown(const nlohmann::json& object,
                                         std::span<const StateKey> keys, const std::string& where,
                                         const std::filesystem::path& path) {
  for (const auto& [key, value] : object.items()) {
    const StateKey* rule = rule_for(keys, key);
    if (rule == nullptr) {
      return fmt::format("unknown key \"{}\" in {}{}", key, path.string(),
                         where.empty() ? "" : fmt::format(" (under {})", where));
    }
    if (rule->inner.empty()) continue;
    const std::string inner = fmt::format("{}{}\"{}\"", where, where.empty() ? "" : " / ", key);
    if (value.is_object()) {
      if (auto e = first_unknown(value, rule->inner, inner, path)) return e;
    } else if (value.is_array()) {
      for (const nlohmann::json& element : value) {
        if (!element.is_object()) continue;
        if (auto e = first_unknown(element, rule->inner, inner, path)) return e;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path sim_dir(const std::filesystem::path& data_dir) {
  return data_dir / "platform-sim";
}

std::optional<std::string> unknown_state_key(const nlohmann::json& doc,
                                             std::span<const StateKey> keys,
                                             const std::filesystem::path& path) {
  if (!doc.is_object()) return std::nullopt;
  return first_unknown(doc, keys, "", path);
}

std::expected<nlohmann::json, std::string> read_state(const std::filesystem::path& path,
                                                      std::span<const StateKey> keys) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::json::object();
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(in);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("{}: {}", path.string(), e.what()));
  }
  if (!doc.is_object()) return std::unexpected(fmt::format("{}: not an object", path.string()));
  if (auto unknown = unknown_state_key(doc, keys, path)) return std::unexpected(*unknown);
  return doc;
}

namespace {

bool change_state(const std::filesystem::path& path, const std::span<const StateKey>* keys,
                  const std::function<bool(nlohmann::json&)>& change) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  FileLock lock(path.string() + ".lock");
  nlohmann::json doc = read_document(path);
  if (keys != nullptr) {
    if (auto unknown = unknown_state_key(doc, *keys, path)) {
      fmt::print(stderr, "[platform-sim] refusing state: {}\n", *unknown);
      return false;
    }
  }
  if (!change(doc)) return true;
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc | std::ios::binary);
    out << doc.dump(2) << '\n';
    if (!out) return true;
  }
  std::filesystem::rename(tmp, path, ec);
  return true;
}

}  // namespace

bool with_state(const std::filesystem::path& path, std::span<const StateKey> keys,
                const std::function<bool(nlohmann::json&)>& change) {
  return change_state(path, &keys, change);
}

void with_state(const std::filesystem::path& path,
                const std::function<bool(nlohmann::json&)>& change) {
  change_state(path, nullptr, change);
}

bool process_elevated() {
  const char* v = std::getenv(kElevatedVariable);
  return v != nullptr && std::string_view(v) == "1";
}

namespace {
nlohmann::json fault_table(const std::filesystem::path& data_dir) {
  std::ifstream in(sim_dir(data_dir) / "faults.json", std::ios::binary);
  if (!in) return nlohmann::json::object();
  try {
    return nlohmann::json::parse(in);
  } catch (const std::exception&) {
    return nlohmann::json::object();
  }
}
}  // namespace

std::optional<std::uint32_t> fault(const std::filesystem::path& data_dir, std::string_view name) {
  const nlohmann::json table = fault_table(data_dir);
  if (!table.is_object()) return std::nullopt;
  const auto it = table.find(std::string(name));
  if (it == table.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint32_t>();
}

bool fault_switch(const std::filesystem::path& data_dir, std::string_view name) {
  const nlohmann::json table = fault_table(data_dir);
  if (!table.is_object()) return false;
  const auto it = table.find(std::string(name));
  return it != table.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> fault_text(const std::filesystem::path& data_dir,
                                      std::string_view name) {
  const nlohmann::json table = fault_table(data_dir);
  if (!table.is_object()) return std::nullopt;
  const auto it = table.find(std::string(name));
  if (it == table.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::vector<std::uint8_t> hex_bytes(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(
        static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && lower_ascii(a) == lower_ascii(b);
}

}  // namespace pivora::platform::sim
