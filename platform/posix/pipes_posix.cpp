// Pipes over file descriptors: read(2) and write(2), retrying interrupted calls.
#include "pivora/platform/pipes.h"
#include "platform/posix/fd_pipes.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace pivora::platform {

namespace {

std::string system_text(int error) {
  return std::strerror(error);
}

class FdReader final : public PipeReader {
 public:
  FdReader(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdReader() override {
    if (owned_) ::close(fd_);
  }
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(system_text(errno));
    }
  }

 private:
  int fd_;
  bool owned_;
};

class FdWriter final : public PipeWriter {
 public:
  FdWriter(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdWriter() override { close(); }
  std::expected<void, std::string> write_all(std::string_view bytes) override {
    if (fd_ < 0) return std::unexpected(system_text(EBADF));
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_text(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  void close() override {
    if (owned_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool owned_;
};

}  // namespace

std::unique_ptr<PipeReader> standard_input() {
  return std::make_unique<FdReader>(0, false);
}
std::unique_ptr<PipeWriter> standard_output() {
  return std::make_unique<FdWriter>(1, false);
}

std::expected<Pipe, std::string> open_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_text(errno));
  return Pipe{std::make_unique<FdReader>(fds[0], true), std::make_unique<FdWriter>(fds[1], true)};
}

namespace posix {

std::unique_ptr<PipeReader> owned_pipe_reader(int fd) {
  return std::make_unique<FdReader>(fd, true);
}
std::unique_ptr<PipeWriter> owned_pipe_writer(int fd) {
  return std::make_unique<FdWriter>(fd, true);
}

}  // namespace posix

void ignore_broken_pipe_signal() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace pivora::platform
