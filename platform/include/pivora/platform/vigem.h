// ViGEmBus, the outside virtual gamepad bus: the present interfaces of its device class, an open
// bus handle and the device I/O requests sent on it. A request waits for its completion without
// a time limit, as an overlapped request followed by a waiting GetOverlappedResult does; the
// notification requests stay pending until the host sends feedback, the target is unplugged or
// the handle's pending request is cancelled. Failures are Windows error codes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pivora/platform/context.h"
#include "pivora/platform/device_io.h"
#include "pivora/platform/device_nodes.h"

namespace pivora::platform {

inline constexpr Guid kVigemBusInterface{
    0x96E42B22, 0xF5E9, 0x42F8, {0xB0, 0x43, 0xED, 0x0F, 0x93, 0x2F, 0x01, 0x4F}};

inline constexpr std::uint32_t kVigemPlugIn = 0x2AA004;
inline constexpr std::uint32_t kVigemUnplug = 0x2AA008;
inline constexpr std::uint32_t kVigemCheckVersion = 0x2AA00C;
inline constexpr std::uint32_t kVigemWaitReady = 0x2AA010;
inline constexpr std::uint32_t kVigemXusbReport = 0x2AA808;
inline constexpr std::uint32_t kVigemXusbNotification = 0x2AE804;
inline constexpr std::uint32_t kVigemXusbUserIndex = 0x2AE81C;
inline constexpr std::uint32_t kVigemDs4Report = 0x2AA80C;
inline constexpr std::uint32_t kVigemDs4Notification = 0x2AA810;

inline constexpr std::uint32_t kVigemTargetXbox360 = 0;
inline constexpr std::uint32_t kVigemTargetDualShock4 = 2;

// Windows error codes the bus answers with, beyond those of device_io.h.
inline constexpr WindowsError kErrorDevNotExist = 55;
inline constexpr WindowsError kErrorNoMoreItems = 259;
inline constexpr WindowsError kErrorInvalidDeviceObjectParameter = 650;
inline constexpr WindowsError kErrorOperationAborted = 995;
inline constexpr WindowsError kErrorIoIncomplete = 996;

// One open handle on the bus; closed when dropped.
class VigemBus {
 public:
  virtual ~VigemBus() = default;
  // Sends one request and waits for it to complete; on success, the bytes written to `output`.
  virtual std::expected<std::uint32_t, WindowsError> request(std::uint32_t code,
                                                             std::span<const std::uint8_t> input,
                                                             std::span<std::uint8_t> output) = 0;
  // A second handle on the same bus with the same access, for a thread of its own.
  virtual std::expected<std::unique_ptr<VigemBus>, WindowsError> duplicate() = 0;
  // Ends the request pending on this handle (or the next one) with kErrorOperationAborted.
  virtual void cancel() = 0;
};

// One present interface of the bus's class: its device path, or the error that reading its
// detail gave.
using VigemInterface = std::expected<std::string, WindowsError>;

class VigemDriver {
 public:
  virtual ~VigemDriver() = default;
  // The present interfaces of the bus class, in enumeration order; an error when the set of
  // interfaces cannot be had.
  virtual std::expected<std::vector<VigemInterface>, WindowsError> interfaces() = 0;
  // Opens a device path for reading and writing, shared, overlapped and unbuffered.
  virtual std::expected<std::unique_ptr<VigemBus>, WindowsError> open(const std::string& path) = 0;
};

// The bus of this machine. Where ViGEmBus cannot exist, its stand-in answers, with its state in
// the data directory's platform-sim/vigem.json.
std::unique_ptr<VigemDriver> open_vigem_driver(const Context& platform);

}  // namespace pivora::platform
