// Small text utilities the JoyShockMapper readers share: macro-port references with a press
// threshold, looking a macro port's pin up by its name, the tab name a configuration file
// reference stands for, and whether a pin carries a continuous value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavix::graph::jsm {

// A macro port as the node lists them: its display name and the bus pin it drives. Not the
// "jsm_macros" definition of a macro.
struct JsmPortRef {
  std::string name;
  std::string pin;
  friend bool operator==(const JsmPortRef&, const JsmPortRef&) = default;
};

struct JsmPortThreshold {
  std::string_view name;
  std::optional<std::uint8_t> threshold;  // a percent, 0 to 100
};

// Why a port reference's threshold is refused, composed into text on request.
struct JsmPortThresholdError {
  bool missing = false;  // nothing after the `>`
  std::string_view name;
  std::string_view rest;
  std::string message() const;
};

// Splits what follows the `@` of a port reference at its last `>`. Allocates nothing.
std::expected<JsmPortThreshold, JsmPortThresholdError> read_port_threshold(std::string_view text);
std::expected<JsmPortThreshold, std::string> split_port_threshold(std::string_view text);

// The pin of the first port whose name equals `name`, both trimmed of white space and compared
// ignoring ASCII case.
std::optional<std::string> find_macro_port_pin(std::string_view name,
                                               std::span<const JsmPortRef> ports);

// The tab name of a configuration file reference: the last path part without a final ".txt" or
// ".TXT", trimmed.
std::string jsm_config_stem(std::string_view word);

// Whether a pin delivers a continuous value rather than a press.
bool jsm_pin_carries_value(std::string_view pin);

}  // namespace tavix::graph::jsm
