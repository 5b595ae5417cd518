// Files that are not regular ones, for the tests of readers that must refuse them at once: a
// reader that opens a named pipe without a writer waits for one, so these tests run the read on a
// thread of its own and release a stuck reader rather than hang.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/testing/eventually.h"

namespace pivora::platform::testing {

// A new named pipe that only this user may open.
inline bool make_named_pipe(const std::filesystem::path& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

// Opens the pipe's writing end without waiting and closes it again: a reader stuck in its open
// goes on and reads the end of the file; with no reader there, nothing happens.
inline void release_named_pipe(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// Runs `read` on a thread of its own and gives its result when it returns within `limit`. A read
// still stuck then is released through `pipe` (until it returns) and counts as a failure.
template <typename Read>
std::optional<std::invoke_result_t<Read>> returns_within(
    Read&& read, const std::filesystem::path& pipe, std::chrono::milliseconds limit = kEventLimit) {
  auto pending = std::async(std::launch::async, std::forward<Read>(read));
  if (pending.wait_for(limit) == std::future_status::ready) return pending.get();
  while (pending.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    release_named_pipe(pipe);
  }
  pending.get();
  return std::nullopt;
}

}  // namespace pivora::platform::testing
