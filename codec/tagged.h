#pragma once

// Internally tagged unions: a std::variant of keyed records written as one object whose tag
// member comes first and names the variant, followed by the variant's own members.
//
// A union type V is declared by specialising TaggedSpec<V> with its expectation text
// ("internally tagged enum Name"), the tag key and the wire names of its alternatives in variant
// order. Each alternative is a record (RecordSpec) named "struct variant Name::Variant".
//
// The reader takes the first member named like the tag (a second one is refused), selects the
// alternative, and reads the other members as that alternative's record; an alternative without
// fields passes over them. The union may also come as an array: the tag first, then the
// alternative's positional form. The tag is a name, or on buffered content also the variant's
// index. An enclosing message can hand over members it has read itself (its envelope keys) so
// that the alternative never sees them.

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

// The alternative a tag value selects, from its name or (buffered content only) its index.
inline std::expected<std::size_t, ReadError> select_variant(const Node& tag,
                                                            std::span<const std::string_view> names,
                                                            const Context& ctx) {
  if (tag.kind == Kind::string) return lookup_name(tag.text, names, tag.span);
  if (ctx.source == Source::buffered && tag.kind == Kind::integer && !tag.negative) {
    if (tag.uint_value < names.size()) return static_cast<std::size_t>(tag.uint_value);
    ReadError e(
        invalid_value(describe(tag), fmt::format("variant index 0 <= i < {}", names.size())));
    e.position = tag.span;
    return std::unexpected(std::move(e));
  }
  ReadError e(invalid_type(describe(tag), "variant identifier"));
  e.position = tag.span;
  return std::unexpected(std::move(e));
}

template <class V>
std::expected<std::size_t, ReadError> select_alternative(const Node& tag, const Context& ctx = {}) {
  return select_variant(tag, TaggedSpec<V>::names, ctx);
}

template <class V, std::size_t I>
Status read_alternative(const Node& node, V& out, const Context& ctx,
                        std::span<const std::size_t> skip) {
  using A = std::variant_alternative_t<I, V>;
  A value{};
  // A variant without data passes over whatever else the object holds.
  if constexpr (field_count<A> != 0) {
    Status status = read_keyed(node, value, ctx, skip);
    if (!status) return status;
  }
  out.template emplace<I>(std::move(value));
  return {};
}

template <class V, std::size_t I>
Status read_alternative_items(std::span<const Node> items, V& out, const Context& ctx) {
  std::variant_alternative_t<I, V> value{};
  Status status = read_positional_items(items, value, ctx);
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

template <class V, std::size_t... I>
Status read_alternative_items_at(std::size_t index, std::span<const Node> items, V& out,
                                 const Context& ctx, std::index_sequence<I...>) {
  using Reader = Status (*)(std::span<const Node>, V&, const Context&);
  static constexpr std::array<Reader, sizeof...(I)> readers = {&read_alternative_items<V, I>...};
  return readers[index](items, out, ctx);
}

// Reads the union from an object, passing over the entries listed in `taken` (ascending
// positions) as if they were not there, or from an array whose first element is the tag.
template <TaggedUnion V>
Status read_tagged(const Node& node, V& out, const Context& ctx,
                   std::span<const std::size_t> taken = {}) {
  constexpr std::string_view tag_key = TaggedSpec<V>::tag;
  constexpr auto alternatives = std::make_index_sequence<std::variant_size_v<V>>{};
  static_assert(TaggedSpec<V>::names.size() == std::variant_size_v<V>);
  if (node.kind == Kind::array && taken.empty()) {
    if (node.items.empty()) {
      ReadError e(missing_field(tag_key));
      e.position = node.span;
      return std::unexpected(std::move(e));
    }
    auto index = select_alternative<V>(node.items.front(), ctx);
    if (!index) return std::unexpected(std::move(index.error()));
    return read_alternative_items_at(*index, std::span<const Node>(node.items).subspan(1), out, ctx,
                                     alternatives);
  }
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
    // A bad tag fails at once, before anything after it is looked at.
    auto index = select_alternative<V>(entry.value, ctx);
    if (!index) return std::unexpected(std::move(index.error()));
    tag = &entry;
    skip.insert(std::lower_bound(skip.begin(), skip.end(), at), at);
  }
  if (tag == nullptr) {
    ReadError e(missing_field(tag_key));
    e.position = node.span;
    return std::unexpected(std::move(e));
  }
  auto index = select_alternative<V>(tag->value, ctx);
  return read_alternative_at(*index, node, out, ctx, skip, alternatives);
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
