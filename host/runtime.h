// The engine mode of `tessel`: the standard-stream threads, the hello message, and the paced
// loop that owns the controller, the mapping session and the outputs until the desktop program
// goes away or asks it to shut down. Everything it needs from outside comes in through
// `RuntimeServices`, so tests drive it in process with pipes and stand-ins.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "codec/error_chain.h"
#include "pivora/platform/context.h"
#include "pivora/version.h"
#include "protocol/framing.h"

namespace tavix::devices {
class Clock;
}
namespace pivora::platform {
class DeviceNodes;
class KeyboardMouse;
class MonotonicClock;
}  // namespace pivora::platform

namespace pivora::host {

class VisibilityController;

// The engine's version, announced in the hello message.
inline constexpr char kEngineVersion[] = PIVORA_VERSION;

struct RuntimeServices {
  // The desktop program's request lines; standard input when null. Shared with the reader
  // thread, which may outlive the call while it waits in a read.
  std::shared_ptr<protocol::ByteStream> input;
  // Where the engine's lines go; standard output when null. Shared with the writer thread,
  // which is not waited for when the runtime ends with an error.
  std::shared_ptr<protocol::ByteSink> output;
  // The loop's monotonic clock; the system's when null.
  platform::MonotonicClock* clock = nullptr;
  // The input session's clock (its settling wait after loading SDL); the system's when null.
  tavix::devices::Clock* sdl_clock = nullptr;
  // The device tree that classifies controllers; the platform's when null.
  std::shared_ptr<platform::DeviceNodes> device_nodes;
  // The desktop-wide state of F12 (the emergency stop); never pressed when empty.
  std::function<bool()> f12_pressed;
  // The desktop's keyboard and mouse for synthesized output; the platform's when null.
  std::shared_ptr<platform::KeyboardMouse> keyboard_mouse;
  // The device-hiding lease client; one that hides nothing when null.
  std::unique_ptr<VisibilityController> visibility;
  // The program started as the output guardian; the running executable when empty.
  std::optional<std::filesystem::path> guardian_program;
  // Time between two polls of the profile watcher.
  std::chrono::milliseconds watch_period{500};
};

// Runs the engine until the desktop program closes its end or sends "shutdown" (success), or
// until an event cannot be handed to the writer (the error).
std::expected<void, codec::Error> run_runtime(const platform::Context& platform,
                                              const std::filesystem::path& sdl_path,
                                              RuntimeServices services = {});

}  // namespace pivora::host
