/*
 * Converts between the value tree and nlohmann::json by recursing over arrays and objects, and
 * implements the box that holds a JSON object by value. The box allocates lazily: a null pointer
 * stands for the empty object, and reading, copying and comparing keep to that, while mutable
 * access creates a real object first.
 */
#include "codec/json_value.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace pivora::codec {

Node from_json_value(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      return Node::make_null();
    case T::boolean:
      return Node::make_bool(value.get<bool>());
    case T::number_unsigned:
      return Node::make_uint(value.get<std::uint64_t>());
    case T::number_integer:
      return Node::make_int(value.get<std::int64_t>());
    case T::number_float:
      return Node::make_f64(value.get<double>());
    case T::string:
      return Node::make_string(value.get_ref<const std::string&>());
    case T::binary:
      return Node::make_array();
    case T::array: {
      Node out = Node::make_array();
      out.items.reserve(value.size());
      for (const auto& item : value) out.items.push_back(from_json_value(item));
      return out;
    }
    case T::object: {
      Node out = Node::make_table();
      out.inline_table = true;
      out.entries.reserve(value.size());
      for (const auto& [k, v] : value.items()) out.add(k, from_json_value(v));
      return out;
    }
  }
  return Node::make_null();
}

nlohmann::json to_json_value(const Node& node) {
  switch (node.kind) {
    case Kind::null:
      return nullptr;
    case Kind::boolean:
      return node.boolean;
    case Kind::integer:
      // The sign tells which field to read, so 18446744073709551615 and -9223372036854775808 both
      // come through exact.
      if (node.negative) return node.int_value;
      return node.uint_value;
    case Kind::floating:
      // A JSON value has no form for NaN or an infinity; null keeps two values of equal records
      // equal (a NaN number would differ from itself).
      if (!std::isfinite(node.float_value)) return nullptr;
      return node.float_value;
    case Kind::string:
    // A datetime leaves as its text, so converting back gives a plain string.
    case Kind::datetime:
      return node.text;
    case Kind::array: {
      // Started as an explicit array because a default value is null, and an empty list would stay
      // null.
      nlohmann::json out = nlohmann::json::array();
      for (const Node& item : node.items) out.push_back(to_json_value(item));
      return out;
    }
    case Kind::table: {
      nlohmann::json out = nlohmann::json::object();
      // Assigning by key lets the last of repeated keys win: b = 1 followed by b = "x" leaves "x".
      for (const Entry& e : node.entries) out[e.key] = to_json_value(e.value);
      return out;
    }
  }
  return nullptr;
}

namespace {
const nlohmann::json& empty_object() {
  static const nlohmann::json value = nlohmann::json::object();
  return value;
}
}  // namespace

JsonObject::JsonObject() = default;
JsonObject::JsonObject(const nlohmann::json& value)
    : value_(std::make_unique<nlohmann::json>(value)) {}
JsonObject::JsonObject(nlohmann::json&& value)
    : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
JsonObject::JsonObject(const JsonObject& other)
    : value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr) {}
JsonObject::JsonObject(JsonObject&& other) noexcept = default;
JsonObject& JsonObject::operator=(const JsonObject& other) {
  if (this != &other) {
    // The copy is made before the old value is released, so if copying throws, this object is
    // unchanged.
    value_ = other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr;
  }
  return *this;
}
JsonObject& JsonObject::operator=(JsonObject&& other) noexcept = default;
// Defined here because deleting the held value needs its complete type, which the header only
// forward declares.
JsonObject::~JsonObject() = default;

const nlohmann::json& JsonObject::get() const {
  // For an empty box this refers to the shared static object, so a reference kept from here does
  // not see what a later mutable get() stores.
  return value_ ? *value_ : empty_object();
}

nlohmann::json& JsonObject::get() {
  if (!value_) value_ = std::make_unique<nlohmann::json>(nlohmann::json::object());
  return *value_;
}

bool JsonObject::empty() const {
  return get().empty();
}

bool JsonObject::operator==(const JsonObject& other) const {
  // Comparing through get() makes a null box equal to one holding an explicit {}.
  return get() == other.get();
}

}  // namespace pivora::codec
