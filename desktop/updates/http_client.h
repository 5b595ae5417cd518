// A blocking HTTP GET over libcurl for the updater: TLS with the system's roots (or one root
// file), a time limit for the whole request, redirects followed, an optional bound on the body
// that holds while it streams, and a callback per received chunk.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pivora::desktop::updates {

struct HttpOptions {
  // Only https addresses, also for every redirect.
  bool https_only = false;
  // The only trusted root certificates; none: the system's.
  std::optional<std::filesystem::path> ca_file;
};

struct HttpRequest {
  std::string url;
  std::chrono::milliseconds timeout{30'000};
  HttpOptions options;
  // A larger announced length is refused before the body; a body that grows past it is cut off.
  std::optional<std::uint64_t> max_body;
};

struct HttpFailure {
  enum class Kind : std::uint8_t { transport, status, too_large };
  Kind kind = Kind::transport;
  long status = 0;  // with `status`: the answer's HTTP status
  std::string message;
};

// Every chunk of the body as it arrives: its length and the length the server announced.
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// The whole body of a successful answer (status 200 to 299), or the failure.
std::expected<std::string, HttpFailure> http_get(const HttpRequest& request,
                                                 const ChunkCallback& on_chunk = {});

}  // namespace pivora::desktop::updates
