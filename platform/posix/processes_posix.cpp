#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pivora/platform/processes.h"

namespace pivora::platform {

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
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

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return path;
}

}  // namespace pivora::platform
