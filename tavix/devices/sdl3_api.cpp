#include "tavix/devices/sdl3_api.h"

#include "codec/error.h"
#include "pivora/platform/shared_library.h"

namespace tavix::devices::sdl {

std::expected<Api, std::string> bind_api(const pivora::platform::SharedLibrary& library) {
  Api api;
#define TAVIX_SDL_BIND(name, ...)                                           \
  {                                                                         \
    auto address = library.symbol(#name);                                   \
    if (!address) return std::unexpected(address.error());                  \
    api.name = reinterpret_cast<std::add_pointer_t<__VA_ARGS__>>(*address); \
  }
  TAVIX_SDL_FUNCTIONS(TAVIX_SDL_BIND)
#undef TAVIX_SDL_BIND
  return api;
}

std::string error_text(const Api& api) {
  const char* text = api.SDL_GetError();
  return text != nullptr ? pivora::codec::lossy_utf8(text) : std::string();
}

}  // namespace tavix::devices::sdl
