#include "tavix/devices/sdl_library.h"

#include <mutex>
#include <system_error>

namespace tavix::devices {
namespace {

std::mutex g_loader_lock;
const SdlLibrary* g_loaded = nullptr;  // never freed: SDL stays loaded for the process's life

}  // namespace

std::expected<const SdlLibrary*, Error> load_sdl_library(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(Error{"SDL DLL not found: " + path.string(), {ec.message()}});

  std::lock_guard lock(g_loader_lock);
  if (g_loaded != nullptr) {
    if (g_loaded->canonical_path != canonical) {
      return std::unexpected(Error{"The process already uses a different SDL library", {}});
    }
    return g_loaded;
  }
  auto module = pivora::platform::load_shared_library(canonical);
  if (!module) return std::unexpected(Error{"Load Pivora SDL3.dll", {module.error()}});
  // A file that loads but lacks an SDL3 function is refused here, before it is recorded, rather
  // than failing at its first call.
  auto api = sdl::bind_api(**module);
  if (!api) return std::unexpected(Error{"Load Pivora SDL3.dll", {api.error()}});
  g_loaded = new SdlLibrary{canonical, std::move(*module), *api};
  return g_loaded;
}

}  // namespace tavix::devices
