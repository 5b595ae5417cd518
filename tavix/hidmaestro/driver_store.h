// Which HIDMaestro driver packages Windows holds, read from files only: the package folders in
// the driver store, the published setup information files ("oem" files) in the INF folder, and
// the driver version a setup information file declares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pivora/platform/processes.h"

namespace tavix::hidmaestro {

struct DriverStoreState {
  enum class Kind : std::uint8_t { Missing, Partial, Installed };
  Kind kind = Kind::Missing;
  bool has_main = false;  // Partial: exactly one of the two is set
  bool has_xusb = false;
  friend bool operator==(const DriverStoreState&, const DriverStoreState&) = default;
};

// The Windows directory as the system reports it; "C:\Windows" when it reports none or one
// longer than 260 units. Never taken from the environment, which an unprivileged parent of an
// elevated process controls.
std::filesystem::path windows_root(pivora::platform::Processes& processes);

// Inspection of the driver store under one Windows root.
class DriverStore {
 public:
  explicit DriverStore(std::filesystem::path windows_root) : root_(std::move(windows_root)) {}

  DriverStoreState driver_store_hidmaestro_state() const;
  std::optional<std::filesystem::path> find_store_hidmaestro_package() const;
  std::optional<std::filesystem::path> find_store_xusb_package() const;
  // Companion files sorted by name, then the main ones sorted by name (byte order).
  std::vector<std::string> list_hidmaestro_oem_infs() const;

  std::filesystem::path store_folder() const;
  std::filesystem::path inf_folder() const;

 private:
  std::filesystem::path root_;
};

bool inf_mentions_hidmaestro(const std::filesystem::path& path);
bool inf_is_xusb_companion(const std::filesystem::path& path);
// UTF-16LE after an FF FE mark, else UTF-8; invalid sequences replaced.
std::string decode_inf_text(std::span<const std::uint8_t> bytes);
// The version of the first usable "DriverVer" line.
std::optional<std::string> inf_driver_version(std::span<const std::uint8_t> bytes);

}  // namespace tavix::hidmaestro
