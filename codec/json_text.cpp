/*
 * Reads JSON text into a Node tree and writes such trees back as compact or indented text. Reading
 * is a recursive descent over one string view with a single advancing position; each value is
 * built directly in its final place in the tree, and the first error stops the parse and carries
 * the position where it arose. Writing walks the tree recursively, sending scalars through the
 * compact writer in both layouts. Both directions look for bytes that need special handling a word
 * at a time, so long plain texts are scanned and copied in blocks.
 */
#include "codec/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "codec/float_format.h"
#include "codec/json_repr.h"
#include "codec/utf8.h"

namespace pivora::codec {

namespace {

// Whether none of the bytes of the word `x` needs an escape (a control character, '"' or '\\'):
// the polled replies carry long log lines, and testing a word at a time keeps them cheap.
template <class Word>
bool plain_bytes(Word x) {
  // All bits set divided by 0xFF gives a word with 0x01 in every byte; times 0x80 it marks the top
  // bit of every byte.
  constexpr Word kOnes = static_cast<Word>(~Word{0}) / 0xFF;
  constexpr Word kHighs = kOnes * 0x80;
  // Subtracting one from each byte sets the top bit of a zero byte through the borrow, and & ~v
  // drops bytes whose top bit was already set. A borrow can mark a neighbouring byte wrongly, but
  // only when a real zero byte lies below it, so the yes-or-no answer stays exact.
  const auto has_zero = [](Word v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  // The same test with 0x20 in place of 1 finds bytes below 0x20. Bytes from 0x80 up are masked
  // out by ~x, so UTF-8 sequences count as plain.
  const bool control = ((x - kOnes * 0x20) & ~x & kHighs) != 0;
  // XOR turns a byte equal to the searched character into zero, which reduces the search to the
  // zero test.
  return !control && !has_zero(x ^ (kOnes * '"')) && !has_zero(x ^ (kOnes * '\\'));
}

// Loads through memcpy because p may have any alignment. The caller must have sizeof(Word)
// readable bytes at p.
template <class Word>
bool plain_at(const char* p) {
  Word x = 0;
  std::memcpy(&x, p, sizeof x);
  return plain_bytes(x);
}

bool plain_word(const char* p) { return plain_at<std::uint64_t>(p); }

// The single-byte counterpart of plain_bytes. The two must accept the same bytes, or the result
// would depend on where in a text a character stands.
bool plain_byte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

// Whether no byte of the text needs an escape: whole words, the last one overlapping the one
// before it, so that short texts (names of buttons, states) take two tests and no byte loop.
bool plain_text(const char* p, std::size_t size) {
  if (size >= 8) {
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      if (!plain_word(p + i)) return false;
    }
    // With 11 bytes the loop tests bytes 0 to 7 and this tests bytes 3 to 10. The overlap costs
    // nothing and reads nothing beyond the text.
    return size % 8 == 0 || plain_word(p + size - 8);
  }
  // For four to seven bytes the two 32-bit blocks cover everything: at size 5 they are bytes 0 to
  // 3 and 1 to 4.
  if (size >= 4) return plain_at<std::uint32_t>(p) && plain_at<std::uint32_t>(p + size - 4);
  for (std::size_t i = 0; i < size; ++i) {
    if (!plain_byte(static_cast<unsigned char>(p[i]))) return false;
  }
  return true;
}

// Copies `size` bytes; up to sixteen as two overlapping blocks of constant length instead of a
// call.
void copy_bytes(char* to, const char* from, std::size_t size) {
  // At size 11 the blocks are bytes 0 to 7 and 3 to 10; the shared bytes are written twice with
  // the same values. Source and target must not overlap, as the first block could change what the
  // second one reads.
  if (size >= 8 && size <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + size - 8, from + size - 8, 8);
  } else if (size >= 4 && size < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + size - 4, from + size - 4, 4);
  } else if (size < 4) {
    for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, size);
  }
}

// Whether the eight bytes at `p` are ASCII that a JSON string holds unescaped.
bool plain_ascii_word(const char* p) {
  std::uint64_t x = 0;
  std::memcpy(&x, p, sizeof x);
  // The mask refuses bytes from 0x80 up, which plain_word alone lets through. The string reader
  // relies on this, since such bytes must first pass utf8_length.
  return (x & 0x8080808080808080ull) == 0 && plain_word(p);
}

bool plain_ascii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Holds the reading position for one text and is used for a single run. Between methods pos_ never
// exceeds the size of the text; a method that meets an error leaves it near the offending byte,
// where error() picks it up.
class Parser {
 public:
  // An offset past the end is clamped to the end, so the parse then reports an end-of-text error
  // instead of reading outside the view.
  Parser(std::string_view text, std::size_t offset, std::size_t max_depth)
      : text_(text), pos_(std::min(offset, text.size())), max_depth_(max_depth) {}

  // Accepts exactly one value with optional whitespace around it; anything after that is an error.
  // run_one() leaves the rest of the text alone instead.
  std::expected<Node, ReadError> run() {
    skip_ws();
    Node value;
    if (Done done = parse_value(value, 0); !done) return std::unexpected(std::move(done.error()));
    skip_ws();
    if (pos_ != text_.size()) return std::unexpected(error("trailing characters"));
    return value;
  }

  // One value at the current position, leaving the position just past it.
  std::expected<JsonTextValue, ReadError> run_one() {
    skip_ws();
    JsonTextValue one;
    if (Done done = parse_value(one.value, 0); !done) {
      return std::unexpected(std::move(done.error()));
    }
    one.end = pos_;
    return one;
  }

 private:
  // Values are read into their place in the tree, which costs no moves of whole subtrees.
  using Done = std::expected<void, ReadError>;

  ReadError error(std::string message) const { return error_at(std::move(message), pos_); }
  // The position is clamped to the end of the text and marked as a span one byte wide, so an error
  // at the end of the text points just past the last byte.
  ReadError error_at(std::string message, std::size_t at) const {
    ReadError e(std::move(message));
    auto p = static_cast<std::uint32_t>(std::min(at, text_.size()));
    e.position = Span{p, p + 1};
    return e;
  }

  // Must be tested before peek(), which indexes the view without a check of its own.
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_ws() {
    while (!at_end()) {
      char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // `out` is a null node; it becomes the value.
  Done parse_value(Node& out, std::size_t depth) {
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    // Taken after the whitespace has been skipped by the caller, so the span starts at the first
    // byte of the value itself.
    std::size_t start = pos_;
    Done result;
    switch (peek()) {
      case 'n':
        result = parse_literal("null");
        break;
      case 't':
        result = parse_literal("true");
        out.kind = Kind::boolean;
        out.boolean = true;
        break;
      case 'f':
        result = parse_literal("false");
        // Only the kind is set: the node comes in fresh and keeps its initial boolean.
        out.kind = Kind::boolean;
        break;
      case '"':
        out.kind = Kind::string;
        result = parse_string(out.text);
        break;
      case '[':
        result = parse_array(out, depth);
        break;
      case '{':
        result = parse_object(out, depth);
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          auto number = parse_number();
          if (!number) return std::unexpected(std::move(number.error()));
          // This replaces the whole node, so the span has to be set after the switch; set earlier,
          // it would be lost here.
          out = std::move(*number);
        } else {
          return std::unexpected(error("expected value"));
        }
    }
    if (result)
      out.span = Span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(pos_)};
    return result;
  }

  // Compares just the letters of the word. For "nullx" it succeeds with the position on 'x', and
  // the caller then rejects what follows.
  Done parse_literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) return std::unexpected(error("EOF while parsing a value"));
      if (peek() != c) return std::unexpected(error("expected ident"));
      ++pos_;
    }
    return {};
  }

  // First walks over the number by the JSON grammar, then hands exactly that range to from_chars.
  // The walk is needed because from_chars is laxer: it would accept forms such as "01" or "1."
  // that JSON forbids.
  std::expected<Node, ReadError> parse_number() {
    std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (at_end()) return std::unexpected(error("EOF while parsing a value"));
    // A leading zero must stand alone before the point or exponent, so "0.5" passes and "05" is
    // refused.
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && peek() >= '0' && peek() <= '9')
        return std::unexpected(error("invalid number"));
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      return std::unexpected(error("invalid number"));
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (at_end()) return std::unexpected(error("EOF while parsing a value"));
      if (!(peek() >= '0' && peek() <= '9')) return std::unexpected(error("invalid number"));
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) return std::unexpected(error("EOF while parsing a value"));
      if (!(peek() >= '0' && peek() <= '9')) return std::unexpected(error("invalid number"));
      while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (!is_float) {
      // The sign chooses the type, which covers the full range of both: -9223372036854775808 fits
      // the signed one and 18446744073709551615 the unsigned one. One more in magnitude fails the
      // conversion and falls through to the double below.
      if (negative) {
        std::int64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) return Node::make_int(v);
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) return Node::make_uint(v);
      }
      // Integers beyond 64 bits are read as floats, like any general JSON reader does.
    }
    double v = 0;
    auto r = std::from_chars(first, last, v);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars also reports underflow this way; a tiny magnitude is simply zero.
      bool huge = false;
      for (const char* p = first; p != last; ++p) {
        if (*p == 'e' || *p == 'E') {
          huge = p + 1 != last && p[1] != '-';
          break;
        }
      }
      if (huge || !is_float) return std::unexpected(error_at("number out of range", start));
      // The sign is kept, so "-1e-400" reads as -0.0.
      return Node::make_f64(negative ? -0.0 : 0.0);
    }
    if (r.ec != std::errc() || r.ptr != last)
      return std::unexpected(error_at("invalid number", start));
    if (!std::isfinite(v)) return std::unexpected(error_at("number out of range", start));
    return Node::make_f64(v);
  }

  // Reads four digits, most significant first: "00e9" gives 14 * 16 + 9 = 233. On a bad digit the
  // position stays on that character, so the error points at it.
  std::expected<std::uint32_t, ReadError> parse_hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return std::unexpected(error("EOF while parsing a string"));
      char c = peek();
      std::uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::unexpected(error("invalid escape"));
      }
      v = v * 16 + d;
      ++pos_;
    }
    return v;
  }

  // Length of a valid UTF-8 sequence starting at pos_, or 0.
  std::size_t utf8_length() const {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
    std::size_t left = text_.size() - pos_;
    unsigned char c = b(0);
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text
    // gives 0.
    auto cont = [&](std::size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
    // The bytes 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII
    // characters.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
      if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      // Lower second bytes would be overlong forms of code points below U+10000.
      if (c == 0xF0 && b(1) < 0x90) return 0;
      // Higher second bytes would lie beyond U+10FFFF, the last code point.
      if (c == 0xF4 && b(1) >= 0x90) return 0;
      return 4;
    }
    return 0;
  }

  // Expects the position on the opening quote and leaves it after the closing one. The decoded
  // text is appended to out, which therefore has to come in empty; on an error it may hold the
  // part read so far.
  Done parse_string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (at_end()) return std::unexpected(error("EOF while parsing a string"));
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c < 0x20) {
        return std::unexpected(
            error("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      if (c == '\\') {
        ++pos_;
        if (at_end()) return std::unexpected(error("EOF while parsing a string"));
        char e = peek();
        ++pos_;
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            auto hi = parse_hex4();
            if (!hi) return std::unexpected(hi.error());
            std::uint32_t cp = *hi;
            // A low surrogate is valid only as the second half of a pair and cannot come first.
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
              return std::unexpected(error("lone leading surrogate in hex escape"));
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              // Near the end of the text substr gives a shorter piece, which simply compares
              // unequal.
              if (text_.substr(pos_, 2) != "\\u") {
                return std::unexpected(error("unexpected end of hex escape"));
              }
              pos_ += 2;
              auto lo = parse_hex4();
              if (!lo) return std::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF) {
                return std::unexpected(error("lone leading surrogate in hex escape"));
              }
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default:
            // The character after the backslash was already consumed; stepping back makes the
            // error point at it.
            --pos_;
            return std::unexpected(error("invalid escape"));
        }
        continue;
      }
      if (c < 0x80) {
        // A run of plain characters is copied at once, scanned a word at a time.
        std::size_t end = pos_ + 1;
        while (end + 8 <= text_.size() && plain_ascii_word(text_.data() + end)) end += 8;
        while (end < text_.size() && plain_ascii(static_cast<unsigned char>(text_[end]))) ++end;
        out.append(text_.data() + pos_, end - pos_);
        pos_ = end;
        continue;
      }
      std::size_t n = utf8_length();
      if (n == 0) return std::unexpected(error("invalid unicode code point"));
      out.append(text_.substr(pos_, n));
      pos_ += n;
    }
  }

  Done parse_array(Node& node, std::size_t depth) {
    // Only arrays and objects count towards the depth. With a limit of 1, "[1]" is read and
    // "[[1]]" is refused. The check bounds the recursion, and with it the stack that nested input
    // can use.
    if (depth + 1 > max_depth_) return std::unexpected(error("recursion limit exceeded"));
    ++pos_;
    node.kind = Kind::array;
    skip_ws();
    if (at_end()) return std::unexpected(error("EOF while parsing a list"));
    if (peek() == ']') {
      ++pos_;
      return {};
    }
    while (true) {
      if (Done item = parse_value(node.items.emplace_back(), depth + 1); !item) return item;
      skip_ws();
      if (at_end()) return std::unexpected(error("EOF while parsing a list"));
      if (peek() == ',') {
        ++pos_;
        skip_ws();
        // Without this test, "[1,]" would go on to parse_value and be reported as a missing value.
        // If the text ends after the comma, that call reports the end.
        if (!at_end() && peek() == ']') return std::unexpected(error("trailing comma"));
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return {};
      }
      return std::unexpected(error("expected `,` or `]`"));
    }
  }

  Done parse_object(Node& node, std::size_t depth) {
    if (depth + 1 > max_depth_) return std::unexpected(error("recursion limit exceeded"));
    ++pos_;
    node.kind = Kind::table;
    node.inline_table = true;
    skip_ws();
    if (at_end()) return std::unexpected(error("EOF while parsing an object"));
    if (peek() == '}') {
      ++pos_;
      return {};
    }
    while (true) {
      if (at_end()) return std::unexpected(error("EOF while parsing an object"));
      if (peek() != '"') return std::unexpected(error("key must be a string"));
      std::size_t key_start = pos_;
      // Each key adds an entry in source order with no look at earlier ones, so duplicate keys are
      // all kept. The reference stays good while the value is read, because nested values go into
      // the new entry's own node.
      Entry& entry = node.entries.emplace_back();
      if (Done key = parse_string(entry.key); !key) return key;
      // Covers the key as written, both quotes and any escapes included, so it can be longer than
      // the decoded key.
      entry.key_span =
          Span{static_cast<std::uint32_t>(key_start), static_cast<std::uint32_t>(pos_)};
      skip_ws();
      if (at_end()) return std::unexpected(error("EOF while parsing an object"));
      if (peek() != ':') return std::unexpected(error("expected `:`"));
      ++pos_;
      skip_ws();
      if (Done value = parse_value(entry.value, depth + 1); !value) return value;
      skip_ws();
      if (at_end()) return std::unexpected(error("EOF while parsing an object"));
      if (peek() == ',') {
        ++pos_;
        skip_ws();
        if (!at_end() && peek() == '}') return std::unexpected(error("trailing comma"));
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return {};
      }
      return std::unexpected(error("expected `,` or `}`"));
    }
  }

  // A view of the caller's text, which must outlive the parser. Strings and keys are decoded into
  // the std::string members of the nodes.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t max_depth_ = kJsonMaxDepth;
};

}  // namespace

// Reads one value embedded in a longer text. Spans and the returned end count from the start of
// the whole text, not from offset, so a caller can continue at end.
std::expected<JsonTextValue, ReadError> parse_json_value_at(std::string_view text,
                                                            std::size_t offset,
                                                            std::size_t max_depth) {
  return Parser(text, offset, max_depth).run_one();
}

namespace {

void append_number(std::string& out, const Node& node) {
  if (node.kind == Kind::integer) {
    // Negative and non-negative integers live in separate fields, so values above the signed
    // maximum are written in full.
    out += node.negative ? std::to_string(node.int_value) : std::to_string(node.uint_value);
  } else if (node.single) {
    // The double holds a widened 32-bit value, so narrowing gives back the original float and its
    // shorter digits: 0.10000000149011612 is written as 0.1.
    append_json_f32(out, static_cast<float>(node.float_value));
  } else {
    append_json_f64(out, node.float_value);
  }
}

// Writes no indentation for its own first line, because the caller has already placed the cursor
// after a newline or a key. indent is the level of the closing bracket; members go one level
// deeper.
void append_pretty(std::string& out, const Node& node, std::size_t indent, bool repr) {
  auto newline = [&](std::size_t level) {
    out += '\n';
    out.append(level * 2, ' ');
  };
  switch (node.kind) {
    case Kind::array:
      // Without this case an empty array would be spread over two lines. Objects are treated
      // alike.
      if (node.items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        if (i != 0) out += ',';
        newline(indent + 1);
        append_pretty(out, node.items[i], indent + 1, repr);
      }
      newline(indent);
      out += ']';
      return;
    case Kind::table:
      if (node.entries.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      for (std::size_t i = 0; i < node.entries.size(); ++i) {
        if (i != 0) out += ',';
        newline(indent + 1);
        append_json_string(out, node.entries[i].key);
        out += ": ";
        append_pretty(out, node.entries[i].value, indent + 1, repr);
      }
      newline(indent);
      out += '}';
      return;
    case Kind::floating:
      // This spelling works from the double and does not look at node.single, so a 32-bit 0.1
      // shows all digits of its widened value.
      if (repr) {
        append_repr_f64(out, node.float_value);
        return;
      }
      append_json_compact(out, node);
      return;
    default:
      append_json_compact(out, node);
  }
}

}  // namespace

std::expected<Node, ReadError> parse_json_text(std::string_view text, std::size_t max_depth) {
  // Spans are 32-bit and an error span ends one past its position. At the largest size let
  // through, 4294967294, that end is 4294967295 and still fits.
  if (text.size() > std::numeric_limits<std::uint32_t>::max() - 1) {
    return std::unexpected(ReadError("JSON text too large"));
  }
  return Parser(text, 0, max_depth).run();
}

char* write_json_string(char* at, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* const data = text.data();
  const std::size_t size = text.size();
  *at++ = '"';
  if (plain_text(data, size)) {
    copy_bytes(at, data, size);
    at[size] = '"';
    return at + size + 1;
  }
  // run marks the first byte not yet copied and i the byte under test. Plain bytes only advance i;
  // they are copied together when an escape or the end is reached.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < size) {
    if (i + 8 <= size && plain_word(data + i)) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(data[i]);
    if (plain_byte(c)) {
      ++i;
      continue;
    }
    // The plain bytes before the escape go out first. In a"b this copies "a", the escape follows,
    // and run then stands on "b", which the copy after the loop writes.
    copy_bytes(at, data + run, i - run);
    at += i - run;
    run = ++i;
    char short_form = 0;
    switch (c) {
      case '"':
        short_form = '"';
        break;
      case '\\':
        short_form = '\\';
        break;
      case '\b':
        short_form = 'b';
        break;
      case '\t':
        short_form = 't';
        break;
      case '\n':
        short_form = 'n';
        break;
      case '\f':
        short_form = 'f';
        break;
      case '\r':
        short_form = 'r';
        break;
      default:
        break;
    }
    *at++ = '\\';
    if (short_form != 0) {
      *at++ = short_form;
    } else {
      // Only control characters get here, and they lie below 0x20, so the first two hex digits are
      // 00.
      std::memcpy(at, "u00", 3);
      at[3] = kHex[c >> 4];
      at[4] = kHex[c & 0xF];
      at += 5;
    }
  }
  copy_bytes(at, data + run, size - run);
  at += size - run;
  *at++ = '"';
  return at;
}

void append_json_string(std::string& out, std::string_view text) {
  // A text inside the string itself would move when the string grows: it is written from a copy.
  if (text.data() >= out.data() && text.data() <= out.data() + out.capacity()) {
    // The copy has a buffer of its own, so the nested call takes the direct path below.
    append_json_string(out, std::string(text));
    return;
  }
  // The room has to cover the worst growth of this text, since write_json_string does not check
  // it; the pointer it returns marks where the written text ends.
  append_in_place(out, json_string_room(text), [&](char* at) { return write_json_string(at, text); });
}

// Gives the exact length write_json_string produces, quotes included, so its cases must match the
// escapes there. The three bytes 'a', newline and 0x01 give 3 + 2 + 1 + 5 = 11.
std::size_t json_string_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  if (plain_text(text.data(), text.size())) return size;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size() && plain_word(text.data() + i)) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i++]);
    switch (c) {
      case '"':
      case '\\':
      case '\b':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
        size += 1;
        break;
      default:
        if (c < 0x20) size += 5;
    }
  }
  return size;
}

// Entries are written in stored order with no spaces, and duplicate keys are written as often as
// they occur. The recursion goes as deep as the tree, with no limit of its own.
void append_json_compact(std::string& out, const Node& node) {
  switch (node.kind) {
    case Kind::null:
      out += "null";
      return;
    case Kind::boolean:
      out += node.boolean ? "true" : "false";
      return;
    case Kind::integer:
    case Kind::floating:
      append_number(out, node);
      return;
    case Kind::string:
    // JSON has no date type, so the stored text goes out as a quoted string.
    case Kind::datetime:
      append_json_string(out, node.text);
      return;
    case Kind::array:
      out += '[';
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        if (i != 0) out += ',';
        append_json_compact(out, node.items[i]);
      }
      out += ']';
      return;
    case Kind::table:
      out += '{';
      for (std::size_t i = 0; i < node.entries.size(); ++i) {
        if (i != 0) out += ',';
        append_json_string(out, node.entries[i].key);
        out += ':';
        append_json_compact(out, node.entries[i].value);
      }
      out += '}';
      return;
  }
}

std::string to_json_compact(const Node& node) {
  std::string out;
  append_json_compact(out, node);
  return out;
}

std::string to_json_pretty(const Node& node) {
  std::string out;
  append_pretty(out, node, 0, false);
  return out;
}

std::string to_json_pretty_repr(const Node& node) {
  std::string out;
  append_pretty(out, node, 0, true);
  return out;
}

}  // namespace pivora::codec
