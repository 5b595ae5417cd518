// This process's identity and children with piped standard streams (posix_spawn, poll).
#include "pivora/platform/processes.h"
#include "platform/posix/fd_pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace pivora::platform {

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

std::uint64_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // An unlimited hard limit still stops at the kernel's own ceiling, which a soft limit may not
  // pass: a generous fixed figure is taken then.
  constexpr rlim_t kUnlimitedTarget = 1 << 16;
  const rlim_t target = limit.rlim_max == RLIM_INFINITY ? kUnlimitedTarget : limit.rlim_max;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
    const rlimit raised{target, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = target;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

namespace {

// Posted by the stop requests' handler, taken by the thread that passes them on.
sem_t& stop_requests_posted() {
  // Initialised in place: a semaphore may not be copied.
  struct Posted {
    sem_t semaphore;
    Posted() { ::sem_init(&semaphore, 0, 0); }
  };
  static Posted posted;
  return posted.semaphore;
}

extern "C" void post_stop_request(int) {
  const int saved = errno;
  ::sem_post(&stop_requests_posted());
  errno = saved;
}

}  // namespace

std::expected<void, std::string> watch_stop_requests(std::function<void()> on_request) {
  sigset_t requests;
  sigemptyset(&requests);
  sigaddset(&requests, SIGINT);
  sigaddset(&requests, SIGTERM);
  // Blocked here, so inherited by every thread started later, which then never runs the handler
  // in the middle of its own work. Threads that libraries started before this (a web engine's
  // allocator starts one as it loads) do not block them: a handler, not a wait for the signal,
  // takes a request whichever thread it lands on, where the default action would end the
  // process at once.
  (void)stop_requests_posted();
  struct sigaction action {};
  action.sa_handler = post_stop_request;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  if (const int failed = ::pthread_sigmask(SIG_BLOCK, &requests, nullptr); failed != 0) {
    return std::unexpected(std::string(std::strerror(failed)));
  }
  try {
    std::thread([requests, on_request = std::move(on_request)] {
      // This thread takes the requests when no earlier thread does.
      (void)::pthread_sigmask(SIG_UNBLOCK, &requests, nullptr);
      for (;;) {
        if (::sem_wait(&stop_requests_posted()) == 0) on_request();
      }
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

std::optional<std::uint64_t> process_creation_filetime() {
  // Field 22 of /proc/self/stat is the start time in clock ticks after boot; "btime" of
  // /proc/stat is the boot time in seconds since 1970.
  std::ifstream stat_file("/proc/self/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return std::nullopt;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) start_ticks = std::stoull(field);
  }
  std::ifstream proc_stat("/proc/stat");
  unsigned long long boot = 0;
  while (std::getline(proc_stat, line)) {
    if (line.rfind("btime ", 0) == 0) boot = std::stoull(line.substr(6));
  }
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (boot == 0 || hz <= 0) return std::nullopt;
  const std::uint64_t unix_100ns =
      boot * 10'000'000ull + start_ticks * (10'000'000ull / static_cast<std::uint64_t>(hz));
  return unix_100ns + 116'444'736'000'000'000ull;
}

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The environment of this process with `overrides` set on top, as "NAME=value" texts.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::map<std::string, std::string> vars;
  for (char** e = ::environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    vars.insert_or_assign(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  for (const auto& [name, value] : overrides) vars.insert_or_assign(name, value);
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// A child's argument and environment lists as exec takes them, built before the child starts.
struct ChildCommand {
  ChildCommand(const std::filesystem::path& path, const std::vector<std::string>& arguments,
               const std::vector<std::pair<std::string, std::string>>& environment)
      : program(path.string()), args(arguments), env(child_environment(environment)) {
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  ChildCommand(const ChildCommand&) = delete;
  ChildCommand& operator=(const ChildCommand&) = delete;

  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

int exit_status_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class PosixChildProcess final : public ChildProcess {
 public:
  PosixChildProcess(pid_t pid, int input, int output, int errors)
      : pid_(pid), input_(input), streams_{{{output, {}}, {errors, {}}}} {}

  ~PosixChildProcess() override {
    close_fd(input_);
    if (detached_) return;
    if (!exit_code()) {
      terminate(true);
      wait_blocking();
    }
    for (auto& s : streams_) close_fd(s.fd);
  }

  std::uint32_t id() const override { return static_cast<std::uint32_t>(pid_); }

  std::expected<void, std::string> write_input(std::string_view data) override {
    if (input_ < 0) return std::unexpected(std::string(std::strerror(EPIPE)));
    // A reader that has gone must show as a failed write, not end this process with SIGPIPE:
    // block the signal for this thread and take a pending one back before unblocking.
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    int failure = 0;
    while (!data.empty()) {
      const ssize_t n = ::write(input_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = errno;
        break;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (failure == EPIPE) {
      const timespec zero{};
      while (::sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    if (failure != 0) return std::unexpected(std::string(std::strerror(failure)));
    return {};
  }

  void close_input() override { close_fd(input_); }

  Line read_line(Stream stream, std::chrono::milliseconds timeout) override {
    StreamState& s = streams_[stream == Stream::output ? 0 : 1];
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto newline = s.buffer.find('\n');
      if (newline != std::string::npos) {
        Line line{Line::Kind::line, s.buffer.substr(0, newline)};
        s.buffer.erase(0, newline + 1);
        return line;
      }
      if (s.fd < 0) return Line{Line::Kind::ended, std::exchange(s.buffer, {})};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd pfd{s.fd, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return Line{Line::Kind::timed_out, {}};
      std::array<char, 4096> chunk;
      const ssize_t n = ::read(s.fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close_fd(s.fd);
        continue;
      }
      s.buffer.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }

  std::optional<int> exit_code() override {
    if (status_ || detached_) return status_;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) status_ = exit_status_of(status);
    return status_;
  }

  void terminate(bool force) override {
    if (!detached_ && !exit_code()) ::kill(pid_, force ? SIGKILL : SIGTERM);
  }

  void detach() override {
    if (detached_) return;
    detached_ = true;
    close_fd(input_);
    for (auto& s : streams_) close_fd(s.fd);
    if (exit_code()) return;
    // The thread holds nothing of this object, so it may outlive it; it ends with the child.
    std::thread([pid = pid_] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }

  std::unique_ptr<PipeReader> take_stream(Stream stream) override {
    StreamState& s = streams_[stream == Stream::output ? 0 : 1];
    if (s.fd < 0 || detached_) return nullptr;
    return posix::owned_pipe_reader(std::exchange(s.fd, -1));
  }

  std::optional<int> wait(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (exit_code()) return status_;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      ::usleep(2000);
    }
  }

 private:
  struct StreamState {
    int fd = -1;
    std::string buffer;
  };

  void wait_blocking() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return;
    }
    status_ = exit_status_of(status);
  }

  pid_t pid_;
  int input_;
  std::array<StreamState, 2> streams_;
  std::optional<int> status_;
  bool detached_ = false;
};

}  // namespace

namespace {

// Starts the program with the file actions given: default signal handling whatever this
// process ignores, nothing blocked, its own process group when asked, this environment with the
// options' variables on top. The failure's text names the program.
std::expected<pid_t, std::string> spawn_with(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments,
                                             const SpawnOptions& options,
                                             posix_spawn_file_actions_t& actions) {
  // After the standard streams are set up, every other descriptor is closed in the child: not
  // every descriptor of this process is marked close-on-exec (the network library's sockets are
  // not), and a child holding a listening socket would keep its port after this process ends.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (options.working_directory) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_directory->c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.new_process_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  ChildCommand command(program, arguments, options.environment);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, command.program.c_str(), &actions, &attr, command.argv.data(),
                               command.envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(command.program + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

std::expected<std::unique_ptr<ChildProcess>, std::string> spawn_piped(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const SpawnOptions& options) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]);
    return std::unexpected(std::string(std::strerror(e)));
  }
  if (options.inherit_errors) {
    err[0] = err[1] = -1;
  } else if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return std::unexpected(std::string(std::strerror(e)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, so only the three standard streams reach the child.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (err[1] >= 0) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const auto spawned = spawn_with(program, arguments, options, actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (err[1] >= 0) ::close(err[1]);
  if (!spawned) {
    ::close(in[1]);
    ::close(out[0]);
    if (err[0] >= 0) ::close(err[0]);
    return std::unexpected(spawned.error());
  }
  return std::make_unique<PosixChildProcess>(*spawned, in[1], out[0], err[0]);
}

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return path;
}

}  // namespace pivora::platform

namespace pivora::platform {
namespace {

// A pidfd: readable once the process has ended (also while it waits, unreaped, for its parent).
// For a child of this process the handle also reaps it: when the end is seen, or, if the handle
// goes first, by a thread that waits for the child in the background.
class PidfdProcess final : public ChildHandle {
 public:
  PidfdProcess(std::uint32_t id, int fd, bool child) : id_(id), fd_(fd), child_(child) {}
  ~PidfdProcess() override {
    ::close(fd_);
    if (!child_ || reaped_) return;
    std::thread([pid = static_cast<pid_t>(id_)] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  PidfdProcess(const PidfdProcess&) = delete;
  PidfdProcess& operator=(const PidfdProcess&) = delete;

  std::uint32_t id() const override { return id_; }

  void kill_and_wait() override {
    if (!child_ || reaped_) return;
    ::kill(static_cast<pid_t>(id_), SIGKILL);
    int status = 0;
    while (::waitpid(static_cast<pid_t>(id_), &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

  bool has_exited() override {
    if (reaped_) return true;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      const int r = ::poll(&p, 1, 0);
      if (r == 0) return false;
      if (r > 0 || errno != EINTR) break;
    }
    if (child_) {
      int status = 0;
      if (::waitpid(static_cast<pid_t>(id_), &status, WNOHANG) == static_cast<pid_t>(id_)) {
        reaped_ = true;
      }
    }
    return true;
  }

 private:
  std::uint32_t id_;
  int fd_;
  bool child_;
  bool reaped_ = false;
};

long pidfd_open(pid_t pid) {
  return ::syscall(SYS_pidfd_open, pid, 0u);
}

}  // namespace

std::expected<std::unique_ptr<ProcessHandle>, std::string> open_process(std::uint32_t id) {
  if (id == 0 || id > 0x7FFFFFFFu) return std::unexpected("no process " + std::to_string(id));
  const long fd = pidfd_open(static_cast<pid_t>(id));
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return std::make_unique<PidfdProcess>(id, static_cast<int>(fd), false);
}

std::expected<std::unique_ptr<ProcessHandle>, std::string> spawn_detached(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const SpawnOptions& options) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (!options.inherit_errors) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  SpawnOptions own_group = options;
  own_group.new_process_group = true;
  const auto spawned = spawn_with(program, arguments, own_group, actions);
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return std::unexpected(spawned.error());
  const long fd = pidfd_open(*spawned);
  if (fd < 0) {
    // Unwatchable: a child that could never be told apart from a later owner of its id.
    const int e = errno;
    ::kill(*spawned, SIGKILL);
    int status = 0;
    while (::waitpid(*spawned, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::string(std::strerror(e)));
  }
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return std::make_unique<PidfdProcess>(static_cast<std::uint32_t>(*spawned), static_cast<int>(fd),
                                        true);
}

std::expected<std::string, std::string> process_image_path(ProcessHandle& process) {
  std::error_code ec;
  const auto path =
      std::filesystem::read_symlink("/proc/" + std::to_string(process.id()) + "/exe", ec);
  if (ec) return std::unexpected(ec.message());
  // Read after the link: a process that ended may have left its id to another program, whose
  // image the link would name.
  if (process.has_exited()) return std::unexpected(std::string(std::strerror(ESRCH)));
  std::string out = "\\Device";
  for (const char c : path.string()) out.push_back(c == '/' ? '\\' : c);
  return out;
}

}  // namespace pivora::platform

namespace pivora::platform {
namespace {

class PosixProgramFile final : public ProgramFile {
 public:
  explicit PosixProgramFile(int fd) : fd_(fd) {}
  ~PosixProgramFile() override { ::close(fd_); }
  PosixProgramFile(const PosixProgramFile&) = delete;
  PosixProgramFile& operator=(const PosixProgramFile&) = delete;

  std::expected<std::uint64_t, std::string> size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return static_cast<std::uint64_t>(st.st_size);
  }
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t count) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, count);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

void close_pair(int (&fds)[2]) {
  for (int& fd : fds) close_fd(fd);
}

// In the forked child: only calls that are safe between fork and exec.
[[noreturn]] void exec_child(int program_fd, int status_fd, const int (&in)[2], const int (&out)[2],
                             const int (&err)[2], const char* directory, bool new_group,
                             char* const* argv, char* const* envp) {
  ::dup2(in[0], 0);
  ::dup2(out[1], 1);
  if (err[1] >= 0) ::dup2(err[1], 2);
  // Every other descriptor but the program and the status pipe (both close on exec) goes: not
  // every descriptor of this process is marked close-on-exec.
  const unsigned low = static_cast<unsigned>(std::min(program_fd, status_fd));
  const unsigned high = static_cast<unsigned>(std::max(program_fd, status_fd));
  ::syscall(SYS_close_range, 3u, low - 1, 0u);
  ::syscall(SYS_close_range, low + 1, high - 1, 0u);
  ::syscall(SYS_close_range, high + 1, ~0u, 0u);
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (new_group) ::setpgid(0, 0);
  int failure = 0;
  if (directory != nullptr && ::chdir(directory) != 0) failure = errno;
  if (failure == 0) {
    ::syscall(SYS_execveat, program_fd, "", argv, envp, AT_EMPTY_PATH);
    failure = errno;
  }
  while (::write(status_fd, &failure, sizeof failure) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

std::expected<std::unique_ptr<ProgramFile>, std::string> open_program_file(
    const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  return std::make_unique<PosixProgramFile>(fd);
}

namespace {

// Forks a child that runs the open program file with the given standard streams (the child's
// ends: input read end, output and error write ends; error -1 keeps this process's own) and
// waits until it has exec'd: its id, or the errno of the failure (the child is reaped then).
std::expected<pid_t, int> fork_program(PosixProgramFile& file, const int (&in)[2],
                                       const int (&out)[2], const int (&err)[2],
                                       const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments,
                                       const SpawnOptions& options) {
  int status[2] = {-1, -1};
  if (::pipe2(status, O_CLOEXEC) != 0) return std::unexpected(errno);
  // Everything the child needs is built before the fork.
  ChildCommand command(program, arguments, options.environment);
  const std::string directory =
      options.working_directory ? options.working_directory->string() : std::string();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    close_pair(status);
    return std::unexpected(e);
  }
  if (pid == 0) {
    exec_child(file.fd(), status[1], in, out, err,
               options.working_directory ? directory.c_str() : nullptr, options.new_process_group,
               command.argv.data(), command.envp.data());
  }
  close_fd(status[1]);
  // The status pipe closes on a successful exec; otherwise it carries the child's errno.
  int child_error = 0;
  ssize_t got = 0;
  while ((got = ::read(status[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  close_fd(status[0]);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(child_error);
  }
  return pid;
}

// The watchable handle of a child just started; a child that cannot be watched is ended.
std::expected<std::unique_ptr<PidfdProcess>, int> watch_child(pid_t pid) {
  const long pidfd = pidfd_open(pid);
  if (pidfd < 0) {
    const int e = errno;
    ::kill(pid, SIGKILL);
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(e);
  }
  ::fcntl(static_cast<int>(pidfd), F_SETFD, FD_CLOEXEC);
  return std::make_unique<PidfdProcess>(static_cast<std::uint32_t>(pid), static_cast<int>(pidfd),
                                        true);
}

}  // namespace

std::expected<PipedChild, std::string> spawn_piped_from(ProgramFile& file,
                                                        const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments,
                                                        const SpawnOptions& options) {
  auto* posix_file = dynamic_cast<PosixProgramFile*>(&file);
  if (posix_file == nullptr) return std::unexpected(std::string(std::strerror(EBADF)));
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  const auto fail = [&](int error) {
    close_pair(in), close_pair(out), close_pair(err);
    return std::unexpected(std::string(std::strerror(error)));
  };
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      (!options.inherit_errors && ::pipe2(err, O_CLOEXEC) != 0)) {
    return fail(errno);
  }
  const auto pid = fork_program(*posix_file, in, out, err, program, arguments, options);
  if (!pid) return fail(pid.error());
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  auto process = watch_child(*pid);
  if (!process) return fail(process.error());
  PipedChild child;
  child.process = std::move(*process);
  child.input = posix::owned_pipe_writer(std::exchange(in[1], -1));
  child.output = posix::owned_pipe_reader(std::exchange(out[0], -1));
  if (err[0] >= 0) child.errors = posix::owned_pipe_reader(std::exchange(err[0], -1));
  return child;
}

std::expected<std::unique_ptr<ProcessHandle>, std::string> spawn_detached_from(
    ProgramFile& file, const std::filesystem::path& program,
    const std::vector<std::string>& arguments, const SpawnOptions& options) {
  auto* posix_file = dynamic_cast<PosixProgramFile*>(&file);
  if (posix_file == nullptr) return std::unexpected(std::string(std::strerror(EBADF)));
  int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing < 0) return std::unexpected(std::string(std::strerror(errno)));
  const int in[2] = {nothing, -1};
  const int out[2] = {-1, nothing};
  const int err[2] = {-1, options.inherit_errors ? -1 : nothing};
  SpawnOptions own_group = options;
  own_group.new_process_group = true;
  const auto pid = fork_program(*posix_file, in, out, err, program, arguments, own_group);
  close_fd(nothing);
  if (!pid) return std::unexpected(std::string(std::strerror(pid.error())));
  auto process = watch_child(*pid);
  if (!process) return std::unexpected(std::string(std::strerror(process.error())));
  return std::unique_ptr<ProcessHandle>(std::move(*process));
}

}  // namespace pivora::platform
