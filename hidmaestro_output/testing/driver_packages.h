// Both HIDMaestro driver packages in a scratch data directory's driver store, published as the
// installation leaves them, so the output helper's and the session's driver checks pass.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tavix/hidmaestro/install.h"

namespace pivora::hidmaestro_output::testing {

inline void publish_driver_packages(const std::filesystem::path& data_dir) {
  namespace hm = tavix::hidmaestro;
  const auto windows = data_dir / "platform-sim" / "windows";
  const auto repository = windows / "System32" / "DriverStore" / "FileRepository";
  for (const hm::DriverFile& file : hm::embedded_driver_files()) {
    const std::string name(file.name);
    if (!name.ends_with(".inf")) continue;
    const auto folder = repository / (name + "_amd64_0123456789abcdef");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(windows / "INF");
    for (const auto& path :
         {folder / name, windows / "INF" / (name == "hidmaestro.inf" ? "oem3.inf" : "oem4.inf")}) {
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(file.bytes.data()),
                 static_cast<std::streamsize>(file.bytes.size()));
    }
  }
}

}  // namespace pivora::hidmaestro_output::testing
