#pragma once

// The two reader threads of an engine process and the handling of what the engine writes: its
// standard output carries one JSON message per line (decoded into events and handled in order on
// the output reader's thread), its standard error plain log lines for the engine log. Readers of
// an older engine process stop at their next line once a newer process has been started.

#include <cstdint>
#include <memory>
#include <vector>

#include "desktop/engine_client/engine_client.h"
#include "protocol/framing.h"

namespace pivora::desktop::engine_client {

// A pipe end read as a byte stream through an 8192-byte buffer.
class PipeStream final : public protocol::ByteStream {
 public:
  explicit PipeStream(std::unique_ptr<platform::PipeReader> reader)
      : reader_(std::move(reader)), buffer_(kBufferSize) {}
  std::expected<std::span<const char>, codec::Error> fill() override;
  void consume(std::size_t count) override { begin_ += count; }

 private:
  static constexpr std::size_t kBufferSize = 8192;
  std::unique_ptr<platform::PipeReader> reader_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Reads event lines until the stream ends (silently), fails (one "引擎通信中断：" line in the
// log) or a newer generation has been started.
void read_engine_events(EngineClient& client, protocol::ByteStream& stream,
                        std::uint64_t generation);
// Copies standard-error lines into the log (at most 2000 characters each, line ends removed)
// until the stream ends, fails, carries bytes that are not UTF-8 or a newer generation starts.
void read_engine_stderr(EngineClient& client, protocol::ByteStream& stream,
                        std::uint64_t generation);

// One decoded engine message: a sign of life first, then by its kind.
void handle_engine_event(EngineClient& client, protocol::Event event);

// Starts both reader threads of a process; each keeps the client alive until it ends.
void start_reader_threads(const std::shared_ptr<EngineClient>& client,
                          std::unique_ptr<platform::PipeReader> output,
                          std::unique_ptr<platform::PipeReader> errors, std::uint64_t generation);

}  // namespace pivora::desktop::engine_client
