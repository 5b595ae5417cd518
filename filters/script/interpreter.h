#pragma once

// An interpreter for the Rhai scripting language, as far as small numeric scripts need it:
// values, statements, script functions, the usual operators and a standard function library.
// Scripts are outside input: compiling and running them never crashes, never recurses without
// bound and never grows memory without bound; every failure is an Error with a place.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filters/script/error.h"
#include "filters/script/value.h"

namespace pivora::filters::script {

namespace detail {
struct Program;
class Evaluator;
}  // namespace detail

// Bounds on what a script may do. Every limit is always in force.
struct Limits {
  std::uint32_t max_call_depth = 12;           // script functions active at once
  std::uint32_t max_expr_depth = 32;           // nesting of expressions and blocks at top level
  std::uint32_t max_function_expr_depth = 32;  // the same inside function bodies
  std::uint32_t max_variables = 96;            // variables alive at once in one frame
  std::uint32_t max_functions = 32;            // script functions in one script
  std::uint32_t max_string_len = 1024;         // bytes of one string
  std::uint32_t max_array_len = 128;           // array elements in one value, nested ones included
  std::uint32_t max_map_len = 48;              // map entries in one value, nested ones included
  std::uint64_t max_operations = 4096;         // operations of one run
};

// A compiled script: immutable once built, so one may be shared by many engines and threads.
class Script {
 public:
  ~Script();
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  // The index of the script function with this name and number of parameters.
  std::optional<std::size_t> find_function(std::string_view name, std::size_t params) const;
  std::size_t function_count() const;

  const detail::Program& program() const { return *program_; }

 private:
  friend std::expected<std::shared_ptr<const Script>, Error> compile(std::string_view,
                                                                     const Limits&);
  explicit Script(std::unique_ptr<detail::Program> p);
  std::unique_ptr<detail::Program> program_;
};

// Compiles a script. Syntax errors and the compile-time limits (expression depth, number of
// functions, string literal length) fail here; a variable or function that does not exist fails
// only when the code that names it runs ("Variable not found: x", "Function not found: f").
std::expected<std::shared_ptr<const Script>, Error> compile(std::string_view source,
                                                            const Limits& limits = {});

// The variables that a script's top-level statements define, kept between runs.
class Globals {
 public:
  struct Variable {
    std::string_view name;
    const Value* value;
  };
  // The outermost variables in order of definition.
  std::vector<Variable> variables() const;
  // The same one at a time, without building a list.
  std::size_t size() const;
  Variable variable(std::size_t i) const;
  void clear();

 private:
  friend class detail::Evaluator;
  friend class Interpreter;
  const Script* script_ = nullptr;
  std::vector<Value> slots_;
};

// Called with the running count after every operation whose count is a multiple of the
// interval given to on_progress; a value stops the run as terminated.
using ProgressFn = std::optional<Value> (*)(void* context, std::uint64_t operations);

class Interpreter {
 public:
  explicit Interpreter(Limits limits = {});
  ~Interpreter();
  Interpreter(Interpreter&&) noexcept;
  Interpreter& operator=(Interpreter&&) noexcept;

  const Limits& limits() const;
  void set_max_operations(std::uint64_t n);
  void on_progress(ProgressFn fn, void* context, std::uint64_t every = 1);
  // Operations counted by the last run or call.
  std::uint64_t operations() const;

  // Runs the script's top-level statements into `globals` (cleared first). The result is the
  // value of the last statement. `this` is not bound.
  std::expected<Value, Error> run(const Script& script, Globals& globals);

  // Calls a script function (see Script::find_function) with the arguments, and with `self`
  // bound as `this` when given; the function's changes to `this` stay in *self.
  std::expected<Value, Error> call(const Script& script, std::size_t function,
                                   std::span<const Value> args, Value* self = nullptr);
  // The same, moving the arguments into the call instead of copying them.
  std::expected<Value, Error> call_taking(const Script& script, std::size_t function,
                                          std::span<Value> args, Value* self = nullptr);

 private:
  std::unique_ptr<detail::Evaluator> eval_;
};

}  // namespace pivora::filters::script
