// Process control for tests that play the system's part: finding a program's children, stopping,
// resuming and killing them, and taking in (and reaping) the children that a killed process
// leaves behind, so that their exit status can be checked.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pivora::platform::testing {

// The running children of `parent`, from /proc.
inline std::vector<std::uint32_t> child_processes(std::uint32_t parent) {
  std::vector<std::uint32_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) continue;
    // After the command: the state, then the parent's id.
    const std::uint32_t ppid = static_cast<std::uint32_t>(std::stoul(line.substr(close + 4)));
    if (ppid == parent) out.push_back(static_cast<std::uint32_t>(std::stoul(name)));
  }
  ::closedir(proc);
  return out;
}

enum class ProcessSignal { kill, stop, resume };

inline void signal_process(std::uint32_t pid, ProcessSignal signal) {
  const int number = signal == ProcessSignal::kill   ? SIGKILL
                     : signal == ProcessSignal::stop ? SIGSTOP
                                                     : SIGCONT;
  ::kill(static_cast<pid_t>(pid), number);
}

// Orphaned descendants of this process become its children (instead of init's), so that
// wait_adopted can collect their exit status.
inline void adopt_orphans() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// The exit status of an adopted child (128 + the signal for one killed by a signal), once it has
// ended; none when it still runs after `timeout` or is not this process's child.
inline std::optional<int> wait_adopted(std::uint32_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (r == static_cast<pid_t>(pid)) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace pivora::platform::testing
