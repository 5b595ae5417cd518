// Drives the engine program `tessel` as a process, the way the desktop program does: request
// lines on its standard input, engine messages read back from its standard output as JSON, its
// standard error and exit status. Shared by the end-to-end tests and the `make run` demo.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "pivora/platform/processes.h"

namespace pivora::e2e {

struct TesselOptions {
  std::filesystem::path program;  // the tessel executable
  std::vector<std::string> arguments;
  std::optional<std::filesystem::path> data_dir;     // PIVORA_DATA_DIR
  std::optional<std::filesystem::path> stub_script;  // PIVORA_SDL_STUB_SCRIPT
  // XDG_RUNTIME_DIR, where the output guardian's mutex lives: tests that start guardians keep
  // theirs apart from every other run's.
  std::optional<std::filesystem::path> runtime_dir;
  std::vector<std::pair<std::string, std::string>> environment;
};

// The whole run of a mode that ends by itself (the listing, the self test).
struct TesselRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::expected<TesselRun, std::string> run_tessel(const TesselOptions& options,
                                                 std::chrono::milliseconds timeout);

// The device path of the SDL stand-in's scripted controller (a USB DualSense).
inline constexpr char kScriptedPadPath[] =
    R"(\\?\HID#VID_054C&PID_0CE6&MI_03#8&2b1c53a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";

// Whether an engine message is an object whose "type" is `type`.
inline bool is_message_type(const nlohmann::json& message, std::string_view type) {
  return message.is_object() && message.value("type", "") == type;
}

class Tessel {
 public:
  static std::expected<Tessel, std::string> start(const TesselOptions& options);

  // One request line; false when the engine no longer reads.
  bool send(std::string_view line);
  bool send_request(const nlohmann::json& request) {
    return send(std::string_view(request.dump()));
  }
  // The next engine message, or none when none came in time or the output ended. A line that is
  // not JSON comes back as {"unparsed": line}.
  std::optional<nlohmann::json> next_event(std::chrono::milliseconds timeout);
  // Reads messages until one satisfies `wanted` (returned) or the time is up (none). Every message
  // read, the match included, is appended to `seen` when given.
  std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& wanted,
                                         std::chrono::milliseconds timeout,
                                         std::vector<nlohmann::json>* seen = nullptr);
  // Every message until the output ends (at most `timeout`).
  std::vector<nlohmann::json> drain(std::chrono::milliseconds timeout);
  bool output_ended() const { return ended_; }
  void close_input();
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // What the engine wrote on standard error so far (waits at most `timeout` for more).
  std::string errors(std::chrono::milliseconds timeout);
  std::uint32_t pid() const { return child_->id(); }

 private:
  explicit Tessel(std::unique_ptr<platform::ChildProcess> child) : child_(std::move(child)) {}
  std::unique_ptr<platform::ChildProcess> child_;
  bool ended_ = false;
};

}  // namespace pivora::e2e
