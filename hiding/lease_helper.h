// The hiding lease helper: a second copy of the engine program ("--hidhide-lease") that alone
// changes HidHide's rules for automatic hiding. It hides on request, keeps checking the hiding
// and the engine's virtual outputs, and restores the rules when asked, when its engine falls
// silent or exits, and when anything fails; a record left by a helper that died is restored by
// the next one before it reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/error_chain.h"
#include "helper_pipe/helper_pipe.h"
#include "hiding/hiding_record.h"
#include "hiding/lease_messages.h"
#include "pivora/platform/device_io.h"
#include "pivora/platform/device_nodes.h"
#include "pivora/platform/shared_objects.h"
#include "pivora/platform/timers.h"
#include "records/status_records.h"

namespace pivora::hiding {

inline constexpr char kMappingLeaseName[] = "Local\\Pivora.HidHide.MappingLease";
inline constexpr std::size_t kMaxProtected = 8;
inline constexpr std::size_t kMaxProtectedBytes = 256;

// The helper waits this long for the mapping lease, in every Acquire and restore.
inline constexpr std::chrono::milliseconds kMappingLeaseWait{1500};

// What the helper takes from the system; tests replace any of it.
struct LeaseServices {
  platform::MonotonicClock* clock = nullptr;             // the system's when null
  std::function<void(std::chrono::milliseconds)> sleep;  // a real sleep when empty
  std::function<bool()> parent_exited;                   // never when empty
  std::shared_ptr<platform::DeviceIo> io;
  std::shared_ptr<platform::DeviceNodes> nodes;
  // Owning the mapping lease with a timed wait: the named mutex's, kMappingLeaseName.
  std::function<std::expected<platform::OwnedMutex, platform::MutexError>(
      std::chrono::milliseconds)>
      acquire_mutex = [](std::chrono::milliseconds timeout) {
        return platform::acquire_named_mutex(kMappingLeaseName, timeout);
      };
};

// The mapping lease, held from a hiding until its restore succeeds: a handle, none when another
// helper keeps it for the whole wait, or the failure ("无法取得隐藏规则控制权" when the mutex
// cannot be had, "无法确认隐藏规则控制权" when the wait failed), with the system's text as cause.
std::expected<std::unique_ptr<platform::NamedMutexHandle>, codec::Error> acquire_mapping_lease(
    LeaseServices& services, std::chrono::milliseconds timeout);

// The helper's state and its answers to the engine's requests.
class LeaseHelper {
 public:
  LeaseHelper(LeaseServices services, const std::filesystem::path& directory, std::string engine);
  ~LeaseHelper();

  std::expected<void, codec::Error> handle(const Control& request);
  std::expected<void, codec::Error> restore_lease();
  std::expected<void, codec::Error> verify_lease(bool strict);
  // Answers requests until the engine exits, falls silent, shuts the session down or a request
  // fails.
  std::expected<void, codec::Error> serve_lease(helper_pipe::HelperPipe& pipe);
  // From the first message to the final restore: the helper's whole conversation.
  std::expected<void, codec::Error> run(helper_pipe::HelperPipe& pipe);

  const records::VisibilityStatus& status() const { return status_; }
  bool holds_session() const { return session_.has_value(); }
  bool holds_lease() const { return lease_ != nullptr; }

 private:
  std::expected<void, codec::Error> acquire(const Acquire& request);
  std::expected<void, codec::Error> verify(const Verify& request);
  std::expected<void, codec::Error> take_lease();
  platform::MonoInstant now() const;
  void sleep(std::chrono::milliseconds d) const;
  bool parent_exited() const { return services_.parent_exited && services_.parent_exited(); }

  LeaseServices services_;
  RecoveryStore store_;
  std::string engine_;
  std::unique_ptr<platform::NamedMutexHandle> lease_;
  records::VisibilityStatus status_;
  std::vector<std::string> baseline_;
  std::vector<std::string> protected_;
  std::optional<Record> session_;
  platform::MonoInstant last_heartbeat_;
  platform::MonoInstant last_check_;
  bool expect_gamepad_ = false;
  bool preparing_ = false;
  bool restore_pending_ = false;
};

// The "--hidhide-lease" mode: checks the parent runs this same program, connects to its pipe and
// runs the helper.
std::expected<void, codec::Error> run_hidhide_lease_helper(const platform::Context& platform,
                                                           std::uint32_t parent_process_id,
                                                           const std::string& token);

}  // namespace pivora::hiding
