// The application context: everything the shell needs to build the application, made once per
// process from compiled-in values on a thread of its own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/assets/embedded_assets.h"
#include "desktop/context/app_config.h"
#include "desktop/context/chosen_paths.h"
#include "desktop/context/grants.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::context {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  bool operator==(const SemanticVersion&) const = default;
};
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfig config;
  assets::EmbeddedAssets assets;
  std::optional<platform::RgbaImage> default_icon;
  PackageInfo package;
  GrantTable grants;
};

// What creating the context reads besides compiled-in values.
struct ContextSources {
  // The program's icon file (six images, 32 bits per pixel).
  std::span<const std::uint8_t> icon;
  // The desktop's large-icon size; below 1 counts as 32.
  int icon_size = 32;
  // Where a warning goes (standard error when empty).
  std::function<void(std::string_view)> warn;
};

// The icon compiled into the program.
std::span<const std::uint8_t> program_icon();

AppContext generated_context(assets::EmbeddedAssets assets, const ContextSources& sources);
AppContext context_thread_body(assets::EmbeddedAssets assets, const ContextSources& sources);
// Builds the context on a thread with an 8 MiB stack and waits for it.
std::expected<AppContext, std::string> create_context_on_thread(assets::EmbeddedAssets assets,
                                                                ContextSources sources);

inline constexpr std::size_t kContextStackBytes = 8u << 20;

// A request path answered from the table under the page policy.
std::optional<platform::ServedPage> serve_page(const AppContext& context, std::string_view path);

// The shell's half of the context: the configured windows, pages, grants, icon, and dialog
// answers recorded into `chosen`, which must outlive the shell.
platform::ShellSpec shell_spec(const AppContext& context, ChosenPaths& chosen);

}  // namespace pivora::desktop::context
