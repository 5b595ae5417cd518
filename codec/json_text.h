#pragma once

// Strict JSON text (RFC 8259) to the value tree, and the value tree back to JSON text.
//
// The reader keeps what a general JSON library drops: members in document order, repeated keys
// (so that a record reader can refuse them by name), byte positions, and integers exact over the
// whole signed and unsigned 64-bit range. Nesting deeper than 128 arrays and objects (or the
// limit a caller gives, the outermost value counting as one level) is refused, so hostile input
// cannot exhaust the stack.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "codec/error.h"
#include "codec/node.h"

namespace pivora::codec {

inline constexpr std::size_t kJsonMaxDepth = 128;

// One JSON value, with nothing but white space around it. Errors carry the byte position where
// reading stopped; render them with render_json_text_error.
std::expected<Node, ReadError> parse_json_text(std::string_view text,
                                               std::size_t max_depth = kJsonMaxDepth);

// One JSON value that starts at byte `offset` of the text (white space before it skipped), for
// readers that walk a larger text themselves: the value and the offset just past it. Whatever
// follows the value is not looked at. Errors carry the byte position where reading stopped.
struct JsonTextValue {
  Node value;
  std::size_t end = 0;
};
std::expected<JsonTextValue, ReadError> parse_json_value_at(std::string_view text,
                                                            std::size_t offset,
                                                            std::size_t max_depth = kJsonMaxDepth);

// Up to `most` bytes appended to `out` where they go: `write(at)` writes them from `at` and returns
// the end of what it wrote. One length check covers a run of pieces that appending would check
// and copy one at a time; the string grows as appending grows it. What `write` reads must not lie
// in `out` (growing moves it).
template <class Write>
void append_in_place(std::string& out, std::size_t most, Write&& write) {
  const std::size_t size = out.size();
  out.resize_and_overwrite(size + most, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(write(data + size) - data);
  });
}

// A JSON string: quote and backslash escaped, \b \t \n \f \r for those controls, \u00xx for the
// other controls, every other byte (DEL and all UTF-8 sequences included) copied unchanged.
void append_json_string(std::string& out, std::string_view text);
// The most bytes that JSON string takes for a text of `size` bytes: every byte a \u00xx escape.
constexpr std::size_t json_string_most(std::size_t size) { return 6 * size + 2; }
// That JSON string written from `at`, which has room for json_string_most(text.size()) bytes
// (or json_string_size(text)); returns the end of it.
char* write_json_string(char* at, std::string_view text);
// The length of that JSON string, quotes included, counted without writing it.
std::size_t json_string_size(std::string_view text);
// The room append_json_string takes for the text: the most for short texts, the exact size
// (counted first) for long ones, so that a long line does not leave a string holding six times
// its room.
inline std::size_t json_string_room(std::string_view text) {
  constexpr std::size_t kMeasuredFrom = 256;
  return text.size() < kMeasuredFrom ? json_string_most(text.size()) : json_string_size(text);
}

// The tree as compact JSON text (no white space); floats marked single use the 32-bit digits.
void append_json_compact(std::string& out, const Node& node);
std::string to_json_compact(const Node& node);

// The tree as indented JSON text (two spaces per level, "key": value).
std::string to_json_pretty(const Node& node);

}  // namespace pivora::codec
