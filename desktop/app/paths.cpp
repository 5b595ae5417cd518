#include "desktop/app/paths.h"

#include "desktop/components/manifests.h"
#include "pivora/platform/context.h"
#include "pivora/platform/processes.h"

namespace pivora::desktop::app {

std::expected<std::filesystem::path, std::string> data_dir() {
  auto dir = platform::data_directory();
  if (!dir) return std::unexpected(std::move(dir.error()));
  return std::move(dir->path);
}

std::expected<std::filesystem::path, std::string> engine_resource_dir() {
  auto program = platform::current_executable();
  if (!program) return std::unexpected(std::move(program.error()));
  return program->parent_path() / "resources";
}

std::expected<std::filesystem::path, std::string> engine_executable_path() {
  auto dir = engine_resource_dir();
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir / components::kEngineProgramName;
}

}  // namespace pivora::desktop::app
