#include "pivora/platform/context.h"

#include <cstdlib>

namespace pivora::platform {

std::expected<DataDirectory, std::string> data_directory() {
  const char* value = std::getenv(kDataDirVariable);
  if (value != nullptr && *value != '\0') {
    std::filesystem::path named(value);
    if (!named.is_absolute()) {
      return std::unexpected(std::string(kDataDirVariable) + " \"" + value +
                             "\" is not an absolute path");
    }
    return DataDirectory{std::move(named), true};
  }
  auto own = per_user_data_directory();
  if (!own) return std::unexpected(std::move(own.error()));
  return DataDirectory{std::move(*own), false};
}

std::expected<Context, std::string> open_platform() {
  auto dir = data_directory();
  if (!dir) return std::unexpected(std::move(dir.error()));
  return Context(std::move(*dir));
}

}  // namespace pivora::platform
