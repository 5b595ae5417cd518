/*
 * Turns the build settings into the one configuration value the program runs on, and renders its
 * updater part as JSON. application_config copies each string view it uses into an owned string,
 * so the result does not depend on the storage behind the settings. The catalogue address ends up
 * in two places, the page policy and its own field.
 */
#include "desktop/context/app_config.h"

#include <nlohmann/json.hpp>

namespace pivora::desktop::context {

namespace {

SecurityPolicy base_policy(std::string_view catalogue_base) {
  SecurityPolicy policy{
      {"default-src", {"'self'"}},
      // The asset and IPC schemes are listed in both forms the web view may use; this shell
      // serves no local files through them, so they reach nothing.
      {"img-src", {"'self'", "asset:", "http://asset.localhost", "data:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"connect-src",
       {"'self'", "ipc:", "http://ipc.localhost", std::string(kDevelopmentServer),
        "ws://127.0.0.1:1435"}},
  };
  // Appending through back() relies on connect-src being the last directive above; one added after
  // it would receive the catalogue address instead.
  if (!catalogue_base.empty()) policy.back().sources.emplace_back(catalogue_base);
  return policy;
}

}  // namespace

AppConfig application_config(const BuildSettings& settings) {
  AppConfig config;
  config.product_name = "Pivora";
  config.version = std::string(settings.version);
  config.identifier = std::string(settings.identifier);

  platform::WebViewWindowSpec main;
  main.label = std::string(kMainLabel);
  // The constant has no final slash because it also serves as a policy source, so the page address
  // adds one.
  main.page = settings.development_server ? std::string(kDevelopmentServer) + "/" : "index.html";
  main.title = "Pivora";
  main.size = {1120, 780};
  main.min_size = platform::LogicalSize{960, 640};
  main.theme = platform::Theme::dark;
  main.resizable = main.minimizable = main.maximizable = true;
  main.visible = main.focused = true;
  config.windows.push_back(std::move(main));

  config.policy = base_policy(settings.catalogue_base);
  config.development_server = std::string(kDevelopmentServer);
  config.use_development_server = settings.development_server;
  config.frontend_dist = "../dist";
  config.icons = {"icons/icon.ico"};

  if (!settings.update_base_github.empty()) {
    config.updater.endpoints.push_back(std::string(settings.update_base_github) +
                                       "releases/latest/download/latest.json");
  }
  config.updater.pubkey = std::string(settings.update_public_key);
  // Both names are present even when their setting is empty, so a reader has to test the address,
  // not the key.
  config.update_bases = {{"github", std::string(settings.update_base_github)},
                         {"sealos", std::string(settings.update_base_sealos)}};
  config.catalogue_base = std::string(settings.catalogue_base);
  config.community_page = std::string(settings.community_page);
  config.releases_page = std::string(settings.releases_page);
  return config;
}

std::string AppConfig::plugin_settings_json() const {
  const nlohmann::json plugins = {{"updater",
                                   {{"endpoints", updater.endpoints},
                                    {"pubkey", updater.pubkey},
                                    {"requireSignedVersion", updater.require_signed_version},
                                    {"windows", {{"installMode", updater.windows_install_mode}}}}}};
  return plugins.dump();
}

}  // namespace pivora::desktop::context
