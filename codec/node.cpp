/*
 * Converts, extends, searches, compares and describes nodes of the value tree. The kind says which
 * payload field counts, and for integers the negative flag picks int_value or uint_value.
 */
#include "codec/node.h"

#include <limits>

#include <fmt/format.h>

#include "codec/float_format.h"

namespace pivora::codec {

std::optional<std::int64_t> Node::as_int64() const {
  if (kind != Kind::integer) return std::nullopt;
  if (negative) return int_value;
  // 9223372036854775807 still fits; one more gives nullopt instead of wrapping to a negative
  // number.
  if (uint_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(uint_value);
}

double Node::as_double() const {
  if (kind == Kind::integer) {
    return negative ? static_cast<double>(int_value) : static_cast<double>(uint_value);
  }
  return float_value;
}

// Appends without looking for the key, so repeats stay and find returns the first. The returned
// reference points into entries, so a later add may invalidate it.
Node& Node::add(std::string key, Node value) {
  // Built in place: a tree is made of these, and moving a whole entry costs a second move.
  Entry& entry = entries.emplace_back();
  entry.key = std::move(key);
  entry.value = std::move(value);
  return entry.value;
}

const Node* Node::find(std::string_view key) const {
  for (const Entry& e : entries) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

bool Node::operator==(const Node& other) const {
  // Integer 1 and floating 1.0 differ, as do a string and a date-time of equal text.
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return boolean == other.boolean;
    case Kind::integer:
      return negative == other.negative &&
             (negative ? int_value == other.int_value : uint_value == other.uint_value);
    case Kind::floating:
      // NaN equals NaN here, so a tree holding one still equals its copy.
      return float_value == other.float_value ||
             (float_value != float_value && other.float_value != other.float_value);
    case Kind::string:
    case Kind::datetime:
      return text == other.text;
    case Kind::array:
      return items == other.items;
    case Kind::table:
      // Order counts, while spans and flags such as single or inline_table are not compared.
      return entries == other.entries;
  }
  return false;
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::integer:
      return node.negative ? fmt::format("integer `{}`", node.int_value)
                           : fmt::format("integer `{}`", node.uint_value);
    case Kind::floating:
      return fmt::format("floating point `{}`", format_message_float(node.float_value));
    case Kind::string:
      return "string " + quote_for_message(node.text);
    // Record readers treat a date-time as a table with one private key, hence the same word.
    case Kind::datetime:
    case Kind::table:
      return "map";
    case Kind::array:
      return "sequence";
  }
  return "value";
}

}  // namespace pivora::codec
