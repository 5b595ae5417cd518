#pragma once

// Reading errors shared by every record reader, and the message forms they carry.
//
// A reader creates an error with its message alone; the enclosing readers add the position of
// the offending key or value and put their own key in front of the key path while the error
// travels outward. How the error is shown depends on where the input came from (TOML text,
// JSON text, a JSON value or a buffered message), so rendering is a separate step.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pivora::codec {

// A byte range [begin, end) of the source text.
struct Span {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  bool operator==(const Span&) const = default;
};

struct ReadError {
  std::string message;
  std::optional<Span> position;
  // Keys from the outermost table down to the failing value.
  std::vector<std::string> key_path;

  ReadError() = default;
  explicit ReadError(std::string msg) : message(std::move(msg)) {}

  // Gives the error a position unless a deeper reader already set one.
  ReadError& at(const std::optional<Span>& span) {
    if (!position && span) position = span;
    return *this;
  }
  ReadError& prepend_key(std::string_view key) {
    key_path.insert(key_path.begin(), std::string(key));
    return *this;
  }
  bool operator==(const ReadError&) const = default;
};

// The message forms of the record formats. `found` is a description made by the node
// description helpers (node.h); `expected` an expectation text such as "u32" or "struct Edge".
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string duplicate_field(std::string_view key);
std::string missing_field(std::string_view key);

// `a`, `a` or `b`, one of `a`, `b`, `c`; "there are no fields" style lists are left to callers.
std::string name_list(std::span<const std::string_view> names);

// A string as a reading message shows it: double-quoted, with backslash escapes for quotes,
// backslashes and control characters.
std::string quote_for_message(std::string_view text);

// The UTF-8 sequence starting at bytes[i]: `length` is its byte count when it is well formed
// (1 for ASCII; no overlong forms, surrogates or values past U+10FFFF), else 0, and then
// `prefix` is how many of its leading bytes look valid (at least 1).
struct Utf8Step {
  std::size_t length = 0;
  std::size_t prefix = 0;
};
Utf8Step utf8_step(std::string_view bytes, std::size_t i);

// Whether the bytes are well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);

// Bytes as text: each ill-formed UTF-8 sequence (its longest valid-looking prefix) becomes
// U+FFFD, so names that arrive as bytes can be quoted in messages.
std::string lossy_utf8(std::string_view bytes);

// Line and column (both from 1; the column counted in characters) of a byte offset.
struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 1;
};
LineColumn line_column(std::string_view text, std::size_t offset);

// The TOML document reader's rendering: the position with the marked source line and the
// message, or, without a position, the message and the key path.
std::string render_toml_error(const ReadError& error, std::string_view source);

// The JSON text reader's rendering: the message followed by " at line L column C" when the
// error has a position.
std::string render_json_text_error(const ReadError& error, std::string_view source);

}  // namespace pivora::codec
