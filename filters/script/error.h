#pragma once

#include <cstdint>
#include <string>

#include "filters/script/value.h"

namespace pivora::filters::script {

// A place in the source: 1-based line and column (columns count characters, not bytes).
// Line 0 means "no place", for failures that belong to no particular token.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

enum class ErrorKind : std::uint8_t {
  syntax,               // the source does not compile
  runtime,              // a failure while running: wrong types, overflow, bad index, ...
  thrown,               // the script's own `throw`
  too_many_operations,  // the operation allowance ran out
  terminated,           // the progress callback stopped the run
  call_depth,           // script functions nested too deeply
  data_too_large,       // a string, array or map grew past its limit
  too_many_variables,   // more variables alive at once than allowed
};

struct Error {
  ErrorKind kind = ErrorKind::runtime;
  std::string message;
  Position position;
  // The value a `throw` carried or the progress callback stopped the run with.
  Value value;

  // The message followed by its place, e.g. "Variable not found: x (line 3, position 5)".
  std::string to_string() const;

  // Failures from resource limits cannot be caught by the script's own try/catch, or a script
  // could run forever by catching its own operation limit.
  bool catchable() const noexcept {
    return kind == ErrorKind::runtime || kind == ErrorKind::thrown;
  }
};

}  // namespace pivora::filters::script
