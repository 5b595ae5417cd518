#pragma once

// TOML text to the value tree, through toml++.
//
// toml++ keeps tables as sorted maps; the adapter restores document order from the source
// positions of the keys, turns line/column positions into byte ranges of the text, keeps the
// kinds apart that the record rules distinguish (inline tables, arrays of tables, date-times),
// presents a date-time by its text, and words a repeated key as "duplicate key `k` in table `t`"
// (or "in document root"). Errors carry a byte position; render them with render_toml_error.

#include <expected>
#include <string_view>

#include "codec/error.h"
#include "codec/node.h"

namespace pivora::codec {

std::expected<Node, ReadError> parse_toml(std::string_view text);

}  // namespace pivora::codec
