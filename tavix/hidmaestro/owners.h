// Ownership of virtual devices on the machine: the owners registry with a liveness pipe per
// owning process, controller-index claims (administrators-only pipes whose first creator holds
// the index until its handle closes, also across a crash), and identity names with their keys.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pivora/platform/named_pipes.h"
#include "pivora/platform/registry.h"

namespace tavix::hidmaestro {

using pivora::platform::NamedPipes;
using pivora::platform::PipeHandle;

inline constexpr std::string_view kOwnersKey = "SOFTWARE\\HIDMaestroOwners";
inline constexpr std::string_view kIdentityKey = "SOFTWARE\\HIDMaestro\\Identity";
inline constexpr std::string_view kAdminPipePrefix = "ProtectedPrefix\\Administrators\\";
inline constexpr std::string_view kAdminPipeSecurity =
    "O:BAD:P(A;;0x00100080;;;SY)(A;;0x00100080;;;BA)(A;;0x00100080;;;LS)";
inline constexpr std::string_view kSdkVersion = "2.0.1";

// 32 lower-case hexadecimal digits: process id, creation FILETIME, Unix seconds (low 32 bits).
std::string owner_id(std::uint32_t pid, std::uint64_t creation_filetime,
                     std::uint32_t unix_seconds);
// "PV", the time part, the process id and the counter in upper-case hexadecimal (22 characters).
std::string identity_name(std::uint32_t time_part, std::uint32_t pid, std::uint16_t counter);

// What this process is, as the owners registry records it.
struct ProcessFacts {
  std::uint32_t pid = 0;
  std::uint64_t creation_filetime = 0;  // 0 when it cannot be read
  std::string image;                    // empty when unknown
};
using UnixClock = std::function<std::int64_t()>;  // seconds since 1970

// The process-wide owner state: one per process.
class Owners {
 public:
  Owners(pivora::platform::Registry& registry, NamedPipes& pipes, ProcessFacts facts,
         UnixClock clock);

  // Success, or the Windows code of the failed owner-pipe creation (0 when the pipe exists).
  std::expected<void, std::uint32_t> register_owner();
  std::optional<std::string> current_owner_id();
  void write_owner_controller(std::string_view identity, std::uint32_t index,
                              std::string_view device_id);
  void write_owner_instance_id(std::string_view identity, std::string_view instance_id);
  void remove_owner_controller(std::string_view identity);
  void unregister_owner();
  // "process <pid> (<image>, HIDMaestro <version>)" of the first other live owner with devices.
  std::optional<std::string> find_live_foreign_owner();

  std::string new_identity_name();

 private:
  std::optional<std::string> controller_key(std::string_view identity);

  pivora::platform::Registry& registry_;
  NamedPipes& pipes_;
  ProcessFacts facts_;
  UnixClock clock_;
  std::mutex mu_;
  std::optional<std::string> owner_id_;
  std::unique_ptr<PipeHandle> owner_pipe_;
  std::once_flag identity_time_once_;
  std::uint32_t identity_time_ = 0;
  std::atomic<std::uint32_t> identity_counter_{0};
};

struct PipeFailure {
  std::uint32_t code = 0;
  bool missing = false;  // no pipe of that name existed afterwards
  friend bool operator==(const PipeFailure&, const PipeFailure&) = default;
};

std::expected<std::unique_ptr<PipeHandle>, PipeFailure> create_admin_pipe(NamedPipes& pipes,
                                                                          std::string_view name);
bool pipe_exists(NamedPipes& pipes, std::string_view name);
// The claim of a controller index; closing the handle releases it.
std::expected<std::unique_ptr<PipeHandle>, PipeFailure> claim_controller_index(NamedPipes& pipes,
                                                                               std::uint32_t index);
// Whether another HIDMaestro client holds the index ("HIDMaestroOwner" + index).
bool owner_pipe_exists(NamedPipes& pipes, std::uint32_t index);

bool is_own_identity(std::string_view name);
std::string identity_of_instance(std::string_view instance_id);
std::expected<void, std::uint32_t> claim_identity_index(pivora::platform::Registry& registry,
                                                        std::string_view identity,
                                                        std::uint32_t index);
void delete_identity_key(pivora::platform::Registry& registry,
                         std::optional<std::string_view> identity);
// 64-bit FNV-1a over the text's UTF-16LE bytes.
std::uint64_t identity_hash(std::string_view text);

}  // namespace tavix::hidmaestro
