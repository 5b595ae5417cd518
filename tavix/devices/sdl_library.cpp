#include "tavix/devices/sdl_library.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

#include "pivora/platform/processes.h"

namespace tavix::devices {
namespace {

using pivora::platform::SharedLibrary;

#ifdef __linux__
// Linux programs find their libraries through the system's search; a Windows program ships its
// DLL beside the executable.
constexpr bool kSearchSystemLibraries = true;
#else
constexpr bool kSearchSystemLibraries = false;
#endif

std::mutex g_loader_lock;
const SdlLibrary* g_loaded = nullptr;  // never freed: SDL stays loaded for the process's life

bool is_default_place(const std::filesystem::path& path) {
  const auto self = pivora::platform::current_executable();
  return self && path.lexically_normal() == default_sdl_path(*self).lexically_normal();
}

struct Found {
  std::filesystem::path canonical;
  std::unique_ptr<SharedLibrary> module;  // loaded already when the search found it
};

// The file `path` names, or, when `path` is the default place and holds nothing, the system's
// library found by the search.
std::expected<Found, Error> find_library(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (!ec) return Found{std::move(canonical), nullptr};
  Error missing{"SDL DLL not found: " + path.string(), {ec.message()}};
  if (!kSearchSystemLibraries || !is_default_place(path)) return std::unexpected(missing);

  auto searched = pivora::platform::load_shared_library(kSdlFileName);
  if (!searched) {
    missing.causes.back() += std::string(", and the system's library search found no ") +
                             kSdlFileName + " either (" + searched.error() +
                             "); install SDL3 or name the library with --sdl PATH";
    return std::unexpected(missing);
  }
  const auto file = (*searched)->file();
  if (!file) return std::unexpected(Error{"Load Pivora SDL3.dll", {file.error()}});
  canonical = std::filesystem::canonical(*file, ec);
  if (ec) return std::unexpected(Error{"SDL DLL not found: " + file->string(), {ec.message()}});
  return Found{std::move(canonical), std::move(*searched)};
}

}  // namespace

std::filesystem::path default_sdl_path(const std::filesystem::path& executable) {
  return executable.parent_path() / kSdlFileName;
}

std::expected<const SdlLibrary*, Error> load_sdl_library(const std::filesystem::path& path) {
  auto found = find_library(path);
  if (!found) return std::unexpected(found.error());
  const std::filesystem::path& canonical = found->canonical;

  std::lock_guard lock(g_loader_lock);
  if (g_loaded != nullptr) {
    if (g_loaded->canonical_path != canonical) {
      return std::unexpected(Error{"The process already uses a different SDL library", {}});
    }
    return g_loaded;
  }
  std::unique_ptr<SharedLibrary> module = std::move(found->module);
  const bool searched = module != nullptr;
  if (!searched) {
    auto loaded = pivora::platform::load_shared_library(canonical);
    if (!loaded) return std::unexpected(Error{"Load Pivora SDL3.dll", {loaded.error()}});
    module = std::move(*loaded);
  }
  // A file that loads but lacks an SDL3 function is refused here, before it is recorded, rather
  // than failing at its first call.
  auto api = sdl::bind_api(*module);
  if (!api) return std::unexpected(Error{"Load Pivora SDL3.dll", {api.error()}});
  if (searched) {
    std::fprintf(stderr,
                 "[sdl] no %s beside the program; loaded %s from the system's library search\n",
                 kSdlFileName, canonical.c_str());
    std::fflush(stderr);
  }
  g_loaded = new SdlLibrary{canonical, std::move(module), *api};
  return g_loaded;
}

}  // namespace tavix::devices
