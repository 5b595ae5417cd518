#include "helper_pipe/helper_pipe.h"

#include <span>

#include "pivora/platform/errors.h"

namespace pivora::helper_pipe {

std::expected<std::string, std::string> output_pipe_name(std::string_view token) {
  const bool hex = token.size() == 32 &&
                   token.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  if (!hex) return std::unexpected("Invalid output session token");
  return "\\\\.\\pipe\\Pivora.HidMaestro." + std::string(token);
}

std::expected<std::unique_ptr<platform::SessionPipeClient>, std::string> connect_parent_pipe(
    std::string_view token, std::uint32_t parent_process_id, const OpenPipeClient& open_pipe) {
  auto name = output_pipe_name(token);
  if (!name) return std::unexpected(std::move(name.error()));
  auto client = open_pipe(*name);
  if (!client) return std::unexpected(platform::windows_error_text(client.error()));
  const auto server = (*client)->server_process_id();
  if (!server || *server != parent_process_id) {
    return std::unexpected("Output parent identity mismatch");
  }
  return std::move(*client);
}

HelperPipe::HelperPipe(std::unique_ptr<platform::SessionPipe> pipe) : pipe_(std::move(pipe)) {}

std::expected<void, std::string> HelperPipe::send_text(std::string_view json) {
  if (json.size() > kMaxMessage) return std::unexpected("Output message too large");
  std::string line;
  line.reserve(json.size() + 1);
  line.append(json);
  line.push_back('\n');
  std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(line.data()),
                                     line.size());
  while (!rest.empty()) {
    auto written = pipe_->write(rest);
    if (!written) return std::unexpected(platform::windows_error_text(written.error()));
    if (*written == 0) return std::unexpected("failed to write whole buffer");
    rest = rest.subspan(*written);
  }
  return {};
}

std::expected<std::optional<std::string_view>, std::string> HelperPipe::next_line() {
  if (taken_ != 0) {
    pending_.erase(0, taken_);
    taken_ = 0;
  }
  auto take_line = [&]() -> std::optional<std::string_view> {
    const std::size_t feed = pending_.find('\n');
    if (feed == std::string::npos) return std::nullopt;
    taken_ = feed + 1;
    return std::string_view(pending_).substr(0, taken_);
  };
  if (auto line = take_line()) return line;
  auto waiting = pipe_->peek_count();
  if (!waiting) return std::unexpected(platform::windows_error_text(waiting.error()));
  if (*waiting == 0) return std::nullopt;
  if (pending_.size() + *waiting > kMaxLine) return std::unexpected("Output message too large");
  const std::size_t before = pending_.size();
  pending_.resize(before + *waiting);
  auto read =
      pipe_->read(std::span(reinterpret_cast<std::uint8_t*>(pending_.data()) + before, *waiting));
  if (!read) {
    pending_.resize(before);
    return std::unexpected(platform::windows_error_text(read.error()));
  }
  pending_.resize(before + *read);
  if (*read == 0) return std::unexpected("Output pipe closed");
  return take_line();
}

}  // namespace pivora::helper_pipe
