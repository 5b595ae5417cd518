// The engine's side of automatic hiding: the six hiding operations the runtime calls, over one
// session with the lease helper, which is started when one is needed. The engine never changes
// HidHide's rules itself: the helper owns them and restores them when the engine stops, hangs or
// dies. Every request is answered by exactly one reply, awaited with a time-out, and a helper
// that fails, falls silent or exits is dropped and replaced on the next start.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec/error_chain.h"
#include "helper_pipe/helper_pipe.h"
#include "hiding/lease_messages.h"
#include "hiding/targets.h"
#include "pivora/platform/device_nodes.h"
#include "pivora/platform/processes.h"
#include "pivora/platform/timers.h"
#include "records/status_records.h"

namespace pivora::hiding {

// A started lease helper, connected to the server end of its pipe.
struct HelperConnection {
  std::unique_ptr<helper_pipe::HelperPipe> pipe;
  std::unique_ptr<platform::ProcessHandle> helper;
};

using HelperStart = std::function<std::expected<HelperConnection, codec::Error>()>;

// What the hiding session takes from the system; tests replace any of it.
struct HidingServices {
  platform::MonotonicClock* clock = nullptr;             // the system's when null
  std::function<void(std::chrono::milliseconds)> sleep;  // a thread sleep when empty
  std::function<bool()> f12_pressed;                     // never held when empty
  // Run while a Verify reply is awaited, so the output helper keeps its heartbeats; the
  // process's output session when empty.
  std::function<std::expected<void, codec::Error>()> poll_output_session;
  // Starts the lease helper and waits for it to connect; start_lease_helper when empty.
  HelperStart start_helper;
  // The devices hiding targets are resolved over; required unless `resolve` is given.
  std::shared_ptr<platform::DeviceNodes> nodes;
  std::function<TargetsResult(const std::string& device_path,
                              const std::optional<std::string>& gameinput_container)>
      resolve;
  // Whether a recovery record file is left; recovery_record_exists when empty.
  std::function<std::expected<bool, codec::Error>()> record_exists;
  // Whether the desktop program handed down the data directory; the platform's answer when empty.
  std::function<bool()> data_dir_set;
  // The platform the defaults above work on; required when start_helper, record_exists or
  // data_dir_set is empty.
  std::optional<platform::Context> platform;
};

// Checks the recovery directory, creates the private pipe under a fresh token and starts this
// program as the lease helper ("--hidhide-lease", this process's id, the token) without a window
// or standard streams, then waits up to 5 s for exactly that process to connect.
std::expected<HelperConnection, codec::Error> start_lease_helper(
    const platform::Context& platform, platform::MonotonicClock& clock,
    const std::function<void(std::chrono::milliseconds)>& pause,
    const std::function<bool()>& f12_pressed);

// Whether "hidhide-session.json" exists in the recovery directory.
std::expected<bool, codec::Error> recovery_record_exists(const platform::Context& platform);

// The six hiding operations, serialized by one lock whichever thread calls them. Waits for the
// helper hold the lock (at most 8 s a reply, 3 s more for a pending heartbeat's reply).
class HidingBackend {
 public:
  explicit HidingBackend(HidingServices services);
  ~HidingBackend();
  HidingBackend(const HidingBackend&) = delete;
  HidingBackend& operator=(const HidingBackend&) = delete;

  // Hides the device: its status, nothing when the device is not present (no helper is
  // started then), or the failure.
  std::expected<std::optional<records::VisibilityStatus>, codec::Error> ensure_hidden(
      const std::string& device_path, const std::optional<std::string>& gameinput_container);
  // Before the outputs are prepared: the helper allows a long silence from now on.
  std::expected<void, codec::Error> notify_preparing();
  // Once the outputs exist: the helper checks that they are present and not hidden.
  std::expected<void, codec::Error> verify_outputs_visible(
      const std::vector<std::string>& protected_devices, bool expect_gamepad);
  // Once per tick, never waiting: the status when it changed since the runtime last got it,
  // else nothing; the heartbeat goes out from here.
  std::expected<std::optional<records::VisibilityStatus>, codec::Error> poll_hiding();
  // Whether a poll has nothing to do, as of the last release of the lock: read without it.
  bool idle() const { return idle_.load(std::memory_order_acquire); }
  std::expected<records::VisibilityStatus, codec::Error> release_hiding();
  std::expected<records::VisibilityStatus, codec::Error> recover_hidden_devices();

 private:
  struct Session;
  using Result = std::expected<void, codec::Error>;
  // The lock for one operation. Its release tells the poll's check without the lock whether
  // the poll has anything to do: a session to watch or a change to hand over.
  class Held {
   public:
    explicit Held(HidingBackend& backend) : backend_(backend), guard_(backend.lock_) {}
    ~Held() {
      backend_.idle_.store(!backend_.slot_ && !backend_.changed_, std::memory_order_release);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    HidingBackend& backend_;
    std::lock_guard<std::mutex> guard_;
  };

  std::expected<Session*, codec::Error> start_hide_session();
  Result request(Session& s, const Control& control, bool allow_f12);
  Result wait_reply(Session& s, std::chrono::milliseconds limit, bool allow_f12);
  Result apply_reply(Session& s, Reply reply);
  void end_session();
  std::expected<bool, codec::Error> record_left() const;
  platform::MonoInstant now() const { return services_.clock->now(); }
  void sleep(std::chrono::milliseconds d) const;

  HidingServices services_;
  std::mutex lock_;
  std::unique_ptr<Session> slot_;
  // The session's status differs from the one the runtime last got.
  bool changed_ = false;
  // Neither a session nor a change, as of the last release of the lock.
  std::atomic<bool> idle_{true};
};

}  // namespace pivora::hiding
