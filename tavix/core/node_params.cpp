/*
 * Reads typed values out of JSON without throwing on a wrong type: the pointer and the JSON type
 * are tested first, and the fallback or an empty result covers the rest. A lookup by find_param
 * gives a pointer that may be null, and the scalar readers take that pointer directly. Numbers for
 * float and double results pass through number_as_f64, so they round alike. Functions returning
 * views or spans borrow from their input, while those returning std::string lists copy.
 */
#include "tavix/core/node_params.h"

#include <cmath>

namespace tavix::core {
namespace {

// Every number goes through a 64-bit float, so an integer is rounded once to 64 bits and then,
// for 32-bit results, once more; never straight to 32 bits.
double number_as_f64(const Json& v) {
  // The value must already be known to be a number: the default branch takes it for a float, and
  // get_ref throws on a type that does not match.
  switch (v.type()) {
    case Json::value_t::number_unsigned:
      return static_cast<double>(v.get_ref<const Json::number_unsigned_t&>());
    case Json::value_t::number_integer:
      return static_cast<double>(v.get_ref<const Json::number_integer_t&>());
    default:
      return v.get_ref<const Json::number_float_t&>();
  }
}

float number_as_f32(const Json& v) {
  return static_cast<float>(number_as_f64(v));
}

}  // namespace

// The pointer leads into the map itself and is valid only while that entry exists.
const Json* find_param(const NodeParams& params, std::string_view name) {
  auto it = params.find(name);
  return it == params.end() ? nullptr : &it->second;
}

const Json* find_param(const Json& object, std::string_view name) {
  // Needed before get_ref, which would throw for an array or a text.
  if (!object.is_object()) return nullptr;
  const auto& entries = object.get_ref<const Json::object_t&>();
  auto it = entries.find(name);
  return it == entries.end() ? nullptr : &it->second;
}

float param_f32(const Json* value, float fallback) {
  if (value == nullptr || !value->is_number()) return fallback;
  return number_as_f32(*value);
}

double param_f64(const Json* value, double fallback) {
  if (value == nullptr || !value->is_number()) return fallback;
  return number_as_f64(*value);
}

// The fallback is returned as given, so a NaN passed as fallback would still come out.
float param_f32_not_nan(const Json* value, float fallback) {
  const float v = param_f32(value, fallback);
  return std::isnan(v) ? fallback : v;
}

std::uint64_t param_u64(const Json* value, std::uint64_t fallback) {
  if (value == nullptr) return fallback;
  // The unsigned form must be tested first, because is_number_integer is true for it as well. Read
  // as signed, 18446744073709551615 would turn negative and wrongly give the fallback.
  if (value->is_number_unsigned()) return value->get_ref<const Json::number_unsigned_t&>();
  // A non-negative integer built in code from a signed C++ type is held as a signed integer;
  // it is still a non-negative integer and reads as one.
  if (value->is_number_integer()) {
    const auto v = value->get_ref<const Json::number_integer_t&>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return fallback;
}

bool param_bool(const Json* value, bool fallback) {
  if (value == nullptr || !value->is_boolean()) return fallback;
  return value->get_ref<const Json::boolean_t&>();
}

// Both outcomes are views, so the text behind fallback must outlive the result just as the JSON
// value must.
std::string_view param_str(const Json* value, std::string_view fallback) {
  if (value == nullptr || !value->is_string()) return fallback;
  return value->get_ref<const Json::string_t&>();
}

// An empty array gives an empty span, which callers can tell apart from nothing.
std::optional<std::span<const Json>> param_array(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  return std::span<const Json>(value->get_ref<const Json::array_t&>());
}

const Json* param_object(const Json* value) {
  if (value == nullptr || !value->is_object()) return nullptr;
  return value;
}

const Json& object_or_empty(const Json& value) {
  // One static object serves every call, so the returned reference does not dangle. When value is
  // an object the result refers to it, so it must outlive that use.
  static const Json kEmpty = Json::object();
  return value.is_object() ? value : kEmpty;
}

std::optional<float> f32_item(const Json& element) {
  if (!element.is_number()) return std::nullopt;
  return number_as_f32(element);
}

std::optional<Point> point_item(const Json& element) {
  // The size is checked before indexing, since a const array must not be indexed past its end.
  // Further elements are ignored: [3, 4, 5] reads as (3, 4).
  if (!element.is_array() || element.size() < 2) return std::nullopt;
  const Json& x = element[0];
  const Json& y = element[1];
  if (!x.is_number() || !y.is_number()) return std::nullopt;
  return Point{number_as_f32(x), number_as_f32(y)};
}

std::vector<std::string> json_string_list(std::span<const Json> items) {
  std::vector<std::string> out;
  for (const Json& v : items) {
    if (v.is_string()) out.push_back(v.get_ref<const Json::string_t&>());
  }
  return out;
}

// Selects the same elements as json_string_list but borrows them, so the views die with the JSON
// strings they point into.
std::vector<std::string_view> json_str_list(std::span<const Json> items) {
  std::vector<std::string_view> out;
  for (const Json& v : items) {
    if (v.is_string()) out.emplace_back(v.get_ref<const Json::string_t&>());
  }
  return out;
}

// Like json_str_list, but empty texts are dropped too, so ["a", "", 3, "b"] gives a and b.
std::vector<std::string_view> json_nonempty_str_list(std::span<const Json> items) {
  std::vector<std::string_view> out;
  for (const Json& v : items) {
    if (v.is_string() && !v.get_ref<const Json::string_t&>().empty()) {
      out.emplace_back(v.get_ref<const Json::string_t&>());
    }
  }
  return out;
}

std::vector<std::string> json_nonempty_string_list(std::span<const Json> items) {
  std::vector<std::string> out;
  for (const Json& v : items) {
    if (v.is_string() && !v.get_ref<const Json::string_t&>().empty()) {
      out.push_back(v.get_ref<const Json::string_t&>());
    }
  }
  return out;
}

std::vector<std::string> param_string_list(const Json* value) {
  const auto items = param_array(value);
  if (!items) return {};
  return json_string_list(*items);
}

// The views point into the strings of items; changing or destroying those strings invalidates
// them.
std::vector<std::string_view> nonempty_str_list(std::span<const std::string> items) {
  std::vector<std::string_view> out;
  for (const std::string& s : items) {
    if (!s.empty()) out.emplace_back(s);
  }
  return out;
}

// Copies each text, empty ones included, in order. The caller's vector is emptied afterwards, but
// the texts it pointed to are untouched.
std::vector<std::string> collect_names(std::vector<std::string_view>&& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (std::string_view s : names) out.emplace_back(s);
  names.clear();
  return out;
}

}  // namespace tavix::core
