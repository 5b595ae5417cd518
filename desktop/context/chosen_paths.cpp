/*
 * Keeps picked paths as plain text paired with the dialog kind, under one mutex; nothing is
 * normalised, so another spelling of the same file is refused.
 */
#include "desktop/context/chosen_paths.h"

namespace pivora::desktop::context {

void ChosenPaths::record(const std::filesystem::path& path, platform::ChosenKind kind) {
  std::lock_guard hold(lock_);
  chosen_.emplace(path.string(), kind);
}

std::expected<std::filesystem::path, std::string> ChosenPaths::require(
    std::string_view path, platform::ChosenKind kind) const {
  std::lock_guard hold(lock_);
  if (!chosen_.contains({std::string(path), kind})) {
    return std::unexpected(std::string(kPickWithDialog));
  }
  return std::filesystem::path(path);
}

}  // namespace pivora::desktop::context
