/*
 * Checks the page server's answers without a network: the status for each kind of request, the
 * type and caching of what is served, the exact bytes of an answer and the content of the frame.
 * Requests are built by hand and given to the handler or straight to the router. For frames, a
 * test state supplies settings, an engine and a clock moved by hand, so the age of a status is
 * exact. Most frame cases start from one live status and change a single condition.
 */
#include "desktop/overlay/obs_protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/overlay/overlay_test_support.h"

namespace pivora::desktop::overlay {
namespace {

// Serves both as the server's own host and as the Host header of requests meant to pass.
constexpr char kHost[] = "127.0.0.1:39741";

// Builds a request as the head reader would hand it on; header names have to be given in lower
// case, as the lookups expect.
ObsRequest get(std::string target, std::vector<std::pair<std::string, std::string>> headers = {},
               std::string method = "GET") {
  ObsRequest request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers = std::move(headers);
  request.keep_alive = true;
  return request;
}

using Headers = std::vector<std::pair<std::string, std::string>>;
// The least a request for the page or a file needs: the right host, sent once.
const Headers kPage = {{"host", kHost}};
// The frame also needs its own header with the exact value "1"; "true" and "01" are refused below.
const Headers kFrame = {{"host", kHost}, {"x-pivora-overlay", "1"}};

// The cases follow the handler's order: accepted requests, then wrong methods (405), failed header
// checks (403) and unknown paths or names (404). The refused cases are built to fail at one check,
// so a changed status points to that check.
TEST(ObsRequests, EachCheckAndRouteDecidesTheStatus) {
  testing::OverlayState state;
  const ObsApp app = state.app();
  const struct {
    const char* name;
    ObsRequest request;
    int status;
  } cases[] = {
      {"page", get("/overlay", kPage), 200},
      {"page with a query", get("/overlay?x=1", kPage), 200},
      {"frame", get("/overlay/frame", kFrame), 200},
      {"frame with a query", get("/overlay/frame?t=5", kFrame), 200},
      {"script", get("/assets/app.js", kPage), 200},
      {"style after white space", get("/assets/style.css", kPage), 200},
      {"model", get("/assets/pad.glb", kPage), 200},
      {"font", get("/assets/font.woff2", kPage), 200},
      {"same origin and site",
       get("/overlay", {{"host", kHost},
                        {"origin", "http://127.0.0.1:39741"},
                        {"sec-fetch-site", "same-origin"}}),
       200},
      {"site none", get("/overlay", {{"host", kHost}, {"sec-fetch-site", "none"}}), 200},
      {"HEAD", get("/overlay", kPage, "HEAD"), 405},
      {"POST", get("/overlay/frame", kFrame, "POST"), 405},
      {"OPTIONS", get("/overlay", kPage, "OPTIONS"), 405},
      {"no host", get("/overlay"), 403},
      {"localhost", get("/overlay", {{"host", "localhost:39741"}}), 403},
      {"host without port", get("/overlay", {{"host", "127.0.0.1"}}), 403},
      {"host with a control byte", get("/overlay", {{"host", std::string("127.0.0.1:39741\x01")}}),
       403},
      {"host twice", get("/overlay", {{"host", kHost}, {"host", kHost}}), 403},
      {"foreign origin", get("/overlay", {{"host", kHost}, {"origin", "http://evil.example"}}),
       403},
      {"https origin", get("/overlay", {{"host", kHost}, {"origin", "https://127.0.0.1:39741"}}),
       403},
      {"null origin", get("/overlay", {{"host", kHost}, {"origin", "null"}}), 403},
      {"cross site", get("/overlay", {{"host", kHost}, {"sec-fetch-site", "cross-site"}}), 403},
      {"frame without its header", get("/overlay/frame", kPage), 403},
      {"frame header true", get("/overlay/frame", {{"host", kHost}, {"x-pivora-overlay", "true"}}),
       403},
      {"frame header 01", get("/overlay/frame", {{"host", kHost}, {"x-pivora-overlay", "01"}}),
       403},
      {"trailing slash", get("/overlay/", kPage), 404},
      {"root", get("/", kPage), 404},
      {"upper-case extension", get("/assets/app.JS", kPage), 404},
      {"hidden stem", get("/assets/.hidden.js", kPage), 404},
      {"two dots", get("/assets/a..b.js", kPage), 404},
      {"escaped slash", get("/assets/a%2F.js", kPage), 404},
      {"no extension", get("/assets/noext", kPage), 404},
      {"sub-folder", get("/assets/x/app.js", kPage), 404},
      {"missing file falls back to markup", get("/assets/missing-1234.js", kPage), 404},
      {"file that is markup", get("/assets/page.js", kPage), 404},
      {"extension outside the table", get("/assets/icon.svg", kPage), 404},
      {"main page", get("/index.html", kPage), 404},
  };
  for (const auto& c : cases) {
    const ObsResponse response = handle_obs_request(c.request, kHost, app);
    EXPECT_EQ(response.status, c.status) << c.name;
    // A refusal must not reveal its reason or be cached for long, whichever check made it.
    if (c.status != 200) {
      EXPECT_EQ(response.content_type, "text/plain") << c.name;
      EXPECT_TRUE(response.body.empty()) << c.name;
      EXPECT_FALSE(response.long_lived) << c.name;
    }
  }
}

// Calls the router directly, so the frame is served here without its header. Only files under
// "/assets/" may be cached for long; the page and the frame have to be fetched anew.
TEST(ObsRequests, TypesAndCachingOfWhatIsServed) {
  testing::OverlayState state;
  const ObsApp app = state.app();
  const struct {
    const char* path;
    const char* type;
    bool long_lived;
  } cases[] = {
      {"/overlay", "text/html; charset=utf-8", false},
      {"/overlay/frame", "application/json", false},
      {"/assets/app.js", "application/javascript", true},
      {"/assets/style.css", "text/css", true},
      {"/assets/pad.glb", "model/gltf-binary", true},
      {"/assets/font.woff2", "font/woff2", true},
  };
  for (const auto& c : cases) {
    const ObsResponse response = route_obs_request(app, c.path);
    EXPECT_EQ(response.content_type, c.type) << c.path;
    EXPECT_EQ(response.long_lived, c.long_lived) << c.path;
  }
  // The body has to equal the stored file.
  EXPECT_EQ(route_obs_request(app, "/assets/pad.glb").body, state.files["assets/pad.glb"]);
  EXPECT_EQ(route_obs_request(app, "/overlay").body, testing::kObsPage);
}

TEST(ObsRequests, APageWithoutItsRootOrNoPageAtAllIsMissing) {
  testing::OverlayState state;
  // The page has an obs-root element, but with single quotes; the search is for the text with
  // double quotes, so the page counts as missing.
  state.files["obs.html"] = "<!doctype html><div id='obs-root'></div>";
  EXPECT_EQ(route_obs_request(state.app(), "/overlay").status, 404);
  state.files.clear();
  EXPECT_EQ(route_obs_request(state.app(), "/overlay").status, 404);
  EXPECT_EQ(route_obs_request(state.app(), "/assets/app.js").status, 404);
}

// Compares the whole text, so the order of the headers counts too. The first case keeps the
// connection and states the length 3 of "a{}"; the second is a 204, with no length but with
// "Connection: close".
TEST(ObsResponses, EveryAnswerCarriesTheProtectiveHeaders) {
  const struct {
    ObsResponse response;
    bool close;
    std::string wire;
  } cases[] = {
      {obs_response(200, "text/css", "a{}", true), false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\n"
       "Cache-Control: private, max-age=31536000, immutable\r\n"
       "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self' "
       "'unsafe-inline'; connect-src 'self' blob:; img-src 'self' data: blob:; font-src 'self'; "
       "worker-src 'self' blob:; frame-ancestors 'none'; base-uri 'none'\r\n"
       "X-Content-Type-Options: nosniff\r\nCross-Origin-Resource-Policy: same-origin\r\n"
       "Content-Length: 3\r\n\r\na{}"},
      {obs_response(204, "text/plain", "", false), true,
       "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\n"
       "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self' "
       "'unsafe-inline'; connect-src 'self' blob:; img-src 'self' data: blob:; font-src 'self'; "
       "worker-src 'self' blob:; frame-ancestors 'none'; base-uri 'none'\r\n"
       "X-Content-Type-Options: nosniff\r\nCross-Origin-Resource-Policy: same-origin\r\n"
       "Connection: close\r\n\r\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_obs_response_bytes(out, c.response, c.close);
    EXPECT_EQ(out, c.wire);
  }
}

// A status that passes the guard once the engine is ready and that fills every part of the frame.
// The values differ from their defaults, so a part that was lost or swapped shows in the expected
// text.
protocol::Status live_status() {
  protocol::Status status;
  status.state = "running";
  status.emitting = true;
  status.reconnects = 2;
  status.device = records::InputDevice{};
  status.device->id = 7;
  status.device->name = "Pad";
  // Appears in the JSON in decimal: 0x054c is 1356, and the product 0x0ce6 is 3302.
  status.device->vendor = 0x054c;
  status.device->product = 0x0ce6;
  status.device->gyro = true;
  status.device->buttons = {"a", "b"};
  status.buttons = {true, false};
  status.axes = {0.5f, -1, 0, 0, 0.25f, 1};
  // Only the first contact is set; the second shows up in the frame as inactive at 0, 0.
  status.touches[0][0] = {true, 0.5f, 0.25f};
  status.motion.orientation_quat = std::array<float, 4>{0, 0, 0.5f, 1};
  status.output_preview = records::OutputPreview{};
  status.output_preview->key_mouse.held = {"key:W"};
  // In order: sequence 1, time 8 ms, position 3, -4 and age 16 ms, as the frame text below names
  // them.
  status.output_preview->mouse = {{1, 8, {3, -4}, 16}};
  return status;
}

// Only for a page that is switched on: a 204 has an empty body, which the parser would reject with
// an exception.
nlohmann::json frame_of(testing::OverlayState& state) {
  const ObsResponse response = obs_frame(*state.state);
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // returns one.
  EXPECT_EQ(response.status, 200);
  return nlohmann::json::parse(response.body);
}

TEST(ObsFrame, ALiveStatusWithEveryPart) {
  testing::OverlayState state;
  state.change_overlay([](auto& o) { o.content = OverlayContent::both; });
  state.status_arrives(live_status());
  // The clock moves after the status has arrived, so the frame reports an age of exactly 250 ms.
  state.clock.t += std::chrono::milliseconds(250);
  const ObsResponse response = obs_frame(*state.state);
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "application/json");
  // Pins the exact text, with keys in alphabetical order at every level. Opacity, language, width
  // and motion following are not set in this test and come from the test state.
  EXPECT_EQ(
      response.body,
      R"({"content":"both","device":{"buttons":["a","b"],"gyro":true,"id":7,"name":"Pad","product":3302,"vendor":1356},)"
      R"("follow_motion":true,"language":"zh-CN","opacity":100,"restart_count":0,"size":[320.0,393.6],)"
      R"("status":{"axes":[0.5,-1.0,0.0,0.0,0.25,1.0],"buttons":[true,false],"emitting":true,)"
      R"("motion":{"orientation_quat":[0.0,0.0,0.5,1.0]},)"
      R"("output_preview":{"key_mouse":{"held":["key:W"],"recent":[]},"mouse":[{"age_ms":16,"position":[3,-4],"sequence":1,"time_ms":8}]},)"
      R"("reconnects":2,"state":"running","touches":[{"active":true,"x":0.5,"y":0.25},{"active":false,"x":0.0,"y":0.0}]},)"
      R"("status_age_ms":250})");
}

TEST(ObsFrame, ContentChoicesAndStatusConditionsDecideWhatIsFilled) {
  // One condition and what it does to the frame: the first two functions change the settings and
  // the live status, and check looks at the parsed result.
  struct Case {
    const char* name;
    std::function<void(ControllerOverlaySettings&)> overlay;
    std::function<void(protocol::Status&)> status;
    // Whether the engine counts as ready when the status arrives.
    bool ready = true;
    // How far the clock moves between the arrival and the frame.
    std::chrono::milliseconds age{0};
    std::function<void(const nlohmann::json&)> check;
  };
  // The generic parameter lets one function stand for no change to the settings as well as to the
  // status.
  const auto none = [](auto&) {};
  const Case cases[] = {
      {"key and mouse only", [](auto& o) { o.content = OverlayContent::key_mouse; }, none, true,
       std::chrono::milliseconds(0),
       [](const nlohmann::json& f) {
         // The live status does have a device, buttons, axes, a touch and an orientation; the key
         // and mouse view leaves them all out.
         EXPECT_TRUE(f["device"].is_null());
         EXPECT_EQ(f["status"]["buttons"], nlohmann::json::array());
         EXPECT_EQ(f["status"]["axes"], nlohmann::json::array());
         EXPECT_TRUE(f["status"]["touches"].is_null());
         EXPECT_TRUE(f["status"]["motion"]["orientation_quat"].is_null());
         // The preview is the part this view exists for, so it has to stay.
         EXPECT_FALSE(f["status"]["output_preview"].is_null());
         // The height for key and mouse alone is 0.48 of the width: 153.6 for 320.
         EXPECT_EQ(f["size"], nlohmann::json::array({320.0, 0.48 * 320}));
       }},
      {"controller only", [](auto& o) { o.content = OverlayContent::controller; }, none, true,
       std::chrono::milliseconds(0),
       [](const nlohmann::json& f) {
         // The status is emitting and has a preview, so the content choice alone removes it.
         EXPECT_TRUE(f["status"]["output_preview"].is_null());
         EXPECT_EQ(f["device"]["id"], 7);
       }},
      {"not following motion", [](auto& o) { o.follow_motion = false; }, none, true,
       std::chrono::milliseconds(0),
       [](const nlohmann::json& f) {
         // The orientation is withheld on the server, not just flagged for the page to ignore.
         EXPECT_TRUE(f["status"]["motion"]["orientation_quat"].is_null());
         EXPECT_EQ(f["follow_motion"], false);
       }},
      {"no preview while not emitting", [](auto& o) { o.content = OverlayContent::both; },
       [](auto& s) { s.emitting = false; }, true, std::chrono::milliseconds(0),
       [](const nlohmann::json& f) { EXPECT_TRUE(f["status"]["output_preview"].is_null()); }},
      {"no preview in binding capture", [](auto& o) { o.content = OverlayContent::both; },
       [](auto& s) {
         s.binding_capture = true;
         s.state = "capturing";
       },
       true, std::chrono::milliseconds(0),
       [](const nlohmann::json& f) {
         // Capturing still counts as live: the status is filled and only the preview is held back.
         EXPECT_EQ(f["status"]["state"], "capturing");
         EXPECT_TRUE(f["status"]["output_preview"].is_null());
       }},
      {"no preview in menu navigation", [](auto& o) { o.content = OverlayContent::both; },
       [](auto& s) { s.ui_navigation = true; }, true, std::chrono::milliseconds(0),
       [](const nlohmann::json& f) { EXPECT_TRUE(f["status"]["output_preview"].is_null()); }},
      // The same guard as the desktop overlay's: a live state without a device shows nothing.
      {"no device in the status", [](auto& o) { o.content = OverlayContent::both; },
       [](auto& s) { s.device.reset(); }, true, std::chrono::milliseconds(0),
       [](const nlohmann::json& f) {
         EXPECT_TRUE(f["device"].is_null());
         EXPECT_TRUE(f["status"].is_null());
         // The age is still reported, since a status did arrive; only its content is withheld.
         EXPECT_EQ(f["status_age_ms"], 0);
       }},
      {"no device in the key and mouse view",
       [](auto& o) { o.content = OverlayContent::key_mouse; }, [](auto& s) { s.device.reset(); },
       true, std::chrono::milliseconds(0),
       [](const nlohmann::json& f) { EXPECT_TRUE(f["status"].is_null()); }},
      {"no orientation", none, [](auto& s) { s.motion.orientation_quat.reset(); }, true,
       std::chrono::milliseconds(0),
       [](const nlohmann::json& f) {
         EXPECT_TRUE(f["status"]["motion"]["orientation_quat"].is_null());
       }},
      {"stale at 600 ms", none, none, true, std::chrono::milliseconds(600),
       [](const nlohmann::json& f) {
         // At exactly 600 ms the status is stale, because fresh means strictly below the limit;
         // the next case shows that 599 still passes.
         EXPECT_TRUE(f["status"].is_null());
         EXPECT_TRUE(f["device"].is_null());
         EXPECT_EQ(f["status_age_ms"], 600);
       }},
      {"fresh at 599 ms", none, none, true, std::chrono::milliseconds(599),
       [](const nlohmann::json& f) { EXPECT_FALSE(f["status"].is_null()); }},
      {"engine not ready", none, none, false, std::chrono::milliseconds(0),
       [](const nlohmann::json& f) {
         // A status that has just arrived is not enough: the engine has to be ready as well.
         EXPECT_TRUE(f["status"].is_null());
         EXPECT_EQ(f["status_age_ms"], 0);
       }},
      {"a state without the overlay", none, [](auto& s) { s.state = "idle"; }, true,
       std::chrono::milliseconds(0),
       [](const nlohmann::json& f) { EXPECT_TRUE(f["status"].is_null()); }},
      {"every live state", none, [](auto& s) { s.state = "capture_release"; }, true,
       std::chrono::milliseconds(0),
       [](const nlohmann::json& f) { EXPECT_EQ(f["status"]["state"], "capture_release"); }},
      {"wide and faint",
       [](auto& o) {
         o.width = 640;
         o.opacity = 20;
         o.content = OverlayContent::controller;
       },
       none, true, std::chrono::milliseconds(0),
       [](const nlohmann::json& f) {
         EXPECT_EQ(f["opacity"], 20);
         // The controller alone takes 0.75 of the width: 480 for 640.
         EXPECT_EQ(f["size"], nlohmann::json::array({640.0, 480.0}));
       }},
  };
  for (const Case& c : cases) {
    // Adds the case name to any failure inside check, which does not know the name itself.
    SCOPED_TRACE(c.name);
    // A new state for each case keeps changed settings and the moved clock from reaching the next
    // one.
    testing::OverlayState state;
    state.change_overlay(c.overlay);
    protocol::Status status = live_status();
    c.status(status);
    // The status has to arrive before the clock moves, or its age would always be 0.
    state.status_arrives(status, c.ready);
    state.clock.t += c.age;
    c.check(frame_of(state));
  }
}

TEST(ObsFrame, BeforeAnyStatusAndWhenThePageIsSwitchedOff) {
  testing::OverlayState state;
  // Writes the status straight into the snapshot, so no arrival time is recorded. The engine is
  // ready and the status looks live, yet the frame has to treat it as not fresh.
  state.engine->update_snapshot([](EngineSnapshot& s) {
    s.engine_ready = true;
    s.restart_count = 3;
    s.status = live_status();
  });
  {
    // The settings are shared, so they are changed under the same lock that obs_frame takes to
    // read them.
    std::lock_guard lock(state.state->settings->lock);
    state.state->settings->value.language = Language::en;
  }
  const nlohmann::json frame = frame_of(state);
  // Null means that no status has ever arrived, unlike 0, which means one has just come in.
  EXPECT_TRUE(frame["status_age_ms"].is_null());
  EXPECT_TRUE(frame["status"].is_null());
  // The restart count and the language do not depend on a live status and are always filled.
  EXPECT_EQ(frame["restart_count"], 3);
  EXPECT_EQ(frame["language"], "en");

  // The switch is read again for every frame, so it takes effect at the next request.
  state.change_overlay([](auto& o) { o.obs_enabled = false; });
  const ObsResponse off = obs_frame(*state.state);
  EXPECT_EQ(off.status, 204);
  EXPECT_TRUE(off.body.empty());
  // The page and its files are still served until the server stops.
  EXPECT_EQ(route_obs_request(state.app(), "/overlay").status, 200);
}

}  // namespace
}  // namespace pivora::desktop::overlay
