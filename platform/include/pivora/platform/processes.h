// Processes: this process's own identity, running a tool and waiting for it, starting a program
// with its standard streams piped to this one or detached without any, watching another
// process and naming its image, starting a program elevated (the "runas" verb,
// which asks the user), and the Windows directory.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pivora/platform/context.h"
#include "pivora/platform/pipes.h"

namespace pivora::platform {

inline constexpr std::uint32_t kErrorCancelled = 1223;

std::uint32_t current_process_id();
// Lifts this process's limit of open descriptors (files, pipes, sockets) to the most the system
// allows it, as Windows gives a process handles without a low per-process cap; the limit now in
// force (0 when it cannot be read). A desktop session's default of 1024 is otherwise within
// reach of many peers connecting at once.
std::uint64_t raise_descriptor_limit();
// The creation time of this process as a Windows FILETIME (100 ns units since 1601), if known.
std::optional<std::uint64_t> process_creation_filetime();
// The full path of the running executable, or the failure's text.
std::expected<std::filesystem::path, std::string> current_executable();

// Ctrl-C and the system's request to end this process (SIGINT and SIGTERM on Linux) no longer end
// it at once: each one calls `on_request` on a thread of its own, which asks the program to end
// in its own order. Call it before any other thread starts, so every later thread leaves those
// requests to that one; the watch lasts until the process ends. The system's text when the
// thread cannot start.
std::expected<void, std::string> watch_stop_requests(std::function<void()> on_request);

// A program started with pipes for its standard input, output and error.
class ChildProcess {
 public:
  enum class Stream : std::uint8_t { output, errors };
  struct Line {
    enum class Kind : std::uint8_t { line, timed_out, ended } kind = Kind::ended;
    std::string text;  // without its line feed; at the end, what was left unterminated
  };

  // Terminates a child that still runs and waits for it, so none outlives its handle.
  virtual ~ChildProcess() = default;
  virtual std::uint32_t id() const = 0;
  // Writes all of `data` to the child's standard input (interrupted writes are repeated); the
  // system's text once the pipe is closed or broken.
  virtual std::expected<void, std::string> write_input(std::string_view data) = 0;
  virtual void close_input() = 0;
  // The next line of the stream, waiting at most `timeout` for it.
  virtual Line read_line(Stream stream, std::chrono::milliseconds timeout) = 0;
  // The exit status once the child has ended (128 + the signal number for a signal), without
  // waiting.
  virtual std::optional<int> exit_code() = 0;
  // Asks the child to end (SIGTERM), or ends it at once with `force` (SIGKILL).
  virtual void terminate(bool force) = 0;
  // Waits at most `timeout` for the child to end: its exit status, or none when it still runs.
  virtual std::optional<int> wait(std::chrono::milliseconds timeout) = 0;
  // Closes this side's pipes and lets the child run on by itself: destroying the object then
  // neither ends nor waits for it, and the child is reaped in the background when it ends.
  virtual void detach() = 0;
  // Hands the read end of the stream's pipe to the caller, once, so that a thread of its own can
  // read the stream's bytes as they come (read_line then sees the stream ended); none when it was
  // taken before or the stream is not a pipe.
  virtual std::unique_ptr<PipeReader> take_stream(Stream /*stream*/) { return nullptr; }
};

struct SpawnOptions {
  // Set in the child's environment on top of this process's own.
  std::vector<std::pair<std::string, std::string>> environment;
  std::optional<std::filesystem::path> working_directory;
  // The child leads a process group of its own, so a signal to this process's group (Ctrl-C at
  // a terminal) does not reach it.
  bool new_process_group = false;
  // The child writes its standard error straight to this process's standard error; reading the
  // errors stream then gives its end at once.
  bool inherit_errors = false;
};

// Starts `program` (a path, not searched for) with the arguments and its standard streams piped
// to this process; the failure's text when it cannot start. No other handle of this process
// reaches the child (here or in spawn_detached).
std::expected<std::unique_ptr<ChildProcess>, std::string> spawn_piped(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const SpawnOptions& options = {});

// Another process, held to watch for its end (SYNCHRONIZE with limited query rights on
// Windows): the handle stays bound to that process even if its id is reused after it ends.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  virtual std::uint32_t id() const = 0;
  // Whether the process has ended (a wait that does not wait).
  virtual bool has_exited() = 0;
  // Waits without a time limit until the process has ended and gives its exit code; the
  // failure's text when the wait or the code cannot be had (a process this one did not start).
  virtual std::expected<std::uint32_t, std::string> wait_exit_code() {
    return std::unexpected(std::string("the exit code of this process is not available"));
  }
};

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
  // The same start, keeping the started process's handle (null where the system gave none), so
  // that the caller can tell when it ends and check that a pipe's client is that process.
  virtual std::expected<std::unique_ptr<ProcessHandle>, std::uint32_t> start_elevated_process(
      const std::filesystem::path& program, const std::string& parameters) = 0;
  // The same start (ShellExecuteExW with SEE_MASK_NOCLOSEPROCESS and SEE_MASK_NOASYNC) in
  // `working_directory`; the handle then also gives the started process's exit code.
  virtual std::expected<std::unique_ptr<ProcessHandle>, std::uint32_t> start_elevated_in(
      const std::filesystem::path& program, const std::string& parameters,
      const std::filesystem::path& working_directory) = 0;
  // The same start with the "open" verb, not elevated: a program that needs elevation asks for
  // it itself (msiexec.exe does), and the handle gives its exit code.
  virtual std::expected<std::unique_ptr<ProcessHandle>, std::uint32_t> start_opened_in(
      const std::filesystem::path& program, const std::string& parameters,
      const std::filesystem::path& working_directory) = 0;
  // The Windows directory as the system reports it (GetSystemWindowsDirectoryW), if it does.
  virtual std::optional<std::filesystem::path> windows_directory() = 0;
  // The Windows system directory as the system reports it (GetSystemDirectoryW into a buffer of
  // 32,768 wide characters), if it does: none for a length of 0 or one that does not fit.
  virtual std::optional<std::filesystem::path> system_directory() = 0;
};

// On Linux the Windows directory and its tools are the stand-ins under
// the data directory's platform-sim/windows, the system directory its "System32".
std::unique_ptr<Processes> open_processes(const Context& platform);

// An environment variable as the programs of this machine see it, none when unset. On Linux the
// process's own, and where it has none the program-files folders of the simulated machine:
// "ProgramW6432" and "ProgramFiles" name platform-sim/Program Files, "ProgramFiles(x86)"
// platform-sim/Program Files (x86).
std::optional<std::string> environment_variable(const Context& platform, std::string_view name);

// Opens a running process by its id (a pidfd on Linux); the failure's text.
std::expected<std::unique_ptr<ProcessHandle>, std::string> open_process(std::uint32_t id);

// Starts `program` with the arguments, without a window and with its standard streams connected
// to nothing (standard error to this process's own with `inherit_errors`), as a process that
// outlives this one, in a process group of its own on Linux; the failure's text when it cannot
// start. The handle reaps the child once it has seen the end, or in the background when dropped
// first.
std::expected<std::unique_ptr<ProcessHandle>, std::string> spawn_detached(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const SpawnOptions& options = {});

// A program file held open for reading from the check of its content until a process has been
// started from it. Windows keeps such a file from being written, renamed or deleted while the
// handle is open; Linux cannot stop the file's owner from writing into it in place, but a process
// started with `spawn_piped_from` runs the file this handle reaches, whatever its path names by
// then.
class ProgramFile {
 public:
  virtual ~ProgramFile() = default;
  // The size of the open file, or the system's text.
  virtual std::expected<std::uint64_t, std::string> size() = 0;
  // Up to `count` bytes from the current position (0 at the end), or the system's text.
  virtual std::expected<std::size_t, std::string> read(char* buffer, std::size_t count) = 0;
};

// Opens the file for reading; the system's text when it cannot.
std::expected<std::unique_ptr<ProgramFile>, std::string> open_program_file(
    const std::filesystem::path& path);

// A child of this process. Dropping the handle neither ends nor waits for the child; it is reaped
// in the background once it ends.
class ChildHandle : public ProcessHandle {
 public:
  // Ends the child at once and waits until it has ended.
  virtual void kill_and_wait() = 0;
};

// A child whose standard streams are separate pipe ends, so that each can be served by a thread
// of its own.
struct PipedChild {
  std::unique_ptr<ChildHandle> process;
  std::unique_ptr<PipeWriter> input;
  std::unique_ptr<PipeReader> output;
  std::unique_ptr<PipeReader> errors;
};

// Starts the program held open by `file` (execveat of the open file on Linux; `program` is only
// its name in the child's argument list) with the arguments, its standard streams piped to this
// process and the child's default handling of every signal; the system's text when it cannot
// start. `inherit_errors` and `new_process_group` are honoured as by spawn_piped.
std::expected<PipedChild, std::string> spawn_piped_from(ProgramFile& file,
                                                        const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments,
                                                        const SpawnOptions& options = {});

// Starts the program held open by `file` as spawn_detached starts a program by path: standard
// streams connected to nothing, a process group of its own, outliving this process.
std::expected<std::unique_ptr<ProcessHandle>, std::string> spawn_detached_from(
    ProgramFile& file, const std::filesystem::path& program,
    const std::vector<std::string>& arguments, const SpawnOptions& options = {});

// The executable of a running process in NT device form ("\Device\..."), as the system's
// application lists name it; the failure's text, also once the process has ended. On Linux it is
// "\Device" followed by the resolved /proc/<pid>/exe path with "\" separators.
std::expected<std::string, std::string> process_image_path(ProcessHandle& process);

}  // namespace pivora::platform
