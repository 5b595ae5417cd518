/*
 * Works on macro-port references and related names through string views, with no state kept
 * between calls. A parsed name and the pieces inside an error point into the caller's text, so
 * that text must outlive them. read_port_threshold reports a failure as those pieces alone;
 * split_port_threshold wraps it and formats the message at once, for callers that want owned text.
 */
#include "tavix/graph/modules/jsm/ports.h"

#include <fmt/format.h>

#include "tavix/core/midi_pin.h"
#include "tavix/graph/modules/jsm/text.h"
#include "tavix/graph/modules/jsm/unicode.h"

namespace tavix::graph::jsm {

std::string JsmPortThresholdError::message() const {
  if (missing) {
    return fmt::format("`@{0}>` needs a percent after the `>` — `@{0}>30` presses from 30%", name);
  }
  return fmt::format("«@{}>{}»: the threshold is a percent, 0 to 100", name, rest);
}

std::expected<JsmPortThreshold, JsmPortThresholdError> read_port_threshold(std::string_view text) {
  // Searching from the end lets a name contain `>` itself: "a>b>30" gives the name "a>b" and 30.
  // Without a `>`, the threshold stays empty, which is distinct from an explicit 0.
  const std::size_t gt = text.rfind('>');
  if (gt == std::string_view::npos) return JsmPortThreshold{text, std::nullopt};
  const std::string_view name = text.substr(0, gt);
  const std::string_view rest = text.substr(gt + 1);
  if (rest.empty()) return std::unexpected(JsmPortThresholdError{true, name, rest});
  auto v = core::parse_plus_decimal(rest, 100);
  if (!v) return std::unexpected(JsmPortThresholdError{false, name, rest});
  return JsmPortThreshold{name, static_cast<std::uint8_t>(*v)};
}

std::expected<JsmPortThreshold, std::string> split_port_threshold(std::string_view text) {
  auto r = read_port_threshold(text);
  if (!r) return std::unexpected(r.error().message());
  return *r;
}

std::optional<std::string> find_macro_port_pin(std::string_view name,
                                               std::span<const JsmPortRef> ports) {
  const std::string_view wanted = jsm_trim(name);
  for (const JsmPortRef& port : ports) {
    if (iequal(jsm_trim(port.name), wanted)) return port.pin;
  }
  return std::nullopt;
}

std::string jsm_config_stem(std::string_view word) {
  // Either separator ends a folder, so "cfg\aim/Main.txt" gives "Main", and a word ending in a
  // slash gives an empty name.
  const std::size_t slash = word.find_last_of("/\\");
  if (slash != std::string_view::npos) word = word.substr(slash + 1);
  if (word.ends_with(".txt") || word.ends_with(".TXT")) word.remove_suffix(4);
  return std::string(jsm_trim(word));
}

bool jsm_pin_carries_value(std::string_view pin) {
  // A name that parses as MIDI is decided here alone: a note returns false and never reaches the
  // trigger comparison.
  if (auto midi = core::MidiPin::parse(pin)) {
    using T = core::MidiPinTag;
    switch (midi->tag) {
      case T::PolyAftertouch:
      case T::Controller:
      case T::Controller14:
      case T::Nrpn:
      case T::Rpn:
      case T::PitchBend:
      case T::ChannelPressure:
      case T::Tempo:
        return true;
      default:
        return false;
    }
  }
  return pin == "left_trigger" || pin == "right_trigger";
}

}  // namespace tavix::graph::jsm
