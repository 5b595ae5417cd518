#pragma once

// The value tree as a TOML document in the pretty layout:
//   - plain keys of a table first, in order; then its sub-tables and arrays of tables, in order;
//   - every nested table is a [dotted.header] section, every non-empty array of tables one
//     [[header]] per element; a table holding only sub-tables gets no header of its own, an
//     empty one does;
//   - an array of two or more plain values spreads one element per line (four spaces, a comma
//     after each), shorter arrays stay on one line.
// Floats use the TOML float form (float_format.h). A null (TOML has none) and an unsigned
// integer beyond the signed 64-bit range cannot be written and fail the whole document.

#include <expected>
#include <string>

#include "codec/node.h"

namespace pivora::codec {

struct WriteError {
  std::string message;
  bool operator==(const WriteError&) const = default;
};

std::expected<std::string, WriteError> to_toml(const Node& root);

// A key as TOML writes it: bare when it is made of A-Z a-z 0-9 _ -, else a quoted string.
void append_toml_key(std::string& out, std::string_view key);
// A TOML basic string.
void append_toml_string(std::string& out, std::string_view text);

}  // namespace pivora::codec
