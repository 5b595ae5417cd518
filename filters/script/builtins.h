#pragma once

// The standard function library. Internal to the interpreter: the compiler resolves names to
// these ids, the evaluator calls them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "filters/script/error.h"
#include "filters/script/interpreter.h"
#include "filters/script/value.h"

namespace pivora::filters::script::detail {

enum class Builtin : std::uint8_t {
  abs,
  sign,
  sqrt,
  exp,
  ln,
  log,
  sin,
  cos,
  tan,
  asin,
  acos,
  atan,
  sinh,
  cosh,
  tanh,
  floor,
  ceiling,
  round,
  int_part,
  fraction,
  min,
  max,
  to_int,
  to_float,
  to_degrees,
  to_radians,
  is_nan,
  is_finite,
  pi,
  e,
  type_of,
  len,
  push,
  pop,
  shift,
  insert,
  remove,
  clear,
  truncate,
  reverse,
  sort,
  contains,
  index_of,
  keys,
  values,
  print,
  debug,
};

std::optional<Builtin> find_builtin(std::string_view name);
std::string_view builtin_name(Builtin b);
// Whether the function changes its first argument (so a method call must write it back).
bool builtin_mutates(Builtin b);

// Calls a built-in. args[0] is the method target when called as a method; a mutating built-in
// changes args[0] in place. Errors carry no position; the caller adds it.
std::expected<Value, Error> call_builtin(Builtin b, std::span<Value> args, const Limits& limits);

// Checks a value against the size limits (strings, and array and map entries counted through
// every level of nesting).
std::optional<Error> check_size(const Value& v, const Limits& limits);

}  // namespace pivora::filters::script::detail
