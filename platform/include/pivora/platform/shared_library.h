// Shared libraries loaded at run time by path (a .so here, a DLL on Windows).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace pivora::platform {

class SharedLibrary {
 public:
  virtual ~SharedLibrary() = default;
  // The address of an exported symbol, or the system's error text.
  virtual std::expected<void*, std::string> symbol(const char* name) const = 0;
  // The file the system loaded, which for a bare name is where its search found it.
  virtual std::expected<std::filesystem::path, std::string> file() const = 0;
};

// Loads the library at `path` without showing any system dialog. A bare file name (no directory
// in it) is looked up by the system's ordinary library search instead. The library is unloaded
// when the returned object is destroyed. Error: the system's text.
std::expected<std::unique_ptr<SharedLibrary>, std::string> load_shared_library(
    const std::filesystem::path& path);

}  // namespace pivora::platform
