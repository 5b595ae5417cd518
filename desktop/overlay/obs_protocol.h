#pragma once

// What the streaming-overlay page server answers: the checks that keep other pages and hosts
// out, the page, its own files and the frame (a JSON view of the engine state the page polls),
// every answer with the same protective headers.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app/app_state.h"
#include "desktop/overlay/obs_head_reader.h"

namespace pivora::desktop::overlay {

// The front-end file lookup: a path relative to the front-end's root ("obs.html",
// "assets/x.js"), the content uncompressed; a name that matches nothing gives the main page.
using FrontendFiles = std::function<std::optional<std::string>(std::string_view path)>;

// What the page server works with: the application's state and its front-end files.
struct ObsApp {
  app::AppState state;
  FrontendFiles frontend_file;
};

struct ObsResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  // The long-lived cache header (files under "/assets/").
  bool long_lived = false;
  bool operator==(const ObsResponse&) const = default;
};

inline constexpr char kCachePrivateImmutable[] = "private, max-age=31536000, immutable";
inline constexpr char kCacheNoStore[] = "no-store";
inline constexpr char kObsContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' "
    "blob:; img-src 'self' data: blob:; font-src 'self'; worker-src 'self' blob:; "
    "frame-ancestors 'none'; base-uri 'none'";

ObsResponse obs_response(int status, std::string_view content_type, std::string body,
                         bool long_lived);
// The whole answer on the wire: status line, the fixed headers, the length and the body;
// "Connection: close" when nothing follows on the connection.
void append_obs_response_bytes(std::string& out, const ObsResponse& response, bool close);

// Answers one request; never fails.
ObsResponse handle_obs_request(const ObsRequest& request, std::string_view host, const ObsApp& app);
ObsResponse route_obs_request(const ObsApp& app, std::string_view path);

// The frame's JSON text for the current settings and engine state; none when the page is
// switched off (204).
ObsResponse obs_frame(const app::AppState& state);

}  // namespace pivora::desktop::overlay
