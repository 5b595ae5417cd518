// Installation and removal of the HIDMaestro driver packages that tessel carries: staged in an
// administrators-only directory, signed on the machine, trusted, handed to pnputil and checked
// in the driver store; removed again with the signing certificates.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "pivora/platform/processes.h"
#include "tavix/hidmaestro/driver_store.h"
#include "tavix/hidmaestro/signing.h"

namespace tavix::hidmaestro {

struct DriverFile {
  std::string_view name;
  std::span<const unsigned char> bytes;
};
// The four files, in the order they are written: HIDMaestro.dll, hidmaestro.inf, HMXInput.dll,
// hidmaestro_xusb.inf.
const std::array<DriverFile, 4>& embedded_driver_files();

struct InstallError {
  enum class Kind : std::uint8_t {
    Io,
    Staging,
    Sign,
    InstallUnverified,
    PartialInstall,
    Pnputil,
    StillInstalled,
  };
  Kind kind = Kind::Io;
  std::string io;          // Io, Pnputil: the I/O error's text
  std::uint32_t code = 0;  // Staging
  SigningError sign;       // Sign
  bool has_main = false;   // PartialInstall
  bool has_xusb = false;
  std::string display() const;
};

// Where installation runs: the Windows directory and its tools, the signing services and the
// random source of the staging names.
struct InstallEnvironment {
  pivora::platform::Processes& processes;
  Signing& signing;
  std::function<std::uint32_t(std::span<std::uint8_t>)> random;
};

class DriverInstaller {
 public:
  explicit DriverInstaller(InstallEnvironment env) : env_(std::move(env)) {}

  // Missing: installs and returns true; Installed: false; Partial: PartialInstall.
  std::expected<bool, InstallError> install_driver();
  std::expected<void, InstallError> install_from_staging();
  std::expected<void, InstallError> uninstall_driver();
  std::expected<void, InstallError> run_pnputil_add_driver(const std::filesystem::path& inf);
  void delete_oem_packages();
  // The Windows directory from the system call, joined with "System32".
  std::filesystem::path system32_dir();

 private:
  DriverStore store() { return DriverStore(windows_root(env_.processes)); }
  InstallEnvironment env_;
};

}  // namespace tavix::hidmaestro
