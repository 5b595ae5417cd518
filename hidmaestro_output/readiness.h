// Whether the HIDMaestro driver may be used: both of its packages in the driver store, each
// carrying exactly the version this program ships (another version would disturb other
// programs that use the same driver), and, for a virtual Xbox pad, a working XInput companion
// node. These checks only read; installing and removing the driver happen elsewhere.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codec/error_chain.h"
#include "tavix/hidmaestro/driver_store.h"
#include "tavix/hidmaestro/orchestrator.h"

namespace pivora::hidmaestro_output {

using VoidResult = std::expected<void, codec::Error>;

inline constexpr char kDriverMissing[] = "请先到「设置与组件」安装 HIDMaestro 输出驱动";
inline constexpr char kDriverPartial[] =
    "HIDMaestro 驱动包不完整，可在组件管理中卸载后重新安装，或使用原安装程序修复。";

struct DriverState {
  enum class Kind : std::uint8_t { missing, partial, incompatible, running };
  Kind kind = Kind::missing;
  std::optional<std::string> message;
  friend bool operator==(const DriverState&, const DriverState&) = default;
};

// "missing", "partial", "incompatible", "running".
std::string_view driver_state_name(DriverState::Kind kind);

// The main package's setup information text compiled into the program.
std::span<const std::uint8_t> bundled_driver_inf();

DriverState hidmaestro_driver_state(const tavix::hidmaestro::DriverStore& store);
// Passes only when the driver is running; otherwise the state's message, or the request to
// install the driver when there is none.
VoidResult ensure_hidmaestro_driver_ready(const tavix::hidmaestro::DriverStore& store);
// Both installed packages' versions against `bundled` (the main package's text shipped).
VoidResult check_driver_version(const tavix::hidmaestro::DriverStore& store,
                                std::span<const std::uint8_t> bundled = bundled_driver_inf());

// A companion node is ready when it is started without a problem and it or its children expose
// a device interface.
VoidResult check_xinput_ready(const tavix::hidmaestro::DeviceNodeStatus& companion);
// A pad without a companion node passes at once.
VoidResult check_xinput_ready(tavix::hidmaestro::Machine& machine,
                              std::optional<std::string_view> companion_instance_id);

}  // namespace pivora::hidmaestro_output
