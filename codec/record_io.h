#pragma once

// The entry points of a declared record, for its users. Each record's declaring translation unit
// instantiates RecordIo<R> once (template struct codec::RecordIo<R>;) and its header declares
// that instantiation extern, so users see only this light header.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "codec/error.h"
#include "codec/json_value.h"
#include "codec/node.h"
#include "codec/toml_writer.h"

namespace pivora::codec {

// Where a value tree came from; the readers apply that source's rules:
//   toml        document order; positions and key paths; a date-time is a one-key table;
//               surplus elements of a positional form are ignored; enumerations as a name or a
//               one-entry table with empty content
//   json_value  keys in byte order; no positions; null is an absent optional; surplus elements
//               refused ("fewer elements in array"); enumerations as a name or a one-member
//               object with null content
//   json_text   document order with repeated keys kept (refused by name); positions; surplus
//               elements refused ("trailing characters")
//   buffered    a message's buffered content: document order with repeated keys, no positions;
//               surplus elements refused ("N elements in sequence")
enum class Source : std::uint8_t { toml, json_value, json_text, buffered };

struct Context {
  Source source = Source::toml;
  // The engine's event lines: the engine writes a float that is not finite as null, so there a
  // null float field reads as NaN instead of cutting the link over one bad number.
  bool null_float_is_nan = false;
};

template <class R>
struct RecordIo {
  // Reading: the record or the first error.
  static std::expected<R, ReadError> from_toml(const Node& value);
  static std::expected<R, ReadError> from_json_value(const nlohmann::json& value);
  // Strict JSON text, nesting at most `max_depth` arrays and objects; render errors with
  // render_json_text_error.
  static std::expected<R, ReadError> from_json_text(std::string_view text,
                                                    std::size_t max_depth = 128);
  // Buffered content on the engine's command road, where a null is called the unit value.
  static std::expected<R, ReadError> from_buffered(const Node& content);
  // Buffered content read as part of an enclosing message, under that message's context; a
  // null is called null.
  static std::expected<R, ReadError> from_content(const Node& content, const Context& ctx);

  // Writing. Keys in declaration order, members left out by their omission rules.
  static void append_json_text(std::string& out, const R& value);
  static std::string to_json_text(const R& value);
  // Whether to_json_text gives at most `limit` bytes; mostly answered without writing the text.
  static bool json_text_fits(const R& value, std::size_t limit);
  static std::string to_json_pretty(const R& value);
  // A member template, so that a record's declaring unit (which instantiates all of the above)
  // needs no more of the JSON library than its forward declaration: each caller, which holds the
  // full type anyway, makes this one from to_node.
  template <class Json = nlohmann::json>
  static Json to_json_value(const R& value);
  static Node to_node(const R& value);
  static std::expected<std::string, WriteError> to_toml(const R& value);
};

template <class R>
template <class Json>
Json RecordIo<R>::to_json_value(const R& value) {
  return codec::to_json_value(to_node(value));
}

}  // namespace pivora::codec
