#include "codec/toml_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

namespace pivora::codec {

namespace {

// Line/column (columns counted in characters, both from 1) to byte offsets, cheap for long lines.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {}

  // One position, counted out without building the index: a document that does not parse has
  // one error position and no nodes.
  std::uint32_t lone_offset(std::uint32_t line, std::uint32_t column) const {
    if (line == 0) return static_cast<std::uint32_t>(text_.size());
    std::size_t start = 0;
    for (std::uint32_t l = 1; l < line; ++l) {
      const std::size_t nl = text_.find('\n', start);
      if (nl == std::string_view::npos) return static_cast<std::uint32_t>(text_.size());
      start = nl + 1;
    }
    return count_out(start, std::min(text_.find('\n', start), text_.size()),
                     column == 0 ? 0 : column - 1);
  }

  std::uint32_t offset(std::uint32_t line, std::uint32_t column) {
    if (starts_.empty()) build();
    return offset_in_index(line, column);
  }

  Span span(const toml::source_region& region) {
    std::uint32_t b = offset(region.begin.line, region.begin.column);
    std::uint32_t e = region.end.line == 0 ? b : offset(region.end.line, region.end.column);
    if (e < b) e = b;
    return Span{b, e};
  }

  // The source byte at an offset, or 0 past the end.
  char at(std::uint32_t offset) const { return offset < text_.size() ? text_[offset] : '\0'; }

 private:
  void build() {
    const std::string_view text = text_;
    // Found a line and a word at a time: every document that parses is indexed before it is
    // converted.
    starts_.push_back(0);
    for (std::size_t nl = text.find('\n'); nl != std::string_view::npos;
         nl = text.find('\n', nl + 1)) {
      starts_.push_back(nl + 1);
    }
    ascii_.assign(starts_.size(), 1);
    for (std::size_t line = 0; line < starts_.size(); ++line) {
      ascii_[line] = is_ascii(text.substr(starts_[line], line_end(line) - starts_[line])) ? 1 : 0;
    }
    columns_.resize(starts_.size());
    walked_.assign(starts_.size(), 0);
  }

  std::uint32_t offset_in_index(std::uint32_t line, std::uint32_t column) {
    if (line == 0 || line > starts_.size()) return static_cast<std::uint32_t>(text_.size());
    std::size_t l = line - 1;
    std::size_t start = starts_[l];
    std::size_t col = column == 0 ? 0 : column - 1;
    if (ascii_[l]) return static_cast<std::uint32_t>(std::min(start + col, text_.size()));
    auto& table = columns_[l];
    if (table.empty() && !walked_[l]) {
      // A line's first position is counted out directly: a lone error position on a long line
      // (a whole document on one line) costs no table of the whole line.
      walked_[l] = 1;
      return count_out(start, line_end(l), col);
    }
    if (table.empty()) {
      table.reserve(line_end(l) - start + 1);
      for (std::size_t i = start; i < line_end(l); ++i) {
        if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80)
          table.push_back(static_cast<std::uint32_t>(i));
      }
      table.push_back(static_cast<std::uint32_t>(line_end(l)));
    }
    if (col < table.size()) return table[col];
    return static_cast<std::uint32_t>(
        std::min(line_end(l) + (col - (table.size() - 1)), text_.size()));
  }

  // The byte offset of character `col` of the line [start, end); past its end, one byte a
  // character.
  std::uint32_t count_out(std::size_t start, std::size_t end, std::size_t col) const {
    std::size_t seen = 0;
    for (std::size_t i = start; i < end; ++i) {
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) continue;
      if (seen++ == col) return static_cast<std::uint32_t>(i);
    }
    return static_cast<std::uint32_t>(std::min(end + (col - seen), text_.size()));
  }

  static bool is_ascii(std::string_view line) {
    std::size_t i = 0;
    for (; i + 8 <= line.size(); i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, line.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) != 0) return false;
    }
    for (; i < line.size(); ++i) {
      if (static_cast<unsigned char>(line[i]) >= 0x80) return false;
    }
    return true;
  }

  std::size_t line_end(std::size_t line) const {
    return line + 1 < starts_.size() ? starts_[line + 1] - 1 : text_.size();
  }

  std::string_view text_;
  std::vector<std::size_t> starts_;
  std::vector<char> ascii_;
  std::vector<std::vector<std::uint32_t>> columns_;
  std::vector<char> walked_;  // lines counted out once already, which take a table next
};

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

constexpr std::size_t kMaxDepth = 1024;

class Converter {
 public:
  explicit Converter(std::string_view text) : index_(text) {}

  std::expected<Node, ReadError> convert(const toml::node& value, std::size_t depth) {
    if (depth > kMaxDepth) {
      ReadError e("nesting too deep");
      e.position = index_.span(value.source());
      return std::unexpected(std::move(e));
    }
    Node out;
    out.span = index_.span(value.source());
    switch (value.type()) {
      case toml::node_type::table: {
        const auto& table = *value.as_table();
        out.kind = Kind::table;
        out.inline_table = table.is_inline();
        std::vector<std::pair<const toml::key*, const toml::node*>> entries;
        entries.reserve(table.size());
        for (const auto& [k, v] : table) entries.emplace_back(&k, &v);
        // In document order. The library keeps a table's keys sorted by name, which stays the
        // order of keys that share a position (a stable sort would allocate a buffer for every
        // table).
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
          const auto& pa = a.first->source().begin;
          const auto& pb = b.first->source().begin;
          if (before(pa, pb) || before(pb, pa)) return before(pa, pb);
          return a.first->str() < b.first->str();
        });
        out.entries.reserve(entries.size());
        for (const auto& [k, v] : entries) {
          auto child = convert(*v, depth + 1);
          if (!child) return child;
          out.entries.push_back(
              Entry{std::string(k->str()), index_.span(k->source()), std::move(*child)});
        }
        break;
      }
      case toml::node_type::array: {
        const auto& array = *value.as_array();
        out.kind = Kind::array;
        out.items.reserve(array.size());
        bool all_sections = !array.empty();
        for (const auto& element : array) {
          const auto* t = element.as_table();
          if (t == nullptr || t->is_inline()) all_sections = false;
          auto child = convert(element, depth + 1);
          if (!child) return child;
          out.items.push_back(std::move(*child));
        }
        out.array_of_tables = all_sections;
        break;
      }
      case toml::node_type::string:
        out.kind = Kind::string;
        out.text = std::string(value.as_string()->get());
        break;
      case toml::node_type::integer: {
        const std::optional<Span> span = out.span;
        out = Node::make_int(value.as_integer()->get());
        out.span = span;
        break;
      }
      case toml::node_type::floating_point:
        out.kind = Kind::floating;
        out.float_value = value.as_floating_point()->get();
        // toml++ gives every nan the same positive sign; -nan keeps its sign here.
        if (std::isnan(out.float_value) && out.span && index_.at(out.span->begin) == '-') {
          out.float_value = std::copysign(out.float_value, -1.0);
        }
        break;
      case toml::node_type::boolean:
        out.kind = Kind::boolean;
        out.boolean = value.as_boolean()->get();
        break;
      case toml::node_type::date:
      case toml::node_type::time:
      case toml::node_type::date_time: {
        std::ostringstream text;
        if (const auto* d = value.as_date()) text << d->get();
        if (const auto* t = value.as_time()) text << t->get();
        if (const auto* dt = value.as_date_time()) text << dt->get();
        out.kind = Kind::datetime;
        out.text = text.str();
        break;
      }
      case toml::node_type::none:
        break;
    }
    return out;
  }

  LineIndex& index() { return index_; }

 private:
  LineIndex index_;
};

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

// The dotted name of the table whose header last precedes `offset` (empty for the root).
std::string enclosing_table(std::string_view text, std::size_t offset) {
  std::size_t line_start = offset;
  while (line_start > 0 && text[line_start - 1] != '\n') --line_start;
  std::string header;
  std::size_t pos = line_start;
  while (pos > 0) {
    std::size_t end = pos - 1;  // the newline ending the previous line
    std::size_t start = end;
    while (start > 0 && text[start - 1] != '\n') --start;
    std::string line = trim(text.substr(start, end - start));
    if (!line.empty() && line.front() == '[') {
      bool array = line.size() > 1 && line[1] == '[';
      std::size_t open = array ? 2 : 1;
      std::size_t close = line.find(']', open);
      if (close != std::string::npos) {
        std::string name;
        std::string_view inner = std::string_view(line).substr(open, close - open);
        std::size_t from = 0;
        while (from <= inner.size()) {
          std::size_t dot = inner.find('.', from);
          if (dot == std::string_view::npos) dot = inner.size();
          std::string part = trim(inner.substr(from, dot - from));
          if (part.size() >= 2 && (part.front() == '"' || part.front() == '\'')) {
            part = part.substr(1, part.size() - 2);
          }
          if (!name.empty()) name += '.';
          name += part;
          from = dot + 1;
        }
        header = name;
      }
      break;
    }
    pos = start;
  }
  // A key repeated inside an inline table on this line belongs to that inline table.
  std::string_view line = text.substr(line_start, offset - line_start);
  int depth = 0;
  std::size_t brace = std::string_view::npos;
  for (std::size_t i = line.size(); i-- > 0;) {
    if (line[i] == '}') ++depth;
    if (line[i] == '{') {
      if (depth == 0) {
        brace = i;
        break;
      }
      --depth;
    }
  }
  if (brace != std::string_view::npos) {
    std::string_view before_brace = line.substr(0, brace);
    std::size_t eq = before_brace.rfind('=');
    if (eq != std::string_view::npos) {
      std::string_view key_part = before_brace.substr(0, eq);
      std::size_t cut = key_part.find_last_of("{,");
      if (cut != std::string_view::npos) key_part = key_part.substr(cut + 1);
      std::string key = trim(key_part);
      if (!key.empty()) header = header.empty() ? key : header + "." + key;
    }
  }
  return header;
}

// toml++ builds (and tears down) one nested table per part of a dotted key or table header,
// recursively, so a hostile key of many thousand parts exhausts the stack inside the library.
// No profile needs more than a handful of parts; refuse long chains before parsing.
constexpr std::size_t kMaxKeyParts = 128;

// The bytes the scan below looks at: quotes, comments, dots and what ends a key.
constexpr std::array<bool, 256> kKeyDepthMark = [] {
  std::array<bool, 256> marks{};
  for (unsigned char c : std::string_view("\"'#.=\n,{}[]")) marks[c] = true;
  return marks;
}();

std::optional<ReadError> check_key_depth(std::string_view text) {
  // A text with fewer dots in all than a chain may hold needs no scan: most hold a few dozen.
  std::size_t all_dots = 0;
  for (std::size_t at = text.find('.'); at != std::string_view::npos && all_dots < kMaxKeyParts;
       at = text.find('.', at + 1)) {
    ++all_dots;
  }
  if (all_dots < kMaxKeyParts) return std::nullopt;
  std::size_t dots = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto starts = [&](std::string_view s) { return text.substr(i, s.size()) == s; };
  while (i < n) {
    // Most bytes are none of the ones below: they are passed over in a loop of their own.
    while (i < n && !kKeyDepthMark[static_cast<unsigned char>(text[i])]) ++i;
    if (i >= n) break;
    char c = text[i];
    // Compared at a quote only: comparing at every byte cost more than the parse itself.
    if ((c == '"' && starts(R"(""")")) || (c == '\'' && starts("'''"))) {
      std::string_view close = text.substr(i, 3);
      bool basic = c == '"';
      i += 3;
      while (i < n && !starts(close)) i += (basic && text[i] == '\\') ? 2 : 1;
      i += 3;
      continue;
    }
    if (c == '"' || c == '\'') {
      ++i;
      while (i < n && text[i] != c && text[i] != '\n') i += (c == '"' && text[i] == '\\') ? 2 : 1;
      ++i;
      continue;
    }
    if (c == '#') {
      i = std::min(text.find('\n', i), n);
      continue;
    }
    if (c == '.') {
      if (++dots >= kMaxKeyParts) {
        ReadError e("key has too many dotted parts");
        auto at = static_cast<std::uint32_t>(i);
        e.position = Span{at, at + 1};
        return e;
      }
    } else if (c == '=' || c == '\n' || c == ',' || c == '{' || c == '}' || c == '[' || c == ']') {
      dots = 0;
    }
    ++i;
  }
  return std::nullopt;
}

ReadError map_parse_error(const toml::parse_error& e, std::string_view text, LineIndex& index) {
  std::string description(e.description());
  // An error marks the one position where it was found.
  const std::uint32_t found = index.lone_offset(e.source().begin.line, e.source().begin.column);
  Span span{found, found + 1};
  constexpr std::string_view redefine = "cannot redefine existing ";
  std::size_t at = description.find(redefine);
  if (at != std::string::npos) {
    std::size_t open = description.find('\'', at);
    std::size_t close = description.rfind('\'');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      std::string key = description.substr(open + 1, close - open - 1);
      // A repeated [header] names its full dotted path; a repeated key sits in the table whose
      // header (or inline table) encloses it.
      bool header = description.find("table header") != std::string::npos;
      std::string table = header ? std::string() : enclosing_table(text, span.begin);
      std::size_t dot = key.rfind('.');
      if (dot != std::string::npos) {
        std::string parent = key.substr(0, dot);
        table = table.empty() ? parent : table + "." + parent;
        key = key.substr(dot + 1);
      }
      ReadError out(table.empty() ? fmt::format("duplicate key `{}` in document root", key)
                                  : fmt::format("duplicate key `{}` in table `{}`", key, table));
      out.position = span;
      return out;
    }
  }
  constexpr std::string_view prefix = "Error while parsing ";
  if (description.rfind(prefix, 0) == 0) {
    // "Error while parsing key-value pair: ..." reads better without the parser's own preamble.
    std::size_t colon = description.find(": ");
    if (colon != std::string::npos) description = description.substr(colon + 2);
  }
  ReadError out(std::move(description));
  out.position = span;
  return out;
}

}  // namespace

std::expected<Node, ReadError> parse_toml(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max() - 1) {
    return std::unexpected(ReadError("TOML text too large"));
  }
  if (auto too_deep = check_key_depth(text)) return std::unexpected(std::move(*too_deep));
  Converter converter(text);
  try {
    toml::table root = toml::parse(text);
    auto node = converter.convert(root, 0);
    // The document root has no position: an error about the root as a whole (a missing
    // required key) is shown as its message alone.
    if (node) node->span.reset();
    return node;
  } catch (const toml::parse_error& e) {
    return std::unexpected(map_parse_error(e, text, converter.index()));
  } catch (const std::exception& e) {
    return std::unexpected(ReadError(e.what()));
  }
}

}  // namespace pivora::codec
