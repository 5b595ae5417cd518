// Setting values of JoyShockMapper configuration text: reading the value of a NAME = value line
// into a tab's settings with its range check, its refusal text and the notes that explain what a
// JoyShockMapper user would not expect; the macro-port check of gyro-button values; and the
// word and trigger-key readers those use.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavix/graph/modules/jsm/line.h"
#include "tavix/graph/modules/jsm/names.h"
#include "tavix/graph/modules/jsm/ports.h"
#include "tavix/graph/modules/jsm/settings.h"

namespace tavix::graph::jsm {

// Applies `value_text` (trimmed) to the setting `key` named `name_text` (as written). The status
// is applied, approximate, no_effect or error; `settings` changes only for the first two.
JsmLineResult apply_jsm_setting(std::string_view name_text, std::string_view value_text,
                                const JsmSettingKey& key, JsmSettings& settings);

// The same change of `settings` and the same status, without composing text or notes; allocates
// nothing. For the settings a tick applies and discards the result of.
JsmLineStatus apply_jsm_setting_quiet(std::string_view name_text, std::string_view value_text,
                                      const JsmSettingKey& key, JsmSettings& settings);

// The value of GYRO_OFF and GYRO_ON with a macro-port name turned into its macro pin
// ("@Pedal>30 x" becomes "@macro:0000002a>30 x"); any other key or value comes back unchanged.
std::expected<std::string, std::string> check_jsm_port_value(const JsmSettingKey& key,
                                                             std::string_view value_text,
                                                             std::span<const JsmPortRef> ports);

// The next word of a left-hand side from `pos` on, which moves past it: an "@" port word (a
// quoted name loses its quotes) with an optional ">" and digits, or an optional "+" or "-"
// followed by letters, digits and "_". Nothing when there is no word.
std::optional<std::string> read_jsm_token(std::string_view text, std::size_t& pos);

// The sentence that ends the message about a macro port that does not exist yet.
inline constexpr std::string_view kJsmPortPendingSentence =
    "it becomes one of this module's macros (its header's Macros button) once its name is "
    "finished";

// A key of a binding or chord setting: a button name, a MIDI input or an "@" macro port.
std::expected<JsmTarget, std::string> parse_jsm_trigger_key(std::string_view word,
                                                            std::span<const JsmPortRef> ports);

}  // namespace tavix::graph::jsm
