// Settings fixed when the program is built (CMake cache variables, empty by default): where
// updates and the community catalogue come from, the pages the program opens, the key that
// verifies updates, and whether the main window loads the development server.
#pragma once

#include <string_view>

namespace pivora::desktop::context {

struct BuildSettings {
  // Reverse-domain application identifier: three lower-case labels, 22 characters.
  std::string_view identifier;
  std::string_view version;
  // Base addresses of the two update sources, each ending in "/".
  std::string_view update_base_github;
  std::string_view update_base_sealos;
  // Directory address of the community catalogue, ending in "community-configs/".
  std::string_view catalogue_base;
  // The web pages `open_location` opens for "community", "releases" and "usbip".
  std::string_view community_page;
  std::string_view releases_page;
  std::string_view usbip_page;
  // Standard Base64 of a minisign public-key file (152 characters).
  std::string_view update_public_key;
  bool development_server;
};

const BuildSettings& build_settings();

}  // namespace pivora::desktop::context
