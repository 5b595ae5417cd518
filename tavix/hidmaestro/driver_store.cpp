#include "tavix/hidmaestro/driver_store.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "codec/utf16.h"
#include "tavix/hidmaestro/registry.h"

namespace tavix::hidmaestro {
namespace {

// UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string lossy_from_utf8(std::string_view in) {
  std::vector<char16_t> units;
  pivora::codec::append_utf16(units, in);
  return lossy_utf8(units);
}

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string> lower_text_of(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return ascii_lower(decode_inf_text(*bytes));
}

bool mentions(const std::string& lower) {
  return lower.find("hidmaestro") != std::string::npos;
}
bool companion(const std::string& lower) {
  return mentions(lower) && (lower.find("hmxinput.dll") != std::string::npos ||
                             lower.find("xusbmode") != std::string::npos);
}

// Entry names of a folder in listing order, lossy text; empty when it cannot be listed.
std::vector<std::string> entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(lossy_from_utf8(it->path().filename().string()));
  }
  return names;
}

bool is_published(const std::string& name) {
  const std::string lower = ascii_lower(name);
  return lower.size() >= 7 && lower.rfind("oem", 0) == 0 &&
         lower.compare(lower.size() - 4, 4, ".inf") == 0;
}

std::string trim(std::string_view s) {
  const auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::filesystem::path windows_root(pivora::platform::Processes& processes) {
  const auto dir = processes.windows_directory();
  if (!dir || dir->empty() || dir->native().size() > 260) return "C:\\Windows";
  return *dir;
}

std::filesystem::path DriverStore::store_folder() const {
  return root_ / "System32" / "DriverStore" / "FileRepository";
}

std::filesystem::path DriverStore::inf_folder() const {
  return root_ / "INF";
}

DriverStoreState DriverStore::driver_store_hidmaestro_state() const {
  std::error_code ec;
  if (!std::filesystem::is_directory(store_folder(), ec)) return {};
  bool main = false;
  bool xusb = false;
  for (const std::string& name : entry_names(store_folder())) {
    const std::string lower = ascii_lower(name);
    if (!main && lower.size() >= 15 && lower.rfind("hidmaestro.inf_", 0) == 0) main = true;
    if (!xusb && lower.size() >= 20 && lower.rfind("hidmaestro_xusb.inf_", 0) == 0) xusb = true;
    if (main && xusb) break;
  }
  if (main && xusb) return {DriverStoreState::Kind::Installed, false, false};
  if (main || xusb) return {DriverStoreState::Kind::Partial, main, xusb};
  return {};
}

std::optional<std::filesystem::path> DriverStore::find_store_hidmaestro_package() const {
  for (const std::string& name : entry_names(inf_folder())) {
    if (!is_published(name)) continue;
    const auto text = lower_text_of(inf_folder() / name);
    if (text && mentions(*text) && !companion(*text)) return inf_folder() / name;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> DriverStore::find_store_xusb_package() const {
  for (const std::string& name : entry_names(inf_folder())) {
    if (!is_published(name)) continue;
    const auto text = lower_text_of(inf_folder() / name);
    if (text && companion(*text)) return inf_folder() / name;
  }
  return std::nullopt;
}

std::vector<std::string> DriverStore::list_hidmaestro_oem_infs() const {
  std::vector<std::string> companions;
  std::vector<std::string> mains;
  for (const std::string& name : entry_names(inf_folder())) {
    if (!is_published(name)) continue;
    const auto text = lower_text_of(inf_folder() / name);
    if (!text || !mentions(*text)) continue;
    (companion(*text) ? companions : mains).push_back(name);
  }
  std::sort(companions.begin(), companions.end());
  std::sort(mains.begin(), mains.end());
  companions.insert(companions.end(), mains.begin(), mains.end());
  return companions;
}

bool inf_mentions_hidmaestro(const std::filesystem::path& path) {
  const auto text = lower_text_of(path);
  return text && mentions(*text);
}

bool inf_is_xusb_companion(const std::filesystem::path& path) {
  const auto text = lower_text_of(path);
  return text && companion(*text);
}

std::string decode_inf_text(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    return lossy_utf8(units_of(bytes.subspan(2)));
  }
  return lossy_from_utf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> inf_driver_version(std::span<const std::uint8_t> bytes) {
  const std::string text = decode_inf_text(bytes);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (const auto semi = line.find(';'); semi != std::string_view::npos) {
      line = line.substr(0, semi);
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (ascii_lower(trim(line.substr(0, eq))) != "driverver") continue;
    const std::string_view value = line.substr(eq + 1);
    const auto comma = value.find(',');
    if (comma == std::string_view::npos) continue;
    std::string version = trim(value.substr(comma + 1));
    if (!version.empty()) return version;
  }
  return std::nullopt;
}

}  // namespace tavix::hidmaestro
