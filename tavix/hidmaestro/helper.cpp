// The exchange of one request and its reply on the helper's pipe, and the engine's client of
// the helper.
#include "tavix/hidmaestro/helper.h"

#include <thread>

#include <fmt/format.h>

#include "codec/utf8.h"
#include "pivora/platform/errors.h"

namespace tavix::hidmaestro {

namespace platform = pivora::platform;

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = pivora::codec::utf8_detail::lead_length(c);
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if (!pivora::codec::utf8_detail::is_continuation(static_cast<unsigned char>(s[i + k]))) {
        return false;
      }
    }
    const std::uint32_t cp = pivora::codec::utf8_detail::decode(s, i, len);
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += len;
  }
  return true;
}

ExchangeError code_error(std::uint32_t code) {
  return {code, {}};
}
ExchangeError text_error(std::string text) {
  return {std::nullopt, std::move(text)};
}

}  // namespace

std::string ExchangeError::display() const {
  return code ? platform::windows_error_text(*code) : text;
}

std::expected<Response, ExchangeError> helper_exchange(platform::PipeStream& pipe,
                                                       const HelperRequest& request) {
  const std::string line = encode_helper_request(request);
  std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(line.data()),
                                     line.size());
  while (!rest.empty()) {
    const auto n = pipe.write(rest);
    if (!n) return std::unexpected(code_error(n.error()));
    if (*n == 0) return std::unexpected(text_error("failed to write whole buffer"));
    rest = rest.subspan(*n);
  }
  // The reply is read through a second handle, closed when the exchange ends.
  auto reader = pipe.duplicate();
  if (!reader) return std::unexpected(code_error(reader.error()));
  (*reader)->set_read_timeout(kReplyTimeout);
  std::string reply;
  std::uint8_t chunk[8192];
  while (true) {
    const auto n = (*reader)->read(chunk);
    if (!n) {
      if (n.error() == platform::kErrorBrokenPipe) break;
      return std::unexpected(code_error(n.error()));
    }
    if (*n == 0) break;
    const std::string_view got(reinterpret_cast<const char*>(chunk), *n);
    const auto newline = got.find('\n');
    // Bytes after the line feed are dropped: the pipe carries one reply per request.
    reply.append(got.substr(0, newline == std::string_view::npos ? got.size() : newline + 1));
    if (reply.size() > kMaxReplyLine) {
      return std::unexpected(
          text_error(fmt::format("reply line longer than {} bytes", kMaxReplyLine)));
    }
    if (newline != std::string_view::npos) break;
  }
  if (!valid_utf8(reply)) return std::unexpected(text_error("stream did not contain valid UTF-8"));
  auto response = decode_response(pivora::codec::trim_white_space(reply));
  if (!response) return std::unexpected(text_error("bad response: " + response.error()));
  return std::move(*response);
}

std::string HelperError::display() const {
  switch (kind) {
    case Kind::Spawn:
      return "spawn elevated helper failed: " + text;
    case Kind::Connect:
      return "connect to helper failed: " + text;
    case Kind::Helper:
      return "helper error: " + text;
    case Kind::Io:
      return "helper io error: " + text;
  }
  return text;
}

std::expected<std::unique_ptr<platform::PipeStream>, std::uint32_t> connect_helper_pipe(
    HelperEnvironment& env, std::chrono::milliseconds limit) {
  const auto deadline = env.clock.now() + limit;
  while (true) {
    auto pipe = env.pipes.connect(kHelperPipe);
    if (pipe) return std::move(*pipe);
    if (env.clock.now() >= deadline) return std::unexpected(pipe.error());
    env.sleep(std::chrono::milliseconds(100));
  }
}

std::uint32_t spawn_elevated_helper(HelperEnvironment& env, const std::filesystem::path& exe,
                                    const std::string& parameters) {
  return env.processes.start_elevated(exe, parameters);
}

std::expected<void, HelperError> HelperClient::hello() {
  if (greeted_) return {};
  auto reply = helper_exchange(*connection_, helper::Hello{env_.process_id, persist_});
  if (!reply) return std::unexpected(HelperError{HelperError::Kind::Io, reply.error().display()});
  if (std::holds_alternative<helper::Ok>(*reply)) {
    greeted_ = true;
    return {};
  }
  if (const auto* error = std::get_if<helper::Error>(&*reply)) {
    return std::unexpected(HelperError{HelperError::Kind::Helper, error->message});
  }
  return std::unexpected(HelperError{HelperError::Kind::Helper, "unexpected response to Hello"});
}

std::expected<void, HelperError> HelperClient::ensure_connected() {
  if (connection_) {
    if (helper_exchange(*connection_, helper::Ping{})) return hello();
    drop_connection();
  }
  if (auto pipe = connect_helper_pipe(env_, std::chrono::milliseconds(1500))) {
    // Only a helper that answers the probe with its status is one of ours.
    auto reply = helper_exchange(**pipe, helper::Ping{});
    if (reply && std::holds_alternative<helper::Status>(*reply)) {
      connection_ = std::move(*pipe);
      greeted_ = false;
      return hello();
    }
  }
  auto exe = env_.executable();
  if (!exe) return std::unexpected(HelperError{HelperError::Kind::Io, exe.error()});
  const std::string parameters =
      fmt::format("--hidmaestro-helper --parent-pid {}", env_.process_id);
  if (const std::uint32_t r = spawn_elevated_helper(env_, *exe, parameters); r != 0) {
    return std::unexpected(HelperError{HelperError::Kind::Spawn, platform::windows_error_text(r)});
  }
  auto pipe = connect_helper_pipe(env_, std::chrono::milliseconds(60000));
  if (!pipe) {
    return std::unexpected(
        HelperError{HelperError::Kind::Connect, platform::windows_error_text(pipe.error())});
  }
  connection_ = std::move(*pipe);
  greeted_ = false;
  return hello();
}

std::expected<Response, HelperError> HelperClient::request(const HelperRequest& request) {
  if (auto r = ensure_connected(); !r) return std::unexpected(r.error());
  auto reply = helper_exchange(*connection_, request);
  const auto* error = reply ? std::get_if<helper::Error>(&*reply) : nullptr;
  if (reply && (error == nullptr || error->message.find("shutting down") == std::string::npos)) {
    return std::move(*reply);
  }
  // The pipe failed or the helper is going away: once more on a fresh connection.
  drop_connection();
  if (auto r = ensure_connected(); !r) return std::unexpected(r.error());
  auto again = helper_exchange(*connection_, request);
  if (!again) return std::unexpected(HelperError{HelperError::Kind::Io, again.error().display()});
  return std::move(*again);
}

std::expected<void, HelperError> destroy_via_helper(HelperClient& client,
                                                    std::string_view instance_id) {
  std::lock_guard lock(client.lock());
  auto reply = client.request(helper::Destroy{std::string(instance_id)});
  if (!reply) return std::unexpected(reply.error());
  if (std::holds_alternative<helper::Ok>(*reply)) return {};
  if (const auto* error = std::get_if<helper::Error>(&*reply)) {
    return std::unexpected(HelperError{HelperError::Kind::Helper, error->message});
  }
  return std::unexpected(HelperError{HelperError::Kind::Helper, "unexpected response to Destroy"});
}

namespace {

struct ProcessHelper {
  explicit ProcessHelper(const platform::Context& platform)
      : pipes(platform::open_named_pipes(platform)),
        processes(platform::open_processes(platform)),
        client(HelperEnvironment{
            *pipes, *processes, platform::system_monotonic_clock(),
            [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
            platform::current_process_id(), [] { return platform::current_executable(); }}) {}
  std::unique_ptr<platform::NamedPipes> pipes;
  std::unique_ptr<platform::Processes> processes;
  HelperClient client;
};

}  // namespace

std::expected<void, HelperError> destroy_via_helper(const platform::Context& platform,
                                                    std::string_view instance_id) {
  static ProcessHelper helper(platform);
  return destroy_via_helper(helper.client, instance_id);
}

}  // namespace tavix::hidmaestro
