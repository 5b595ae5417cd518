#pragma once

// Records declared once, read and written everywhere.
//
// A record type R is declared by specialising RecordSpec<R> with its type name and a tuple of
// field descriptors in declaration order (key, member, its presence: required, defaulted,
// required only in messages, or optional but given in the array form; the writers' omission rule,
// and the codec when the member's C++ type alone does not say how it is read). A record refuses
// keys it does not know unless its spec says `static constexpr UnknownKeys unknown_keys =
// UnknownKeys::skip;`, and then it passes over them with their values, unread. An enumeration is
// declared by specialising EnumSpec<E> with its names in index order. Defaults are the values of a
// default-constructed R.
//
// From those declarations the generic readers take a value tree (node.h) from any source and
// apply the rules of that source (Source below); the generic writers give compact JSON text and
// a value tree, from which the pretty JSON, JSON value and TOML forms are made.
//
// This header is heavy on templates: include it only where records are declared, and expose
// them through RecordIo (record_io.h) with explicit instantiation.

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <cstring>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "codec/error.h"
#include "codec/float_format.h"
#include "codec/json_text.h"
#include "codec/json_value.h"
#include "codec/node.h"
#include "codec/record_io.h"
#include "codec/toml_writer.h"
#include "codec/uuid.h"

namespace pivora::codec {

using Status = std::expected<void, ReadError>;

inline std::unexpected<ReadError> fail(std::string message) {
  return std::unexpected(ReadError(std::move(message)));
}

template <class T>
struct Codec;

template <class R>
struct RecordSpec;

template <class E>
struct EnumSpec;

template <class R>
concept Record = requires {
  RecordSpec<R>::fields;
};

template <class E>
concept Enumeration = requires {
  EnumSpec<E>::names;
};

// ---------------------------------------------------------------------------------------------
// Field descriptors

// Whether a key (or, in the positional form, an element) must be given.
enum class Presence : std::uint8_t {
  defaulted,  // a missing value takes the record's default
  required,   // a missing value fails
  // Defaulted where a document is read (TOML, JSON values), required in messages (JSON text,
  // buffered content): the readers of the two groups were specified apart and differ here.
  required_in_messages,
  // Absent or null by key reads as none, but the array form must give it (null for none): only
  // defaulted fields run out there.
  optional,
};

constexpr bool is_required(Presence presence, Source source) {
  switch (presence) {
    case Presence::defaulted:
      return false;
    case Presence::required:
      return true;
    case Presence::required_in_messages:
      return source == Source::json_text || source == Source::buffered;
    case Presence::optional:
      return false;
  }
  return false;
}

// Whether an array form that ends before the field is too short.
constexpr bool is_required_in_array(Presence presence, Source source) {
  return presence == Presence::optional || is_required(presence, source);
}

template <class R, class T, class C>
struct FieldDesc {
  using record_type = R;
  using value_type = T;
  using codec = C;
  std::string_view key;
  T R::*member;
  Presence presence = Presence::defaulted;
  bool (*omit)(const T&) = nullptr;  // the writers leave the member out when this holds
};

// A key that is read (and so neither unknown nor repeatable) but keeps nothing. C::check
// validates the value; the writers never write it.
template <class C>
struct IgnoredDesc {
  using codec = C;
  std::string_view key;
};

template <class C = void, class R, class T>
constexpr auto field(std::string_view key, T R::*member, bool (*omit)(const T&) = nullptr) {
  using Used = std::conditional_t<std::is_void_v<C>, Codec<T>, C>;
  return FieldDesc<R, T, Used>{key, member, Presence::defaulted, omit};
}

template <class C = void, class R, class T>
constexpr auto optional(std::string_view key, T R::*member, bool (*omit)(const T&) = nullptr) {
  using Used = std::conditional_t<std::is_void_v<C>, Codec<T>, C>;
  return FieldDesc<R, T, Used>{key, member, Presence::optional, omit};
}

template <class C = void, class R, class T>
constexpr auto required(std::string_view key, T R::*member) {
  using Used = std::conditional_t<std::is_void_v<C>, Codec<T>, C>;
  return FieldDesc<R, T, Used>{key, member, Presence::required, nullptr};
}

template <class C = void, class R, class T>
constexpr auto required_in_messages(std::string_view key, T R::*member) {
  using Used = std::conditional_t<std::is_void_v<C>, Codec<T>, C>;
  return FieldDesc<R, T, Used>{key, member, Presence::required_in_messages, nullptr};
}

template <class C>
constexpr IgnoredDesc<C> ignored(std::string_view key) {
  return IgnoredDesc<C>{key};
}

template <class F>
struct is_ignored : std::false_type {};
template <class C>
struct is_ignored<IgnoredDesc<C>> : std::true_type {};

// Omission rules.
template <class T>
constexpr bool omit_absent(const std::optional<T>& v) {
  return !v.has_value();
}
template <class T>
constexpr bool omit_empty(const T& v) {
  return v.empty();
}
constexpr bool omit_false(const bool& v) {
  return !v;
}

// ---------------------------------------------------------------------------------------------
// Record shape helpers

template <class R>
constexpr std::size_t field_count =
    std::tuple_size_v<std::decay_t<decltype(RecordSpec<R>::fields)>>;

template <class R, std::size_t... I>
constexpr auto make_keys(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(RecordSpec<R>::fields).key...};
}

template <class R>
inline constexpr auto record_keys = make_keys<R>(std::make_index_sequence<field_count<R>>{});

template <class F>
constexpr Presence presence_of(const F& f) {
  if constexpr (is_ignored<F>::value) {
    return Presence::defaulted;
  } else {
    return f.presence;
  }
}

template <class R, std::size_t... I>
constexpr auto make_presence(std::index_sequence<I...>) {
  return std::array<Presence, sizeof...(I)>{presence_of(std::get<I>(RecordSpec<R>::fields))...};
}

template <class R>
inline constexpr auto record_presence =
    make_presence<R>(std::make_index_sequence<field_count<R>>{});

// What a keyed record does with a key outside its table: refuse it (the rule, naming the key and
// the record's keys) or skip it with its value, whatever that holds.
enum class UnknownKeys : std::uint8_t { refuse, skip };

template <class R>
constexpr UnknownKeys unknown_keys_of() {
  if constexpr (requires { RecordSpec<R>::unknown_keys; }) {
    return RecordSpec<R>::unknown_keys;
  } else {
    return UnknownKeys::refuse;
  }
}

// A tuple record (written and read only as an array of its fields).
template <class R>
constexpr bool is_tuple_record() {
  if constexpr (requires { RecordSpec<R>::tuple; }) {
    return RecordSpec<R>::tuple;
  } else {
    return false;
  }
}

template <class R>
std::string positional_expectation() {
  constexpr std::size_t n = field_count<R>;
  return fmt::format("{} with {} element{}", RecordSpec<R>::type_name, n, n == 1 ? "" : "s");
}

inline std::size_t find_key(std::span<const std::string_view> keys, std::string_view key) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].size() == key.size() && keys[i] == key) return i;
  }
  return keys.size();
}

// The surplus elements of a positional form or fixed-length array: ignored in TOML, refused by
// every JSON source with that source's own wording.
inline Status check_surplus(std::size_t size, std::size_t used, const Context& ctx) {
  if (size <= used) return {};
  switch (ctx.source) {
    case Source::toml:
      return {};
    case Source::json_value:
      return fail(invalid_length(size, "fewer elements in array"));
    case Source::json_text:
      return fail("trailing characters");
    case Source::buffered:
      return fail(invalid_length(
          size, fmt::format("{} element{} in sequence", used, used == 1 ? "" : "s")));
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Generic record reading

template <class R, class F>
Status read_one(const F& f, const Node& node, R& out, const Context& ctx) {
  if constexpr (is_ignored<F>::value) {
    return F::codec::check(node, ctx);
  } else {
    return F::codec::read(node, out.*(f.member), ctx);
  }
}

template <class R, std::size_t... I>
Status read_at(std::size_t index, const Node& node, R& out, const Context& ctx,
               std::index_sequence<I...>) {
  Status status;
  ((index == I ? (void)(status = read_one(std::get<I>(RecordSpec<R>::fields), node, out, ctx))
               : void()),
   ...);
  return status;
}

template <class R>
Status read_field(std::size_t index, const Node& node, R& out, const Context& ctx) {
  return read_at(index, node, out, ctx, std::make_index_sequence<field_count<R>>{});
}

template <class R>
Status check_required(std::span<const bool> seen, const Context& ctx) {
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i] && is_required(record_presence<R>[i], ctx.source)) {
      return fail(missing_field(record_keys<R>[i]));
    }
  }
  return {};
}

// `skip` lists the entries (by position, ascending) that an enclosing reader has taken already,
// such as the tag of a tagged union or the envelope keys of a message.
template <class R>
Status read_keyed(const Node& node, R& out, const Context& ctx,
                  std::span<const std::size_t> skip = {}) {
  constexpr auto& keys = record_keys<R>;
  constexpr std::size_t n = keys.size();
  std::array<bool, n> seen{};
  for (std::size_t at = 0; at < node.entries.size(); ++at) {
    if (!skip.empty() && skip.front() == at) {
      skip = skip.subspan(1);
      continue;
    }
    const Entry& entry = node.entries[at];
    std::size_t i = find_key(keys, entry.key);
    if (i == n) {
      if constexpr (unknown_keys_of<R>() == UnknownKeys::skip) continue;
      ReadError e(unknown_field(entry.key, keys));
      e.position = entry.key_span;
      return std::unexpected(std::move(e));
    }
    if (seen[i]) {
      ReadError e(duplicate_field(entry.key));
      e.position = entry.key_span;
      return std::unexpected(std::move(e));
    }
    Status status = read_field(i, entry.value, out, ctx);
    if (!status) {
      ReadError e = std::move(status.error());
      e.at(entry.value.span ? entry.value.span : entry.key_span);
      e.prepend_key(entry.key);
      return std::unexpected(std::move(e));
    }
    seen[i] = true;
  }
  return check_required<R>(seen, ctx);
}

// The positional form from a run of elements (an array, or what follows a union's tag).
template <class R>
Status read_positional_items(std::span<const Node> items, R& out, const Context& ctx) {
  constexpr std::size_t n = field_count<R>;
  std::size_t size = items.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i < size) {
      Status status = read_field(i, items[i], out, ctx);
      if (!status) {
        status.error().at(items[i].span);
        return status;
      }
    } else if (is_required_in_array(record_presence<R>[i], ctx.source)) {
      // Counted as the position of the first element that may not run out.
      return fail(invalid_length(i, positional_expectation<R>()));
    }
  }
  return check_surplus(size, n, ctx);
}

template <class R>
Status read_positional(const Node& node, R& out, const Context& ctx) {
  return read_positional_items<R>(node.items, out, ctx);
}

template <class R>
Status read_record(const Node& node, R& out, const Context& ctx) {
  Status status;
  switch (node.kind) {
    case Kind::table:
      if constexpr (is_tuple_record<R>()) {
        status = fail(invalid_type("map", RecordSpec<R>::type_name));
      } else {
        status = read_keyed(node, out, ctx);
      }
      break;
    case Kind::array:
      status = read_positional(node, out, ctx);
      break;
    case Kind::datetime:
      // A date-time reaches record readers as a table with one private key.
      if constexpr (is_tuple_record<R>()) {
        status = fail(invalid_type("map", RecordSpec<R>::type_name));
      } else if constexpr (unknown_keys_of<R>() == UnknownKeys::skip) {
        // The private key is skipped like any other: what remains is a table without entries.
        status = check_required<R>(std::array<bool, field_count<R>>{}, ctx);
      } else {
        status = fail(unknown_field("$__toml_private_datetime", record_keys<R>));
      }
      break;
    default:
      status = fail(invalid_type(describe(node), RecordSpec<R>::type_name));
  }
  if (!status) status.error().at(node.span);
  return status;
}

// ---------------------------------------------------------------------------------------------
// Generic record writing

// A codec that writes its text where it goes: at most json_most(value) bytes, written from `at`
// by write_json_to, which returns their end. Such members are written with their key in one
// step, and lists of them in one step.
template <class C, class T>
concept InPlaceJson = requires(char* at, const T& value) {
  { C::json_most(value) } -> std::convertible_to<std::size_t>;
  { C::write_json_to(at, value) } -> std::same_as<char*>;
};

// The write_json of a codec that writes in place.
template <class C, class T>
void append_json_in_place(std::string& out, const T& value) {
  append_in_place(out, C::json_most(value), [&](char* at) { return C::write_json_to(at, value); });
}

// The text before a member's value, made once per member of a record's table: the comma, the
// quoted key and the colon, then one spare byte, so that the text without its comma (the first
// member's) is copied as a block of the same constant length, one byte further on.
template <class R, std::size_t I>
struct MemberKey {
  static constexpr std::string_view key = std::get<I>(RecordSpec<R>::fields).key;
  static constexpr std::size_t size = key.size() + 4;  // ,"key":
  static constexpr std::array<char, size + 1> text = [] {
    std::array<char, size + 1> t{};
    t[0] = ',';
    t[1] = '"';
    for (std::size_t i = 0; i < key.size(); ++i) t[2 + i] = key[i];
    t[size - 2] = '"';
    t[size - 1] = ':';
    return t;
  }();
  // The text with its comma, as a member after another has it.
  static constexpr std::string_view after_another() { return {text.data(), size}; }
  // Writes the text (without its comma when `first`) at `at`, which has room for `size` bytes.
  static char* write(char* at, bool first) {
    std::memcpy(at, text.data() + (first ? 1 : 0), size);
    return at + size - (first ? 1 : 0);
  }
};

template <class R, std::size_t I>
void write_json_member(std::string& out, const R& record, bool& first) {
  const auto& f = std::get<I>(RecordSpec<R>::fields);
  using F = std::remove_cvref_t<decltype(f)>;
  if constexpr (!is_ignored<F>::value) {
    using C = typename F::codec;
    using Key = MemberKey<R, I>;
    const auto& value = record.*(f.member);
    if (f.omit != nullptr && f.omit(value)) return;
    const bool without_comma = first;
    first = false;
    if constexpr (InPlaceJson<C, std::remove_cvref_t<decltype(value)>>) {
      append_in_place(out, Key::size + C::json_most(value), [&](char* at) {
        return C::write_json_to(Key::write(at, without_comma), value);
      });
    } else {
      append_in_place(out, Key::size, [&](char* at) { return Key::write(at, without_comma); });
      C::write_json(out, value);
    }
  }
}

template <class R, class F>
void write_json_element(std::string& out, const R& record, const F& f, bool& first) {
  if constexpr (!is_ignored<F>::value) {
    if (!first) out += ',';
    first = false;
    F::codec::write_json(out, record.*(f.member));
  }
}

// The members of a keyed record without its braces, each preceded by a comma unless `first`.
template <class R>
void write_record_members(std::string& out, const R& record, bool first) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (write_json_member<R, I>(out, record, first), ...);
  }(std::make_index_sequence<field_count<R>>{});
}

// The member at `index` of a keyed record's table as write_record_members writes it, without a
// comma: nothing when the writer leaves it out. The members of every index, the empty ones left
// out, joined by commas inside braces, are write_record_json's text; so a writer that keeps the
// text of each member can rewrite only the members that changed.
template <class R>
void write_record_member(std::string& out, const R& record, std::size_t index) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((index == I ? [&] {
       bool first = true;
       write_json_member<R, I>(out, record, first);
     }()
                 : void()),
     ...);
  }(std::make_index_sequence<field_count<R>>{});
}

// Whether two records hold equal values in every member of their table but the ones named: what
// comparing their JSON forms without those keys tells (a writer leaves out only one value of a
// member, so equal values write equal members and unequal ones unequal), without writing them.
template <class R>
bool same_members_except(const R& a, const R& b, std::span<const std::string_view> skipped) {
  const auto same = [&](const auto& f) {
    if constexpr (is_ignored<std::remove_cvref_t<decltype(f)>>::value) {
      return true;
    } else {
      return std::find(skipped.begin(), skipped.end(), f.key) != skipped.end() ||
             a.*(f.member) == b.*(f.member);
    }
  };
  return std::apply([&](const auto&... f) { return (same(f) && ...); }, RecordSpec<R>::fields);
}

template <class R>
void write_record_json(std::string& out, const R& record) {
  bool first = true;
  if constexpr (is_tuple_record<R>()) {
    out += '[';
    std::apply([&](const auto&... f) { (write_json_element(out, record, f, first), ...); },
               RecordSpec<R>::fields);
    out += ']';
  } else {
    out += '{';
    write_record_members(out, record, first);
    out += '}';
  }
}

// ---------------------------------------------------------------------------------------------
// The length of the compact JSON text, counted without writing it

// At least the length of the compact text C writes for `value`: exact for texts, names and
// structure, the longest form for numbers (whose digits cost the most to find). A codec without a
// json_size_bound of its own is measured by writing it.
template <class C, class T>
std::size_t json_size_bound_of(const T& value) {
  if constexpr (requires {
                  { C::json_size_bound(value) } -> std::convertible_to<std::size_t>;
                }) {
    return C::json_size_bound(value);
  } else {
    std::string text;
    C::write_json(text, value);
    return text.size();
  }
}

template <class R, class F>
std::size_t json_size_one(const R& record, const F& f, bool& first) {
  if constexpr (is_ignored<F>::value) {
    return 0;
  } else {
    const auto& value = record.*(f.member);
    if (f.omit != nullptr && f.omit(value)) return 0;
    const std::size_t comma = first ? 0 : 1;
    first = false;
    return comma + f.key.size() + 3 + json_size_bound_of<typename F::codec>(value);
  }
}

template <class R, class F>
std::size_t json_size_element(const R& record, const F& f, bool& first) {
  if constexpr (is_ignored<F>::value) {
    return 0;
  } else {
    const std::size_t comma = first ? 0 : 1;
    first = false;
    return comma + json_size_bound_of<typename F::codec>(record.*(f.member));
  }
}

// What write_record_members writes.
template <class R>
std::size_t record_members_size_bound(const R& record, bool first) {
  return std::apply(
      [&](const auto&... f) { return (std::size_t{0} + ... + json_size_one(record, f, first)); },
      RecordSpec<R>::fields);
}

// What write_record_json writes.
template <class R>
std::size_t record_json_size_bound(const R& record) {
  if constexpr (is_tuple_record<R>()) {
    bool first = true;
    return 2 + std::apply(
                   [&](const auto&... f) {
                     return (std::size_t{0} + ... + json_size_element(record, f, first));
                   },
                   RecordSpec<R>::fields);
  } else {
    return 2 + record_members_size_bound(record, true);
  }
}

template <class R, class F>
void node_one(Node& table, const R& record, const F& f) {
  if constexpr (!is_ignored<F>::value) {
    const auto& value = record.*(f.member);
    if (f.omit != nullptr && f.omit(value)) return;
    table.add(std::string(f.key), F::codec::to_node(value));
  }
}

template <class R, class F>
void node_element(Node& array, const R& record, const F& f) {
  if constexpr (!is_ignored<F>::value) {
    array.items.push_back(F::codec::to_node(record.*(f.member)));
  }
}

template <class R>
Node record_to_node(const R& record) {
  if constexpr (is_tuple_record<R>()) {
    Node array = Node::make_array();
    std::apply([&](const auto&... f) { (node_element(array, record, f), ...); },
               RecordSpec<R>::fields);
    return array;
  } else {
    Node table = Node::make_table();
    table.entries.reserve(field_count<R>);
    std::apply([&](const auto&... f) { (node_one(table, record, f), ...); }, RecordSpec<R>::fields);
    return table;
  }
}

template <Record R>
struct Codec<R> {
  static Status read(const Node& node, R& out, const Context& ctx) {
    R value{};
    Status status = read_record(node, value, ctx);
    if (status) out = std::move(value);
    return status;
  }
  static void write_json(std::string& out, const R& value) { write_record_json(out, value); }
  static std::size_t json_size_bound(const R& value) { return record_json_size_bound(value); }
  static Node to_node(const R& value) { return record_to_node(value); }
};

// ---------------------------------------------------------------------------------------------
// Enumerations (values without data)

inline std::string_view toml_kind_name(const Node& node) {
  switch (node.kind) {
    case Kind::null:
      return "none";
    case Kind::boolean:
      return "boolean";
    case Kind::integer:
      return "integer";
    case Kind::floating:
      return "float";
    case Kind::string:
      return "string";
    case Kind::datetime:
      return "datetime";
    case Kind::array:
      return node.array_of_tables ? "array of tables" : "array";
    case Kind::table:
      return node.inline_table ? "inline table" : "table";
  }
  return "none";
}

// Checks the content of a one-entry TOML enumeration table for a value without data.
inline Status check_toml_unit_content(const Node& content) {
  Status status;
  if (content.kind == Kind::table) {
    if (!content.entries.empty()) status = fail("expected empty table");
  } else if (content.kind == Kind::array) {
    if (!content.items.empty()) {
      status = fail(content.array_of_tables ? "expected empty array" : "expected empty table");
    }
  } else {
    status = fail(fmt::format("expected table, found {}", toml_kind_name(content)));
  }
  if (!status) status.error().at(content.span);
  return status;
}

// The name and the optional content of an enumeration value, split by the rules of the source;
// the caller looks the name up and checks the content.
struct EnumParts {
  std::string_view name;
  std::optional<Span> name_span;
  const Node* content = nullptr;  // nullptr: the plain-name form
};

inline std::expected<EnumParts, ReadError> split_enum(const Node& node, const Context& ctx) {
  if (node.kind == Kind::string) return EnumParts{node.text, node.span, nullptr};
  if (ctx.source == Source::toml) {
    if (node.kind != Kind::table) return fail("wanted string or table");
    if (node.entries.empty()) return fail("wanted exactly 1 element, found 0 elements");
    if (node.entries.size() > 1) return fail("wanted exactly 1 element, more than 1 element");
  } else {
    if (node.kind != Kind::table) {
      // A JSON text reader asks for the name before it looks at the value: whatever is neither a
      // string nor an object is no value it can take.
      if (ctx.source == Source::json_text) return fail("expected value");
      return fail(invalid_type(describe(node), "string or map"));
    }
    if (node.entries.size() != 1) return fail(invalid_value("map", "map with a single key"));
  }
  const Entry& e = node.entries.front();
  return EnumParts{e.key, e.key_span, &e.value};
}

inline std::expected<std::size_t, ReadError> lookup_name(std::string_view name,
                                                         std::span<const std::string_view> names,
                                                         const std::optional<Span>& span) {
  std::size_t i = find_key(names, name);
  if (i == names.size()) {
    ReadError e(unknown_variant(name, names));
    e.position = span;
    return std::unexpected(std::move(e));
  }
  return i;
}

// Checks the content of a value without data: TOML wants an empty table or array, the JSON
// sources null.
inline Status check_unit_content(const Node* content, const Context& ctx) {
  if (content == nullptr) return {};
  if (ctx.source == Source::toml) return check_toml_unit_content(*content);
  if (content->kind == Kind::null) return {};
  // A command's content also takes an empty map for "no data": {"hold": {}} is "hold".
  if (ctx.source == Source::buffered && content->kind == Kind::table && content->entries.empty()) {
    return {};
  }
  return fail(invalid_type(describe(*content), "unit"));
}

template <Enumeration E>
struct Codec<E> {
  static Status read(const Node& node, E& out, const Context& ctx) {
    constexpr auto& names = EnumSpec<E>::names;
    auto parts = split_enum(node, ctx);
    if (!parts) return std::unexpected(std::move(parts.error().at(node.span)));
    auto index = lookup_name(parts->name, names, parts->name_span);
    if (!index) return std::unexpected(std::move(index.error().at(node.span)));
    Status status = check_unit_content(parts->content, ctx);
    if (!status) return std::unexpected(std::move(status.error().at(node.span)));
    out = static_cast<E>(*index);
    return {};
  }
  static std::string_view name(E value) {
    auto i = static_cast<std::size_t>(value);
    return i < EnumSpec<E>::names.size() ? EnumSpec<E>::names[i] : std::string_view();
  }
  static std::size_t json_most(E value) { return name(value).size() + 2; }
  static char* write_json_to(char* at, E value) {
    const std::string_view text = name(value);
    *at++ = '"';
    std::memcpy(at, text.data(), text.size());
    at += text.size();
    *at++ = '"';
    return at;
  }
  static void write_json(std::string& out, E value) { append_json_in_place<Codec>(out, value); }
  static std::size_t json_size_bound(E value) { return name(value).size() + 2; }
  static Node to_node(E value) { return Node::make_string(std::string(name(value))); }
};

// Reads an enumeration value and keeps nothing: for keys whose value is checked and dropped.
template <class E>
struct CheckEnum {
  static Status check(const Node& node, const Context& ctx) {
    E value{};
    return Codec<E>::read(node, value, ctx);
  }
};

// Accepts any value and keeps nothing.
struct SkipAny {
  static Status check(const Node&, const Context&) { return {}; }
};

// ---------------------------------------------------------------------------------------------
// Primitive kinds

template <>
struct Codec<bool> {
  static Status read(const Node& node, bool& out, const Context&) {
    if (node.kind != Kind::boolean) return fail(invalid_type(describe(node), "a boolean"));
    out = node.boolean;
    return {};
  }
  static std::size_t json_most(bool) { return 5; }
  static char* write_json_to(char* at, bool value) {
    // Five bytes either way (the room there is), one past the end of "true" when true.
    std::memcpy(at, value ? "true," : "false", 5);
    return at + (value ? 4 : 5);
  }
  static void write_json(std::string& out, bool value) {
    append_json_in_place<Codec>(out, value);
  }
  static std::size_t json_size_bound(bool value) { return value ? 4 : 5; }
  static Node to_node(bool value) { return Node::make_bool(value); }
};

template <>
struct Codec<float> {
  static Status read(const Node& node, float& out, const Context& ctx) {
    if (node.kind == Kind::null && ctx.null_float_is_nan) {
      out = std::numeric_limits<float>::quiet_NaN();
      return {};
    }
    if (node.kind == Kind::integer) {
      out =
          node.negative ? static_cast<float>(node.int_value) : static_cast<float>(node.uint_value);
      return {};
    }
    if (node.kind == Kind::floating) {
      out = narrow_to_f32(node.float_value);
      return {};
    }
    return fail(invalid_type(describe(node), "f32"));
  }
  static std::size_t json_most(float) { return kMaxJsonF32Chars; }
  static char* write_json_to(char* at, float value) { return write_json_f32(at, value); }
  static void write_json(std::string& out, float value) { append_json_f32(out, value); }
  static std::size_t json_size_bound(float) { return kMaxJsonF32Chars; }
  static Node to_node(float value) { return Node::make_f32(value); }
};

template <>
struct Codec<double> {
  static Status read(const Node& node, double& out, const Context& ctx) {
    if (node.kind == Kind::null && ctx.null_float_is_nan) {
      out = std::numeric_limits<double>::quiet_NaN();
      return {};
    }
    if (node.kind == Kind::integer || node.kind == Kind::floating) {
      out = node.as_double();
      return {};
    }
    return fail(invalid_type(describe(node), "f64"));
  }
  static std::size_t json_most(double) { return kMaxJsonF64Chars; }
  static char* write_json_to(char* at, double value) { return write_json_f64(at, value); }
  static void write_json(std::string& out, double value) { append_json_f64(out, value); }
  static std::size_t json_size_bound(double) { return kMaxJsonF64Chars; }
  static Node to_node(double value) { return Node::make_f64(value); }
};

template <class U>
constexpr std::string_view unsigned_name() {
  if constexpr (sizeof(U) == 1) return "u8";
  if constexpr (sizeof(U) == 2) return "u16";
  if constexpr (sizeof(U) == 4) return "u32";
  return "u64";
}

template <class U>
requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>) struct Codec<U> {
  static Status read(const Node& node, U& out, const Context&) {
    if (node.kind == Kind::integer) {
      if (node.negative || node.uint_value > std::numeric_limits<U>::max()) {
        return fail(invalid_value(describe(node), unsigned_name<U>()));
      }
      out = static_cast<U>(node.uint_value);
      return {};
    }
    return fail(invalid_type(describe(node), unsigned_name<U>()));
  }
  static std::size_t json_most(U) { return std::numeric_limits<U>::digits10 + 1; }
  static char* write_json_to(char* at, U value) {
    return std::to_chars(at, at + json_most(value), value).ptr;
  }
  static void write_json(std::string& out, U value) { append_json_in_place<Codec>(out, value); }
  static std::size_t json_size_bound(U) { return std::numeric_limits<U>::digits10 + 1; }
  static Node to_node(U value) { return Node::make_uint(value); }
};

// An unsigned 64-bit count or offset that the messages call by the machine-word type's name.
struct UsizeCodec {
  static Status read(const Node& node, std::uint64_t& out, const Context&) {
    if (node.kind != Kind::integer) return fail(invalid_type(describe(node), "usize"));
    if (node.negative) return fail(invalid_value(describe(node), "usize"));
    out = node.uint_value;
    return {};
  }
  static std::size_t json_most(std::uint64_t) {
    return std::numeric_limits<std::uint64_t>::digits10 + 1;
  }
  static char* write_json_to(char* at, std::uint64_t value) {
    return std::to_chars(at, at + json_most(value), value).ptr;
  }
  static void write_json(std::string& out, std::uint64_t value) {
    append_json_in_place<UsizeCodec>(out, value);
  }
  static std::size_t json_size_bound(std::uint64_t) {
    return std::numeric_limits<std::uint64_t>::digits10 + 1;
  }
  static Node to_node(std::uint64_t value) { return Node::make_uint(value); }
};

template <class S>
constexpr std::string_view signed_name() {
  if constexpr (sizeof(S) == 1) return "i8";
  if constexpr (sizeof(S) == 2) return "i16";
  if constexpr (sizeof(S) == 4) return "i32";
  return "i64";
}

template <std::signed_integral S>
struct Codec<S> {
  static Status read(const Node& node, S& out, const Context&) {
    if (node.kind == Kind::integer) {
      bool fits = node.negative ? node.int_value >= std::numeric_limits<S>::min()
                                : node.uint_value <=
                                      static_cast<std::uint64_t>(std::numeric_limits<S>::max());
      if (!fits) return fail(invalid_value(describe(node), signed_name<S>()));
      out = node.negative ? static_cast<S>(node.int_value) : static_cast<S>(node.uint_value);
      return {};
    }
    return fail(invalid_type(describe(node), signed_name<S>()));
  }
  static std::size_t json_most(S) { return std::numeric_limits<S>::digits10 + 2; }
  static char* write_json_to(char* at, S value) {
    return std::to_chars(at, at + json_most(value), value).ptr;
  }
  static void write_json(std::string& out, S value) { append_json_in_place<Codec>(out, value); }
  static std::size_t json_size_bound(S) { return std::numeric_limits<S>::digits10 + 2; }
  static Node to_node(S value) { return Node::make_int(value); }
};

template <>
struct Codec<std::string> {
  static Status read(const Node& node, std::string& out, const Context&) {
    if (node.kind != Kind::string) return fail(invalid_type(describe(node), "a string"));
    out = node.text;
    return {};
  }
  static std::size_t json_most(const std::string& value) { return json_string_room(value); }
  static char* write_json_to(char* at, const std::string& value) {
    return write_json_string(at, value);
  }
  static void write_json(std::string& out, const std::string& value) {
    append_json_string(out, value);
  }
  static std::size_t json_size_bound(const std::string& value) { return json_string_size(value); }
  static Node to_node(const std::string& value) { return Node::make_string(value); }
};

// A UUID: a string in one of its four text forms; written lower-case and hyphenated.
template <>
struct Codec<Uuid> {
  static Status read(const Node& node, Uuid& out, const Context&) {
    if (node.kind != Kind::string) {
      return fail(invalid_type(describe(node), "a formatted UUID string"));
    }
    auto uuid = parse_uuid(node.text);
    if (!uuid) return fail(uuid_parse_failure(node.text));
    out = *uuid;
    return {};
  }
  static void write_json(std::string& out, const Uuid& value) {
    out += '"';
    append_uuid(out, value);
    out += '"';
  }
  static std::size_t json_size_bound(const Uuid&) { return 38; }
  static Node to_node(const Uuid& value) { return Node::make_string(format_uuid(value)); }
};

// The bracketed list of values that C writes in place: its most bytes, and its text from `at`.
template <class C, class List>
std::size_t json_list_most(const List& values) {
  std::size_t most = 2 + values.size();
  for (const auto& v : values) most += C::json_most(v);
  return most;
}
template <class C, class List>
char* write_json_list(char* at, const List& values) {
  // Each value is followed by a comma; the last one's becomes the closing bracket.
  *at++ = '[';
  for (const auto& v : values) {
    at = C::write_json_to(at, v);
    *at++ = ',';
  }
  if (!values.empty()) --at;
  *at++ = ']';
  return at;
}

// A record held by owning pointer (large members of messages that move between threads): read
// and written as the record itself; an empty pointer is written as null.
template <class T, class C = Codec<T>>
struct OwnedCodec {
  static Status read(const Node& node, std::unique_ptr<T>& out, const Context& ctx) {
    auto value = std::make_unique<T>();
    Status status = C::read(node, *value, ctx);
    if (status) out = std::move(value);
    return status;
  }
  static void write_json(std::string& out, const std::unique_ptr<T>& value) {
    if (value) {
      C::write_json(out, *value);
    } else {
      out += "null";
    }
  }
  static std::size_t json_size_bound(const std::unique_ptr<T>& value) {
    return value ? json_size_bound_of<C>(*value) : 4;
  }
  static Node to_node(const std::unique_ptr<T>& value) {
    return value ? C::to_node(*value) : Node::make_null();
  }
};

template <class T>
struct Codec<std::unique_ptr<T>> : OwnedCodec<T> {};

// An optional value: a missing key leaves it absent; on the JSON sources null is absent too.
// TOML has no null, so a present TOML key always gives a value.
template <class T, class C = Codec<T>>
struct OptionalCodec {
  static Status read(const Node& node, std::optional<T>& out, const Context& ctx) {
    if (node.kind == Kind::null) {
      out.reset();
      return {};
    }
    T value{};
    Status status = C::read(node, value, ctx);
    if (status) out = std::move(value);
    return status;
  }
  static std::size_t json_most(const std::optional<T>& value) requires InPlaceJson<C, T> {
    return value ? C::json_most(*value) : 4;
  }
  static char* write_json_to(char* at, const std::optional<T>& value) requires InPlaceJson<C, T> {
    if (value) return C::write_json_to(at, *value);
    std::memcpy(at, "null", 4);
    return at + 4;
  }
  static void write_json(std::string& out, const std::optional<T>& value) {
    if constexpr (InPlaceJson<C, T>) {
      append_json_in_place<OptionalCodec>(out, value);
    } else if (value) {
      C::write_json(out, *value);
    } else {
      out += "null";
    }
  }
  static std::size_t json_size_bound(const std::optional<T>& value) {
    return value ? json_size_bound_of<C>(*value) : 4;
  }
  static Node to_node(const std::optional<T>& value) {
    if (value) return C::to_node(*value);
    Node n = Node::make_null();
    n.absent = true;
    return n;
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

// A list: the elements in order, the first failing element ending the read.
template <class T, class C = Codec<T>>
struct ListCodec {
  static Status read(const Node& node, std::vector<T>& out, const Context& ctx) {
    if (node.kind != Kind::array) return fail(invalid_type(describe(node), "a sequence"));
    std::vector<T> values;
    values.reserve(node.items.size());
    for (const Node& item : node.items) {
      T value{};
      Status status = C::read(item, value, ctx);
      if (!status) {
        status.error().at(item.span);
        return status;
      }
      values.push_back(std::move(value));
    }
    out = std::move(values);
    return {};
  }
  static std::size_t json_most(const std::vector<T>& values) requires InPlaceJson<C, T> {
    return json_list_most<C>(values);
  }
  static char* write_json_to(char* at, const std::vector<T>& values) requires InPlaceJson<C, T> {
    return write_json_list<C>(at, values);
  }
  static void write_json(std::string& out, const std::vector<T>& values) {
    if constexpr (InPlaceJson<C, T>) {
      append_json_in_place<ListCodec>(out, values);
    } else {
      out += '[';
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out += ',';
        C::write_json(out, values[i]);
      }
      out += ']';
    }
  }
  static std::size_t json_size_bound(const std::vector<T>& values) {
    std::size_t size = values.empty() ? 2 : values.size() + 1;
    for (const T& v : values) size += json_size_bound_of<C>(v);
    return size;
  }
  static Node to_node(const std::vector<T>& values) {
    Node n = Node::make_array();
    n.items.reserve(values.size());
    for (const T& v : values) n.items.push_back(C::to_node(v));
    return n;
  }
};

template <class T>
struct Codec<std::vector<T>> : ListCodec<T> {};

// A fixed number of values ("an array of length N").
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static std::string expectation() { return fmt::format("an array of length {}", N); }
  static Status read(const Node& node, std::array<T, N>& out, const Context& ctx) {
    if (node.kind != Kind::array) return fail(invalid_type(describe(node), expectation()));
    std::array<T, N> values{};
    std::size_t size = node.items.size();
    for (std::size_t i = 0; i < N && i < size; ++i) {
      Status status = Codec<T>::read(node.items[i], values[i], ctx);
      if (!status) {
        status.error().at(node.items[i].span);
        return status;
      }
    }
    if (size < N) return fail(invalid_length(size, expectation()));
    Status surplus = check_surplus(size, N, ctx);
    if (!surplus) return surplus;
    out = values;
    return {};
  }
  static std::size_t json_most(const std::array<T, N>& values) requires InPlaceJson<Codec<T>, T> {
    return json_list_most<Codec<T>>(values);
  }
  static char* write_json_to(char* at, const std::array<T, N>& values)
      requires InPlaceJson<Codec<T>, T> {
    return write_json_list<Codec<T>>(at, values);
  }
  static void write_json(std::string& out, const std::array<T, N>& values) {
    if constexpr (InPlaceJson<Codec<T>, T>) {
      append_json_in_place<Codec>(out, values);
    } else {
      out += '[';
      for (std::size_t i = 0; i < N; ++i) {
        if (i != 0) out += ',';
        Codec<T>::write_json(out, values[i]);
      }
      out += ']';
    }
  }
  static std::size_t json_size_bound(const std::array<T, N>& values) {
    std::size_t size = N == 0 ? 2 : N + 1;
    for (const T& v : values) size += json_size_bound_of<Codec<T>>(v);
    return size;
  }
  static Node to_node(const std::array<T, N>& values) {
    Node n = Node::make_array();
    for (const T& v : values) n.items.push_back(Codec<T>::to_node(v));
    return n;
  }
};

// A map from text to values, kept and written in ascending byte order of the names; a name
// given twice keeps its last value.
template <class T, class C = Codec<T>>
struct MapCodec {
  using Map = std::map<std::string, T>;
  static Status read(const Node& node, Map& out, const Context& ctx) {
    if (node.kind == Kind::datetime) {
      // A date-time is a table whose one private key holds its text.
      constexpr std::string_view key = "$__toml_private_datetime";
      T value{};
      Status status = C::read(Node::make_string(node.text), value, ctx);
      if (!status) {
        status.error().prepend_key(key);
        return status;
      }
      out = Map{{std::string(key), std::move(value)}};
      return {};
    }
    if (node.kind != Kind::table) return fail(invalid_type(describe(node), "a map"));
    Map values;
    for (const Entry& e : node.entries) {
      T v{};
      Status status = C::read(e.value, v, ctx);
      if (!status) {
        status.error().at(e.value.span ? e.value.span : e.key_span);
        status.error().prepend_key(e.key);
        return status;
      }
      values[e.key] = std::move(v);
    }
    out = std::move(values);
    return {};
  }
  static void write_json(std::string& out, const Map& values) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : values) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, k);
      out += ':';
      C::write_json(out, v);
    }
    out += '}';
  }
  static std::size_t json_size_bound(const Map& values) {
    std::size_t size = values.empty() ? 2 : 2 * values.size() + 1;
    for (const auto& [k, v] : values) size += json_string_size(k) + json_size_bound_of<C>(v);
    return size;
  }
  static Node to_node(const Map& values) {
    Node n = Node::make_table();
    for (const auto& [k, v] : values) n.add(k, C::to_node(v));
    return n;
  }
};

template <class T>
struct Codec<std::map<std::string, T>> : MapCodec<T> {};

// ---------------------------------------------------------------------------------------------
// RecordIo members, instantiated once per record by the translation unit that declares it.

// A command's buffered content calls a null the unit value in its messages; the other sources
// call it null. Only a wrong-kind message can describe a null, and then right after its prefix.
inline void name_null_as_unit(ReadError& error) {
  constexpr std::string_view prefix = "invalid type: null, ";
  if (error.message.starts_with(prefix)) {
    error.message.replace(0, prefix.size(), "invalid type: unit value, ");
  }
}

template <class R>
std::expected<R, ReadError> read_from(const Node& node, Source source) {
  // Read in place, into the result itself: no second record to move from.
  std::expected<R, ReadError> out{std::in_place};
  Status status = read_record(node, *out, Context{source});
  if (!status) {
    if (source == Source::buffered) name_null_as_unit(status.error());
    return std::unexpected(std::move(status.error()));
  }
  return out;
}

template <class R>
std::expected<R, ReadError> RecordIo<R>::from_toml(const Node& node) {
  return read_from<R>(node, Source::toml);
}

template <class R>
std::expected<R, ReadError> RecordIo<R>::from_json_value(const nlohmann::json& value) {
  return read_from<R>(codec::from_json_value(value), Source::json_value);
}

template <class R>
std::expected<R, ReadError> RecordIo<R>::from_json_text(std::string_view text,
                                                        std::size_t max_depth) {
  auto node = parse_json_text(text, max_depth);
  if (!node) return std::unexpected(std::move(node.error()));
  return read_from<R>(*node, Source::json_text);
}

template <class R>
std::expected<R, ReadError> RecordIo<R>::from_buffered(const Node& content) {
  return read_from<R>(content, Source::buffered);
}

template <class R>
std::expected<R, ReadError> RecordIo<R>::from_content(const Node& content, const Context& ctx) {
  std::expected<R, ReadError> out{std::in_place};
  Status status = read_record(content, *out, ctx);
  if (!status) return std::unexpected(std::move(status.error()));
  return out;
}

// A value of any declared kind (a list or map of records, a record) from a whole JSON text or a
// JSON value, for the readers whose outermost value is no record of its own.
template <class T, class C = Codec<T>>
std::expected<T, ReadError> read_json_text_as(std::string_view text,
                                              std::size_t max_depth = kJsonMaxDepth) {
  auto node = parse_json_text(text, max_depth);
  if (!node) return std::unexpected(std::move(node.error()));
  T value{};
  Status status = C::read(*node, value, Context{Source::json_text});
  if (!status) return std::unexpected(std::move(status.error().at(node->span)));
  return value;
}

template <class T, class C = Codec<T>>
std::expected<T, ReadError> read_json_value_as(const nlohmann::json& json) {
  T value{};
  Status status = C::read(codec::from_json_value(json), value, Context{Source::json_value});
  if (!status) return std::unexpected(std::move(status.error()));
  return value;
}

template <class R>
void RecordIo<R>::append_json_text(std::string& out, const R& value) {
  write_record_json(out, value);
}

template <class R>
bool RecordIo<R>::json_text_fits(const R& value, std::size_t limit) {
  if (record_json_size_bound(value) <= limit) return true;
  std::string text;
  write_record_json(text, value);
  return text.size() <= limit;
}

template <class R>
std::string RecordIo<R>::to_json_text(const R& value) {
  std::string out;
  out.reserve(128);
  write_record_json(out, value);
  return out;
}

template <class R>
Node RecordIo<R>::to_node(const R& value) {
  return record_to_node(value);
}

template <class R>
std::string RecordIo<R>::to_json_pretty(const R& value) {
  return codec::to_json_pretty(record_to_node(value));
}

template <class R>
std::expected<std::string, WriteError> RecordIo<R>::to_toml(const R& value) {
  return codec::to_toml(record_to_node(value));
}

}  // namespace pivora::codec
