#include "desktop/jsm_import/legacy_names.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "codec/utf8.h"
#include "engine/bindings.h"
#include "tavix/graph/modules/jsm/text.h"

namespace pivora::desktop::jsm_import {

namespace {

struct NamePair {
  std::string_view jsm;
  std::string_view input;
};

constexpr std::array kVirtualButtons{
    NamePair{"X_A", "south"},
    NamePair{"PS_CROSS", "south"},
    NamePair{"X_B", "east"},
    NamePair{"PS_CIRCLE", "east"},
    NamePair{"X_X", "west"},
    NamePair{"PS_SQUARE", "west"},
    NamePair{"X_Y", "north"},
    NamePair{"PS_TRIANGLE", "north"},
    NamePair{"X_LB", "left_shoulder"},
    NamePair{"PS_L1", "left_shoulder"},
    NamePair{"X_RB", "right_shoulder"},
    NamePair{"PS_R1", "right_shoulder"},
    NamePair{"X_LS", "left_stick_click"},
    NamePair{"PS_L3", "left_stick_click"},
    NamePair{"X_RS", "right_stick_click"},
    NamePair{"PS_R3", "right_stick_click"},
    NamePair{"X_UP", "dpad_up"},
    NamePair{"PS_UP", "dpad_up"},
    NamePair{"X_DOWN", "dpad_down"},
    NamePair{"PS_DOWN", "dpad_down"},
    NamePair{"X_LEFT", "dpad_left"},
    NamePair{"PS_LEFT", "dpad_left"},
    NamePair{"X_RIGHT", "dpad_right"},
    NamePair{"PS_RIGHT", "dpad_right"},
    NamePair{"X_BACK", "back"},
    NamePair{"PS_SHARE", "back"},
    NamePair{"X_START", "start"},
    NamePair{"PS_OPTIONS", "start"},
    NamePair{"X_GUIDE", "guide"},
    NamePair{"PS_HOME", "guide"},
    NamePair{"PS_PAD_CLICK", "touchpad"},
};

constexpr std::array kInputs{
    NamePair{"S", "south"},
    NamePair{"E", "east"},
    NamePair{"W", "west"},
    NamePair{"N", "north"},
    NamePair{"L", "left_shoulder"},
    NamePair{"R", "right_shoulder"},
    NamePair{"-", "back"},
    NamePair{"+", "start"},
    NamePair{"HOME", "guide"},
    NamePair{"CAPTURE", "touchpad"},
    NamePair{"ZL", "left_trigger_soft"},
    NamePair{"ZLF", "left_trigger_full"},
    NamePair{"ZR", "right_trigger_soft"},
    NamePair{"ZRF", "right_trigger_full"},
    NamePair{"L3", "left_stick_click"},
    NamePair{"R3", "right_stick_click"},
    NamePair{"UP", "dpad_up"},
    NamePair{"DOWN", "dpad_down"},
    NamePair{"LEFT", "dpad_left"},
    NamePair{"RIGHT", "dpad_right"},
    NamePair{"MIC", "misc1"},
    NamePair{"MISC1", "misc1"},
    NamePair{"MISC2", "misc2"},
    NamePair{"MISC3", "misc3"},
    NamePair{"MISC4", "misc4"},
    NamePair{"MISC5", "misc5"},
    NamePair{"MISC6", "misc6"},
    NamePair{"LUP", "left_stick_up"},
    NamePair{"LDOWN", "left_stick_down"},
    NamePair{"LLEFT", "left_stick_left"},
    NamePair{"LRIGHT", "left_stick_right"},
    NamePair{"RUP", "right_stick_up"},
    NamePair{"RDOWN", "right_stick_down"},
    NamePair{"RLEFT", "right_stick_left"},
    NamePair{"RRIGHT", "right_stick_right"},
    NamePair{"L4", "left_paddle1"},
    NamePair{"LP1", "left_paddle1"},
    NamePair{"LEFT_PADDLE1", "left_paddle1"},
    NamePair{"L5", "left_paddle2"},
    NamePair{"LP2", "left_paddle2"},
    NamePair{"LEFT_PADDLE2", "left_paddle2"},
    NamePair{"R4", "right_paddle1"},
    NamePair{"RP1", "right_paddle1"},
    NamePair{"RIGHT_PADDLE1", "right_paddle1"},
    NamePair{"R5", "right_paddle2"},
    NamePair{"RP2", "right_paddle2"},
    NamePair{"RIGHT_PADDLE2", "right_paddle2"},
};

template <std::size_t N>
std::optional<std::string_view> find_name(const std::array<NamePair, N>& table,
                                          std::string_view text) {
  for (const auto& pair : table) {
    if (pair.jsm == text) return pair.input;
  }
  return std::nullopt;
}

constexpr std::string_view kInvalidFloat = "invalid float literal";
constexpr std::string_view kNeedOneOrTwo = "需要一到两个有限数值";

// Each piece of `text` between runs of Unicode white space, in order. Bytes that are not
// well-formed UTF-8 belong to a piece, so they fail the number reader rather than split
// anything.
template <class Emit>
void for_each_piece(std::string_view text, Emit&& emit) {
  std::size_t start = 0;
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t len = codec::utf8_detail::white_space_length(text, at); len != 0) {
      if (at > start) emit(text.substr(start, at - start));
      at += len;
      start = at;
    } else {
      ++at;
    }
  }
  if (text.size() > start) emit(text.substr(start));
}

// The read numbers and how many pieces there were: every piece must read as a number, then
// there must be one or two, all finite.
std::expected<std::pair<std::pair<float, float>, std::size_t>, Error> read_numbers(
    std::string_view text) {
  std::size_t count = 0;
  float first = 0.0f;
  float last = 0.0f;
  bool finite = true;
  bool read = true;
  for_each_piece(text, [&](std::string_view piece) {
    if (!read) return;
    const auto value = tavix::graph::jsm::read_jsm_number(piece);
    if (!value) {
      read = false;
      return;
    }
    if (count++ == 0) first = *value;
    last = *value;
    finite = finite && std::isfinite(*value);
  });
  if (!read) return std::unexpected(Error(std::string(kInvalidFloat)));
  if (count == 0 || count > 2 || !finite) {
    return std::unexpected(Error(std::string(kNeedOneOrTwo)));
  }
  return std::pair{std::pair{first, last}, count};
}

}  // namespace

std::vector<std::string_view> split_at_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  for_each_piece(text, [&](std::string_view piece) { pieces.push_back(piece); });
  return pieces;
}

std::optional<std::string_view> jsm_virtual_button_name(std::string_view text) {
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return find_name(kVirtualButtons, text);
}

namespace {

// The input spellings sorted, made once a process: every assignment's name is looked up, and
// most are setting names that no spelling matches. A spelling listed twice keeps its first
// entry, as the search through the list in order finds it.
const std::vector<NamePair>& sorted_inputs() {
  static const std::vector<NamePair> sorted = [] {
    std::vector<NamePair> out(kInputs.begin(), kInputs.end());
    std::stable_sort(out.begin(), out.end(),
                     [](const NamePair& x, const NamePair& y) { return x.jsm < y.jsm; });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const NamePair& x, const NamePair& y) { return x.jsm == y.jsm; }),
              out.end());
    return out;
  }();
  return sorted;
}

}  // namespace

std::optional<std::string_view> jsm_input_name(std::string_view text) {
  const auto& sorted = sorted_inputs();
  const auto it =
      std::lower_bound(sorted.begin(), sorted.end(), text,
                       [](const NamePair& pair, std::string_view key) { return pair.jsm < key; });
  if (it == sorted.end() || it->jsm != text) return std::nullopt;
  return it->input;
}

std::expected<std::pair<float, float>, Error> parse_one_or_two_numbers(std::string_view text) {
  auto read = read_numbers(text);
  if (!read) return std::unexpected(std::move(read.error()));
  return read->first;
}

std::expected<float, Error> parse_single_number(std::string_view text) {
  auto read = read_numbers(text);
  if (!read) return std::unexpected(std::move(read.error()));
  if (read->second != 1) return std::unexpected(Error("需要一个数值"));
  return read->first.first;
}

std::expected<float, Error> assigned_number(const JsmAssignments& table, std::string_view key,
                                            float fallback) {
  const auto it = table.find(key);
  if (it == table.end()) return fallback;
  return parse_single_number(it->second.value);
}

namespace {

// Why a text is no chord the reader accepts.
enum class ChordFault { none, double_press, exclusive_directions, unsupported };

// Reads `text` into `out`; the messages are made only by the caller that shows them.
ChordFault read_chord(std::string_view text, JsmInput& out) {
  if (const auto name = jsm_input_name(text)) {
    out.input.assign(*name);
    out.together = false;
    return ChordFault::none;
  }
  // The separators are ASCII, so a byte walk never stops inside a multi-byte character.
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c != '*' && c != '+' && c != ',') continue;
    const auto first = jsm_input_name(codec::trim_white_space(text.substr(0, at)));
    const auto second = jsm_input_name(codec::trim_white_space(text.substr(at + 1)));
    if (!first || !second) continue;
    if (*first == *second) return ChordFault::double_press;
    out.input.clear();
    out.input.reserve(first->size() + 1 + second->size());
    out.input.append(*first).append("+").append(*second);
    if (!pivora::engine::parse_input_chord(out.input)) return ChordFault::exclusive_directions;
    out.together = c != '*';
    return ChordFault::none;
  }
  return ChordFault::unsupported;
}

}  // namespace

std::expected<JsmInput, Error> parse_jsm_chord(std::string_view text) {
  JsmInput chord;
  switch (read_chord(text, chord)) {
    case ChordFault::none:
      return chord;
    case ChordFault::double_press:
      return std::unexpected(Error("双击触发暂不能迁移"));
    case ChordFault::exclusive_directions:
      return std::unexpected(Error("这个组合包含互斥方向"));
    case ChordFault::unsupported:
      break;
  }
  return std::unexpected(Error("输入、双击或按住切换设置暂不能迁移"));
}

std::optional<JsmInput> read_jsm_chord(std::string_view text) {
  JsmInput chord;
  if (read_chord(text, chord) != ChordFault::none) return std::nullopt;
  return chord;
}

// Every name of a chord the reader accepts is an input name spelled as the engine spells it,
// and only the separator between two names is a '+', so sorting is ordering the two names.
std::string jsm_chord_key(const JsmInput& chord) {
  const std::string_view input = chord.input;
  const std::size_t plus = input.find('+');
  if (plus == std::string_view::npos) return chord.input;
  const std::string_view first = input.substr(0, plus);
  const std::string_view second = input.substr(plus + 1);
  if (!(second < first)) return chord.input;
  std::string key;
  key.reserve(input.size());
  key.append(second).append("+").append(first);
  return key;
}

std::vector<std::string_view> jsm_input_names() {
  std::vector<std::string_view> names;
  names.reserve(kInputs.size());
  for (const auto& pair : kInputs) names.push_back(pair.input);
  return names;
}

void record_assignment(JsmAssignments& table, std::string_view key, JsmAssignment assignment,
                       std::vector<JsmReportLine>& lines) {
  std::vector<std::uint32_t>& keys_of_line = table.keys_of_line_;
  // Room for every line the report has room for at once (a conversion makes room for all its
  // lines before the first pass), rather than growing line by line.
  if (keys_of_line.size() <= assignment.line) {
    keys_of_line.resize(std::max<std::size_t>(assignment.line + 1, lines.capacity()), 0);
  }
  ++keys_of_line[assignment.line];
  const auto it = table.map_.lower_bound(key);
  if (it == table.map_.end() || it->first != key) {
    table.map_.emplace_hint(it, std::string(key), std::move(assignment));
    return;
  }
  const std::size_t old_line = it->second.line;
  it->second = std::move(assignment);
  // A line that is still the assignment of another key (or of this one again) takes effect.
  if (--keys_of_line[old_line] != 0) return;
  set_line_status(lines, old_line, "overridden", "被后面的赋值覆盖");
}

void set_line_status(std::vector<JsmReportLine>& lines, std::size_t index, std::string_view status,
                     std::string_view message) {
  lines[index].status.assign(status);
  lines[index].message.assign(message);
}

void mark_line_skipped(std::vector<JsmReportLine>& lines, std::size_t index,
                       std::string_view message) {
  set_line_status(lines, index, "skipped", message);
}

}  // namespace pivora::desktop::jsm_import
