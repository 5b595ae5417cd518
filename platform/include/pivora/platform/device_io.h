// Device I/O controls, as outside drivers are driven on Windows: a device path opened with access
// and share modes, then control codes sent with an input and an output buffer. Failures are
// Windows error codes, which callers show in their own messages.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "pivora/platform/context.h"

namespace pivora::platform {

inline constexpr std::uint32_t kGenericRead = 0x80000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kShareNone = 0;
inline constexpr std::uint32_t kShareRead = 1;
inline constexpr std::uint32_t kShareWrite = 2;

// The Windows error codes the stand-ins answer with.
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorMoreData = 234;
inline constexpr std::uint32_t kErrorNotFound = 1168;

using WindowsError = std::uint32_t;

// The whole answer of one control call: its error (0 on success) and the byte count the driver
// reported, which a failed call also gives (with kErrorMoreData: the size it needs).
struct ControlResult {
  WindowsError error = 0;
  std::uint32_t bytes = 0;
  friend bool operator==(const ControlResult&, const ControlResult&) = default;
};

// An open device; closed when dropped.
class DeviceHandle {
 public:
  virtual ~DeviceHandle() = default;
  // Sends one control code. On success, the number of bytes the driver wrote into `output`.
  virtual std::expected<std::uint32_t, WindowsError> control(std::uint32_t code,
                                                             std::span<const std::uint8_t> input,
                                                             std::span<std::uint8_t> output) = 0;
  // The same call keeping the byte count of a failure, for size queries. Devices whose failures
  // carry no count need not override it.
  virtual ControlResult control_sized(std::uint32_t code, std::span<const std::uint8_t> input,
                                      std::span<std::uint8_t> output) {
    auto r = control(code, input, output);
    return r ? ControlResult{0, *r} : ControlResult{r.error(), 0};
  }
};

class DeviceIo {
 public:
  virtual ~DeviceIo() = default;
  virtual std::expected<std::unique_ptr<DeviceHandle>, WindowsError> open(std::string_view path,
                                                                          std::uint32_t access,
                                                                          std::uint32_t share) = 0;
};

// The devices of this machine. Where the outside drivers cannot exist, their stand-ins answer,
// with their state under the data directory's platform-sim/.
std::unique_ptr<DeviceIo> open_device_io(const Context& platform);

}  // namespace pivora::platform
