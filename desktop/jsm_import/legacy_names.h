// The pieces every JoyShockMapper command conversion shares: the two name tables, the number
// and combination readers, the assignment table and the setters of a report line's verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/error_chain.h"

namespace pivora::desktop::jsm_import {

using codec::Error;

// One selected JoyShockMapper file; the first of a list is the main file.
struct JsmFile {
  std::string name;
  std::string text;
};

// One report line for a JoyShockMapper line that carries a command.
struct JsmReportLine {
  std::string file;
  unsigned line = 0;  // 1-based within `file`
  std::string source;
  std::string status;
  std::string message;
};

// A button or a two-button combination read from a binding.
struct JsmInput {
  std::string input;      // one input name, or two joined by "+"
  bool together = false;  // written with "+" or ",": becomes a hold-both combination
};

struct JsmAssignment {
  std::string command;
  std::string value;
  std::size_t line = 0;  // index into the report's lines
  // For a binding, `command` as parse_jsm_chord read it when the line was recorded.
  std::optional<JsmInput> chord = std::nullopt;
};

// The last assignment of each setting key during one conversion. It counts how many keys each
// line is the assignment of, so that replacing one knows at once whether its line still takes
// effect: record_assignment is its only writer.
class JsmAssignments {
 public:
  using Map = std::map<std::string, JsmAssignment, std::less<>>;
  using const_iterator = Map::const_iterator;

  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  const_iterator find(std::string_view key) const { return map_.find(key); }
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  void clear() {
    map_.clear();
    keys_of_line_.clear();
  }

 private:
  friend void record_assignment(JsmAssignments& table, std::string_view key,
                                JsmAssignment assignment, std::vector<JsmReportLine>& lines);

  Map map_;
  std::vector<std::uint32_t> keys_of_line_;  // by line index
};

// A virtual-controller button (X_... or PS_...) as a pad input name; trailing backslashes are
// dropped first.
std::optional<std::string_view> jsm_virtual_button_name(std::string_view text);

// A controller input of a binding's left side as an input name (exact spelling).
std::optional<std::string_view> jsm_input_name(std::string_view text);

// The pieces of `text` between runs of Unicode white space; bytes that are not well-formed
// UTF-8 belong to a piece.
std::vector<std::string_view> split_at_white_space(std::string_view text);

std::expected<std::pair<float, float>, Error> parse_one_or_two_numbers(std::string_view text);
std::expected<float, Error> parse_single_number(std::string_view text);
std::expected<float, Error> assigned_number(const JsmAssignments& table, std::string_view key,
                                            float fallback);

std::expected<JsmInput, Error> parse_jsm_chord(std::string_view text);
// parse_jsm_chord for a reader that only asks whether the text is a chord: no message is made.
std::optional<JsmInput> read_jsm_chord(std::string_view text);

// The key a binding of a chord parse_jsm_chord read is recorded under: its input names in
// ascending order joined by "+", as engine::sorted_chord_key writes the chord.
std::string jsm_chord_key(const JsmInput& chord);

// The input name of every JoyShockMapper input spelling, in the reader's order.
std::vector<std::string_view> jsm_input_names();

// Stores `assignment` under `key`; the line it replaces is marked "overridden" unless another
// key still takes effect through that line.
void record_assignment(JsmAssignments& table, std::string_view key, JsmAssignment assignment,
                       std::vector<JsmReportLine>& lines);

// The texts are copied into the line's own buffers, which a line made with room for its verdict
// keeps from one verdict to the next.
void set_line_status(std::vector<JsmReportLine>& lines, std::size_t index, std::string_view status,
                     std::string_view message);
void mark_line_skipped(std::vector<JsmReportLine>& lines, std::size_t index,
                       std::string_view message);

}  // namespace pivora::desktop::jsm_import
