#pragma once

// Readers of single values that the engine's compiled-in tables and the stick settings are made
// of. The three text readers work inside a larger JSON text: they start at a byte offset, skip
// the white space there, read one value and report the offset just past it, so that a caller
// walking a table can go on from there. Their errors carry the byte position where reading
// stopped; render them with codec::render_json_text_error.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "codec/error.h"

namespace pivora::records {

// A value read from a text, and the offset just past it.
template <class T>
struct TextRead {
  T value;
  std::size_t offset = 0;
};

// An array of strings, in order. Anything else is refused with the wrong-kind message and
// "a sequence" ("a string" for an element).
std::expected<TextRead<std::vector<std::string>>, codec::ReadError> deserialize_string_list_text(
    std::string_view text, std::size_t offset);

// null (nothing) or an integer from 0 to 255; other integers are out of range for "u8", other
// values of the wrong kind.
std::expected<TextRead<std::optional<std::uint8_t>>, codec::ReadError>
deserialize_optional_byte_text(std::string_view text, std::size_t offset);

// true or false; any other value is of the wrong kind for "a boolean".
std::expected<TextRead<bool>, codec::ReadError> deserialize_bool_text(std::string_view text,
                                                                      std::size_t offset);

// An array of numbers from a JSON value, each rounded to the nearest f32, by the same reader the
// stick radial tables of InputConfig use. Lengths and bounds are not checked here.
std::expected<std::vector<float>, codec::ReadError> deserialize_f32_list_value(
    const nlohmann::json& value);

}  // namespace pivora::records
