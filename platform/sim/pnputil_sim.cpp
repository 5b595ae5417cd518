#include "platform/sim/pnputil_sim.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pivora/platform/device_setup.h"
#include "platform/sim/code_signing_sim.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform::sim {
namespace {

bool is(const std::string& arg, std::string_view word) {
  return same_name(arg, word);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[32];
  EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_sha256(), nullptr);
  std::string out;
  for (auto b : digest) out += fmt::format("{:02x}", b);
  return out;
}

// driver-store.json: each published INF's name with the folder its package is stored in.
constexpr StateKey kDriverStoreFile[] = {{"*"}};

// The value of "CatalogFile=" in an INF.
std::optional<std::string> catalog_of(const std::string& inf_text) {
  std::size_t at = 0;
  while (at < inf_text.size()) {
    std::size_t end = inf_text.find('\n', at);
    if (end == std::string::npos) end = inf_text.size();
    std::string line = inf_text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
    if (!same_name(key, "CatalogFile")) continue;
    std::string value = line.substr(eq + 1);
    value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
    return value;
  }
  return std::nullopt;
}

// Exit codes as the tool gives them: 0 done, 5 access denied, 87 a bad command line, 2 nothing
// found, 0x800B0109 a package whose signature the machine does not trust (or whose files differ
// from its catalogue).
constexpr int kUntrusted = static_cast<int>(0x800B0109u & 0x7FFFFFFF);

int add_driver(const std::filesystem::path& data_dir, const std::filesystem::path& inf) {
  if (!process_elevated()) return 5;
  const std::string inf_text = read_text(inf);
  if (inf_text.empty()) return 2;
  const auto catalog_name = catalog_of(inf_text);
  if (!catalog_name) return kUntrusted;
  const auto folder = inf.parent_path();
  const auto catalog = folder / *catalog_name;
  // The knob "pnputil_refuse" names an INF the machine's policy refuses ("*": every one).
  if (const auto refused = fault_text(data_dir, "pnputil_refuse");
      refused && (*refused == "*" || same_name(*refused, inf.filename().string()))) {
    return kUntrusted;
  }
  if (!verify_catalog_signature(data_dir, catalog)) return kUntrusted;
  nlohmann::json cat;
  try {
    cat = nlohmann::json::parse(read_text(catalog));
  } catch (const std::exception&) {
    return kUntrusted;
  }
  // Every member must hash as catalogued, the INF among them.
  bool inf_listed = false;
  std::vector<std::filesystem::path> files = {catalog};
  for (const auto& m : cat.value("members", nlohmann::json::array())) {
    const std::string file = m.value("file", "");
    std::filesystem::path path;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (same_name(entry.path().filename().string(), file)) path = entry.path();
    }
    if (path.empty() || sha256_hex(read_text(path)) != m.value("sha256", "")) return kUntrusted;
    inf_listed = inf_listed || same_name(file, inf.filename().string());
    files.push_back(path);
  }
  if (!inf_listed) return kUntrusted;

  const auto windows = sim_windows_directory(data_dir);
  const auto store = windows / "System32" / "DriverStore" / "FileRepository" /
                     fmt::format("{}_amd64_{}", lower_ascii(inf.filename().string()),
                                 sha256_hex(read_text(catalog)).substr(0, 16));
  std::error_code ec;
  std::filesystem::create_directories(store, ec);
  for (const auto& f : files) {
    std::filesystem::copy_file(f, store / f.filename(),
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
  // Published as the next free oemN.inf.
  const auto inf_dir = windows / "INF";
  std::filesystem::create_directories(inf_dir, ec);
  int n = 0;
  while (std::filesystem::exists(inf_dir / fmt::format("oem{}.inf", n))) ++n;
  const std::string published = fmt::format("oem{}.inf", n);
  std::filesystem::copy_file(inf, inf_dir / published, ec);
  with_state(sim_dir(data_dir) / "driver-store.json", kDriverStoreFile, [&](nlohmann::json& doc) {
    doc[published] = store.filename().string();
    return true;
  });
  return ec ? 5 : 0;
}

int delete_driver(const std::filesystem::path& data_dir, const std::string& published) {
  if (!process_elevated()) return 5;
  const auto windows = sim_windows_directory(data_dir);
  std::error_code ec;
  if (!std::filesystem::remove(windows / "INF" / published, ec)) return 2;
  with_state(sim_dir(data_dir) / "driver-store.json", kDriverStoreFile, [&](nlohmann::json& doc) {
    const auto it = doc.find(published);
    if (it == doc.end()) return false;
    std::filesystem::remove_all(
        windows / "System32" / "DriverStore" / "FileRepository" / it->get<std::string>(), ec);
    doc.erase(it);
    return true;
  });
  return 0;
}

int remove_device(const std::filesystem::path& data_dir, const std::string& instance_id) {
  if (!process_elevated()) return 5;
  auto setup = open_device_setup(Context(data_dir));
  auto list = setup->create_info_list(std::nullopt);
  if (!list) return 1;
  if ((*list)->open_device_info(instance_id) != 0) return 2;
  return (*list)->remove_device() == 0 ? 0 : 1;
}

}  // namespace

std::filesystem::path pnputil_path(const std::filesystem::path& data_dir) {
  return sim_windows_directory(data_dir) / "System32" / "pnputil.exe";
}

int run_pnputil(const std::filesystem::path& data_dir, const std::vector<std::string>& arguments) {
  if (arguments.size() >= 2 && is(arguments[0], "/add-driver")) {
    return add_driver(data_dir, arguments[1]);
  }
  if (arguments.size() >= 2 && is(arguments[0], "/delete-driver")) {
    return delete_driver(data_dir, arguments[1]);
  }
  if (arguments.size() >= 2 && is(arguments[0], "/remove-device")) {
    return remove_device(data_dir, arguments[1]);
  }
  return 87;
}

}  // namespace pivora::platform::sim
