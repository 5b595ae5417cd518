// The driver helper: an elevated process serving "\\.\pipe\tavix-hidmaestro-helper" with one
// JSON line per request ("cmd") and per reply ("result"). This is the message set, the exchange
// of one request and its reply, and the engine's client, which finds or starts the helper,
// greets it and asks it to destroy device instances.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pivora/platform/named_pipes.h"
#include "pivora/platform/processes.h"
#include "pivora/platform/timers.h"

namespace tavix::hidmaestro {

inline constexpr std::string_view kHelperPipe = "tavix-hidmaestro-helper";

namespace helper {
struct Hello {
  std::uint32_t parent_pid = 0;
  bool persist = false;
};
struct Ping {};
struct EnsureDriver {};
struct EnsureUsbip {};
struct BindWinusb {
  std::string instance_id;
};
struct UnbindWinusb {
  std::string instance_id;
};
struct ReinstallDriver {};
struct UninstallDriver {};
struct Create {
  std::string device_id;
  std::string profile_json;
  std::uint32_t index_hint = 0;
};
struct Destroy {
  std::string instance_id;
};
struct ListDevices {};
struct HidHideApply {
  std::vector<std::string> blacklist;
  std::vector<std::string> whitelist;
  bool active = false;
  std::vector<std::string> keep_on_exit;
  std::vector<std::string> release;
};
struct RearriveXInput {
  std::string device_id;
};
struct AssignXInputSlot {
  std::string device_id;
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;
  std::uint64_t slot = 0;
};
struct Shutdown {};

struct Ok {
  std::optional<std::string> detail;
  friend bool operator==(const Ok&, const Ok&) = default;
};
struct Status {
  bool driver_installed = false;
  std::string version;
  friend bool operator==(const Status&, const Status&) = default;
};
struct Created {
  std::string instance_id;
  std::uint32_t index = 0;
  friend bool operator==(const Created&, const Created&) = default;
};
}  // namespace helper

struct DeviceInfo {
  std::string instance_id;
  std::uint32_t index = 0;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::string device_id;  // empty when the helper gave none
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

namespace helper {
struct Devices {
  std::vector<DeviceInfo> devices;
  friend bool operator==(const Devices&, const Devices&) = default;
};
struct HidHideState {
  bool present = false;
  bool active = false;
  std::vector<std::string> hidden;
  friend bool operator==(const HidHideState&, const HidHideState&) = default;
};
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace helper

using HelperRequest =
    std::variant<helper::Hello, helper::Ping, helper::EnsureDriver, helper::EnsureUsbip,
                 helper::BindWinusb, helper::UnbindWinusb, helper::ReinstallDriver,
                 helper::UninstallDriver, helper::Create, helper::Destroy, helper::ListDevices,
                 helper::HidHideApply, helper::RearriveXInput, helper::AssignXInputSlot,
                 helper::Shutdown>;
using Response = std::variant<helper::Ok, helper::Status, helper::Created, helper::Devices,
                              helper::HidHideState, helper::Error>;

// The request line: compact JSON, "cmd" first, one line feed.
std::string encode_helper_request(const HelperRequest& request);
// A reply (object or array form), or the description of its first fault.
std::expected<Response, std::string> decode_response(std::string_view text);
// The reply's own request line, for helpers (and tests that play one).
std::string encode_response(const Response& response);
std::expected<HelperRequest, std::string> decode_helper_request(std::string_view text);

// A failed exchange: a Windows error code, or a failure text.
struct ExchangeError {
  std::optional<std::uint32_t> code;
  std::string text;
  std::string display() const;
  friend bool operator==(const ExchangeError&, const ExchangeError&) = default;
};

// Bounds of one exchange: a reply line longer than 1 MiB, or none within 30 s, fails it, so a
// hung or hostile helper cannot hold the engine's thread or memory forever.
inline constexpr std::size_t kMaxReplyLine = 1 << 20;
inline constexpr std::chrono::milliseconds kReplyTimeout{30000};

std::expected<Response, ExchangeError> helper_exchange(pivora::platform::PipeStream& pipe,
                                                       const HelperRequest& request);

struct HelperError {
  enum class Kind : std::uint8_t { Spawn, Connect, Helper, Io };
  Kind kind = Kind::Io;
  std::string text;
  std::string display() const;
  friend bool operator==(const HelperError&, const HelperError&) = default;
};

// What the client runs on; the clock and the sleep are injected so waits need no waiting.
struct HelperEnvironment {
  pivora::platform::NamedPipes& pipes;
  pivora::platform::Processes& processes;
  pivora::platform::MonotonicClock& clock;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::uint32_t process_id = 0;
  // The executable started as the helper (the running one in the engine).
  std::function<std::expected<std::filesystem::path, std::string>()> executable;
};

std::expected<std::unique_ptr<pivora::platform::PipeStream>, std::uint32_t> connect_helper_pipe(
    HelperEnvironment& env, std::chrono::milliseconds limit);
std::uint32_t spawn_elevated_helper(HelperEnvironment& env, const std::filesystem::path& exe,
                                    const std::string& parameters);

class HelperClient {
 public:
  explicit HelperClient(HelperEnvironment env) : env_(std::move(env)) {}

  std::expected<Response, HelperError> request(const HelperRequest& request);
  std::expected<void, HelperError> ensure_connected();
  std::expected<void, HelperError> hello();

  // Held around every use by one caller, so exchanges never interleave on the pipe.
  std::mutex& lock() { return mu_; }

 private:
  void drop_connection() {
    connection_.reset();
    greeted_ = false;
  }

  HelperEnvironment env_;
  std::mutex mu_;
  std::unique_ptr<pivora::platform::PipeStream> connection_;
  bool persist_ = false;
  bool greeted_ = false;
};

// Asks the helper to destroy a device instance: Ok is success; an Error reply, or any other
// reply, is a HelperError::Helper.
std::expected<void, HelperError> destroy_via_helper(HelperClient& client,
                                                    std::string_view instance_id);
// The same through the process-wide client, created on first use over the services of
// `platform`.
std::expected<void, HelperError> destroy_via_helper(const pivora::platform::Context& platform,
                                                    std::string_view instance_id);

}  // namespace tavix::hidmaestro
