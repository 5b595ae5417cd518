// The SDL3 library of the process: loaded once from the path the user gives, kept for the life of
// the process and never unloaded, so that every later session resolves to the same code.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>

#include "pivora/platform/shared_library.h"
#include "tavix/devices/error.h"
#include "tavix/devices/sdl3_api.h"

namespace tavix::devices {

// SDL3's file name on this system: the file a program loads from beside its executable when the
// user names none, and the name the system's library search looks for when that file is missing.
inline constexpr char kSdlFileName[] = "libSDL3.so.0";

struct SdlLibrary {
  std::filesystem::path canonical_path;
  std::unique_ptr<pivora::platform::SharedLibrary> module;
  sdl::Api api;
};

// The library a program uses when the user names none: `kSdlFileName` beside `executable`.
std::filesystem::path default_sdl_path(const std::filesystem::path& executable);

// Loads the library at `path`, or returns the one already loaded when `path` names the same
// file. When `path` is the default beside this program's executable and no file is there, the
// system's library of that name is loaded through the ordinary library search (on Linux), and
// the file it found is named on standard error. Errors: "SDL DLL not found: {path}" (with the
// system's reason), "Load Pivora SDL3.dll" (with the system's reason, also when the file lacks
// an SDL3 function), "The process already uses a different SDL library".
std::expected<const SdlLibrary*, Error> load_sdl_library(const std::filesystem::path& path);

}  // namespace tavix::devices
