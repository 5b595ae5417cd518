// Reading node parameters. A read never fails and never converts between kinds: a missing or
// mistyped value gives the reader's default, a string holding 1.5 is not a number, the number 1
// is not a boolean, and 2.0 is not an index.
//
// This header pulls in nlohmann::json; keep it out of widely included headers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavix/core/string_hash.h"

namespace tavix::core {

using Json = nlohmann::json;

// A node's parameters: name to JSON value, names compared byte for byte. Nested objects are
// JSON objects, whose entries are ordered by name.
using NodeParams = StringMap<Json>;

struct Point {
  float x = 0.0f;
  float y = 0.0f;
  friend constexpr bool operator==(const Point&, const Point&) = default;
};

// The value under name, or nothing. The object form reads the entries of a nested object (and
// gives nothing when the value is not an object).
const Json* find_param(const NodeParams& params, std::string_view name);
const Json* find_param(const Json& object, std::string_view name);

// --- scalar reads of a found value (nullptr = missing) -----------------------------------------
// Any number, through a 64-bit float, rounded to 32 bits.
float param_f32(const Json* value, float fallback);
// Any number as a 64-bit float.
double param_f64(const Json* value, double fallback);
// param_f32 for a setting that a clamp, or the arithmetic after it, would pass on as NaN: a NaN
// (which JSON text cannot hold, but a map built in code can) gives the default instead.
float param_f32_not_nan(const Json* value, float fallback);
// A number held as a non-negative integer; floats and negative integers give the default.
std::uint64_t param_u64(const Json* value, std::uint64_t fallback);
bool param_bool(const Json* value, bool fallback);
// The text, borrowed from the value; an empty string is a value, not the default.
std::string_view param_str(const Json* value, std::string_view fallback);
// The elements of an array, borrowed; nothing for every other value.
std::optional<std::span<const Json>> param_array(const Json* value);
// The value when it is an object; nothing otherwise.
const Json* param_object(const Json* value);
// The value when it is an object, else an empty object that lives as long as the program: for a
// list element that keeps its place when it holds no settings.
const Json& object_or_empty(const Json& value);

// --- the same reads by name, on the node's map or on a nested object --------------------------
template <class Source>
float param_f32(const Source& source, std::string_view name, float fallback) {
  return param_f32(find_param(source, name), fallback);
}
template <class Source>
double param_f64(const Source& source, std::string_view name, double fallback) {
  return param_f64(find_param(source, name), fallback);
}
template <class Source>
float param_f32_not_nan(const Source& source, std::string_view name, float fallback) {
  return param_f32_not_nan(find_param(source, name), fallback);
}
template <class Source>
std::uint64_t param_u64(const Source& source, std::string_view name, std::uint64_t fallback) {
  return param_u64(find_param(source, name), fallback);
}
template <class Source>
bool param_bool(const Source& source, std::string_view name, bool fallback) {
  return param_bool(find_param(source, name), fallback);
}
template <class Source>
std::string_view param_str(const Source& source, std::string_view name, std::string_view fallback) {
  return param_str(find_param(source, name), fallback);
}
template <class Source>
std::optional<std::span<const Json>> param_array(const Source& source, std::string_view name) {
  return param_array(find_param(source, name));
}
template <class Source>
const Json* param_object(const Source& source, std::string_view name) {
  return param_object(find_param(source, name));
}

// --- element readers for the list rows of param_table.h -----------------------------------------
// Any number, as param_f32 reads it (a NaN stays a NaN: an edge list may hold one).
std::optional<float> f32_item(const Json& element);
// An array of at least two elements whose first two are numbers, as (x, y).
std::optional<Point> point_item(const Json& element);

// --- list readers: each keeps the input order and skips the elements it does not keep ---------
std::vector<std::string> json_string_list(std::span<const Json> items);
std::vector<std::string_view> json_str_list(std::span<const Json> items);
std::vector<std::string_view> json_nonempty_str_list(std::span<const Json> items);
std::vector<std::string> json_nonempty_string_list(std::span<const Json> items);
// The strings of value when it is an array; an empty list otherwise.
std::vector<std::string> param_string_list(const Json* value);
template <class Source>
std::vector<std::string> param_string_list(const Source& source, std::string_view name) {
  return param_string_list(find_param(source, name));
}

// The non-empty texts of owned strings, borrowed.
std::vector<std::string_view> nonempty_str_list(std::span<const std::string> items);
// Owned copies of borrowed texts.
std::vector<std::string> collect_names(std::vector<std::string_view>&& names);

}  // namespace tavix::core
