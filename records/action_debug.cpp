#include <fmt/format.h>

#include "codec/error.h"
#include "codec/float_format.h"
#include "records/profile.h"

namespace pivora::records {

namespace {

std::string optional_count(const std::optional<std::uint32_t>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

std::string_view trigger_debug_name(Trigger trigger) {
  switch (trigger) {
    case Trigger::down:
      return "Down";
    case Trigger::short_:
      return "Short";
    case Trigger::long_:
      return "Long";
    case Trigger::double_:
      return "Double";
    case Trigger::on_press:
      return "OnPress";
    case Trigger::on_release:
      return "OnRelease";
  }
  return "Down";
}

}  // namespace

std::string action_debug_text(const Action& action) {
  return fmt::format(
      "Action {{ name: {}, input: {}, output: {}, toggle: {}, threshold: {}, repeat_ms: {}, "
      "trigger: {}, trigger_ms: {}, sustain: {}, turbo_ms: {}, allow_simultaneous: {}, "
      "chord_wait_ms: {} }}",
      codec::quote_for_message(action.name), codec::quote_for_message(action.input),
      codec::quote_for_message(action.output), action.toggle,
      codec::format_debug_f32(action.threshold), optional_count(action.repeat_ms),
      trigger_debug_name(action.trigger), action.trigger_ms, action.sustain,
      optional_count(action.turbo_ms), action.allow_simultaneous, action.chord_wait_ms);
}

}  // namespace pivora::records
