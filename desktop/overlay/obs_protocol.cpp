/*
 * Turns a parsed request into an answer and an answer into bytes. A request first passes the
 * method and header checks, then its path picks the page, a file under "/assets/" or the frame.
 * The frame is built from a copy of the overlay settings and one engine snapshot, and parts that
 * do not apply become null or empty rather than missing. The answers are plain values; no state is
 * kept between requests.
 */
#include "desktop/overlay/obs_protocol.h"

#include <array>
#include <chrono>

#include <nlohmann/json.hpp>

#include "codec/json_text.h"
#include "codec/json_value.h"
#include "desktop/overlay/overlay_guards.h"
#include "desktop/overlay/overlay_window.h"
#include "desktop/records/enum_names.h"
#include "desktop/records/snapshot.h"

namespace pivora::desktop::overlay {

namespace {

using nlohmann::json;

constexpr std::string_view kPlain = "text/plain";

// Refusals share this form: plain text, no body and no long-lived caching, so the answer gives no
// reason beyond its status.
ObsResponse empty(int status) {
  return obs_response(status, kPlain, {}, false);
}

// Accepts tab and printable ASCII (32 to 126). The cast keeps bytes above 127 from turning
// negative where char is signed.
bool host_bytes_ok(std::string_view host) {
  for (const char c : host) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return false;
  }
  return true;
}

struct AssetType {
  std::string_view extension;
  std::string_view content_type;
};
// The match is exact and case-sensitive, so "JS" or "svg" gives no type and the file is not
// served.
constexpr std::array<AssetType, 4> kAssetTypes{{{"woff2", "font/woff2"},
                                                {"css", "text/css"},
                                                {"glb", "model/gltf-binary"},
                                                {"js", "application/javascript"}}};

// Neither '/' nor '%' is allowed, which rules out sub-folders and escaped characters such as
// "a%2F.js".
bool stem_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// The content type of an acceptable file name under "/assets/"; none for any other name.
std::optional<std::string_view> asset_type(std::string_view name) {
  // The last dot splits the name: "app.min.js" gives the stem "app.min" and the extension "js".
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view stem = name.substr(0, dot);
  const std::string_view extension = name.substr(dot + 1);
  // Refuses ".js" (empty stem), ".hidden.js" (leading dot) and "a..b.js" (two dots in a row).
  if (stem.empty() || stem.front() == '.' || stem.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  for (const char c : stem) {
    if (!stem_char(c)) return std::nullopt;
  }
  for (const AssetType& type : kAssetTypes) {
    if (type.extension == extension) return type.content_type;
  }
  return std::nullopt;
}

// Skips leading white space, so a page that starts with blank lines is still recognised. Empty
// content does not count as markup.
bool starts_with_markup(std::string_view content) {
  const auto first = content.find_first_not_of("\t\n\f\r ");
  return first != std::string_view::npos && content[first] == '<';
}

json floats(std::span<const float> values) {
  json out = json::array();
  for (const float v : values) out.push_back(static_cast<double>(v));
  return out;
}

json touches_value(const std::array<protocol::TouchContact, 2>& contacts) {
  json out = json::array();
  for (const auto& contact : contacts) {
    out.push_back({{"active", contact.active},
                   {"x", static_cast<double>(contact.x)},
                   {"y", static_cast<double>(contact.y)}});
  }
  return out;
}

// Builds the frame without taking a lock itself; the caller keeps the snapshot valid for the
// length of the call. No received time means that no status has arrived, which gives a null age
// and a status that is not fresh.
json frame_value(const ControllerOverlaySettings& overlay, Language language,
                 const EngineSnapshot& snapshot, std::optional<platform::MonoInstant> received,
                 platform::MonoInstant now) {
  const protocol::Status& status = snapshot.status;
  std::optional<std::int64_t> age;
  if (received) {
    // Never negative, even if now lies before the arrival. The cast drops fractions: 599.9 ms
    // counts as 599 and is still fresh under a limit of 600.
    age = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(now - *received).count());
  }
  const bool fresh = age && *age < kStatusFreshness.count();
  // The desktop overlay's own guard, so the two views never disagree on what is live.
  const bool active = overlay_active_for_status(status, snapshot.engine_ready, fresh);
  const bool key_mouse = overlay.content == OverlayContent::key_mouse;

  // The json object sorts its keys, so the order of the assignments does not show in the text.
  json frame = json::object();
  // The height follows from width and content: at width 320, both parts give 393.6, which is 240
  // for the controller plus 153.6 for key and mouse.
  const OverlaySize size = overlay_window_size(overlay.width, overlay.content);
  frame["content"] = enum_value(overlay.content);
  frame["opacity"] = overlay.opacity;
  frame["follow_motion"] = overlay.follow_motion;
  frame["size"] = json::array({size.width, size.height});
  frame["language"] = enum_value(language);
  frame["status_age_ms"] = age ? json(*age) : json(nullptr);
  frame["restart_count"] = snapshot.restart_count;

  frame["device"] = nullptr;
  if (active && !key_mouse) {
    // Reading the device without a check relies on the guard being false for a status that has
    // none.
    const auto& d = *status.device;
    frame["device"] = {{"id", d.id},           {"name", d.name}, {"vendor", d.vendor},
                       {"product", d.product}, {"gyro", d.gyro}, {"buttons", d.buttons}};
  }

  frame["status"] = nullptr;
  if (active) {
    json out = json::object();
    out["state"] = status.state;
    out["emitting"] = status.emitting;
    out["reconnects"] = status.reconnects;
    // Set to null first, so the key is present even when the condition below fails.
    out["output_preview"] = nullptr;
    // The preview shows only what is really being sent: not while output is off, and not while
    // input serves a binding capture or menu navigation.
    if (status.output_preview && status.emitting && !status.binding_capture &&
        !status.ui_navigation && overlay.content != OverlayContent::controller) {
      out["output_preview"] = {
          {"key_mouse", key_mouse_preview_value(status.output_preview->key_mouse)},
          {"mouse", mouse_trace_value(status.output_preview->mouse)}};
    }
    // The key and mouse view gets empty lists here but null touches, and the page has to accept
    // both forms.
    out["buttons"] = key_mouse ? json::array() : json(status.buttons);
    out["axes"] = key_mouse ? json::array() : floats(status.axes);
    out["touches"] = key_mouse ? json(nullptr) : touches_value(status.touches[0]);
    json quat = nullptr;
    if (overlay.follow_motion && !key_mouse && status.motion.orientation_quat) {
      quat = floats(*status.motion.orientation_quat);
    }
    out["motion"] = {{"orientation_quat", std::move(quat)}};
    frame["status"] = std::move(out);
  }
  return frame;
}

}  // namespace

ObsResponse obs_response(int status, std::string_view content_type, std::string body,
                         bool long_lived) {
  return ObsResponse{status, std::string(content_type), std::move(body), long_lived};
}

// Appends to what out already holds, so a caller can gather several answers in one buffer.
void append_obs_response_bytes(std::string& out, const ObsResponse& response, bool close) {
  out += "HTTP/1.1 ";
  out += std::to_string(response.status);
  out += ' ';
  out += platform::bridge::reason_phrase(response.status);
  out += "\r\nContent-Type: ";
  out += response.content_type;
  out += "\r\nCache-Control: ";
  out += response.long_lived ? kCachePrivateImmutable : kCacheNoStore;
  out += "\r\nContent-Security-Policy: ";
  out += kObsContentSecurityPolicy;
  out += "\r\nX-Content-Type-Options: nosniff\r\nCross-Origin-Resource-Policy: same-origin\r\n";
  // A 204 carries no length: it never has a body.
  if (response.status != 204) {
    out += "Content-Length: ";
    out += std::to_string(response.body.size());
    out += "\r\n";
  }
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  // A 204 drops any body it was given; with no length sent, those bytes would be taken for the
  // start of the next answer.
  if (response.status != 204) out += response.body;
}

// The first failed check decides: a POST without a host gets 405, and an unknown path with a wrong
// host gets 403, not 404.
ObsResponse handle_obs_request(const ObsRequest& request, std::string_view host,
                               const ObsApp& app) {
  if (request.method != "GET") return empty(405);
  // Each checked header counts only when sent once: a repeated one cannot be trusted either way.
  const auto host_header = request.single_header("host");
  if (!host_header || !host_bytes_ok(*host_header) || *host_header != host) return empty(403);
  if (request.has_header("origin")) {
    const auto origin = request.single_header("origin");
    if (!origin || origin->size() != host.size() + 7 || !origin->starts_with("http://") ||
        origin->substr(7) != host) {
      return empty(403);
    }
  }
  // A client that leaves this header out passes; of the values sent once, only "cross-site" is
  // refused.
  if (request.has_header("sec-fetch-site")) {
    const auto site = request.single_header("sec-fetch-site");
    if (!site || *site == "cross-site") return empty(403);
  }
  const std::string_view path = obs_request_path(request);
  if (path == "/overlay/frame") {
    // A browser page from another origin can add this header only after an OPTIONS preflight,
    // which the method check answers with 405.
    const auto flag = request.single_header("x-pivora-overlay");
    if (!flag || *flag != "1") return empty(403);
  }
  return route_obs_request(app, path);
}

// Routes by exact path and does none of the header checks, so requests from the network have to
// come through handle_obs_request.
ObsResponse route_obs_request(const ObsApp& app, std::string_view path) {
  if (path == "/overlay/frame") return obs_frame(app.state);
  if (path == "/overlay") {
    auto page = app.frontend_file ? app.frontend_file("obs.html") : std::nullopt;
    // The lookup may return the main page instead, so the root element's id proves that this is
    // the overlay page.
    if (!page || page->find(R"(id="obs-root")") == std::string::npos) return empty(404);
    return obs_response(200, "text/html; charset=utf-8", std::move(*page), false);
  }
  constexpr std::string_view kAssets = "/assets/";
  if (path.starts_with(kAssets)) {
    // The name is checked before the lookup, so a refused name never reaches it.
    const auto type = asset_type(path.substr(kAssets.size()));
    if (!type || !app.frontend_file) return empty(404);
    // Dropping the leading slash turns "/assets/app.js" into the relative "assets/app.js" that the
    // lookup expects.
    auto file = app.frontend_file(path.substr(1));
    // The lookup answers an unknown name with the main page: markup is never a served file.
    if (!file || starts_with_markup(*file)) return empty(404);
    return obs_response(200, *type, std::move(*file), true);
  }
  return empty(404);
}

ObsResponse obs_frame(const app::AppState& state) {
  ControllerOverlaySettings overlay;
  Language language{};
  {
    // Copying both values keeps the lock short: it is released before the snapshot is read and the
    // JSON is built.
    std::lock_guard lock(state.settings->lock);
    overlay = state.settings->value.controller_overlay;
    language = state.settings->value.language;
  }
  if (!overlay.obs_enabled) return obs_response(204, kPlain, {}, false);
  json frame;
  auto& clock = state.engine->clock();
  state.engine->read_snapshot(
      [&](const EngineSnapshot& snapshot, std::optional<platform::MonoInstant> received) {
        // The frame is finished inside the callback, so no reference to the snapshot outlives it.
        // The clock is read here too, so the age belongs to this very snapshot.
        frame = frame_value(overlay, language, snapshot, received, clock.now());
      });
  std::string body;
  codec::append_json_compact(body, codec::from_json_value(frame));
  return obs_response(200, "application/json", std::move(body), false);
}

}  // namespace pivora::desktop::overlay
