// JoyShockMapper console commands: the words a tab may hold as a bare line, and the reasons a
// quoted command on a binding does nothing here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tavix/graph/modules/jsm/line.h"

namespace tavix::graph::jsm {

// What a bare console word does to the program besides its status and notes.
enum class JsmConsoleAction : std::uint8_t {
  None = 0,
  ResetMappings = 1,     // resets the program; see `kJsmNothingToResetNote`
  OneEuroFilter = 2,     // switches the tab's one-euro filter on
  SetMotionNeutral = 3,  // re-centres the motion stick once the program runs
};

struct JsmConsoleWord {
  JsmLineStatus status = JsmLineStatus::NoEffect;
  std::string_view text;  // for `no_effect`
  std::span<const std::string_view> notes;
  JsmConsoleAction action = JsmConsoleAction::None;
};

// The note RESET_MAPPINGS gets when there was nothing to reset.
inline constexpr std::string_view kJsmNothingToResetNote =
    "nothing above it to reset — this module compiles each tab on its own, so there is never a "
    "previous config left over. Harmless, and kept so the file still matches what JSM would run.";

// A bare-word line, trimmed, compared after upper-casing ASCII letters; nothing when the word is
// not a console command.
std::optional<JsmConsoleWord> jsm_console_word(std::string_view word);

// Why a quoted command does nothing here; nothing when it runs (RESET_MAPPINGS,
// SET_MOTION_STICK_NEUTRAL).
std::optional<std::string_view> console_command_reason(std::string_view text);

}  // namespace tavix::graph::jsm
