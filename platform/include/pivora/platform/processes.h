// Processes: this process's own identity, running a tool and waiting for it, starting a program
// elevated (the "runas" verb, which asks the user), and the Windows directory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pivora::platform {

inline constexpr std::uint32_t kErrorCancelled = 1223;

std::uint32_t current_process_id();
// The creation time of this process as a Windows FILETIME (100 ns units since 1601), if known.
std::optional<std::uint64_t> process_creation_filetime();
// The full path of the running executable, or the failure's text.
std::expected<std::filesystem::path, std::string> current_executable();

enum class ChildStreams : std::uint8_t { Inherit, Discard };

class Processes {
 public:
  virtual ~Processes() = default;
  // Runs the program with the arguments and waits until it ends: its exit code, or the text of
  // the failure to start or wait for it.
  virtual std::expected<int, std::string> run(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments,
                                              ChildStreams streams) = 0;
  // Starts the program elevated with a parameter text (split as a command line is) and does not
  // wait for it. Returns 0, or the Windows error (1223 when the user declined).
  virtual std::uint32_t start_elevated(const std::filesystem::path& program,
                                       const std::string& parameters) = 0;
  // The Windows directory as the system reports it (GetSystemWindowsDirectoryW), if it does.
  virtual std::optional<std::filesystem::path> windows_directory() = 0;
};

// On Linux the Windows directory and its tools are the stand-ins under
// `data_dir`/platform-sim/windows.
std::unique_ptr<Processes> open_processes(const std::filesystem::path& data_dir);

}  // namespace pivora::platform
