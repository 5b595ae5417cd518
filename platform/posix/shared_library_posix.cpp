#include <dlfcn.h>
#include <link.h>

#include "pivora/platform/shared_library.h"

namespace pivora::platform {
namespace {

std::string last_dl_error(const char* fallback) {
  const char* text = dlerror();
  return text != nullptr ? text : fallback;
}

class PosixSharedLibrary final : public SharedLibrary {
 public:
  explicit PosixSharedLibrary(void* handle) : handle_(handle) {}
  ~PosixSharedLibrary() override { dlclose(handle_); }
  PosixSharedLibrary(const PosixSharedLibrary&) = delete;
  PosixSharedLibrary& operator=(const PosixSharedLibrary&) = delete;

  std::expected<void*, std::string> symbol(const char* name) const override {
    dlerror();  // clear a stale error so that the one below belongs to this lookup
    void* address = dlsym(handle_, name);
    if (address == nullptr) return std::unexpected(last_dl_error("symbol not found"));
    return address;
  }

  std::expected<std::filesystem::path, std::string> file() const override {
    dlerror();
    link_map* map = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
      return std::unexpected(last_dl_error("cannot tell where the library was loaded from"));
    }
    return std::filesystem::path(map->l_name);
  }

 private:
  void* handle_;
};

}  // namespace

std::expected<std::unique_ptr<SharedLibrary>, std::string> load_shared_library(
    const std::filesystem::path& path) {
  // RTLD_LOCAL keeps the library's names out of the global namespace, so a second copy of a
  // library elsewhere in the process cannot capture its calls.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::unexpected(last_dl_error("cannot load library"));
  return std::make_unique<PosixSharedLibrary>(handle);
}

}  // namespace pivora::platform
