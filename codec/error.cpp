#include "codec/error.h"

#include <algorithm>

#include <fmt/format.h>

#include "codec/utf8.h"

namespace pivora::codec {

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, name_list(keys));
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, name_list(names));
}

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

std::string quote_for_message(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

Utf8Step utf8_step(std::string_view bytes, std::size_t i) {
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char c = at(i);
  if (c < 0x80) return {1, 1};
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 1};
  }
  std::size_t good = 1;
  if (i + 1 < n && at(i + 1) >= lo && at(i + 1) <= hi) {
    good = 2;
    while (good < len && i + good < n && (at(i + good) & 0xC0) == 0x80) ++good;
  }
  if (good == len) return {len, len};
  return {0, good};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, i);
    if (step.length == 0) return false;
    i += step.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Well-formed runs are copied whole, up to each ill-formed sequence.
  std::size_t run = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes, i);
    if (step.length != 0) {
      i += step.length;
      continue;
    }
    out.append(bytes.substr(run, i - run));
    // One replacement for the whole valid-looking prefix.
    out += "\xEF\xBF\xBD";
    i += step.prefix;
    run = i;
  }
  out.append(bytes.substr(std::min(run, bytes.size())));
  return out;
}

LineColumn line_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  LineColumn lc;
  std::size_t line_start = 0;
  // Line by line rather than byte by byte: an error near the end of a long document is common.
  for (std::size_t nl = text.find('\n'); nl < offset; nl = text.find('\n', nl + 1)) {
    ++lc.line;
    line_start = nl + 1;
  }
  lc.column = count_scalars(text.substr(line_start, offset - line_start)) + 1;
  return lc;
}

std::string render_toml_error(const ReadError& error, std::string_view source) {
  std::string out;
  if (error.position) {
    std::size_t begin = std::min<std::size_t>(error.position->begin, source.size());
    std::size_t end = std::clamp<std::size_t>(error.position->end, begin, source.size());
    LineColumn lc = line_column(source, begin);
    std::size_t newline = begin == 0 ? std::string_view::npos : source.rfind('\n', begin - 1);
    std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    std::size_t line_end = source.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = source.size();
    std::string_view content = source.substr(line_start, line_end - line_start);
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    std::size_t gutter = std::to_string(lc.line).size();
    std::string pad(gutter + 1, ' ');
    std::size_t marked = count_scalars(source.substr(begin, std::min(end, line_end) - begin));
    const std::size_t scalars = count_scalars(content);
    std::size_t room = scalars >= lc.column - 1 ? scalars - (lc.column - 1) : 0;
    marked = std::max<std::size_t>(1, std::min(marked, room));
    out += fmt::format("TOML parse error at line {}, column {}\n", lc.line, lc.column);
    out += pad + "|\n";
    out += fmt::format("{} | {}\n", lc.line, content);
    out += pad + "|" + std::string(lc.column, ' ') + std::string(marked, '^') + "\n";
    out += error.message;
    out += '\n';
    return out;
  }
  out = error.message;
  out += '\n';
  if (!error.key_path.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < error.key_path.size(); ++i) {
      if (i != 0) joined += '.';
      joined += error.key_path[i];
    }
    out += fmt::format("in `{}`\n", joined);
  }
  return out;
}

std::string render_json_text_error(const ReadError& error, std::string_view source) {
  if (!error.position) return error.message;
  LineColumn lc = line_column(source, error.position->begin);
  return fmt::format("{} at line {} column {}", error.message, lc.line, lc.column);
}

}  // namespace pivora::codec
