#pragma once

// One open end of a helper pipe (the output helper's or the lease helper's): messages travel as
// lines of compact JSON, at most 4,095 bytes of text and one line feed. Neither operation ever
// waits for the peer: a receive reads only what is already waiting, so callers poll it.
// One thread at a time uses an end.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pivora/platform/named_pipes.h"

namespace pivora::helper_pipe {

// "\\.\pipe\Pivora.HidMaestro." followed by the token, for a token of exactly 32 hexadecimal
// digits; "Invalid output session token" for anything else. Both helpers' pipes are named so.
std::expected<std::string, std::string> output_pipe_name(std::string_view token);

using OpenPipeClient =
    std::function<std::expected<std::unique_ptr<platform::SessionPipeClient>, std::uint32_t>(
        std::string_view)>;

// A helper's end of the pipe its parent serves under the token: the client end, once the pipe's
// server is known to be the parent ("Output parent identity mismatch" otherwise); the token's or
// the system's failure.
std::expected<std::unique_ptr<platform::SessionPipeClient>, std::string> connect_parent_pipe(
    std::string_view token, std::uint32_t parent_process_id,
    const OpenPipeClient& open_pipe = platform::open_session_pipe);

class HelperPipe {
 public:
  static constexpr std::size_t kMaxMessage = 4095;
  static constexpr std::size_t kMaxLine = kMaxMessage + 1;

  explicit HelperPipe(std::unique_ptr<platform::SessionPipe> pipe);

  // Writes one message as one line (see the messages' encode_message).
  template <class M>
  std::expected<void, std::string> send(const M& message) {
    return send_text(encode_message(message));
  }

  // One message, nothing yet, or an error (the peer's end closed, a line too long, a line that
  // is not one message of type M). A line that fails to decode is dropped, so the next call
  // starts with the next one.
  template <class M>
  std::expected<std::optional<M>, std::string> try_receive() {
    auto line = next_line();
    if (!line) return std::unexpected(std::move(line.error()));
    if (!*line) return std::nullopt;
    auto message = decode_message(**line, std::type_identity<M>{});
    if (!message) return std::unexpected(std::move(message.error()));
    return std::optional<M>(std::move(*message));
  }

  // The JSON text and its line feed, written whole; "Output message too large" when the text is
  // longer than 4,095 bytes (nothing is written).
  std::expected<void, std::string> send_text(std::string_view json);
  // The next complete line (with its line feed), none yet, or the transport's error.
  std::expected<std::optional<std::string_view>, std::string> next_line();

  platform::SessionPipe& pipe() { return *pipe_; }
  // Bytes read and not yet handed out.
  std::size_t pending_size() const { return pending_.size() - taken_; }

 private:
  std::unique_ptr<platform::SessionPipe> pipe_;
  // pending_[taken_..] is what waits; the bytes before taken_ were handed out and are dropped on
  // the next call, so the view a call returns stays valid until then.
  std::string pending_;
  std::size_t taken_ = 0;
};

}  // namespace pivora::helper_pipe
