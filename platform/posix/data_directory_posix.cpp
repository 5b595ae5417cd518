// The user's data folders as the XDG base-directory rules give them.
#include <cstdlib>
#include <string_view>

#include "pivora/platform/context.h"

namespace pivora::platform {
namespace {

// The folder is named after the application identifier when the build names one.
constexpr std::string_view kApplicationName =
    std::string_view(PIVORA_APP_IDENTIFIER).empty() ? "pivora" : PIVORA_APP_IDENTIFIER;

// The variable's value when it is an absolute path; relative values are to be ignored.
const char* absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

}  // namespace

std::expected<std::filesystem::path, std::string> per_user_data_directory() {
  if (const char* data_home = absolute_variable("XDG_DATA_HOME")) {
    return std::filesystem::path(data_home) / kApplicationName;
  }
  if (const char* home = absolute_variable("HOME")) {
    return std::filesystem::path(home) / ".local" / "share" / kApplicationName;
  }
  return std::unexpected(
      std::string("no data directory: PIVORA_DATA_DIR is not set, and neither XDG_DATA_HOME nor "
                  "HOME names an absolute folder"));
}

}  // namespace pivora::platform
