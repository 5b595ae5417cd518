// Named pipes on Linux. A pipe name is held through an open-file-description lock on a lock file
// under platform-sim/pipes/ (released by the kernel when the holder's descriptor closes, also
// when the process dies), so existence can be tested without taking the lock; stream pipes are
// Unix-domain sockets in the abstract namespace, named after the data directory and the pipe
// name, so no socket file is left behind and no path length limit applies.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "pivora/platform/device_io.h"
#include "pivora/platform/named_pipes.h"

namespace pivora::platform {
namespace {

constexpr std::uint32_t kErrorNoData = 232;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

// A file name for a pipe name: letters, digits and a few marks kept, everything else escaped.
std::string file_name_of(std::string_view name) {
  std::string out;
  for (unsigned char c : lower_ascii(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class HeldName final : public PipeHandle {
 public:
  explicit HeldName(int fd) : fd_(fd) {}

 private:
  Fd fd_;
};

class SocketStream final : public PipeStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}

  std::expected<std::size_t, std::uint32_t> write(std::span<const std::uint8_t> bytes) override {
    while (true) {
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      return std::unexpected(errno == EPIPE || errno == ECONNRESET ? kErrorNoData
                                                                   : kErrorInvalidFunction);
    }
  }

  std::expected<std::size_t, std::uint32_t> read(std::span<std::uint8_t> buffer) override {
    while (true) {
      const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(kWaitTimeout);
      return std::unexpected(errno == ECONNRESET || errno == EPIPE ? kErrorBrokenPipe
                                                                   : kErrorInvalidFunction);
    }
  }

  void set_read_timeout(std::chrono::milliseconds timeout) override {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  std::expected<std::unique_ptr<PipeStream>, std::uint32_t> duplicate() override {
    const int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(kErrorInvalidFunction);
    return std::make_unique<SocketStream>(fd);
  }

 private:
  Fd fd_;
};

class SocketListener final : public PipeListener {
 public:
  SocketListener(int lock_fd, int socket_fd) : lock_(lock_fd), socket_(socket_fd) {}

  std::expected<std::unique_ptr<PipeStream>, std::uint32_t> accept() override {
    while (true) {
      const int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return std::make_unique<SocketStream>(fd);
      if (errno == EINTR) continue;
      return std::unexpected(kErrorBrokenPipe);
    }
  }

 private:
  Fd lock_;
  Fd socket_;
};

class PosixNamedPipes final : public NamedPipes {
 public:
  explicit PosixNamedPipes(const std::filesystem::path& data_dir) {
    std::error_code ec;
    dir_ = data_dir / "platform-sim" / "pipes";
    const auto canonical = std::filesystem::weakly_canonical(data_dir, ec);
    namespace_ = (ec ? data_dir : canonical).string();
  }

  std::expected<std::unique_ptr<PipeHandle>, std::uint32_t> create_admin_pipe(
      std::string_view name, std::string_view) override {
    auto fd = hold(name);
    if (!fd) return std::unexpected(fd.error());
    return std::make_unique<HeldName>(*fd);
  }

  bool pipe_exists(std::string_view name) override {
    Fd fd(::open(lock_path(name).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
  }

  std::expected<std::unique_ptr<PipeStream>, std::uint32_t> connect(
      std::string_view name) override {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(kErrorInvalidFunction);
    const auto [addr, len] = address(name);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
      return std::unexpected(kErrorFileNotFound);
    }
    return std::make_unique<SocketStream>(fd.release());
  }

  std::expected<std::unique_ptr<PipeListener>, std::uint32_t> listen(
      std::string_view name) override {
    auto lock = hold(name);
    if (!lock) return std::unexpected(lock.error());
    Fd held(*lock);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(kErrorInvalidFunction);
    const auto [addr, len] = address(name);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0 ||
        ::listen(fd.get(), 16) != 0) {
      return std::unexpected(kErrorAccessDenied);
    }
    return std::make_unique<SocketListener>(held.release(), fd.release());
  }

 private:
  std::filesystem::path lock_path(std::string_view name) const {
    return dir_ / (file_name_of(name) + ".lock");
  }

  // Takes the name: fails with 5 while another descriptor holds it.
  std::expected<int, std::uint32_t> hold(std::string_view name) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    Fd fd(::open(lock_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(kErrorAccessDenied);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) return std::unexpected(kErrorAccessDenied);
    return fd.release();
  }

  std::pair<sockaddr_un, socklen_t> address(std::string_view name) const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string text =
        fmt::format("pivora-pipe/{:016x}", fnv1a(namespace_ + "|" + lower_ascii(name)));
    std::memcpy(addr.sun_path + 1, text.data(), text.size());
    return {addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size())};
  }

  std::filesystem::path dir_;
  std::string namespace_;
};

}  // namespace

std::unique_ptr<NamedPipes> open_named_pipes(const std::filesystem::path& data_dir) {
  return std::make_unique<PosixNamedPipes>(data_dir);
}

}  // namespace pivora::platform
