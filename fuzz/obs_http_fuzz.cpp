// Bytes as one connection to the streaming-overlay page server: read in pieces (the first byte
// picks their size) through the head reader, every head answered by the page protocol. Nothing
// crashes, at most 16 KiB are ever held, every answer is one of the protocol's, and bytes that
// hold a complete head are never left waiting: the head is answered or the connection ends.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/overlay/obs_head_reader.h"
#include "desktop/overlay/obs_protocol.h"

namespace {

using namespace pivora::desktop;

const overlay::ObsApp& obs_app() {
  static const auto* made = [] {
    auto engine = engine_client::EngineClient::create({});
    Settings settings;
    settings.controller_overlay.obs_enabled = true;
    settings.controller_overlay.content = OverlayContent::both;
    app::AppState state(engine, store::Store(std::filesystem::temp_directory_path() / "obs-fuzz"),
                        {}, settings);
    return new overlay::ObsApp{state, [](std::string_view path) -> std::optional<std::string> {
                                 if (path == "obs.html") return R"(<div id="obs-root"></div>)";
                                 if (path == "assets/app.js") return "let a = 1;";
                                 return "<!doctype html>";
                               }};
  }();
  return *made;
}

bool known_status(std::string_view answer) {
  for (const char* status : {"200 ", "204 ", "403 ", "404 ", "405 "}) {
    if (answer.substr(9, 4) == status) return true;
  }
  return false;
}

// A head's end inside the held bytes, past any line ends between requests. The start of the
// HTTP/2 preface is no head: it waits to be refused whole.
bool holds_complete_head(std::string_view held) {
  constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  if (held.size() < kPreface.size() && kPreface.starts_with(held)) return false;
  const auto start = held.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return false;
  held.remove_prefix(start);
  return held.find("\n\n") != std::string_view::npos ||
         held.find("\n\r\n") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 97;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  overlay::ObsHeadReader reader;
  bool ended = false;
  while (!ended) {
    overlay::ObsRequest request;
    const auto step = reader.next(request);
    if (reader.held() > overlay::ObsHeadReader::kMaxBuffer) std::abort();
    if (step == overlay::ObsHeadReader::Step::request) {
      const auto response = overlay::handle_obs_request(request, "127.0.0.1:39741", obs_app());
      std::string out;
      overlay::append_obs_response_bytes(out, response, !request.keep_alive);
      if (!out.starts_with("HTTP/1.1 ") || !known_status(out)) std::abort();
      ended = !request.keep_alive;
      continue;
    }
    if (step == overlay::ObsHeadReader::Step::failed) break;
    if (bytes.empty()) {
      // The client stopped sending: a complete head must not be left unanswered.
      if (holds_complete_head(reader.held_bytes())) std::abort();
      break;
    }
    const auto space = reader.space();
    if (space.empty()) std::abort();
    const std::size_t n = std::min({piece, space.size(), bytes.size()});
    std::memcpy(space.data(), bytes.data(), n);
    reader.commit(n);
    bytes.remove_prefix(n);
  }
  return 0;
}
