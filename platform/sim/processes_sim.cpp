// Processes on Linux with the Windows-only parts stood in: an elevated start is a detached child
// marked elevated (PIVORA_SIM_ELEVATED=1; the knob "elevation_declined" makes the user decline,
// and nothing starts), its parameter text split by the Windows rules,
// the Windows directory is platform-sim/windows (its system directory "System32"), made with what
// Windows always has when the processes are opened, and its tools (pnputil, msiexec) are the
// stand-ins of this folder.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pivora/platform/device_io.h"
#include "pivora/platform/processes.h"
#include "platform/sim/pnputil_sim.h"
#include "platform/sim/sim_state.h"

#include <nlohmann/json.hpp>

namespace pivora::platform::sim {
namespace {

// A parameter text split as Windows' C runtime splits a command line: blanks and tabs separate
// arguments outside double quotes; 2n backslashes before a quote give n backslashes and the quote
// opens or closes quoting, 2n + 1 give n backslashes and a literal quote; backslashes before
// anything else stay as they are; inside quotes "" is one literal quote.
std::vector<std::string> split_parameters(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == n) break;
    std::string current;
    bool quoted = false;
    while (i < n && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
      if (text[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && text[i] == '\\') ++slashes, ++i;
        if (i < n && text[i] == '"') {
          current.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            current += '"';
            ++i;
          }
        } else {
          current.append(slashes, '\\');
        }
      } else if (text[i] == '"') {
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          current += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        current += text[i++];
      }
    }
    out.push_back(std::move(current));
  }
  return out;
}

std::vector<char*> argv_of(const std::filesystem::path& program, std::vector<std::string>& args) {
  std::vector<char*> argv;
  static thread_local std::string program_text;
  program_text = program.string();
  argv.push_back(program_text.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// An elevated child this process started; reaped once it has ended, so its id stays its own
// until then. A handle closed while the child runs, or before its end was seen, leaves the reaping
// to a thread that waits for it: Windows frees an ended process whose handles are closed, and a
// child nobody waits for would stay behind as a zombie for as long as this process runs.
class ElevatedChild final : public ProcessHandle {
 public:
  explicit ElevatedChild(pid_t pid) : pid_(pid) {}
  ~ElevatedChild() override {
    if (exited_) return;
    std::thread([pid = pid_] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  ElevatedChild(const ElevatedChild&) = delete;
  ElevatedChild& operator=(const ElevatedChild&) = delete;
  std::uint32_t id() const override { return static_cast<std::uint32_t>(pid_); }
  bool has_exited() override {
    if (exited_) return true;
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) code_ = exit_code_of(status);
    if (reaped == pid_ || (reaped < 0 && errno == ECHILD)) exited_ = true;
    return exited_;
  }
  std::expected<std::uint32_t, std::string> wait_exit_code() override {
    while (!exited_) {
      int status = 0;
      const pid_t reaped = ::waitpid(pid_, &status, 0);
      if (reaped == pid_) {
        code_ = exit_code_of(status);
        exited_ = true;
      } else if (errno != EINTR) {
        if (errno != ECHILD) return std::unexpected(std::string(std::strerror(errno)));
        exited_ = true;
      }
    }
    const int code = code_.load();
    if (code < 0) return std::unexpected(std::string(std::strerror(ECHILD)));
    return static_cast<std::uint32_t>(code);
  }

 private:
  // A process ended by a signal reports 128 + the signal, as a shell does.
  static int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_;
  std::atomic<bool> exited_{false};  // the session and the key and mouse worker both ask
  std::atomic<int> code_{-1};        // unknown when another waiter reaped the child
};

// A tool of the stand-in Windows directory that ran in this process, ended with its code.
class FinishedTool final : public ProcessHandle {
 public:
  explicit FinishedTool(std::uint32_t code) : code_(code) {}
  std::uint32_t id() const override { return current_process_id(); }
  bool has_exited() override { return true; }
  std::expected<std::uint32_t, std::string> wait_exit_code() override { return code_; }

 private:
  std::uint32_t code_;
};

// ERROR_DIRECTORY: the working directory is not one.
constexpr std::uint32_t kErrorDirectory = 267;

class SimProcesses final : public Processes {
 public:
  explicit SimProcesses(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {
    ensure_sim_windows_directory(data_dir_);
  }

  std::expected<int, std::string> run(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments,
                                      ChildStreams streams) override {
    if (program.lexically_normal() == pnputil_path(data_dir_).lexically_normal()) {
      return run_pnputil(data_dir_, arguments);
    }
    std::vector<std::string> args = arguments;
    std::vector<char*> argv = argv_of(program, args);
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (pid == 0) {
      if (streams == ChildStreams::Discard) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      return std::unexpected("program not found: " + program.string());
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::uint32_t start_elevated(const std::filesystem::path& program,
                               const std::string& parameters) override {
    if (fault_switch(data_dir_, "elevation_declined")) return kErrorCancelled;
    if (::access(program.c_str(), X_OK) != 0) return kErrorFileNotFound;
    std::vector<std::string> args = split_parameters(parameters);
    std::vector<char*> argv = argv_of(program, args);
    // Detached: the grandchild is reparented, so no one has to wait for it.
    const pid_t pid = ::fork();
    if (pid < 0) return kErrorAccessDenied;
    if (pid == 0) {
      if (::fork() == 0) {
        ::setenv(kElevatedVariable, "1", 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
  }

  std::expected<std::unique_ptr<ProcessHandle>, std::uint32_t> start_elevated_process(
      const std::filesystem::path& program, const std::string& parameters) override {
    if (fault_switch(data_dir_, "elevation_declined")) return std::unexpected(kErrorCancelled);
    if (::access(program.c_str(), X_OK) != 0) return std::unexpected(kErrorFileNotFound);
    std::vector<std::string> args = split_parameters(parameters);
    std::vector<char*> argv = argv_of(program, args);
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(kErrorAccessDenied);
    if (pid == 0) {
      ::setenv(kElevatedVariable, "1", 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return std::make_unique<ElevatedChild>(pid);
  }

  std::expected<std::unique_ptr<ProcessHandle>, std::uint32_t> start_elevated_in(
      const std::filesystem::path& program, const std::string& parameters,
      const std::filesystem::path& working_directory) override {
    return start_in(program, parameters, working_directory, "runas");
  }

  std::expected<std::unique_ptr<ProcessHandle>, std::uint32_t> start_opened_in(
      const std::filesystem::path& program, const std::string& parameters,
      const std::filesystem::path& working_directory) override {
    return start_in(program, parameters, working_directory, "open");
  }

  std::optional<std::filesystem::path> windows_directory() override {
    if (fault_switch(data_dir_, "GetSystemWindowsDirectoryW")) return std::nullopt;
    return sim_windows_directory(data_dir_);
  }

  std::optional<std::filesystem::path> system_directory() override {
    if (fault_switch(data_dir_, "GetSystemDirectoryW")) return std::nullopt;
    return sim_windows_directory(data_dir_) / "System32";
  }

 private:
  // An elevated start ("runas": the user may decline, the child runs marked elevated) or a plain
  // one ("open") in the working directory, logged either way.
  std::expected<std::unique_ptr<ProcessHandle>, std::uint32_t> start_in(
      const std::filesystem::path& program, const std::string& parameters,
      const std::filesystem::path& working_directory, std::string_view verb) {
    std::vector<std::string> args = split_parameters(parameters);
    const bool elevated = verb == "runas";
    const bool declined = elevated && fault_switch(data_dir_, "elevation_declined");
    log_elevated_start(program, parameters, args, working_directory, declined, verb);
    if (declined) return std::unexpected(kErrorCancelled);
    if (program.lexically_normal() == msiexec_path(data_dir_).lexically_normal()) {
      return std::make_unique<FinishedTool>(run_msiexec(data_dir_, args));
    }
    if (::access(program.c_str(), X_OK) != 0) return std::unexpected(kErrorFileNotFound);
    std::error_code ec;
    if (!std::filesystem::is_directory(working_directory, ec)) {
      return std::unexpected(kErrorDirectory);
    }
    std::vector<char*> argv = argv_of(program, args);
    const std::string directory = working_directory.string();
    const std::string data_dir = data_dir_.string();
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(kErrorAccessDenied);
    if (pid == 0) {
      if (::chdir(directory.c_str()) != 0) ::_exit(127);
      if (elevated) ::setenv(kElevatedVariable, "1", 1);
      // The program acts on this data directory's simulated machine, as a setup program acts on
      // the one Windows it runs on.
      ::setenv(kDataDirVariable, data_dir.c_str(), 1);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return std::make_unique<ElevatedChild>(pid);
  }

  // Each request, declined or not, is a line of platform-sim/elevated-starts.jsonl: the program,
  // the parameter text, the arguments it splits into, the working directory and the verb.
  void log_elevated_start(const std::filesystem::path& program, const std::string& parameters,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& working_directory, bool declined,
                          std::string_view verb) {
    const nlohmann::json line = {
        {"program", program.string()}, {"parameters", parameters},
        {"arguments", args},           {"working_directory", working_directory.string()},
        {"declined", declined},        {"verb", verb}};
    std::error_code ec;
    std::filesystem::create_directories(sim_dir(data_dir_), ec);
    std::ofstream(elevated_start_log(data_dir_), std::ios::app | std::ios::binary)
        << line.dump() << '\n';
  }

  std::filesystem::path data_dir_;
};

}  // namespace

std::filesystem::path elevated_start_log(const std::filesystem::path& data_dir) {
  return sim_dir(data_dir) / "elevated-starts.jsonl";
}

std::filesystem::path sim_windows_directory(const std::filesystem::path& data_dir) {
  return sim_dir(data_dir) / "windows";
}

void ensure_sim_windows_directory(const std::filesystem::path& data_dir) {
  const auto windows = sim_windows_directory(data_dir);
  for (const auto& folder : {windows / "Temp", windows / "INF",
                             windows / "System32" / "DriverStore" / "FileRepository"}) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      std::fprintf(stderr, "[platform-sim] cannot make %s: %s\n", folder.c_str(),
                   ec.message().c_str());
    }
  }
}

}  // namespace pivora::platform::sim

namespace pivora::platform {

std::unique_ptr<Processes> open_processes(const Context& platform) {
  return std::make_unique<sim::SimProcesses>(platform.data_dir());
}

std::optional<std::string> environment_variable(const Context& platform, std::string_view name) {
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
  if (name == "ProgramW6432" || name == "ProgramFiles") {
    return (sim::sim_dir(platform.data_dir()) / "Program Files").string();
  }
  if (name == "ProgramFiles(x86)") {
    return (sim::sim_dir(platform.data_dir()) / "Program Files (x86)").string();
  }
  return std::nullopt;
}

}  // namespace pivora::platform
