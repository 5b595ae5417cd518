// The configuration compiled into the desktop program: its identity, the main window, the
// security policy of its pages, the development and build locations of the front-end, the
// packaging icon and the update settings.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "desktop/context/build_settings.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop::context {

struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
  bool operator==(const PolicyDirective&) const = default;
};
using SecurityPolicy = std::vector<PolicyDirective>;

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  bool require_signed_version = true;
  std::string windows_install_mode = "passive";
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The windows that exist from the start: the main window only.
  std::vector<platform::WebViewWindowSpec> windows;
  SecurityPolicy policy;
  std::string development_server;
  bool use_development_server = false;
  std::string frontend_dist;
  std::vector<std::string> icons;
  UpdaterSettings updater;
  // Update sources by name ("github", "sealos"): base addresses ending in "/".
  std::map<std::string, std::string> update_bases;
  std::string catalogue_base;
  std::string community_page;
  std::string releases_page;

  // {"updater": {"endpoints": [...], "pubkey": ..., "requireSignedVersion": true,
  //  "windows": {"installMode": "passive"}}}
  std::string plugin_settings_json() const;
};

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kDevelopmentServer = "http://127.0.0.1:1435";

AppConfig application_config(const BuildSettings& settings);

}  // namespace pivora::desktop::context
