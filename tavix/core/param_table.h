// Node parameters declared as a table: one row per parameter says its key, the member of the
// node's record that receives it, its default and, for numbers, the range it is clamped to. One
// lenient reader fills a record from a node's parameters (or from a nested object) in prepare:
//
//   struct Smoothing {
//     float deadzone;
//     float window_ms;
//     bool relative;
//     std::string device;
//     Mode mode;
//   };
//   constexpr auto kSmoothingParams = core::param_table(
//       core::number("deadzone", &Smoothing::deadzone, 0.2f, {0.0f, 1.0f}),
//       core::number("window_ms", &Smoothing::window_ms, 0.0f, core::at_least(0.0f)),
//       core::flag("relative", &Smoothing::relative, false),
//       core::text("device", &Smoothing::device, ""),
//       core::choice("mode", &Smoothing::mode, Mode::Local,
//                    {{"local", Mode::Local}, {"world", Mode::World}}));
//   Smoothing s;
//   core::read_params(params, kSmoothingParams, s);
//
// A lenient read never fails. For each row the reader takes the value when it is present and of the
// row's kind, else the row's default; a NaN number reads as the default too; then a number is
// clamped to its range. The kinds follow node_params.h and never convert: the text "1.5" is not a
// number, the number 1 is not a flag, 2.0 is not an integer and a number is not a text.
//   - number, float or double member: any number, through a 64-bit float (rounded once more to
//     32 bits for a float member).
//   - number, integer member: a non-negative integer only, converted as static_cast does (a
//     32-bit member keeps the low 32 bits), then clamped.
//   - flag (bool member): true or false only.
//   - text (std::string member): any text, the empty text included.
//   - choice (a member of any copyable type, usually an enum): a text, compared byte for byte with
//     the row's texts in order; a missing or non-text value gives the default, a text matching no
//     entry gives the row's `otherwise` value (the default unless the row says otherwise).
//   - optional_number, optional_text (a std::optional member): as number and text, with no value
//     as the default (a NaN is no value either).
//   - list (a std::vector member): an array, each element read in order by the row's element
//     reader, either a nested table (each element read as a nested object, so one that is no
//     object gives the table's defaults) or a function taking the element and giving a
//     std::optional item (no item skips the element; text_item, nonempty_text_item and
//     integer_item are the common ones, f32_item and point_item in node_params.h). A missing value
//     or one that is no array gives the empty list; read_list reads a list value found elsewhere
//     the same way. An element reader may take the element's index too (its position in the array,
//     counting the elements left out).
//   - strict_list (a std::vector member): for formats where one bad element makes the whole value
//     unusable. The value must be an array and every element must read: an element reader giving
//     no item, or a nested table with a strict row that fails, refuses the read. A table holding a
//     strict row is read with read_params_checked, whose error names the key and, for an element,
//     its index ("cuts" is missing, "edges" is not a list, "edges"[2] is not valid, "bands"[1]:
//     "cells" is missing); read_params takes only tables that cannot fail.
// A table may end with a step that runs on the record once its rows are read (then): what spans
// the elements, such as giving each name the elements list one slot. It cannot refuse the read.
// A number row may say what a NaN reads as instead of its default (nan_reads_as), or that a NaN
// is kept as it is, unclamped (keeps_nan), for a setting whose NaN the node's own comparisons
// turn into "never" without passing it on to an output. Members that
// no row names are left as they are; read_defaults gives every named member its row's default,
// so a record can take its defaults from its table alone.
//
// This header stays light: it names nlohmann::json only by its forward declaration. The caller
// that reads holds the parameters and so includes node_params.h already.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tavix/core/string_hash.h"

namespace tavix::core {

// The same names as node_params.h, which defines them with these declarations.
using Json = nlohmann::json;
using NodeParams = StringMap<Json>;
const Json* find_param(const NodeParams& params, std::string_view name);
const Json* find_param(const Json& object, std::string_view name);

// The range [lo, hi] a number is clamped to.
template <class T>
struct Range {
  T lo;
  T hi;
};

// A range without an upper end.
template <class T>
constexpr Range<T> at_least(T lo) {
  if constexpr (std::numeric_limits<T>::has_infinity) {
    return {lo, std::numeric_limits<T>::infinity()};
  } else {
    return {lo, std::numeric_limits<T>::max()};
  }
}

// What a NaN reads as, for the number rows whose NaN must not take the default.
template <class T>
struct NanValue {
  T value;
};

template <class T>
constexpr NanValue<T> nan_reads_as(T value) {
  return {value};
}

// For the number rows whose NaN is read as NaN.
struct KeepNan {};
inline constexpr KeepNan keeps_nan{};

// One text of a choice row and the value it stands for.
template <class E>
struct Choice {
  std::string_view text;
  E value;
};

// --- rows (build them with the functions below) -------------------------------------------------

template <class R, class T>
struct NumberRow {
  using record_type = R;
  std::string_view key;
  T R::*member;
  T fallback;
  bool clamped = false;
  Range<T> range{};
  bool nan_given = false;  // a NaN reads as nan_value, not as the default
  T nan_value{};
  bool nan_kept = false;  // a NaN reads as NaN, not clamped
};

template <class R, class T>
struct OptionalRow {
  using record_type = R;
  std::string_view key;
  std::optional<T> R::*member;
  bool clamped = false;
  Range<T> range{};
};

template <class R>
struct FlagRow {
  using record_type = R;
  std::string_view key;
  bool R::*member;
  bool fallback;
};

template <class R>
struct TextRow {
  using record_type = R;
  std::string_view key;
  std::string R::*member;
  std::string_view fallback;
};

template <class R, class E, std::size_t N>
struct ChoiceRow {
  using record_type = R;
  std::string_view key;
  E R::*member;
  E fallback;
  std::array<Choice<E>, N> choices;
  E otherwise;
};

// A list row; a strict one refuses the read on a bad element (see strict_list).
template <class R, class T, class Element, bool Strict = false>
struct ListRow {
  using record_type = R;
  std::string_view key;
  std::vector<T> R::*member;
  Element element;
};

template <class R, class T, class Element>
using StrictListRow = ListRow<R, T, Element, true>;

template <class T>
concept ParamNumber = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

// A number, not clamped.
template <class R, ParamNumber T>
constexpr NumberRow<R, T> number(std::string_view key, T R::*member,
                                 std::type_identity_t<T> fallback) {
  return {key, member, fallback, false, {}};
}

// A number clamped to range (the default is clamped too).
template <class R, ParamNumber T>
constexpr NumberRow<R, T> number(std::string_view key, T R::*member,
                                 std::type_identity_t<T> fallback,
                                 Range<std::type_identity_t<T>> range) {
  return {key, member, fallback, true, range};
}

// A number clamped to range whose NaN reads as nan (clamped too), not as the default.
template <class R, ParamNumber T>
constexpr NumberRow<R, T> number(std::string_view key, T R::*member,
                                 std::type_identity_t<T> fallback,
                                 Range<std::type_identity_t<T>> range,
                                 NanValue<std::type_identity_t<T>> nan) {
  return {key, member, fallback, true, range, true, nan.value};
}

// A number, not clamped, whose NaN reads as NaN.
template <class R, std::floating_point T>
constexpr NumberRow<R, T> number(std::string_view key, T R::*member,
                                 std::type_identity_t<T> fallback, KeepNan) {
  return {key, member, fallback, false, {}, false, {}, true};
}

// A number clamped to range whose NaN reads as NaN, left unclamped.
template <class R, std::floating_point T>
constexpr NumberRow<R, T> number(std::string_view key, T R::*member,
                                 std::type_identity_t<T> fallback,
                                 Range<std::type_identity_t<T>> range, KeepNan) {
  return {key, member, fallback, true, range, false, {}, true};
}

// A number that may be absent, not clamped.
template <class R, ParamNumber T>
constexpr OptionalRow<R, T> optional_number(std::string_view key, std::optional<T> R::*member) {
  return {key, member, false, {}};
}

// A number that may be absent, clamped to range when present.
template <class R, ParamNumber T>
constexpr OptionalRow<R, T> optional_number(std::string_view key, std::optional<T> R::*member,
                                            Range<std::type_identity_t<T>> range) {
  return {key, member, true, range};
}

template <class R>
constexpr OptionalRow<R, std::string> optional_text(std::string_view key,
                                                    std::optional<std::string> R::*member) {
  return {key, member, false, {}};
}

template <class R>
constexpr FlagRow<R> flag(std::string_view key, bool R::*member, bool fallback) {
  return {key, member, fallback};
}

template <class R>
constexpr TextRow<R> text(std::string_view key, std::string R::*member, std::string_view fallback) {
  return {key, member, fallback};
}

// A text matching no entry gives the default.
template <class R, class E, std::size_t N>
constexpr ChoiceRow<R, E, N> choice(std::string_view key, E R::*member,
                                    std::type_identity_t<E> fallback,
                                    const Choice<std::type_identity_t<E>> (&choices)[N]) {
  return {key, member, fallback, std::to_array(choices), fallback};
}

// A text matching no entry gives `otherwise`; a missing or non-text value the default.
template <class R, class E, std::size_t N>
constexpr ChoiceRow<R, E, N> choice(std::string_view key, E R::*member,
                                    std::type_identity_t<E> fallback,
                                    const Choice<std::type_identity_t<E>> (&choices)[N],
                                    std::type_identity_t<E> otherwise) {
  return {key, member, fallback, std::to_array(choices), otherwise};
}

// A list whose elements are read by element: a nested table or an element reader (see above).
template <class R, class T, class Element>
constexpr ListRow<R, T, Element> list(std::string_view key, std::vector<T> R::*member,
                                      Element element) {
  return {key, member, element};
}

// A list that must be present, an array, and whose every element reads (see above).
template <class R, class T, class Element>
constexpr StrictListRow<R, T, Element> strict_list(std::string_view key, std::vector<T> R::*member,
                                                   Element element) {
  return {key, member, element};
}

// --- the table ------------------------------------------------------------------------------

template <class R, class... Rows>
struct ParamTable {
  std::tuple<Rows...> rows;
  void (*after)(R&) = nullptr;  // runs once the rows are read

  // The same rows with a step that runs on the record after them.
  constexpr ParamTable then(void (*step)(R&)) const { return {rows, step}; }
};

template <class First, class... Rest>
constexpr auto param_table(First first, Rest... rest) {
  using R = typename First::record_type;
  static_assert((std::is_same_v<R, typename Rest::record_type> && ...),
                "every row of a parameter table fills the same record");
  return ParamTable<R, First, Rest...>{{first, rest...}};
}

// --- reading --------------------------------------------------------------------------------

// Reads of one found value (nullptr = missing): true and the value when it is of the kind.
namespace param_value {
bool read(const Json* value, float& out);
bool read(const Json* value, double& out);
bool read(const Json* value, std::uint64_t& out);
bool read(const Json* value, bool& out);
// The text, borrowed from the value.
bool read(const Json* value, std::string_view& out);
// Calls each(element, context) for every element of an array, in order; anything else has none.
void for_each_element(const Json* value, void (*each)(const Json& element, void* context),
                      void* context);
bool is_array(const Json& value);
}  // namespace param_value

// What a checked read gives: nothing, or the error of the first strict row that refused.
using ParamCheck = std::expected<void, std::string>;

// The errors of a strict list row: '"key" is missing', '"key" is not a list', '"key"[i] is not
// valid', or, for a nested table, '"key"[i]: ' and the nested error.
namespace param_error {
std::string missing(std::string_view key);
std::string not_a_list(std::string_view key);
std::string bad_element(std::string_view key, std::size_t index);
std::string in_element(std::string_view key, std::size_t index, std::string_view nested);
}  // namespace param_error

// Element readers for lists of texts (borrowed from the element): any text, or any but the
// empty text; other elements are left out.
std::optional<std::string_view> text_item(const Json& element);
std::optional<std::string_view> nonempty_text_item(const Json& element);
// An element reader for lists of non-negative integers (the number row's integers).
std::optional<std::uint64_t> integer_item(const Json& element);

template <class T>
inline constexpr bool is_param_table_v = false;
template <class R, class... Rows>
inline constexpr bool is_param_table_v<ParamTable<R, Rows...>> = true;

template <class Row>
inline constexpr bool is_strict_row_v = false;
template <class R, class T, class Element>
inline constexpr bool is_strict_row_v<ListRow<R, T, Element, true>> = true;

// Whether a read of the table can fail: it has a strict row.
template <class Table>
inline constexpr bool can_refuse_v = false;
template <class R, class... Rows>
inline constexpr bool can_refuse_v<ParamTable<R, Rows...>> = (is_strict_row_v<Rows> || ...);

// An element reader's item for the element at index: readers that take no index ignore it.
template <class Element>
auto read_element(const Element& element, const Json& e, std::size_t index) {
  if constexpr (std::is_invocable_v<const Element&, const Json&, std::size_t>) {
    return element(e, index);
  } else {
    return element(e);
  }
}

// Reads a list value (nullptr = missing) as a list row does, replacing what out held. (A nested
// table's read_params, declared below, is found at instantiation by argument lookup.)
template <class T, class Element>
void read_list(const Json* value, const Element& element, std::vector<T>& out) {
  out.clear();
  std::size_t index = 0;
  auto one = [&](const Json& e) {
    const std::size_t at = index++;
    if constexpr (is_param_table_v<Element>) {
      read_params(e, element, out.emplace_back());
    } else if (auto item = read_element(element, e, at)) {
      out.emplace_back(std::move(*item));
    }
  };
  using One = decltype(one);
  param_value::for_each_element(
      value, [](const Json& e, void* context) { (*static_cast<One*>(context))(e); }, &one);
}

template <class T>
constexpr T clamp_to(T v, const Range<T>& range) {
  return v > range.hi ? range.hi : (v >= range.lo ? v : range.lo);
}

// The number of a number row's kind (a NaN included), or nothing.
template <class T>
std::optional<T> read_number(const Json* value) {
  if constexpr (std::is_floating_point_v<T>) {
    if (T read{}; param_value::read(value, read)) return read;
  } else {
    if (std::uint64_t read = 0; param_value::read(value, read)) return static_cast<T>(read);
  }
  return std::nullopt;
}

template <class R, class T>
void read_row(const Json* value, const NumberRow<R, T>& row, R& record) {
  T v = read_number<T>(value).value_or(row.fallback);
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(v) && row.nan_kept) {
      record.*(row.member) = v;
      return;
    }
    if (std::isnan(v)) v = row.nan_given ? row.nan_value : row.fallback;
  }
  if (row.clamped) v = clamp_to(v, row.range);
  record.*(row.member) = v;
}

template <class R, class T>
void read_row(const Json* value, const OptionalRow<R, T>& row, R& record) {
  std::optional<T>& out = record.*(row.member);
  if constexpr (std::is_same_v<T, std::string>) {
    if (std::string_view text; param_value::read(value, text)) {
      out.emplace(text);
    } else {
      out.reset();
    }
  } else {
    out = read_number<T>(value);
    if constexpr (std::is_floating_point_v<T>) {
      if (out && std::isnan(*out)) out.reset();
    }
    if (out && row.clamped) *out = clamp_to(*out, row.range);
  }
}

template <class R>
void read_row(const Json* value, const FlagRow<R>& row, R& record) {
  bool v = row.fallback;
  param_value::read(value, v);
  record.*(row.member) = v;
}

template <class R>
void read_row(const Json* value, const TextRow<R>& row, R& record) {
  std::string_view v = row.fallback;
  param_value::read(value, v);
  record.*(row.member) = v;
}

template <class R, class E, std::size_t N>
void read_row(const Json* value, const ChoiceRow<R, E, N>& row, R& record) {
  std::string_view text;
  if (!param_value::read(value, text)) {
    record.*(row.member) = row.fallback;
    return;
  }
  for (const Choice<E>& c : row.choices) {
    if (c.text == text) {
      record.*(row.member) = c.value;
      return;
    }
  }
  record.*(row.member) = row.otherwise;
}

template <class R, class T, class Element>
void read_row(const Json* value, const ListRow<R, T, Element>& row, R& record) {
  read_list(value, row.element, record.*(row.member));
}

// Fills the record's members named by the table from params: a node's parameter map or a nested
// object (a Json; anything but an object reads as empty).
template <class Source, class R, class... Rows>
void read_params(const Source& params, const ParamTable<R, Rows...>& table, R& record) {
  static_assert(!can_refuse_v<ParamTable<R, Rows...>>,
                "a table with a strict row is read with read_params_checked");
  std::apply([&](const auto&... row) { (read_row(find_param(params, row.key), row, record), ...); },
             table.rows);
  if (table.after != nullptr) table.after(record);
}

// Gives every member the table names its row's default, as a read of no parameters does.
template <class R, class... Rows>
void read_defaults(const ParamTable<R, Rows...>& table, R& record) {
  static_assert(!can_refuse_v<ParamTable<R, Rows...>>, "a strict row has no default");
  std::apply([&](const auto&... row) { (read_row(nullptr, row, record), ...); }, table.rows);
  if (table.after != nullptr) table.after(record);
}

template <class Source, class R, class... Rows>
ParamCheck read_params_checked(const Source& params, const ParamTable<R, Rows...>& table,
                               R& record);

// A strict list value (nullptr = missing) read into out; the error when it refuses.
template <class T, class Element>
std::optional<std::string> read_strict_list(std::string_view key, const Json* value,
                                            const Element& element, std::vector<T>& out) {
  out.clear();
  if (value == nullptr) return param_error::missing(key);
  if (!param_value::is_array(*value)) return param_error::not_a_list(key);
  std::optional<std::string> error;
  std::size_t index = 0;
  auto one = [&](const Json& e) {
    if (error) return;
    const std::size_t at = index++;
    if constexpr (is_param_table_v<Element>) {
      if (ParamCheck read = read_params_checked(e, element, out.emplace_back()); !read) {
        error = param_error::in_element(key, at, read.error());
      }
    } else if (auto item = read_element(element, e, at)) {
      out.emplace_back(std::move(*item));
    } else {
      error = param_error::bad_element(key, at);
    }
  };
  using One = decltype(one);
  param_value::for_each_element(
      value, [](const Json& e, void* context) { (*static_cast<One*>(context))(e); }, &one);
  return error;
}

// One row of a checked read: the lenient rows never refuse.
template <class Row, class R>
std::optional<std::string> check_row(const Json* value, const Row& row, R& record) {
  read_row(value, row, record);
  return std::nullopt;
}

template <class R, class T, class Element>
std::optional<std::string> check_row(const Json* value, const ListRow<R, T, Element, true>& row,
                                     R& record) {
  return read_strict_list(row.key, value, row.element, record.*(row.member));
}

// read_params for any table: the rows in order until a strict one refuses, then the step after
// the rows. A refused read leaves the record partly filled; the caller drops it.
template <class Source, class R, class... Rows>
ParamCheck read_params_checked(const Source& params, const ParamTable<R, Rows...>& table,
                               R& record) {
  std::optional<std::string> error;
  std::apply(
      [&](const auto&... row) {
        ((error = check_row(find_param(params, row.key), row, record), !error) && ...);
      },
      table.rows);
  if (error) return std::unexpected(std::move(*error));
  if (table.after != nullptr) table.after(record);
  return {};
}

}  // namespace tavix::core
