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

// A JSON string: quote and backslash escaped, \b \t \n \f \r for those controls, \u00xx for the
// other controls, every other byte (DEL and all UTF-8 sequences included) copied unchanged.
void append_json_string(std::string& out, std::string_view text);
// The length of that JSON string, quotes included, counted without writing it.
std::size_t json_string_size(std::string_view text);

// The tree as compact JSON text (no white space); floats marked single use the 32-bit digits.
void append_json_compact(std::string& out, const Node& node);
std::string to_json_compact(const Node& node);

// The tree as indented JSON text (two spaces per level, "key": value).
std::string to_json_pretty(const Node& node);

}  // namespace pivora::codec
