/*
 * Looks up the script language's built-in functions by name or id and runs them on arguments that
 * are already evaluated. One table ties a script name, an id and a mutation flag together, and
 * three small lookups read it. The dispatcher is one switch: a case returns its result or a
 * specific error, while a case that breaks out because the argument count or kinds do not fit ends
 * in the shared not-found error. Mutating functions work directly on args[0], so the caller must
 * store that value back. No state is kept between calls, and a separate recursive walk measures
 * values against the size limits.
 */
#include "filters/script/builtins.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pivora::filters::script::detail {

namespace {

struct Entry {
  std::string_view name;
  Builtin id;
  // When this is false, the evaluator runs a method call on a temporary copy of the target, so a
  // built-in that changes args[0] without being marked here would lose its change.
  bool mutates;
};

// Script names and ids may differ, as int and int_part do, and PI and E are functions without
// arguments. The lookups below scan this table from the top, so an id without a row has no name a
// script can call.
constexpr Entry kTable[] = {
    {"abs", Builtin::abs, false},
    {"sign", Builtin::sign, false},
    {"sqrt", Builtin::sqrt, false},
    {"exp", Builtin::exp, false},
    {"ln", Builtin::ln, false},
    {"log", Builtin::log, false},
    {"sin", Builtin::sin, false},
    {"cos", Builtin::cos, false},
    {"tan", Builtin::tan, false},
    {"asin", Builtin::asin, false},
    {"acos", Builtin::acos, false},
    {"atan", Builtin::atan, false},
    {"sinh", Builtin::sinh, false},
    {"cosh", Builtin::cosh, false},
    {"tanh", Builtin::tanh, false},
    {"floor", Builtin::floor, false},
    {"ceiling", Builtin::ceiling, false},
    {"round", Builtin::round, false},
    {"int", Builtin::int_part, false},
    {"fraction", Builtin::fraction, false},
    {"min", Builtin::min, false},
    {"max", Builtin::max, false},
    {"to_int", Builtin::to_int, false},
    {"to_float", Builtin::to_float, false},
    {"to_degrees", Builtin::to_degrees, false},
    {"to_radians", Builtin::to_radians, false},
    {"is_nan", Builtin::is_nan, false},
    {"is_finite", Builtin::is_finite, false},
    {"PI", Builtin::pi, false},
    {"E", Builtin::e, false},
    {"type_of", Builtin::type_of, false},
    {"len", Builtin::len, false},
    {"push", Builtin::push, true},
    {"pop", Builtin::pop, true},
    {"shift", Builtin::shift, true},
    {"insert", Builtin::insert, true},
    {"remove", Builtin::remove, true},
    {"clear", Builtin::clear, true},
    {"truncate", Builtin::truncate, true},
    {"reverse", Builtin::reverse, true},
    {"sort", Builtin::sort, true},
    {"contains", Builtin::contains, false},
    {"index_of", Builtin::index_of, false},
    {"keys", Builtin::keys, false},
    {"values", Builtin::values, false},
    {"print", Builtin::print, false},
    {"debug", Builtin::debug, false},
};

// Leaves the position and the carried value empty; the evaluator adds the position of the calling
// node.
Error failure(std::string msg, ErrorKind k = ErrorKind::runtime) {
  return Error{k, std::move(msg), {}, {}};
}

// One error serves a wrong number of arguments and wrong kinds alike. The types are listed in call
// order, so a method's target comes first, because it is args[0].
std::unexpected<Error> not_found(Builtin b, std::span<Value> args) {
  std::string types;
  for (const Value& v : args) {
    if (!types.empty()) types += ", ";
    types += type_name(v);
  }
  return std::unexpected(
      failure(fmt::format("Function not found: {} ({})", builtin_name(b), types)));
}

// Unicode characters in a UTF-8 string.
std::int64_t char_count(const std::string& s) {
  // A UTF-8 continuation byte has the form 10xxxxxx, so counting the other bytes counts
  // characters: "aé" is the bytes 61 C3 A9, of which A9 is skipped, giving 2.
  std::int64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// A total order for sorting: numbers by value (NaN after every number), strings and booleans
// by their natural order. Unrelated kinds are refused before sorting.
bool sort_less(const Value& a, const Value& b) {
  // The sort has already checked that its values are all numbers, all strings or all booleans, so
  // the kind of a alone picks the branch.
  if (a.is_number()) {
    double x = a.to_number(), y = b.to_number();
    // NaN is less than nothing and other numbers are less than NaN, so [NaN, 2, 1] sorts to [1, 2,
    // NaN]. A plain < is false both ways and would leave NaN as a wall the other numbers cannot
    // pass.
    if (std::isnan(x)) return false;
    if (std::isnan(y)) return true;
    // Two integers are compared as integers because doubles merge neighbours beyond 2^53:
    // 9007199254740993 would equal 9007199254740992.
    if (a.kind() == Kind::integer && b.kind() == Kind::integer) return a.as_int() < b.as_int();
    return x < y;
  }
  if (a.kind() == Kind::string) return a.as_string() < b.as_string();
  return !a.as_bool() && b.as_bool();
}

// Adds up entries over the whole nested value into totals that the recursion shares: [[1, 2], [3]]
// counts 2 for the outer array, then 2 and 1 for the inner ones, 5 in all. Once a total passes its
// limit the walk returns early, so the totals are then lower bounds, which is enough to tell that
// a limit is broken.
void count(const Value& v, std::size_t& arrays, std::size_t& maps, std::size_t& long_string,
           const Limits& limits) {
  switch (v.kind()) {
    case Kind::string:
      // long_string stays 0 unless a string is over the limit, so check_size() can test it as a
      // flag. The length is in bytes, unlike the character count that len gives.
      if (v.as_string().size() > limits.max_string_len) long_string = v.as_string().size();
      break;
    case Kind::array:
      arrays += v.as_array().size();
      if (arrays > limits.max_array_len || maps > limits.max_map_len) return;
      for (const Value& e : v.as_array()) {
        count(e, arrays, maps, long_string, limits);
        if (arrays > limits.max_array_len || maps > limits.max_map_len) return;
      }
      break;
    case Kind::map:
      maps += v.as_map().size();
      if (arrays > limits.max_array_len || maps > limits.max_map_len) return;
      for (const auto& [k, e] : v.as_map().entries()) {
        // A map's keys are held to the same length limit as string values.
        if (k.size() > limits.max_string_len) long_string = k.size();
        count(e, arrays, maps, long_string, limits);
        if (arrays > limits.max_array_len || maps > limits.max_map_len) return;
      }
      break;
    default:
      break;
  }
}

}  // namespace

std::optional<Builtin> find_builtin(std::string_view name) {
  for (const Entry& e : kTable)
    if (e.name == name) return e.id;
  return std::nullopt;
}

std::string_view builtin_name(Builtin b) {
  for (const Entry& e : kTable)
    if (e.id == b) return e.name;
  return "?";
}

// The evaluator asks this for a built-in method call to decide whether the target is resolved to
// its place or evaluated into a temporary.
bool builtin_mutates(Builtin b) {
  for (const Entry& e : kTable)
    if (e.id == b) return e.mutates;
  return false;
}

std::optional<Error> check_size(const Value& v, const Limits& limits) {
  std::size_t arrays = 0, maps = 0, long_string = 0;
  count(v, arrays, maps, long_string, limits);
  // An oversized string is reported ahead of the totals, so a value that breaks several limits
  // still gives one error.
  if (long_string)
    return failure(
        fmt::format("String is longer than the limit of {} bytes", limits.max_string_len),
        ErrorKind::data_too_large);
  if (arrays > limits.max_array_len)
    return failure(
        fmt::format("Array has more than the limit of {} elements", limits.max_array_len),
        ErrorKind::data_too_large);
  if (maps > limits.max_map_len)
    return failure(fmt::format("Map has more than the limit of {} properties", limits.max_map_len),
                   ErrorKind::data_too_large);
  return std::nullopt;
}

// A case checks its arguments before it uses them. A return ends the call, while a break leaves
// the switch and reaches not_found() at the end, so a new case should break on arguments it does
// not accept.
std::expected<Value, Error> call_builtin(Builtin b, std::span<Value> args, const Limits& limits) {
  const std::size_t n = args.size();
  auto num = [&](std::size_t i) { return args[i].to_number(); };
  auto all_numbers = [&] {
    for (const Value& v : args)
      if (!v.is_number()) return false;
    return true;
  };
  // Shared by the functions of one number. Integers are widened to double and the result is a
  // float, so floor(7) gives 7.0. Input outside a function's domain is no error: sqrt(-1) gives
  // NaN.
  auto math1 = [&](double (*f)(double)) -> std::expected<Value, Error> {
    if (n != 1 || !all_numbers()) return not_found(b, args);
    return Value::from_float(f(num(0)));
  };

  switch (b) {
    case Builtin::abs:
      if (n != 1) break;
      if (args[0].kind() == Kind::integer) {
        // The smallest integer, -2^63, has no positive counterpart, so std::abs would overflow on
        // it.
        if (args[0].as_int() == INT64_MIN)
          return std::unexpected(failure(fmt::format("Arithmetic overflow: abs({})", INT64_MIN)));
        return Value::from_int(std::abs(args[0].as_int()));
      }
      if (args[0].kind() == Kind::floating) return Value::from_float(std::fabs(args[0].as_float()));
      break;
    case Builtin::sign:
      if (n != 1 || !all_numbers()) break;
      if (args[0].kind() == Kind::integer)
        return Value::from_int((args[0].as_int() > 0) - (args[0].as_int() < 0));
      // Both comparisons below are false for NaN, which would pass it off as 0.
      if (std::isnan(args[0].as_float()))
        return std::unexpected(failure("Cannot take the sign of NaN"));
      return Value::from_int((args[0].as_float() > 0) - (args[0].as_float() < 0));
    case Builtin::sqrt:
      return math1([](double x) { return std::sqrt(x); });
    case Builtin::exp:
      return math1([](double x) { return std::exp(x); });
    case Builtin::ln:
      return math1([](double x) { return std::log(x); });
    case Builtin::log:
      if (n == 1 && all_numbers()) return Value::from_float(std::log10(num(0)));
      // The second argument is the base: log(8, 2) is ln 8 / ln 2, about 3.
      if (n == 2 && all_numbers()) return Value::from_float(std::log(num(0)) / std::log(num(1)));
      break;
    case Builtin::sin:
      return math1([](double x) { return std::sin(x); });
    case Builtin::cos:
      return math1([](double x) { return std::cos(x); });
    case Builtin::tan:
      return math1([](double x) { return std::tan(x); });
    case Builtin::asin:
      return math1([](double x) { return std::asin(x); });
    case Builtin::acos:
      return math1([](double x) { return std::acos(x); });
    case Builtin::atan:
      if (n == 1 && all_numbers()) return Value::from_float(std::atan(num(0)));
      // atan(y, x): the angle of the point (x, y), in all four quadrants.
      if (n == 2 && all_numbers()) return Value::from_float(std::atan2(num(0), num(1)));
      break;
    case Builtin::sinh:
      return math1([](double x) { return std::sinh(x); });
    case Builtin::cosh:
      return math1([](double x) { return std::cosh(x); });
    case Builtin::tanh:
      return math1([](double x) { return std::tanh(x); });
    case Builtin::floor:
      return math1([](double x) { return std::floor(x); });
    case Builtin::ceiling:
      return math1([](double x) { return std::ceil(x); });
    case Builtin::round:
      // std::round takes halves away from zero: 2.5 gives 3.0 and -2.5 gives -3.0.
      return math1([](double x) { return std::round(x); });
    case Builtin::int_part:
      return math1([](double x) { return std::trunc(x); });
    case Builtin::fraction:
      // The sign is kept: for -2.75 the whole part is -2.0, which leaves -0.75.
      return math1([](double x) { return x - std::trunc(x); });
    case Builtin::min:
    case Builtin::max: {
      if (n != 2 || !all_numbers()) break;
      bool want_min = b == Builtin::min;
      // Two integers give an integer, while a mixed pair becomes a float, so min(1, 2.5) gives
      // 1.0.
      if (args[0].kind() == Kind::integer && args[1].kind() == Kind::integer) {
        std::int64_t x = args[0].as_int(), y = args[1].as_int();
        return Value::from_int(want_min ? std::min(x, y) : std::max(x, y));
      }
      double x = num(0), y = num(1);
      // With a NaN operand, std::min and std::max return one operand or the other depending on
      // their order, so NaN is settled first.
      if (std::isnan(x) || std::isnan(y)) return Value::from_float(std::nan(""));
      return Value::from_float(want_min ? std::min(x, y) : std::max(x, y));
    }
    case Builtin::to_int:
      if (n != 1 || !all_numbers()) break;
      if (args[0].kind() == Kind::integer) return args[0];
      {
        double x = std::trunc(args[0].as_float());
        // 2^63 is the first value past the integer range.
        if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0))
          return std::unexpected(failure(
              fmt::format("Cannot convert {} to an integer", format_float(args[0].as_float()))));
        return Value::from_int(static_cast<std::int64_t>(x));
      }
    case Builtin::to_float:
      if (n != 1 || !all_numbers()) break;
      return Value::from_float(num(0));
    case Builtin::to_degrees:
      return math1([](double x) { return x * (180.0 / std::numbers::pi); });
    case Builtin::to_radians:
      return math1([](double x) { return x * (std::numbers::pi / 180.0); });
    case Builtin::is_nan:
      if (n != 1 || !all_numbers()) break;
      return Value::from_bool(std::isnan(num(0)));
    case Builtin::is_finite:
      if (n != 1 || !all_numbers()) break;
      return Value::from_bool(std::isfinite(num(0)));
    case Builtin::pi:
      if (n != 0) break;
      return Value::from_float(std::numbers::pi);
    case Builtin::e:
      if (n != 0) break;
      return Value::from_float(std::numbers::e);
    case Builtin::type_of:
      if (n != 1) break;
      // Both range forms share one kind, so the inclusive one is told apart by its flag.
      if (args[0].kind() == Kind::range && args[0].as_range().inclusive)
        return Value::from_string("range=");
      return Value::from_string(std::string(type_name(args[0])));
    case Builtin::len:
      if (n != 1) break;
      switch (args[0].kind()) {
        case Kind::array:
          return Value::from_int(static_cast<std::int64_t>(args[0].as_array().size()));
        case Kind::map:
          return Value::from_int(static_cast<std::int64_t>(args[0].as_map().size()));
        case Kind::string:
          return Value::from_int(char_count(args[0].as_string()));
        default:
          break;
      }
      break;
    case Builtin::push:
      if (n != 2 || args[0].kind() != Kind::array) break;
      // This counts the array's own elements. Entries nested deeper are covered by the evaluator,
      // which checks the whole variable after a method call.
      if (args[0].as_array().size() >= limits.max_array_len)
        return std::unexpected(failure(
            fmt::format("Array has more than the limit of {} elements", limits.max_array_len),
            ErrorKind::data_too_large));
      args[0].array_mut().push_back(std::move(args[1]));
      return Value();
    case Builtin::pop:
    case Builtin::shift: {
      if (n != 1 || args[0].kind() != Kind::array) break;
      // Taking from an empty array gives a unit rather than an error; back() and front() below
      // need at least one element.
      if (args[0].as_array().empty()) return Value();
      Array& a = args[0].array_mut();
      Value v;
      if (b == Builtin::pop) {
        v = std::move(a.back());
        a.pop_back();
      } else {
        v = std::move(a.front());
        a.erase(a.begin());
      }
      return v;
    }
    case Builtin::insert: {
      if (n != 3 || args[0].kind() != Kind::array || args[1].kind() != Kind::integer) break;
      if (args[0].as_array().size() >= limits.max_array_len)
        return std::unexpected(failure(
            fmt::format("Array has more than the limit of {} elements", limits.max_array_len),
            ErrorKind::data_too_large));
      Array& a = args[0].array_mut();
      std::int64_t len = static_cast<std::int64_t>(a.size());
      std::int64_t at = args[1].as_int();
      // Negative positions count from the end; positions past either end clamp to it.
      if (at < 0) at = std::max<std::int64_t>(0, len + at);
      // With 3 elements, -1 has become 2 and inserts before the last one, -9 has become 0, and 10
      // becomes 3, which appends.
      at = std::min(at, len);
      a.insert(a.begin() + at, std::move(args[2]));
      return Value();
    }
    case Builtin::remove: {
      if (n != 2) break;
      if (args[0].kind() == Kind::array && args[1].kind() == Kind::integer) {
        std::int64_t len = static_cast<std::int64_t>(args[0].as_array().size());
        std::int64_t at = args[1].as_int();
        // Unlike insert, a position outside the array is not clamped: with 3 elements, -1 removes
        // the last one, while -4 becomes -1 and gives a unit with nothing removed.
        if (at < 0) at += len;
        if (at < 0 || at >= len) return Value();
        Array& a = args[0].array_mut();
        Value v = std::move(a[static_cast<std::size_t>(at)]);
        a.erase(a.begin() + at);
        return v;
      }
      if (args[0].kind() == Kind::map && args[1].kind() == Kind::string)
        return args[0].map_mut().remove(args[1].as_string());
      break;
    }
    case Builtin::clear:
      if (n != 1) break;
      if (args[0].kind() == Kind::array) {
        args[0].array_mut().clear();
        return Value();
      }
      if (args[0].kind() == Kind::map) {
        args[0].map_mut().clear();
        return Value();
      }
      if (args[0].kind() == Kind::string) {
        args[0].string_mut().clear();
        return Value();
      }
      break;
    case Builtin::truncate: {
      if (n != 2 || args[0].kind() != Kind::array || args[1].kind() != Kind::integer) break;
      // A negative length empties the array. The size test below keeps resize() from growing the
      // array when the length asked for is larger than its size.
      std::int64_t len = std::max<std::int64_t>(0, args[1].as_int());
      if (static_cast<std::uint64_t>(len) < args[0].as_array().size())
        args[0].array_mut().resize(static_cast<std::size_t>(len));
      return Value();
    }
    case Builtin::reverse:
      if (n != 1 || args[0].kind() != Kind::array) break;
      std::reverse(args[0].array_mut().begin(), args[0].array_mut().end());
      return Value();
    case Builtin::sort: {
      if (n != 1 || args[0].kind() != Kind::array) break;
      const Array& a = args[0].as_array();
      if (a.empty()) return Value();
      bool numbers = a[0].is_number();
      // The first element sets what is expected of the rest, with integers and floats counting as
      // one group. The whole array is checked before it is touched, so a refused sort leaves it as
      // it was.
      for (const Value& v : a) {
        bool ok = numbers ? v.is_number()
                          : v.kind() == a[0].kind() &&
                                (v.kind() == Kind::string || v.kind() == Kind::boolean);
        if (!ok)
          return std::unexpected(
              failure("sort needs an array of numbers, of strings or of booleans only"));
      }
      // Insertion sort: arrays are short, it is stable, it allocates nothing, and it stays within
      // bounds even where mixed integers and floats beyond 2^53 make the order inconsistent.
      Array& m = args[0].array_mut();
      // The first i elements are in order when a pass starts, and element i moves left past larger
      // ones: [3, 1, 2] becomes [1, 3, 2], then [1, 2, 3]. The strict sort_less() stops at an
      // equal element, which keeps equal ones in their order.
      for (std::size_t i = 1; i < m.size(); ++i) {
        for (std::size_t j = i; j > 0 && sort_less(m[j], m[j - 1]); --j) m[j].swap(m[j - 1]);
      }
      return Value();
    }
    case Builtin::contains:
    case Builtin::index_of: {
      if (n != 2) break;
      bool want_index = b == Builtin::index_of;
      if (args[0].kind() == Kind::array) {
        const Array& a = args[0].as_array();
        for (std::size_t i = 0; i < a.size(); ++i)
          if (values_equal(a[i], args[1]))
            return want_index ? Value::from_int(static_cast<std::int64_t>(i))
                              : Value::from_bool(true);
        return want_index ? Value::from_int(-1) : Value::from_bool(false);
      }
      if (args[0].kind() == Kind::string && args[1].kind() == Kind::string) {
        const std::string& s = args[0].as_string();
        std::size_t at = s.find(args[1].as_string());
        if (!want_index) return Value::from_bool(at != std::string::npos);
        if (at == std::string::npos) return Value::from_int(-1);
        // find() gives a byte offset, while scripts count characters: in "éa" the letter a starts
        // at byte 2, and the prefix before it holds 1 character.
        return Value::from_int(char_count(s.substr(0, at)));
      }
      // A map supports contains but not index_of, which breaks out to the not-found error.
      if (!want_index && args[0].kind() == Kind::map && args[1].kind() == Kind::string)
        return Value::from_bool(args[0].as_map().find(args[1].as_string()) != nullptr);
      break;
    }
    case Builtin::keys:
    case Builtin::values: {
      if (n != 1 || args[0].kind() != Kind::map) break;
      Array out;
      out.reserve(args[0].as_map().size());
      // Both functions walk the entries in the same order, so element i of keys names element i of
      // values as long as the map is unchanged.
      for (const auto& [k, v] : args[0].as_map().entries())
        out.push_back(b == Builtin::keys ? Value::from_string(k) : v);
      return Value::from_array(std::move(out));
    }
    case Builtin::print:
    case Builtin::debug:
      // Scripts may print while they are written; the output goes nowhere.
      if (n != 1) break;
      return Value();
  }
  return not_found(b, args);
}

}  // namespace pivora::filters::script::detail
