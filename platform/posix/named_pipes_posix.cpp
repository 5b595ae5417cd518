// Named pipes on Linux. A pipe name is held through an open-file-description lock on a lock file
// under platform-sim/pipes/ (released by the kernel when the holder's descriptor closes, also
// when the process dies), so existence can be tested without taking the lock; stream pipes are
// Unix-domain sockets in the abstract namespace, named after the data directory and the pipe
// name, so no socket file is left behind and no path length limit applies. Session pipes are
// socket files in the user's runtime directory, whose mode keeps other users out.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "pivora/platform/device_io.h"
#include "pivora/platform/named_pipes.h"
#include "platform/posix/runtime_directory.h"

namespace pivora::platform {
namespace {

// Stands for two situations: SocketStream::write returns it when the peer is gone, while
// SessionSocket::read returns it when nothing is waiting yet.
constexpr std::uint32_t kErrorNoData = 232;

// Changes just A to Z, whatever the locale, and leaves other bytes such as those of UTF-8
// sequences alone. Pipe names that differ in ASCII case therefore mean the same pipe.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The 64-bit FNV-1a hash, whose multiplication is meant to wrap. Both ends of a pipe compute their
// socket address from it on their own, so it must give the same result in every process, which
// std::hash does not promise.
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
      // The percent sign is itself escaped, so two names that differ after lower-casing cannot end
      // up as the same file. "My Pipe" becomes "my%20pipe", and a slash becomes "%2F", which keeps
      // the name within its folder.
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Sole owner of a descriptor, with a negative number meaning none. release() hands the descriptor
// on and leaves -1 behind, so the destructor then closes nothing.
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

// Carries no data: keeping the locked descriptor open is what makes the name exist, and destroying
// the handle frees it.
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
      // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE, which would by default
      // end the process. The count returned can be smaller than what was asked for, so callers
      // have to send the rest themselves.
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
      // Zero for a non-empty buffer means that the peer has closed its end.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      // The socket is a blocking one, so this is how an expired limit from set_read_timeout shows
      // itself.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(kWaitTimeout);
      return std::unexpected(errno == ECONNRESET || errno == EPIPE ? kErrorBrokenPipe
                                                                   : kErrorInvalidFunction);
    }
  }

  void set_read_timeout(std::chrono::milliseconds timeout) override {
    timeval tv{};
    // Splits the milliseconds: 1500 becomes 1 second and 500000 microseconds. A timeout of zero
    // removes the limit, so reads wait as long as it takes.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  std::expected<std::unique_ptr<PipeStream>, std::uint32_t> duplicate() override {
    // The copy refers to the same socket, so both share its read timeout, and the peer sees the
    // end of the stream once both are closed. The close-on-exec flag is set in the same call,
    // leaving no moment in which a new child process could inherit the descriptor.
    const int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(kErrorInvalidFunction);
    return std::make_unique<SocketStream>(fd);
  }

 private:
  Fd fd_;
};

// Keeps the name's lock beside the listening socket, so the pipe exists for as long as the
// listener does, whether or not a client is connected. Streams it has accepted do not depend on
// it.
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
  // Declared before the socket and so destroyed after it: by the time the name can be taken again,
  // the socket's address is free as well.
  Fd lock_;
  Fd socket_;
};

class PosixNamedPipes final : public NamedPipes {
 public:
  explicit PosixNamedPipes(const std::filesystem::path& data_dir) {
    std::error_code ec;
    dir_ = data_dir / "platform-sim" / "pipes";
    // Two spellings of the same folder must lead to the same socket address, so the path is
    // resolved first. The weak form accepts a folder that does not exist yet, and if resolving
    // fails the path is used as given.
    const auto canonical = std::filesystem::weakly_canonical(data_dir, ec);
    namespace_ = (ec ? data_dir : canonical).string();
  }

  // Takes the name without opening a socket, so pipe_exists reports the pipe while connect finds
  // nobody to talk to. The second argument is ignored.
  std::expected<std::unique_ptr<PipeHandle>, std::uint32_t> create_admin_pipe(
      std::string_view name, std::string_view) override {
    auto fd = hold(name);
    if (!fd) return std::unexpected(fd.error());
    return std::make_unique<HeldName>(*fd);
  }

  bool pipe_exists(std::string_view name) override {
    // Opened without O_CREAT so that asking about a name leaves no file behind. The file's
    // presence alone proves nothing, because it stays after its holder has gone.
    Fd fd(::open(lock_path(name).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // F_OFD_GETLK takes no lock. It overwrites probe with a conflicting lock if there is one, and
    // otherwise just sets its type to F_UNLCK, which is why the type is read back afterwards.
    if (::fcntl(fd.get(), F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
  }

  std::expected<std::unique_ptr<PipeStream>, std::uint32_t> connect(
      std::string_view name) override {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(kErrorInvalidFunction);
    const auto [addr, len] = address(name);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
      // Every failed connect is reported as a pipe that does not exist, whatever errno says.
      return std::unexpected(kErrorFileNotFound);
    }
    return std::make_unique<SocketStream>(fd.release());
  }

  std::expected<std::unique_ptr<PipeListener>, std::uint32_t> listen(
      std::string_view name) override {
    // The name is locked before the socket is bound, so a second listener is turned away here.
    // From then on the guard below frees the name again on each early return.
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
    // A failure here is not looked at because the open on the next line would then fail and report
    // it.
    std::filesystem::create_directories(dir_, ec);
    Fd fd(::open(lock_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(kErrorAccessDenied);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The lock belongs to this opening of the file and not to the process. A second hold in the
    // same process therefore fails too, and the descriptor that pipe_exists opens and closes does
    // not release it, as it would with ordinary fcntl locks. The zeroed length covers the whole
    // file.
    if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0) return std::unexpected(kErrorAccessDenied);
    return fd.release();
  }

  // The address is the same for all who use the same data directory and the same name, ignoring
  // ASCII case. The folder is part of the hash, so separate data directories do not meet in the
  // system-wide abstract namespace.
  std::pair<sockaddr_un, socklen_t> address(std::string_view name) const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string text =
        fmt::format("pivora-pipe/{:016x}", fnv1a(namespace_ + "|" + lower_ascii(name)));
    // The zero byte left in front marks the address as abstract. The text is 12 + 16 = 28
    // characters, and the length has to be exact, because further zero bytes would count as part
    // of the name.
    std::memcpy(addr.sun_path + 1, text.data(), text.size());
    return {addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size())};
  }

  std::filesystem::path dir_;
  std::string namespace_;
};

}  // namespace

// Creates nothing on disk; the folder and the lock files appear when a name is first held.
std::unique_ptr<NamedPipes> open_named_pipes(const Context& platform) {
  return std::make_unique<PosixNamedPipes>(platform.data_dir());
}

}  // namespace pivora::platform

// ---------------------------------------------------------------------------------------------
// Session pipes

namespace pivora::platform {
namespace {

constexpr std::uint32_t kErrorBadPipe = 230;
constexpr int kSessionBuffer = 64 * 1024;

// Translates errno for the session pipes: a lost connection, a refused permission, and one general
// code for the rest.
std::uint32_t pipe_error(int error) {
  switch (error) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
      return kErrorBrokenPipe;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    default:
      return kErrorBadPipe;
  }
}

// The kernel recorded these credentials when the connection was set up, so the number does not
// come from anything the peer sent. A process id of zero or less is treated as unknown and becomes
// an error.
std::expected<std::uint32_t, std::uint32_t> peer_process_id(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) {
    return std::unexpected(kErrorBadPipe);
  }
  return static_cast<std::uint32_t>(cred.pid);
}

// The part shared by both ends of a session pipe and by the in-process pair. Peeks and reads
// return at once whatever mode the socket is in, because they pass MSG_DONTWAIT themselves;
// whether a full buffer makes a write wait is chosen at construction.
class SessionSocket {
 public:
  explicit SessionSocket(int fd, bool blocking_writes)
      : fd_(fd), write_flags_(MSG_NOSIGNAL | (blocking_writes ? 0 : MSG_DONTWAIT)) {}

  std::expected<std::size_t, std::uint32_t> peek_count() {
    // A peek of one byte tells "nothing yet" (would block) from "the peer has closed" (end of
    // stream); the count of what waits comes after it.
    std::uint8_t probe = 0;
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) break;
      if (n == 0) return std::unexpected(kErrorBrokenPipe);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return std::unexpected(pipe_error(errno));
    }
    int waiting = 0;
    // The peek has already shown that at least one byte is there, so a count that fails or comes
    // back lower is answered with 1.
    if (::ioctl(fd_.get(), FIONREAD, &waiting) != 0 || waiting < 1) return 1;
    return static_cast<std::size_t>(waiting);
  }

  // Reports the two quiet cases the other way round from peek_count: nothing waiting is
  // kErrorNoData here, and a closed peer is a count of zero. In peek_count nothing waiting is zero
  // and a closed peer is kErrorBrokenPipe.
  std::expected<std::size_t, std::uint32_t> read(std::span<std::uint8_t> buffer) {
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(kErrorNoData);
      return std::unexpected(pipe_error(errno));
    }
  }

  std::expected<std::size_t, std::uint32_t> write(std::span<const std::uint8_t> bytes) {
    for (;;) {
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), write_flags_);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      // A full buffer is not a failure: zero bytes were taken, and the caller may offer them again
      // later.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      return std::unexpected(pipe_error(errno));
    }
  }

  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  int write_flags_;
};

// One end of an in-process pair. Its writes do not wait, so one thread can serve both ends without
// blocking on itself.
class PairEnd final : public SessionPipe {
 public:
  explicit PairEnd(int fd) : socket_(fd, false) {}
  std::expected<std::size_t, std::uint32_t> peek_count() override { return socket_.peek_count(); }
  std::expected<std::size_t, std::uint32_t> read(std::span<std::uint8_t> buffer) override {
    return socket_.read(buffer);
  }
  std::expected<std::size_t, std::uint32_t> write(std::span<const std::uint8_t> bytes) override {
    return socket_.write(bytes);
  }

 private:
  SessionSocket socket_;
};

// The client's writes wait for room, which also relies on open_session_pipe leaving its socket in
// blocking mode. Its reads still return at once.
class SessionClient final : public SessionPipeClient {
 public:
  explicit SessionClient(int fd) : socket_(fd, true) {}
  std::expected<std::size_t, std::uint32_t> peek_count() override { return socket_.peek_count(); }
  std::expected<std::size_t, std::uint32_t> read(std::span<std::uint8_t> buffer) override {
    return socket_.read(buffer);
  }
  std::expected<std::size_t, std::uint32_t> write(std::span<const std::uint8_t> bytes) override {
    return socket_.write(bytes);
  }
  std::expected<std::uint32_t, std::uint32_t> server_process_id() override {
    return peer_process_id(socket_.fd());
  }

 private:
  SessionSocket socket_;
};

// Serves a single client in its lifetime. It starts out listening, and connect is called
// repeatedly until it returns true; until then the data methods answer kErrorPipeNotConnected. The
// client's socket is kept after a disconnect, so reconnecting takes a new server.
class SessionServer final : public SessionPipeServer {
 public:
  SessionServer(int listener, int lock, std::string path)
      : listener_(listener), lock_(lock), path_(std::move(path)) {}
  ~SessionServer() override {
    forget_name();
    // Still holding the lock, so nobody can have taken the name meanwhile.
    ::unlink((path_ + ".lock").c_str());
  }
  SessionServer(const SessionServer&) = delete;
  SessionServer& operator=(const SessionServer&) = delete;

  std::expected<bool, std::uint32_t> connect() override {
    // Calling again after the client has come is harmless and keeps the same connection.
    if (client_) return true;
    for (;;) {
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSessionBuffer, sizeof kSessionBuffer);
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSessionBuffer, sizeof kSessionBuffer);
        client_.emplace(fd, false);
        // One instance: nobody else may reach the name once its client has come.
        forget_name();
        return true;
      }
      // ECONNABORTED means that a waiting client gave up before it was accepted, so the next one
      // is tried.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Nobody has come yet; the listening socket does not block, so the caller polls.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      return std::unexpected(pipe_error(errno));
    }
  }

  std::expected<std::uint32_t, std::uint32_t> client_process_id() override {
    if (!client_) return std::unexpected(kErrorPipeNotConnected);
    return peer_process_id(client_->fd());
  }
  std::expected<std::size_t, std::uint32_t> peek_count() override {
    if (!client_) return std::unexpected(kErrorPipeNotConnected);
    return client_->peek_count();
  }
  std::expected<std::size_t, std::uint32_t> read(std::span<std::uint8_t> buffer) override {
    if (!client_) return std::unexpected(kErrorPipeNotConnected);
    return client_->read(buffer);
  }
  std::expected<std::size_t, std::uint32_t> write(std::span<const std::uint8_t> bytes) override {
    if (!client_) return std::unexpected(kErrorPipeNotConnected);
    return client_->write(bytes);
  }

 private:
  // Runs when the client arrives and again from the destructor. Releasing the listener makes the
  // second call do nothing, so the path is not unlinked twice.
  void forget_name() {
    if (listener_.get() >= 0) {
      ::unlink(path_.c_str());
      ::close(listener_.release());
    }
  }

  Fd listener_;
  // Not read after construction, but its open descriptor keeps the name taken, even after the
  // socket file has gone.
  Fd lock_;
  std::string path_;
  std::optional<SessionSocket> client_;
};

// The socket of a session pipe name: "pipe-" and the name in lower case, its marks kept as in
// lock files, in the runtime directory. A path too long for a socket address is reached through
// the directory's descriptor (/proc/self/fd/N/...), which stays open while the address is used.
struct SessionAddress {
  sockaddr_un addr{};
  std::string path;  // the socket file's real path
  int dir = -1;
  // Copying is ruled out below because two copies would close the same directory descriptor.
  SessionAddress() = default;
  SessionAddress(const SessionAddress&) = delete;
  SessionAddress& operator=(const SessionAddress&) = delete;
  ~SessionAddress() {
    if (dir >= 0) ::close(dir);
  }
};

std::expected<std::unique_ptr<SessionAddress>, std::uint32_t> session_address(
    std::string_view name) {
  constexpr std::string_view kPrefix = "\\\\.\\pipe\\";
  // The prefix is optional and matched without regard to case, so "\\.\pipe\PivoraUI" and
  // "pivoraui" both lead to the file "pipe-pivoraui".
  if (name.size() >= kPrefix.size() && lower_ascii(name.substr(0, kPrefix.size())) == kPrefix) {
    name.remove_prefix(kPrefix.size());
  }
  auto dir = posix::runtime_directory();
  if (!dir) return std::unexpected(kErrorAccessDenied);
  // Returned by pointer because the type can be neither copied nor moved, and its descriptor has
  // to outlive the bind or connect that uses the address.
  auto out = std::make_unique<SessionAddress>();
  out->addr.sun_family = AF_UNIX;
  const std::string file = "pipe-" + file_name_of(name);
  out->path = *dir + "/" + file;
  std::string reach = out->path;
  // Equal length is already too long, since the terminating zero needs a byte. With the 108 bytes
  // Linux gives, a folder of 80 characters and a file name of 40 make 121 and take the detour,
  // where "/proc/self/fd/7/" and the name come to 56.
  if (reach.size() >= sizeof out->addr.sun_path) {
    out->dir = ::open(dir->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out->dir < 0) return std::unexpected(kErrorAccessDenied);
    reach = fmt::format("/proc/self/fd/{}/{}", out->dir, file);
  }
  // Still too long after the detour, so the pipe name itself is at fault.
  if (reach.size() >= sizeof out->addr.sun_path) return std::unexpected(kErrorInvalidParameter);
  std::memcpy(out->addr.sun_path, reach.data(), reach.size());
  return out;
}

}  // namespace

// The order is what protects a running server: the lock is taken first, and just its holder
// removes the old socket file. That removal is needed because bind refuses a path that already
// exists, even one whose server is dead.
std::expected<std::unique_ptr<SessionPipeServer>, std::uint32_t> create_session_pipe(
    std::string_view name) {
  auto address = session_address(name);
  if (!address) return std::unexpected(address.error());
  const SessionAddress& at = **address;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::unexpected(kErrorInvalidFunction);
  // The name is held by a lock beside the socket file; a socket file without a held lock is
  // what a killed server left, and is taken over.
  const std::string lock_path = at.path + ".lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return std::unexpected(kErrorAccessDenied);
  struct flock hold {};
  hold.l_type = F_WRLCK;
  hold.l_whence = SEEK_SET;
  if (::fcntl(lock.get(), F_OFD_SETLK, &hold) != 0) return std::unexpected(kErrorAccessDenied);
  ::unlink(at.path.c_str());
  const auto* sa = reinterpret_cast<const sockaddr*>(&at.addr);
  if (::bind(fd.get(), sa, sizeof at.addr) != 0 || ::listen(fd.get(), 1) != 0) {
    // Read before the two unlink calls, which may change errno.
    const std::uint32_t error = pipe_error(errno);
    ::unlink(at.path.c_str());
    ::unlink(lock_path.c_str());
    return std::unexpected(error);
  }
  // Passes on the real path, not the /proc form, because the directory descriptor behind the
  // latter closes with the address when this function returns.
  return std::make_unique<SessionServer>(fd.release(), lock.release(), at.path);
}

std::expected<std::unique_ptr<SessionPipeClient>, std::uint32_t> open_session_pipe(
    std::string_view name) {
  auto address = session_address(name);
  if (!address) return std::unexpected(address.error());
  const SessionAddress& at = **address;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(kErrorInvalidFunction);
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&at.addr), sizeof at.addr) == 0) {
      break;
    }
    if (errno == EINTR) continue;
    // No socket file at all, or one left behind with nobody listening: for the caller both mean
    // that there is no such pipe.
    if (errno == ENOENT || errno == ECONNREFUSED) return std::unexpected(kErrorFileNotFound);
    if (errno == EAGAIN) return std::unexpected(kErrorPipeBusy);
    return std::unexpected(pipe_error(errno));
  }
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &kSessionBuffer, sizeof kSessionBuffer);
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &kSessionBuffer, sizeof kSessionBuffer);
  return std::make_unique<SessionClient>(fd.release());
}

// Joins two ends without a name, a lock or a file; what is written to one is read from the other.
std::expected<SessionPipePair, std::uint32_t> session_pipe_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    return std::unexpected(kErrorInvalidFunction);
  }
  return SessionPipePair{std::make_unique<PairEnd>(fds[0]), std::make_unique<PairEnd>(fds[1])};
}

}  // namespace pivora::platform
