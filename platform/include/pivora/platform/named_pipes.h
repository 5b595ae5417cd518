// Named pipes in the local pipe namespace ("\\.\pipe\" + name): liveness and claim pipes that
// only have to exist (the first creator of a name holds it until its handle closes, also when
// the process dies), and byte-stream pipes between a serving process and its clients. Names
// compare without regard to letter case. Failures are Windows error codes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "pivora/platform/context.h"

namespace pivora::platform {

inline constexpr std::uint32_t kErrorBrokenPipe = 109;
inline constexpr std::uint32_t kErrorPipeBusy = 231;
inline constexpr std::uint32_t kWaitTimeout = 258;

// A pipe instance this process created; closing it (dropping it) frees the name.
class PipeHandle {
 public:
  virtual ~PipeHandle() = default;
};

// One connected end of a byte-stream pipe; synchronous calls.
class PipeStream {
 public:
  virtual ~PipeStream() = default;
  // The number of bytes taken (a pipe whose peer has gone fails with 109 or 232).
  virtual std::expected<std::size_t, std::uint32_t> write(std::span<const std::uint8_t> bytes) = 0;
  // The number of bytes read; 0, or the failure 109, when the peer has closed its end.
  virtual std::expected<std::size_t, std::uint32_t> read(std::span<std::uint8_t> buffer) = 0;
  // Reads wait at most this long (then fail with 258); zero, the default, waits forever.
  virtual void set_read_timeout(std::chrono::milliseconds timeout) = 0;
  // A second handle to the same end.
  virtual std::expected<std::unique_ptr<PipeStream>, std::uint32_t> duplicate() = 0;
};

// The serving side of a stream pipe: waits for the next client.
class PipeListener {
 public:
  virtual ~PipeListener() = default;
  virtual std::expected<std::unique_ptr<PipeStream>, std::uint32_t> accept() = 0;
};

class NamedPipes {
 public:
  virtual ~NamedPipes() = default;
  // Creates the first instance of a pipe that only administrators and the system reach
  // (`security` is its security descriptor text). Fails with 5 when the name exists.
  virtual std::expected<std::unique_ptr<PipeHandle>, std::uint32_t> create_admin_pipe(
      std::string_view name, std::string_view security) = 0;
  // Whether a pipe of that name exists (any instance, held by any process).
  virtual bool pipe_exists(std::string_view name) = 0;
  // Opens the client end of a stream pipe: 2 when nobody serves the name.
  virtual std::expected<std::unique_ptr<PipeStream>, std::uint32_t> connect(
      std::string_view name) = 0;
  // Serves a stream pipe; fails with 5 when the name exists.
  virtual std::expected<std::unique_ptr<PipeListener>, std::uint32_t> listen(
      std::string_view name) = 0;
};

// The pipe namespace of this machine. On Linux: Unix-domain sockets and lock files, kept apart
// per data directory so that separate data directories (and parallel test runs) never meet.
std::unique_ptr<NamedPipes> open_named_pipes(const Context& platform);

// ---------------------------------------------------------------------------------------------
// Session pipes: the private conversation between a process and a helper it started. The
// starting process creates the server end (the first and only instance of the name, reads and
// writes that never block, 64 KiB buffers each way, local clients only); the helper opens the
// client end (writes wait until the pipe takes the bytes). Each end can learn the process id of
// the other, so both can check that they talk to the process they expect.
//
// On Linux: a Unix-domain stream socket in the user's runtime directory (mode 0700); the peer's
// process id is the one the kernel recorded when the socket was connected; the socket file goes
// when the server accepts its client or closes.

// One connected end. Reads take at most what `peek_count` reported, so they never wait.
class SessionPipe {
 public:
  virtual ~SessionPipe() = default;
  // The bytes waiting to be read, without taking them. Fails (109) once the peer has closed its
  // end and nothing is left waiting, so a caller that polls learns that the peer has gone.
  virtual std::expected<std::size_t, std::uint32_t> peek_count() = 0;
  // Up to `buffer.size()` bytes; 0 when the peer has closed its end.
  virtual std::expected<std::size_t, std::uint32_t> read(std::span<std::uint8_t> buffer) = 0;
  // The number of bytes the pipe took: on the server end that may be fewer than offered, or
  // none, when the pipe is full. Interrupted writes are repeated.
  virtual std::expected<std::size_t, std::uint32_t> write(std::span<const std::uint8_t> bytes) = 0;
};

class SessionPipeServer : public SessionPipe {
 public:
  // Takes the client if one has come: true once connected (also on later calls), false while
  // nobody has connected yet. A second client is never taken. Until connected, the other
  // operations fail with 233.
  virtual std::expected<bool, std::uint32_t> connect() = 0;
  virtual std::expected<std::uint32_t, std::uint32_t> client_process_id() = 0;
};

class SessionPipeClient : public SessionPipe {
 public:
  virtual std::expected<std::uint32_t, std::uint32_t> server_process_id() = 0;
};

inline constexpr std::uint32_t kErrorPipeNotConnected = 233;

// Creates the server end of "\\.\pipe\" + `name` (the prefix may be given or left out). Fails
// with 5 when the name is served already, or with the system's refusal of the directory.
std::expected<std::unique_ptr<SessionPipeServer>, std::uint32_t> create_session_pipe(
    std::string_view name);
// Opens the client end: 2 when nobody serves the name, 231 when its one client has come.
std::expected<std::unique_ptr<SessionPipeClient>, std::uint32_t> open_session_pipe(
    std::string_view name);

// Two connected ends of an unnamed session pipe, both non-blocking (tests, fuzzing).
struct SessionPipePair {
  std::unique_ptr<SessionPipe> first;
  std::unique_ptr<SessionPipe> second;
};
std::expected<SessionPipePair, std::uint32_t> session_pipe_pair();

}  // namespace pivora::platform
