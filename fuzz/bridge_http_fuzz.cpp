// Bytes as one connection into the loopback bridge: whatever arrives, nothing reaches the program
// (no request can carry a live token), and every answer is 400 or 403, or the connection simply
// ends.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/webview/bridge/bridge_shell.h"

namespace {

int program_calls = 0;

pivora::platform::Shell& bridge() {
  static std::ostringstream announce;
  static auto shell = [] {
    pivora::platform::ShellSpec spec;
    spec.pages = [](std::string_view) -> std::optional<pivora::platform::ServedPage> {
      ++program_calls;
      return pivora::platform::ServedPage{"<html></html>", "text/html", ""};
    };
    spec.granted = [](std::string_view, std::string_view) { return true; };
    spec.invoke = [](pivora::platform::Shell&, pivora::platform::Invocation,
                     pivora::platform::Reply reply) {
      ++program_calls;
      reply.resolve("null");
    };
    auto made = pivora::platform::bridge::make_bridge(std::move(spec), &announce);
    if (!made) std::abort();
    pivora::platform::WebViewWindowSpec main;
    main.label = "main";
    if (!(*made)->create_window(main)) std::abort();
    return std::move(*made);
  }();
  return *shell;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string out = pivora::platform::bridge::serve_connection_bytes(
      bridge(), std::string_view(reinterpret_cast<const char*>(data), size));
  if (program_calls != 0) std::abort();
  // Each answer is a status line, headers and a short text body.
  for (std::size_t at = 0; at < out.size();) {
    if (out.compare(at, 9, "HTTP/1.1 ") != 0) std::abort();
    const std::string status = out.substr(at + 9, 3);
    if (status != "400" && status != "403") std::abort();
    const auto head_end = out.find("\r\n\r\n", at);
    const auto length_at = out.find("Content-Length: ", at);
    if (head_end == std::string::npos || length_at == std::string::npos || length_at > head_end) {
      std::abort();
    }
    at = head_end + 4 + std::stoul(out.substr(length_at + 16));
  }
  return 0;
}
