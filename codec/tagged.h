#pragma once

// Internally tagged unions: a std::variant of keyed records written as one object whose tag
// member comes first and names the variant, followed by the variant's own members.
//
// A union type V is declared by specialising TaggedSpec<V> with its type name, the tag key, the
// wire names of its alternatives in variant order, and whether a non-negative integer tag may
// select an alternative by index. Each alternative is a record (RecordSpec); one without fields
// that should pass over whatever else the object holds is declared open to unknown keys.
//
// The reader takes the first member named like the tag (a second one is refused), selects the
// alternative, and reads the other members as that alternative's record. An enclosing message
// can hand over members it has read itself (its envelope keys) so that the alternative never
// sees them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/record.h"

namespace pivora::codec {

template <class V>
struct TaggedSpec;

template <class V>
concept TaggedUnion = requires {
  TaggedSpec<V>::tag;
  TaggedSpec<V>::names;
};

template <class V>
constexpr bool tagged_by_index() {
  if constexpr (requires { TaggedSpec<V>::by_index; }) {
    return TaggedSpec<V>::by_index;
  } else {
    return false;
  }
}

// The alternative a tag value selects.
template <class V>
std::expected<std::size_t, ReadError> select_alternative(const Node& tag) {
  constexpr auto& names = TaggedSpec<V>::names;
  if (tag.kind == Kind::string) return lookup_name(tag.text, names, tag.span);
  if constexpr (tagged_by_index<V>()) {
    if (tag.kind == Kind::integer && !tag.negative) {
      if (tag.uint_value < names.size()) return static_cast<std::size_t>(tag.uint_value);
      ReadError e(
          invalid_value(describe(tag), fmt::format("variant index 0 <= i < {}", names.size())));
      e.position = tag.span;
      return std::unexpected(std::move(e));
    }
  }
  ReadError e(invalid_type(describe(tag), "variant identifier"));
  e.position = tag.span;
  return std::unexpected(std::move(e));
}

template <class V, std::size_t I>
Status read_alternative(const Node& node, V& out, const Context& ctx,
                        std::span<const std::size_t> skip) {
  std::variant_alternative_t<I, V> value{};
  Status status = read_keyed(node, value, ctx, skip);
  if (status) out.template emplace<I>(std::move(value));
  return status;
}

template <class V, std::size_t... I>
Status read_alternative_at(std::size_t index, const Node& node, V& out, const Context& ctx,
                           std::span<const std::size_t> skip, std::index_sequence<I...>) {
  using Reader = Status (*)(const Node&, V&, const Context&, std::span<const std::size_t>);
  static constexpr std::array<Reader, sizeof...(I)> readers = {&read_alternative<V, I>...};
  return readers[index](node, out, ctx, skip);
}

// Reads the union from an object, passing over the entries listed in `taken` (ascending
// positions) as if they were not there.
template <TaggedUnion V>
Status read_tagged(const Node& node, V& out, const Context& ctx,
                   std::span<const std::size_t> taken = {}) {
  constexpr std::string_view tag_key = TaggedSpec<V>::tag;
  static_assert(TaggedSpec<V>::names.size() == std::variant_size_v<V>);
  if (node.kind != Kind::table) {
    ReadError e(invalid_type(describe(node), TaggedSpec<V>::type_name));
    e.position = node.span;
    return std::unexpected(std::move(e));
  }
  std::vector<std::size_t> skip(taken.begin(), taken.end());
  const Entry* tag = nullptr;
  for (std::size_t at = 0, next = 0; at < node.entries.size(); ++at) {
    if (next < taken.size() && taken[next] == at) {
      ++next;
      continue;
    }
    const Entry& entry = node.entries[at];
    if (entry.key != tag_key) continue;
    if (tag != nullptr) {
      ReadError e(duplicate_field(tag_key));
      e.position = entry.key_span;
      return std::unexpected(std::move(e));
    }
    tag = &entry;
    skip.insert(std::lower_bound(skip.begin(), skip.end(), at), at);
  }
  if (tag == nullptr) {
    ReadError e(missing_field(tag_key));
    e.position = node.span;
    return std::unexpected(std::move(e));
  }
  auto index = select_alternative<V>(tag->value);
  if (!index) return std::unexpected(std::move(index.error()));
  return read_alternative_at(*index, node, out, ctx, skip,
                             std::make_index_sequence<std::variant_size_v<V>>{});
}

// The tag member first, then the alternative's members; `first` says whether the tag opens the
// object or follows members the caller wrote (an envelope).
template <TaggedUnion V>
void write_tagged_members(std::string& out, const V& value, bool first) {
  if (!first) out += ',';
  out += '"';
  out += TaggedSpec<V>::tag;
  out += "\":\"";
  out += TaggedSpec<V>::names[value.index()];
  out += '"';
  std::visit([&](const auto& alternative) { write_record_members(out, alternative, false); },
             value);
}

template <TaggedUnion V>
struct TaggedCodec {
  static Status read(const Node& node, V& out, const Context& ctx) {
    return read_tagged(node, out, ctx);
  }
  static void write_json(std::string& out, const V& value) {
    out += '{';
    write_tagged_members(out, value, true);
    out += '}';
  }
  static Node to_node(const V& value) {
    Node table = Node::make_table();
    table.add(std::string(TaggedSpec<V>::tag),
              Node::make_string(std::string(TaggedSpec<V>::names[value.index()])));
    std::visit(
        [&](const auto& alternative) {
          Node members = record_to_node(alternative);
          for (Entry& e : members.entries) table.entries.push_back(std::move(e));
        },
        value);
    return table;
  }
};

}  // namespace pivora::codec
