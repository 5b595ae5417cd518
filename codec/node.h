#pragma once

// The value tree that every record reader walks and every tree-shaped writer builds.
//
// Each outside form is turned into this one tree by its own front end: the TOML adapter (kinds
// kept apart: inline tables, arrays of tables, date-times; entries in document order; byte
// positions), the JSON text reader (document order, repeated keys kept so that records can
// refuse them, byte positions), and the JSON value conversion (keys in ascending byte order, no
// positions). The record readers then apply the rules of their source (see Source), so the
// per-source differences live in one place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/error.h"

namespace pivora::codec {

enum class Kind : std::uint8_t { null, boolean, integer, floating, string, datetime, array, table };

struct Entry;

struct Node {
  Kind kind = Kind::null;
  bool boolean = false;
  // integer: the value is int_value when negative, else uint_value.
  bool negative = false;
  // floating: the value came from a 32-bit field (writers use the 32-bit digits).
  bool single = false;
  // table: written inline ({...}) in TOML; JSON objects are inline.
  bool inline_table = false;
  // array: a TOML array of tables ([[...]] sections).
  bool array_of_tables = false;
  // null: an absent optional field, which TOML leaves out (a JSON null in free-form data cannot
  // be written as TOML at all).
  bool absent = false;
  std::uint64_t uint_value = 0;
  std::int64_t int_value = 0;
  double float_value = 0;
  std::string text;  // string, or the text of a date-time
  std::vector<Node> items;
  std::vector<Entry> entries;
  std::optional<Span> span;

  static Node make_null() { return Node{}; }
  static Node make_bool(bool v) {
    Node n;
    n.kind = Kind::boolean;
    n.boolean = v;
    return n;
  }
  static Node make_uint(std::uint64_t v) {
    Node n;
    n.kind = Kind::integer;
    n.uint_value = v;
    return n;
  }
  static Node make_int(std::int64_t v) {
    Node n;
    n.kind = Kind::integer;
    if (v < 0) {
      n.negative = true;
      n.int_value = v;
    } else {
      n.uint_value = static_cast<std::uint64_t>(v);
    }
    return n;
  }
  static Node make_f32(float v) {
    Node n;
    n.kind = Kind::floating;
    n.single = true;
    n.float_value = static_cast<double>(v);
    return n;
  }
  static Node make_f64(double v) {
    Node n;
    n.kind = Kind::floating;
    n.float_value = v;
    return n;
  }
  static Node make_string(std::string v) {
    Node n;
    n.kind = Kind::string;
    n.text = std::move(v);
    return n;
  }
  static Node make_array() {
    Node n;
    n.kind = Kind::array;
    return n;
  }
  static Node make_table() {
    Node n;
    n.kind = Kind::table;
    return n;
  }

  bool is_table() const { return kind == Kind::table; }
  bool is_array() const { return kind == Kind::array; }
  // The integer as a signed value when it fits.
  std::optional<std::int64_t> as_int64() const;
  // The integer or float as a double (integers converted to the nearest double).
  double as_double() const;

  Node& add(std::string key, Node value);
  const Node* find(std::string_view key) const;

  bool operator==(const Node& other) const;
};

struct Entry {
  std::string key;
  std::optional<Span> key_span;
  Node value;
  bool operator==(const Entry& other) const { return key == other.key && value == other.value; }
};

// The value found, as the reading messages describe it: "integer `5`", "string \"x\"", "map".
std::string describe(const Node& node);

}  // namespace pivora::codec
