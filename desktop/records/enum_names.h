#pragma once

// The enumerations the desktop program reads by value name, and the one reading and writing
// procedure they share. The engine's enumerations keep their declarations where the engine
// declares them; the desktop's own are declared here.
//
//   read_enum_value<UpdateSource>(json)       a command argument or a settings member
//   read_opt_enum_value<FinishMode>(json_ptr) absent or null gives none
//   enum_value(NavCommand::back)              the name as a JSON value

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "codec/error.h"
#include "protocol/events.h"
#include "protocol/run_config.h"
#include "records/profile.h"
#include "records/status_records.h"

namespace pivora::desktop {

enum class Language : std::uint8_t { zh_cn, en };  // "zh-CN", "en"
enum class OverlayContent : std::uint8_t { controller, key_mouse, both };
enum class OverlayPosition : std::uint8_t { top_left, top_right, bottom_left, bottom_right };
enum class UpdateSource : std::uint8_t { github, sealos };
enum class PreviewSignal : std::uint8_t { noise, step, sine };
enum class CurveDomain : std::uint8_t { game, acceleration, action, stick_mouse };
enum class BatchCaptureAction : std::uint8_t { start, renew, stop };
enum class FinishMode : std::uint8_t { finish_return, keep };  // "return", "keep"
enum class ComponentKind : std::uint8_t { hidhide, vigem, hidmaestro, usbip };
enum class UninstallMethod : std::uint8_t { direct, windows };

// One value from a JSON value: its name as a string, or an object whose one member is named by
// it and holds null. Instantiated for the enumerations above and for the engine's enumerations
// that the desktop reads (Trigger ... StickDirections, Stage, NavCommand, CalibrationControl,
// OutputBackend, GamepadBackend).
template <class E>
std::expected<E, codec::ReadError> read_enum_value(const nlohmann::json& value);

// The same for an optional argument: a missing one (nullptr) or null gives none.
template <class E>
std::expected<std::optional<E>, codec::ReadError> read_opt_enum_value(const nlohmann::json* value);

// The value's name as a JSON string.
template <class E>
nlohmann::json enum_value(E value);

// The trigger-stage mode: a name, or {"pad": n} for the pad mode.
nlohmann::json jsm_trigger_mode_value(const records::JsmTriggerMode& mode);
void append_jsm_trigger_mode_json(std::string& out, const records::JsmTriggerMode& mode);

}  // namespace pivora::desktop
