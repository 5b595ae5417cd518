// Named shared memory, named events and named mutexes: the kernel objects through which a
// process and a driver (or two processes) exchange data without a round trip, or through which
// processes of one user session keep each other out. Names are Windows object names
// ("Global\HIDMaestroInput3"); each backend maps them into the namespace it was opened with, so
// separate data directories (and parallel test runs) never meet.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "pivora/platform/context.h"

namespace pivora::platform {

// A failed object call: which step failed and the Windows error code it gave (2: no object of
// that name, 5: access denied, ...).
struct ObjectError {
  enum class Step : std::uint8_t { mapping, view, event, security };
  Step step = Step::mapping;
  std::uint32_t code = 0;
  friend bool operator==(const ObjectError&, const ObjectError&) = default;
};

// A mapped view of a named mapping; unmapped and its handle closed when destroyed. Views are
// page-aligned, so 32-bit words at multiples of 4 can be used atomically.
class SharedMapping {
 public:
  virtual ~SharedMapping() = default;
  virtual std::span<std::uint8_t> bytes() = 0;
};

// An auto-reset event: set() releases one waiter (or the next wait), which resets it.
class SharedEvent {
 public:
  virtual ~SharedEvent() = default;
  virtual void set() = 0;
  // True when the event was set (and is now reset), false when the timeout passed first.
  virtual bool wait(std::chrono::milliseconds timeout) = 0;
};

class SharedObjects {
 public:
  virtual ~SharedObjects() = default;
  // Creates a read/write mapping of exactly `size` bytes, zero-filled, or opens the existing
  // one of that name as Windows does. Created objects are accessible to the creating user and
  // the system's service accounts only, at default integrity, so a low-integrity or other
  // user's process cannot write into them. Objects this call created disappear when the last
  // object returned for them is destroyed.
  virtual std::expected<std::unique_ptr<SharedMapping>, ObjectError> create_mapping(
      std::string_view name, std::size_t size) = 0;
  // Opens an existing mapping read/write; fails with 2 when there is none.
  virtual std::expected<std::unique_ptr<SharedMapping>, ObjectError> open_mapping(
      std::string_view name, std::size_t size) = 0;
  // Creates an auto-reset event, initially not set (same access as mappings).
  virtual std::expected<std::unique_ptr<SharedEvent>, ObjectError> create_event(
      std::string_view name) = 0;
  virtual std::expected<std::unique_ptr<SharedEvent>, ObjectError> open_event(
      std::string_view name) = 0;
};

// The named objects of this machine, in the namespace of the data directory `data_dir`.
std::unique_ptr<SharedObjects> open_shared_objects(const Context& platform);

// A handle of a named mutex of the user's session; closed when destroyed. The object lives while
// any handle of it is open, in any process.
class NamedMutexHandle {
 public:
  virtual ~NamedMutexHandle() = default;
};

struct CreatedMutex {
  std::unique_ptr<NamedMutexHandle> handle;
  // The object existed before this call (another process has it open).
  bool already_existed = false;
};

// Creates the named mutex ("Local\PivoraOutput") without taking ownership of it, or opens the
// one that exists, as CreateMutex does; the failure's text when neither is possible. On Linux
// the object is a file lock in the user's runtime directory ($XDG_RUNTIME_DIR, else a directory
// of this user's own in /tmp), so every process of the session sees it and it vanishes with
// the last process that holds it, however that process ends.
std::expected<CreatedMutex, std::string> create_named_mutex(std::string_view name);

// Owning a named mutex with a timed wait (CreateMutex, then WaitForSingleObject): acquired, with
// a handle that owns it until dropped, or busy (no handle) when another holder kept it for the
// whole wait. A holder that ended without letting go frees it, and that counts as acquired (the
// "abandoned" case). On Linux the ownership is a second file lock beside the one of
// create_named_mutex, so holding a name open and owning it stay apart as they do on Windows.
struct OwnedMutex {
  std::unique_ptr<NamedMutexHandle> handle;  // none when busy
};
struct MutexError {
  enum class Step : std::uint8_t { create, wait };
  Step step = Step::create;
  std::string text;
};
std::expected<OwnedMutex, MutexError> acquire_named_mutex(std::string_view name,
                                                          std::chrono::milliseconds timeout);

}  // namespace pivora::platform
