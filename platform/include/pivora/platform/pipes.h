// Byte pipes: the process's standard input and output, and anonymous pipes between threads or
// processes. Reads return what is there (at least one byte, or none at end of input); writes
// give every byte or fail with the system's text.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace pivora::platform {

class PipeReader {
 public:
  virtual ~PipeReader() = default;
  // Up to `size` bytes, waiting for at least one; 0 at end of input. Interrupted reads are
  // retried.
  virtual std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) = 0;
};

class PipeWriter {
 public:
  virtual ~PipeWriter() = default;
  virtual std::expected<void, std::string> write_all(std::string_view bytes) = 0;
  // Closes the write end now (the reader then sees end of input); later writes fail.
  virtual void close() = 0;
};

// The process's standard streams. The objects do not close the descriptors they wrap.
std::unique_ptr<PipeReader> standard_input();
std::unique_ptr<PipeWriter> standard_output();

struct Pipe {
  std::unique_ptr<PipeReader> read_end;
  std::unique_ptr<PipeWriter> write_end;
};

// A new anonymous pipe (both ends closed on exec).
std::expected<Pipe, std::string> open_pipe();

// A write to a pipe whose reader has gone fails with an error instead of ending the process.
void ignore_broken_pipe_signal();

}  // namespace pivora::platform
