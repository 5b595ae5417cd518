#pragma once

// Driver installers for tests: shell scripts in the resource folder's "drivers" that end with the
// code written beside them ("exit-code", 0 when there is none), and the installers manifest that
// names them with their real sizes and digests.

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/components/manifests.h"
#include "desktop/components/testing/component_fixture.h"

namespace pivora::desktop::components::testing {

inline const std::map<std::string, std::string> kInstallerFiles = {
    {"hidhide", "HidHide_1.5.230_x64.exe"},
    {"vigem", "ViGEmBus_1.22.0_x64_x86_arm64.exe"},
    {"usbip", "USBip-0.9.8.1-x64.exe"}};

// Writes the three installers and puts their manifest into the context.
inline void install_fixture_installers(ComponentFixture& f) {
  const auto drivers = f.context().resource_dir().value() / "drivers";
  nlohmann::json installers = nlohmann::json::object();
  for (const auto& [kind, file] : kInstallerFiles) {
    const auto path = drivers / file;
    write_file(path,
               "#!/bin/sh\n"
               "code=$(cat \"$(dirname \"$0\")/exit-code\" 2>/dev/null || echo 0)\n"
               "exit \"$code\"\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    installers[kind] = {{"file", file},
                        {"version", "1"},
                        {"sha256", file_sha256(path).value()},
                        {"size", std::filesystem::file_size(path)},
                        {"license", "MIT"}};
  }
  f.context().installers_manifest =
      nlohmann::json{{"version", 1}, {"installers", installers}}.dump();
}

#ifdef PIVORA_SIM_SETUP_HIDHIDE
// The stand-ins' own setup programs as the build delivers them, in "drivers" under the real
// names, with their manifest.
inline void install_stand_in_setups(ComponentFixture& f) {
  const std::map<std::string, std::filesystem::path> built = {{"hidhide", PIVORA_SIM_SETUP_HIDHIDE},
                                                              {"vigem", PIVORA_SIM_SETUP_VIGEM},
                                                              {"usbip", PIVORA_SIM_SETUP_USBIP}};
  const auto drivers = f.context().resource_dir().value() / "drivers";
  std::filesystem::create_directories(drivers);
  nlohmann::json installers = nlohmann::json::object();
  for (const auto& [kind, file] : kInstallerFiles) {
    const auto path = drivers / file;
    std::filesystem::copy_file(built.at(kind), path,
                               std::filesystem::copy_options::overwrite_existing);
    installers[kind] = {{"file", file},
                        {"sha256", file_sha256(path).value()},
                        {"size", std::filesystem::file_size(path)}};
  }
  f.context().installers_manifest =
      nlohmann::json{{"version", 1}, {"installers", installers}}.dump();
}
#endif

inline void set_installer_exit_code(ComponentFixture& f, int code) {
  write_file(f.context().resource_dir().value() / "drivers" / "exit-code", std::to_string(code));
}

}  // namespace pivora::desktop::components::testing
