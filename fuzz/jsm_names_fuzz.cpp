// JoyShockMapper names and setting values: the input is split at its first "=" into a setting
// name and a value (no "=": the whole input is both; a name that is no setting stands for one
// that the name's bytes pick). Every reader answers without a crash, what a writer gives reads
// back to the same value, a refused setting value changes nothing, and the quiet form of the
// setting reader agrees with the full one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tavix/graph/modules/jsm/console.h"
#include "tavix/graph/modules/jsm/midi.h"
#include "tavix/graph/modules/jsm/names.h"
#include "tavix/graph/modules/jsm/output.h"
#include "tavix/graph/modules/jsm/ports.h"
#include "tavix/graph/modules/jsm/text.h"
#include "tavix/graph/modules/jsm/unicode.h"
#include "tavix/graph/modules/jsm/values.h"

namespace {

using namespace tavix::graph::jsm;

// Equal settings; a stored NaN equals nothing, so two settings that each hold one count as the
// same here.
bool same(const JsmSettings& a, const JsmSettings& b) {
  return a == b || (!(a == a) && !(b == b));
}

void check_names(std::string_view text) {
  const JsmTarget target = jsm_target_from_name(text);
  if (target.code != JsmButton::None) {
    if (target.code > JsmButton::MacroPort) std::abort();
    if (!(jsm_target_from_name(jsm_button_name(target)) == target)) std::abort();
    (void)jsm_target_source(target);
  }
  if (const auto midi = parse_jsm_midi_name(text); midi && midi->has_value()) {
    const auto again = parse_jsm_midi_name(format_jsm_midi_name(**midi));
    if (!again || !again->has_value() || !(**again == **midi)) std::abort();
    (void)check_jsm_midi_output(**midi);
    (void)jsm_midi_input_pins(**midi, true, 0);
  }
  if (const auto out = parse_jsm_output_name(text)) {
    if (out->kind == JsmOutput::Kind::Flick) {
      if (!(out->degrees >= -360.0f && out->degrees <= 360.0f && out->degrees != 0.0f)) {
        std::abort();
      }
      if (out->timed && !(out->seconds >= 0.0f && out->seconds <= 5.0f)) std::abort();
    }
  }
  (void)parse_jsm_gyro_pin(text);
  if (const auto id = parse_macro_pin_id(text)) {
    if (parse_macro_pin_id(format_macro_pin_name(*id)) != id) std::abort();
  }
  if (const auto split = split_port_threshold(text)) {
    if (split->threshold && *split->threshold > 100) std::abort();
  }
  const std::vector<JsmPortRef> ports{{"Pedal", "macro:0000002a"}, {"Menu", "menu:x"}};
  (void)find_macro_port_pin(text, ports);
  (void)jsm_config_stem(text);
  (void)jsm_pin_carries_value(text);
  (void)console_command_reason(text);
  (void)jsm_console_word(text);
  (void)read_jsm_number(text);
  if (jsm_trim(jsm_trim(text)) != jsm_trim(text)) std::abort();

  std::size_t pos = 0;
  while (const auto word = read_jsm_token(text, pos)) {
    if (word->empty()) std::abort();
    if (const auto key = parse_jsm_trigger_key(*word, ports); key) {
      if (key->code == JsmButton::None) std::abort();
    }
    if (pos >= text.size()) break;
    ++pos;  // past the separator the token stopped at
  }
}

void check_apply(std::string_view name, std::string_view value, const JsmSettingKey& key) {
  const std::vector<JsmPortRef> ports{{"Pedal", "macro:0000002a"}};
  std::string checked(value);
  if (const auto v = check_jsm_port_value(key, value, ports)) checked = *v;
  JsmSettings full;
  const JsmSettings before = full;
  const JsmLineResult r = apply_jsm_setting(name, checked, key, full);
  JsmSettings quiet;
  if (apply_jsm_setting_quiet(name, checked, key, quiet) != r.status) std::abort();
  if (!same(full, quiet)) std::abort();
  const bool changes = r.status == JsmLineStatus::Applied || r.status == JsmLineStatus::Approximate;
  if (!changes && !(full == before)) std::abort();
  if (r.status == JsmLineStatus::Error && (r.text.empty() || !r.notes.empty())) std::abort();
  if (r.status == JsmLineStatus::Blank || r.status == JsmLineStatus::Pending) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t eq = input.find('=');
  const std::string_view name =
      eq == std::string_view::npos ? input : jsm_trim(input.substr(0, eq));
  const std::string_view value =
      eq == std::string_view::npos ? input : jsm_trim(input.substr(eq + 1));
  check_names(name);
  if (eq != std::string_view::npos) check_names(value);
  if (const auto key = classify_jsm_setting(name)) {
    check_apply(name, value, *key);
  } else {
    // A name that is no setting: the value is tried under one setting the name's bytes pick, so
    // that a changed name reaches another setting. Trying it under every setting made each input
    // cost a hundred applications, most of them of a value the setting refuses at once.
    const auto settings = jsm_setting_names();
    std::size_t pick = name.size();
    for (char c : name) pick = pick * 31 + static_cast<unsigned char>(c);
    const std::string_view setting = settings[pick % settings.size()];
    check_apply(setting, value, *classify_jsm_setting(setting));
  }
  return 0;
}
