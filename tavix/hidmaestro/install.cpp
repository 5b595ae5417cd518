#include "tavix/hidmaestro/install.h"

#include <fstream>

#include <fmt/format.h>

namespace tavix::hidmaestro {

namespace platform = pivora::platform;

namespace {

constexpr std::uint32_t kErrorAlreadyExists = 183;
constexpr std::uint32_t kErrorPathNotFound = 3;

InstallError io_error(std::string text) {
  InstallError e;
  e.kind = InstallError::Kind::Io;
  e.io = std::move(text);
  return e;
}
InstallError staging_error(std::uint32_t code) {
  InstallError e;
  e.kind = InstallError::Kind::Staging;
  e.code = code;
  return e;
}
InstallError sign_error(SigningError sign) {
  InstallError e;
  e.kind = InstallError::Kind::Sign;
  e.sign = std::move(sign);
  return e;
}
InstallError partial(const DriverStoreState& state) {
  InstallError e;
  e.kind = InstallError::Kind::PartialInstall;
  e.has_main = state.has_main;
  e.has_xusb = state.has_xusb;
  return e;
}
InstallError kind_only(InstallError::Kind kind) {
  InstallError e;
  e.kind = kind;
  return e;
}

// Owns the staging directory: it goes, with its contents, however the installation ends.
class StagingDir {
 public:
  explicit StagingDir(std::filesystem::path path) : path_(std::move(path)) {}
  ~StagingDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::string InstallError::display() const {
  switch (kind) {
    case Kind::Io:
      return "io error: " + io;
    case Kind::Staging:
      return fmt::format("could not create driver staging directory (err {})", code);
    case Kind::Sign:
      return "driver signing failed: " + sign.display();
    case Kind::InstallUnverified:
      return "pnputil ran but HIDMaestro not present in DriverStore";
    case Kind::PartialInstall: {
      const std::string_view present = has_main ? "hidmaestro.inf" : "hidmaestro_xusb.inf";
      const std::string_view missing = has_main ? "hidmaestro_xusb.inf" : "hidmaestro.inf";
      return fmt::format(
          "HIDMaestro is half-installed: {} is in the DriverStore but {} is not. Run 'Reinstall "
          "drivers' to remove both and reinstall cleanly.",
          present, missing);
    }
    case Kind::Pnputil:
      return "could not run pnputil: " + io;
    case Kind::StillInstalled:
      return "HIDMaestro is still in the DriverStore after its packages were deleted";
  }
  return {};
}

std::filesystem::path DriverInstaller::system32_dir() {
  return windows_root(env_.processes) / "System32";
}

std::expected<bool, InstallError> DriverInstaller::install_driver() {
  const DriverStoreState state = store().driver_store_hidmaestro_state();
  switch (state.kind) {
    case DriverStoreState::Kind::Missing:
      if (auto r = install_from_staging(); !r) return std::unexpected(r.error());
      return true;
    case DriverStoreState::Kind::Partial:
      return std::unexpected(partial(state));
    case DriverStoreState::Kind::Installed:
      return false;
  }
  return false;
}

std::expected<void, InstallError> DriverInstaller::install_from_staging() {
  const std::filesystem::path parent = windows_root(env_.processes) / "Temp";
  // Administrators and the system only: on Linux the directory is its owner's alone.
  std::optional<StagingDir> staging;
  for (int attempt = 0; attempt < 4 && !staging; ++attempt) {
    std::array<std::uint8_t, 16> random{};
    if (const std::uint32_t s = env_.random(random); s != 0) {
      return std::unexpected(staging_error(s));
    }
    std::string name = "PivoraDriver-";
    for (auto b : random) name += fmt::format("{:02X}", b);
    const std::filesystem::path path = parent / name;
    std::error_code ec;
    if (std::filesystem::create_directory(path, ec)) {
      std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
      staging.emplace(path);
    } else if (!ec) {
      continue;  // the name exists: draw again
    } else {
      return std::unexpected(
          staging_error(ec == std::errc::no_such_file_or_directory ? kErrorPathNotFound : 5u));
    }
  }
  if (!staging) return std::unexpected(staging_error(kErrorAlreadyExists));

  for (const DriverFile& file : embedded_driver_files()) {
    std::ofstream out(staging->path() / file.name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    if (!out) {
      return std::unexpected(io_error("cannot write " + (staging->path() / file.name).string()));
    }
  }
  auto certificate = env_.signing.ensure_signing_certificate(false, kSigningSubject);
  if (!certificate) return std::unexpected(sign_error(certificate.error()));
  for (const PackageSpec* package : {&main_package(), &xusb_package()}) {
    if (auto r = env_.signing.sign_package(staging->path(), *package, *certificate); !r) {
      return std::unexpected(sign_error(r.error()));
    }
  }
  for (const char* trusted : {"ROOT", "TrustedPublisher"}) {
    if (auto r = env_.signing.add_certificate_to_store(false, trusted, certificate->der); !r) {
      return std::unexpected(sign_error(r.error()));
    }
  }
  for (const PackageSpec* package : {&main_package(), &xusb_package()}) {
    if (auto r = run_pnputil_add_driver(staging->path() / package->inf); !r) return r;
  }
  const DriverStoreState state = store().driver_store_hidmaestro_state();
  if (state.kind == DriverStoreState::Kind::Missing) {
    return std::unexpected(kind_only(InstallError::Kind::InstallUnverified));
  }
  if (state.kind == DriverStoreState::Kind::Partial) return std::unexpected(partial(state));
  env_.signing.remove_signing_certificates(certificate->thumbprint);
  env_.signing.remove_legacy_certificates();
  return {};
}

std::expected<void, InstallError> DriverInstaller::run_pnputil_add_driver(
    const std::filesystem::path& inf) {
  // Its exit code is not examined: the driver store decides.
  auto r =
      env_.processes.run(system32_dir() / "pnputil.exe", {"/add-driver", inf.string(), "/install"},
                         platform::ChildStreams::Inherit);
  if (!r) {
    InstallError e;
    e.kind = InstallError::Kind::Pnputil;
    e.io = r.error();
    return std::unexpected(std::move(e));
  }
  return {};
}

void DriverInstaller::delete_oem_packages() {
  for (const std::string& name : store().list_hidmaestro_oem_infs()) {
    (void)env_.processes.run(system32_dir() / "pnputil.exe",
                             {"/delete-driver", name, "/uninstall", "/force"},
                             platform::ChildStreams::Inherit);
  }
}

std::expected<void, InstallError> DriverInstaller::uninstall_driver() {
  delete_oem_packages();
  const DriverStoreState state = store().driver_store_hidmaestro_state();
  switch (state.kind) {
    case DriverStoreState::Kind::Missing:
      env_.signing.remove_signing_certificates(std::nullopt);
      env_.signing.remove_legacy_certificates();
      return {};
    case DriverStoreState::Kind::Partial:
      return std::unexpected(partial(state));
    case DriverStoreState::Kind::Installed:
      return std::unexpected(kind_only(InstallError::Kind::StillInstalled));
  }
  return {};
}

}  // namespace tavix::hidmaestro
