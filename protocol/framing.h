#pragma once

// Line framing shared by every line protocol of the engine: one JSON value per line, ended by a
// line feed, at most 524,288 bytes with the line feed. The line readers never take more than one
// byte past the limit for a line, so an over-long line is recognised without being read whole.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/error_chain.h"
#include "protocol/commands.h"

namespace pivora::protocol {

inline constexpr std::size_t kLineLimit = 524288;

// A buffered byte stream (standard input, a pipe, memory).
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // The bytes buffered now, reading more when none are (retrying reads the system interrupts);
  // empty at end of input.
  virtual std::expected<std::span<const char>, codec::Error> fill() = 0;
  // Marks the first `count` buffered bytes as taken.
  virtual void consume(std::size_t count) = 0;
};

// Where whole lines go (standard output, the engine's standard input, memory).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes every byte or fails with the system's text for the failure.
  virtual std::expected<void, codec::Error> write_all(std::string_view bytes) = 0;
};

// Bytes held in memory, handed out at most `chunk` at a time (to show that readers do not
// depend on where reads end).
class MemoryStream final : public ByteStream {
 public:
  explicit MemoryStream(std::string bytes, std::size_t chunk = 8192)
      : bytes_(std::move(bytes)), chunk_(chunk == 0 ? 1 : chunk) {}
  std::expected<std::span<const char>, codec::Error> fill() override;
  void consume(std::size_t count) override;
  // How many bytes readers have taken.
  std::size_t position() const { return pos_; }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// Reads bytes up to and including the next line feed, but no more than `max_bytes`, into `line`
// (cleared first).
std::expected<void, codec::Error> read_line_bytes(ByteStream& stream, std::size_t max_bytes,
                                                  std::string& line);

// The framing checks of one line: nothing (end of input), the whole line with its line feed,
// or "IPC message exceeds size limit" / "Incomplete IPC message" / the stream's error.
std::expected<std::optional<std::string>, codec::Error> read_framed_line(ByteStream& stream);

// Wraps a decoding fault of `line` as "Invalid IPC message" with the fault, its position shown
// as line and column, as its cause.
codec::Error invalid_message(const codec::ReadError& fault, std::string_view line);

// One request from the desktop program's line stream: the request, nothing at end of input, or
// a failure. After a failure the caller stops reading.
std::expected<std::optional<Request>, codec::Error> read_ipc_command(ByteStream& stream);

}  // namespace pivora::protocol
