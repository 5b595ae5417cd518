/*
 * Matches JoyShockMapper console words for two callers: a bare line in a tab and a quoted command
 * on a binding. Both trim the text and search one shared table of words without effect, then
 * handle the remaining words by name. No state is kept between calls, and the texts handed out are
 * views of constants.
 */
#include "tavix/graph/modules/jsm/console.h"

#include "tavix/graph/modules/jsm/settings.h"
#include "tavix/graph/modules/jsm/text.h"
#include "tavix/graph/modules/jsm/unicode.h"

namespace tavix::graph::jsm {

namespace {

// Words that share one answer: `line_text` goes to a bare line, `reason` to a quoted command.
// Spare word slots stay empty.
struct Group {
  std::string_view words[3];
  std::string_view line_text;
  std::string_view reason;
};

constexpr std::string_view kConnect = "Tavix tracks connected controllers itself";
constexpr std::string_view kHide = "Tavix hides pads through HidHide, in Settings";
constexpr std::string_view kCalibration = "the device card owns calibration in Tavix";

// A row holds three words, so the five with the same answer take two rows.
constexpr Group kGroups[] = {
    {{"HELP", "QUIT", "CLEAR"},
     "a JSM console command with nothing to do here",
     "it is a JSM console command with nothing to do here"},
    {{"SLEEP", "README", {}},
     "a JSM console command with nothing to do here",
     "it is a JSM console command with nothing to do here"},
    {{"MERGE", "SPLIT", "RECONNECT_CONTROLLERS"}, kConnect, kConnect},
    {{"WHITELIST_ADD", "WHITELIST_SHOW", "WHITELIST_REMOVE"}, kHide, kHide},
    {{"CALIBRATE_TRIGGERS", "FINISH_GYRO_CALIBRATION", "RESTART_GYRO_CALIBRATION"},
     kCalibration,
     kCalibration},
    {{"CALCULATE_REAL_WORLD_CALIBRATION", {}, {}},
     "Tavix measures real-world sensitivity in the RWS Aim module — set REAL_WORLD_CALIBRATION "
     "here from what it tells you",
     "the RWS Aim module measures real-world sensitivity; set REAL_WORLD_CALIBRATION here from "
     "what it tells you"},
};

// Callers get a span over this array, not a copy, so it must outlive every call.
constexpr std::string_view kOneEuroNotes[] = {
    "from the JSM_custom_curve fork, not stock JoyShockMapper — a config using it won't load in "
    "an unmodified JSM",
    "a command, not a setting — it stays on for the whole config and cannot be chorded. "
    "ONE_EURO_MIN_CUTOFF and ONE_EURO_SPEED_COEFF can.",
};

constexpr std::string_view kNeutralNotes[] = {
    "runs once, as the config loads, so it takes however the pad is being held then. Bind it to "
    "a button instead (`HOME = \"SET_MOTION_STICK_NEUTRAL\"`) to re-centre whenever you like.",
};

const Group* find_group(std::string_view word) {
  for (const Group& g : kGroups) {
    for (std::string_view w : g.words) {
      // Without the empty check, blank input would match the spare slot in the SLEEP row.
      if (!w.empty() && ieq(word, w)) return &g;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<JsmConsoleWord> jsm_console_word(std::string_view word) {
  word = jsm_trim(word);
  if (const Group* g = find_group(word)) {
    return JsmConsoleWord{JsmLineStatus::NoEffect, g->line_text, {}, JsmConsoleAction::None};
  }
  if (ieq(word, "RESET_MAPPINGS")) {
    return JsmConsoleWord{JsmLineStatus::Applied, {}, {}, JsmConsoleAction::ResetMappings};
  }
  if (ieq(word, "ONE_EURO_FILTER")) {
    return JsmConsoleWord{
        JsmLineStatus::Applied, {}, kOneEuroNotes, JsmConsoleAction::OneEuroFilter};
  }
  if (ieq(word, "SET_MOTION_STICK_NEUTRAL")) {
    return JsmConsoleWord{
        JsmLineStatus::Applied, {}, kNeutralNotes, JsmConsoleAction::SetMotionNeutral};
  }
  return std::nullopt;
}

std::optional<std::string_view> console_command_reason(std::string_view text) {
  text = jsm_trim(text);
  if (const Group* g = find_group(text)) return g->reason;
  // Here nothing means the command runs, whereas in `jsm_console_word` it means the word is
  // unknown. ONE_EURO_FILTER is accepted only as a bare line; quoted, it reaches the last return.
  if (ieq(text, "RESET_MAPPINGS") || ieq(text, "SET_MOTION_STICK_NEUTRAL")) return std::nullopt;
  // Only the name before the first '=' is checked, never the value; an unknown name falls through
  // to the general answer.
  if (const std::size_t eq = text.find('='); eq != std::string_view::npos) {
    if (classify_jsm_setting(jsm_trim(text.substr(0, eq)))) {
      return "that setting isn't live here, so setting it from a button does nothing either";
    }
  }
  return "it is not a command this module runs";
}

}  // namespace tavix::graph::jsm
