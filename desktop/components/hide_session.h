#pragma once

// HidHide as the component page sees it while hiding can change from two sides (the engine's
// hiding lease helper while mapping runs, the user through the quick controls): the detected
// state refined by the engine's hiding session or by a read of the driver's rules, made only
// while no other process holds the mapping lease; and the engine's registration on HidHide's
// application list, so that the engine sees the controllers it hides from everyone else.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/components/context.h"
#include "records/status_records.h"
#include "tavix/hidhide/client.h"

namespace pivora::desktop::components {

using HidHideDriverState = tavix::hidhide::HidHideState;

inline constexpr char kNativePathUnknown[] = "无法确认引擎的原生文件路径";
inline constexpr char kRegistrationLeaseBusy[] = "另一隐藏会话仍在运行或恢复，请稍后重试";

// A read of the driver's rules: done, another process holds the mapping lease, or failed (with
// the Windows error code when the system refused).
struct HidingProbe {
  enum class Kind : std::uint8_t { ready, busy, failed };
  Kind kind = Kind::failed;
  HidHideDriverState driver;
  std::string message;
  std::optional<std::uint32_t> code;
  bool operator==(const HidingProbe&) const = default;
};

struct HideSessionStatus {
  ComponentState state;
  std::optional<HidHideDriverState> driver;  // when the driver's rules were read
  bool session = false;  // the engine's hiding session, or another lease holder's, runs
  bool operator==(const HideSessionStatus&) const = default;
};

// `detection` is HidHide's removal-probe state; `visibility` the engine's last hiding status.
// Never fails: every failure is a status word with a message for the user.
HideSessionStatus hide_session_state(const ComponentContext& context,
                                     const ComponentState& detection,
                                     const std::optional<records::VisibilityStatus>& visibility);

// Reads the driver's rules if the mapping lease is free now (no waiting), holding it meanwhile.
HidingProbe probe_hiding_session(const ComponentContext& context);

// The engine program's final path in the driver's NT form.
std::expected<std::string, std::string> engine_native_path(const std::filesystem::path& engine);

// Puts the engine on HidHide's application list under the mapping lease (waiting at most
// `registration_lease_wait` for it) and confirms it there.
std::expected<void, std::string> register_engine_app(const ComponentContext& context,
                                                     const std::filesystem::path& engine);

// Checks the engine program against its manifest and registers it while holding it open.
std::expected<void, std::string> check_engine_registration(const ComponentContext& context);

}  // namespace pivora::desktop::components
