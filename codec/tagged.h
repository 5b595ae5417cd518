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
#include <optional>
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

// A union whose content is held back until its tag is known reads that content as buffered
// content, whatever the source of the whole: its spec says `content_buffered = true`.
template <class V>
Context content_context(const Context& ctx) {
  Context inner = ctx;
  if constexpr (requires { TaggedSpec<V>::content_buffered; }) {
    if (TaggedSpec<V>::content_buffered) inner.source = Source::buffered;
  }
  return inner;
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
    return read_alternative_items_at(*index, std::span<const Node>(node.items).subspan(1), out,
                                     content_context<V>(ctx), alternatives);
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
  return read_alternative_at(*index, node, out, content_context<V>(ctx), skip, alternatives);
}

// The tag member of alternative `index`; `first` says whether it opens the object or follows
// members the caller wrote (an envelope).
template <TaggedUnion V>
void write_tag_member(std::string& out, std::size_t index, bool first) {
  if (!first) out += ',';
  out += '"';
  out += TaggedSpec<V>::tag;
  out += "\":\"";
  out += TaggedSpec<V>::names[index];
  out += '"';
}

// The tag member first, then the alternative's members.
template <TaggedUnion V>
void write_tagged_members(std::string& out, const V& value, bool first) {
  write_tag_member<V>(out, value.index(), first);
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

// ---------------------------------------------------------------------------------------------
// Adjacently tagged unions: an object whose tag member names the variant and whose content member
// carries the variant's data, in either order; other members are passed over. Declared by
// specialising AdjacentSpec<V> with the expectation text ("adjacently tagged enum Name"), the tag
// and content keys, the variant names and, for messages about a variant without data, its
// qualified name ("Name::Variant"). An alternative that is an empty type carries no data (its
// content is null or missing); any other alternative is read and written by its Codec.
//
// The tag is a name or an object whose one member is named by it and holds null; in the array
// form [tag, content] it is a name (or, on buffered content, the variant's index).

template <class V>
struct AdjacentSpec;

template <class V>
concept AdjacentUnion = requires {
  AdjacentSpec<V>::tag;
  AdjacentSpec<V>::content;
  AdjacentSpec<V>::names;
};

// The variant a tag member names: a name, or a one-member object naming it with null content.
inline std::expected<std::size_t, ReadError> read_tag_name(const Node& tag,
                                                           std::span<const std::string_view> names,
                                                           const Context& ctx) {
  auto parts = split_enum(tag, ctx);
  if (!parts) return std::unexpected(std::move(parts.error().at(tag.span)));
  auto index = lookup_name(parts->name, names, parts->name_span);
  if (!index) return std::unexpected(std::move(index.error().at(tag.span)));
  Status status = check_unit_content(parts->content, ctx);
  if (!status) return std::unexpected(std::move(status.error().at(tag.span)));
  return *index;
}

template <class V, std::size_t I>
Status read_adjacent_content(const Node* content, V& out, const Context& ctx) {
  using A = std::variant_alternative_t<I, V>;
  if constexpr (std::is_empty_v<A>) {
    if (content != nullptr && content->kind != Kind::null) {
      ReadError e(invalid_type(describe(*content),
                               fmt::format("unit variant {}", AdjacentSpec<V>::variant_names[I])));
      e.position = content->span;
      return std::unexpected(std::move(e));
    }
    out.template emplace<I>();
    return {};
  } else {
    if (content == nullptr) return fail(missing_field(AdjacentSpec<V>::content));
    A value{};
    Status status = Codec<A>::read(*content, value, ctx);
    if (!status) return std::unexpected(std::move(status.error().at(content->span)));
    out.template emplace<I>(std::move(value));
    return {};
  }
}

template <class V, std::size_t... I>
Status read_adjacent_content_at(std::size_t index, const Node* content, V& out, const Context& ctx,
                                std::index_sequence<I...>) {
  using Reader = Status (*)(const Node*, V&, const Context&);
  static constexpr std::array<Reader, sizeof...(I)> readers = {&read_adjacent_content<V, I>...};
  return readers[index](content, out, ctx);
}

template <AdjacentUnion V>
struct AdjacentCodec {
  using Spec = AdjacentSpec<V>;
  static constexpr auto alternatives = std::make_index_sequence<std::variant_size_v<V>>{};

  static Status read(const Node& node, V& out, const Context& ctx) {
    static_assert(Spec::names.size() == std::variant_size_v<V>);
    if (node.kind == Kind::array) return read_array(node, out, ctx);
    if (node.kind != Kind::table) {
      ReadError e(invalid_type(describe(node), Spec::type_name));
      e.position = node.span;
      return std::unexpected(std::move(e));
    }
    std::optional<std::size_t> index;
    const Entry* content = nullptr;
    bool content_read = false;
    for (const Entry& entry : node.entries) {
      bool is_tag = entry.key == Spec::tag;
      if (!is_tag && entry.key != Spec::content) continue;
      if ((is_tag && index) || (!is_tag && content != nullptr)) {
        ReadError e(duplicate_field(entry.key));
        e.position = entry.key_span;
        return std::unexpected(std::move(e));
      }
      if (is_tag) {
        auto selected = read_tag_name(entry.value, Spec::names, ctx);
        if (!selected) return std::unexpected(std::move(selected.error()));
        index = *selected;
      } else {
        content = &entry;
      }
      // The content is read as soon as both are known, so a later repeat is found after it.
      if (index && content != nullptr && !content_read) {
        content_read = true;
        Status status = read_adjacent_content_at(*index, &content->value, out, ctx, alternatives);
        if (!status) return status;
      }
    }
    if (!index) return missing(Spec::tag, node);
    if (content == nullptr) {
      Status status = read_adjacent_content_at(*index, nullptr, out, ctx, alternatives);
      if (!status) return std::unexpected(std::move(status.error().at(node.span)));
    }
    return {};
  }

  static void write_json(std::string& out, const V& value) {
    out += "{\"";
    out += Spec::tag;
    out += "\":\"";
    out += Spec::names[value.index()];
    out += '"';
    std::visit(
        [&](const auto& alternative) {
          using A = std::decay_t<decltype(alternative)>;
          if constexpr (!std::is_empty_v<A>) {
            out += ",\"";
            out += Spec::content;
            out += "\":";
            Codec<A>::write_json(out, alternative);
          }
        },
        value);
    out += '}';
  }

  static Node to_node(const V& value) {
    Node table = Node::make_table();
    table.add(std::string(Spec::tag), Node::make_string(std::string(Spec::names[value.index()])));
    std::visit(
        [&](const auto& alternative) {
          using A = std::decay_t<decltype(alternative)>;
          if constexpr (!std::is_empty_v<A>) {
            table.add(std::string(Spec::content), Codec<A>::to_node(alternative));
          }
        },
        value);
    return table;
  }

 private:
  static Status missing(std::string_view key, const Node& node) {
    ReadError e(missing_field(key));
    e.position = node.span;
    return std::unexpected(std::move(e));
  }

  static Status read_array(const Node& node, V& out, const Context& ctx) {
    if (node.items.size() < 2) {
      ReadError e(invalid_length(node.items.size(), Spec::type_name));
      e.position = node.span;
      return std::unexpected(std::move(e));
    }
    auto index = select_variant(node.items[0], Spec::names, ctx);
    if (!index) return std::unexpected(std::move(index.error()));
    Status status = read_adjacent_content_at(*index, &node.items[1], out, ctx, alternatives);
    if (!status) return status;
    status = check_surplus(node.items.size(), 2, ctx);
    if (!status) status.error().at(node.span);
    return status;
  }
};

}  // namespace pivora::codec
