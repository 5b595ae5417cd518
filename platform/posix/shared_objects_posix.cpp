// Named objects as POSIX shared memory. A mapping is one shared-memory object of its exact
// size; an auto-reset event is a futex word in a small shared object of its own (a semaphore
// would remember a second set, an auto-reset event does not). Objects are created mode 0600:
// only the creating user (and root) can open them.

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "pivora/platform/shared_objects.h"

namespace pivora::platform {
namespace {

// Windows error codes of the errno values these calls give.
std::uint32_t windows_code(int err) {
  switch (err) {
    case ENOENT:
      return 2;  // ERROR_FILE_NOT_FOUND
    case EACCES:
    case EPERM:
      return 5;  // ERROR_ACCESS_DENIED
    case EMFILE:
    case ENFILE:
      return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case ENOMEM:
    case ENOSPC:
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case EINVAL:
      return 87;  // ERROR_INVALID_PARAMETER
    case ENAMETOOLONG:
      return 206;  // ERROR_FILENAME_EXCED_RANGE
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

// A name that cannot clash with another namespace's or with an object of the other kind:
// letters and digits kept, every other byte escaped.
std::string object_path(std::string_view space, char kind, std::string_view name) {
  std::string out = fmt::format("/pivora.{}.{}.", space, kind);
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("_{:02X}", c);
    }
  }
  return out;
}

class PosixMapping final : public SharedMapping {
 public:
  PosixMapping(void* base, std::size_t size, std::string unlink_path)
      : base_(base), size_(size), unlink_path_(std::move(unlink_path)) {}
  ~PosixMapping() override {
    ::munmap(base_, size_);
    if (!unlink_path_.empty()) ::shm_unlink(unlink_path_.c_str());
  }
  std::span<std::uint8_t> bytes() override { return {static_cast<std::uint8_t*>(base_), size_}; }

 private:
  void* base_;
  std::size_t size_;
  std::string unlink_path_;  // set for the object's creator
};

// Opens (and with `create`, creates and sizes) a shared-memory object and maps it.
std::expected<std::unique_ptr<PosixMapping>, ObjectError> map_object(const std::string& path,
                                                                     std::size_t size,
                                                                     bool create) {
  const int flags = O_RDWR | (create ? O_CREAT : 0);
  const int fd = ::shm_open(path.c_str(), flags, 0600);
  if (fd < 0) return std::unexpected(ObjectError{ObjectError::Step::mapping, windows_code(errno)});
  if (create) {
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(ObjectError{ObjectError::Step::mapping, windows_code(err)});
    }
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < size) {
      // Windows refuses a view larger than the mapping.
      ::close(fd);
      return std::unexpected(ObjectError{ObjectError::Step::view, 5});
    }
  }
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int err = errno;
  ::close(fd);
  if (base == MAP_FAILED) {
    if (create) ::shm_unlink(path.c_str());
    return std::unexpected(ObjectError{ObjectError::Step::view, windows_code(err)});
  }
  if (create) std::memset(base, 0, size);
  return std::make_unique<PosixMapping>(base, size, create ? path : std::string());
}

class FutexEvent final : public SharedEvent {
 public:
  explicit FutexEvent(std::unique_ptr<PosixMapping> word) : word_(std::move(word)) {}

  void set() override {
    std::atomic_ref<std::uint32_t> state(signal());
    if (state.exchange(1, std::memory_order_release) == 0) {
      ::syscall(SYS_futex, &signal(), FUTEX_WAKE, 1, nullptr, nullptr, 0);
    }
  }

  bool wait(std::chrono::milliseconds timeout) override {
    std::atomic_ref<std::uint32_t> state(signal());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::uint32_t expected = 1;
      if (state.compare_exchange_strong(expected, 0, std::memory_order_acquire)) return true;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      ::syscall(SYS_futex, &signal(), FUTEX_WAIT, 0, &ts, nullptr, 0);
    }
  }

 private:
  std::uint32_t& signal() { return *reinterpret_cast<std::uint32_t*>(word_->bytes().data()); }
  std::unique_ptr<PosixMapping> word_;
};

class PosixObjects final : public SharedObjects {
 public:
  explicit PosixObjects(std::string space) : space_(std::move(space)) {}

  std::expected<std::unique_ptr<SharedMapping>, ObjectError> create_mapping(
      std::string_view name, std::size_t size) override {
    return map_object(object_path(space_, 'm', name), size, true);
  }
  std::expected<std::unique_ptr<SharedMapping>, ObjectError> open_mapping(
      std::string_view name, std::size_t size) override {
    return map_object(object_path(space_, 'm', name), size, false);
  }
  std::expected<std::unique_ptr<SharedEvent>, ObjectError> create_event(
      std::string_view name) override {
    return event(name, true);
  }
  std::expected<std::unique_ptr<SharedEvent>, ObjectError> open_event(
      std::string_view name) override {
    return event(name, false);
  }

 private:
  std::expected<std::unique_ptr<SharedEvent>, ObjectError> event(std::string_view name,
                                                                 bool create) {
    auto word = map_object(object_path(space_, 'e', name), sizeof(std::uint32_t), create);
    if (!word) return std::unexpected(ObjectError{ObjectError::Step::event, word.error().code});
    return std::make_unique<FutexEvent>(std::move(*word));
  }

  std::string space_;
};

// FNV-1a of the directory's absolute path: a short name that differs between directories.
std::uint64_t path_hash(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::weakly_canonical(dir, ec);
  if (ec) abs = std::filesystem::absolute(dir, ec);
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : abs.string()) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

std::unique_ptr<SharedObjects> open_shared_objects(const Context& platform) {
  return std::make_unique<PosixObjects>(fmt::format("{:016x}", path_hash(platform.data_dir())));
}

}  // namespace pivora::platform
