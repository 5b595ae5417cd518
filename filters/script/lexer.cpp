// The lexer: source text to tokens.

#include "filters/script/lexer.h"

#include <fmt/format.h>

#include <charconv>
#include <unordered_map>

#include "codec/utf8.h"

namespace pivora::filters::script::detail {

namespace {

const std::unordered_map<std::string_view, Tok>& keywords() {
  static const std::unordered_map<std::string_view, Tok> k = {
      {"let", Tok::kw_let},       {"const", Tok::kw_const},   {"if", Tok::kw_if},
      {"else", Tok::kw_else},     {"while", Tok::kw_while},   {"loop", Tok::kw_loop},
      {"do", Tok::kw_do},         {"until", Tok::kw_until},   {"for", Tok::kw_for},
      {"in", Tok::kw_in},         {"break", Tok::kw_break},   {"continue", Tok::kw_continue},
      {"return", Tok::kw_return}, {"throw", Tok::kw_throw},   {"try", Tok::kw_try},
      {"catch", Tok::kw_catch},   {"switch", Tok::kw_switch}, {"fn", Tok::kw_fn},
      {"true", Tok::kw_true},     {"false", Tok::kw_false},   {"this", Tok::kw_this},
  };
  return k;
}

class Lexer {
 public:
  Lexer(std::string_view src, const Limits& limits) : s_(src), limits_(limits) {}

  std::vector<Token> run() {
    std::vector<Token> out;
    // Editors on Windows like to start UTF-8 files with a byte order mark.
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;
    for (;;) {
      skip_space();
      Token t;
      t.pos = pos();
      if (i_ >= s_.size()) {
        out.push_back(std::move(t));
        return out;
      }
      char c = s_[i_];
      if (is_alpha(c) || c == '_') {
        std::size_t b = i_;
        while (i_ < s_.size() && (is_alnum(s_[i_]) || s_[i_] == '_')) advance();
        std::string_view w = s_.substr(b, i_ - b);
        auto it = keywords().find(w);
        if (it != keywords().end()) {
          t.tok = it->second;
        } else {
          t.tok = Tok::ident;
          t.text = std::string(w);
        }
      } else if (c >= '0' && c <= '9') {
        number(t);
      } else if (c == '"') {
        string(t);
      } else if (c == '\'') {
        syntax_error(t.pos, "Character literals are not supported; use a string in double quotes");
      } else if (c == '`') {
        syntax_error(t.pos, "Back-quoted strings are not supported; use a string in double quotes");
      } else {
        punct(t);
      }
      out.push_back(std::move(t));
    }
  }

 private:
  static bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool is_alnum(char c) { return is_alpha(c) || (c >= '0' && c <= '9'); }

  Position pos() const { return {line_, col_}; }

  void advance() {
    unsigned char c = static_cast<unsigned char>(s_[i_++]);
    if (c == '\n') {
      ++line_;
      col_ = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++col_;  // count characters, not the continuation bytes of UTF-8
    }
  }
  bool at(std::string_view p) const { return s_.substr(i_, p.size()) == p; }

  void skip_space() {
    for (;;) {
      if (i_ >= s_.size()) return;
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        advance();
      } else if (at("//")) {
        while (i_ < s_.size() && s_[i_] != '\n') advance();
      } else if (at("/*")) {
        // Block comments nest.
        Position start = pos();
        int depth = 0;
        do {
          if (i_ >= s_.size()) syntax_error(start, "Unterminated block comment");
          if (at("/*")) {
            ++depth;
            advance();
            advance();
          } else if (at("*/")) {
            --depth;
            advance();
            advance();
          } else {
            advance();
          }
        } while (depth > 0);
      } else {
        return;
      }
    }
  }

  void number(Token& t) {
    std::size_t b = i_;
    int base = 10;
    if (s_[i_] == '0' && i_ + 1 < s_.size() &&
        (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X' || s_[i_ + 1] == 'o' || s_[i_ + 1] == 'O' ||
         s_[i_ + 1] == 'b' || s_[i_ + 1] == 'B')) {
      char k = static_cast<char>(s_[i_ + 1] | 0x20);
      base = k == 'x' ? 16 : k == 'o' ? 8 : 2;
      advance();
      advance();
      std::string digits;
      while (i_ < s_.size() && (is_alnum(s_[i_]) || s_[i_] == '_')) {
        if (s_[i_] != '_') digits += s_[i_];
        advance();
      }
      std::uint64_t v = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
      if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size())
        syntax_error(t.pos, fmt::format("Invalid number: {}", s_.substr(b, i_ - b)));
      // Hexadecimal and binary literals may spell all 64 bits, as two's complement.
      t.tok = Tok::integer;
      t.i = static_cast<std::int64_t>(v);
      return;
    }
    std::string digits;
    bool is_float = false;
    auto take_digits = [&] {
      while (i_ < s_.size() && ((s_[i_] >= '0' && s_[i_] <= '9') || s_[i_] == '_')) {
        if (s_[i_] != '_') digits += s_[i_];
        advance();
      }
    };
    take_digits();
    // A '.' belongs to the number only when a digit follows: "1..5" is a range, "1.abs()" a call.
    if (i_ + 1 < s_.size() && s_[i_] == '.' && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9') {
      is_float = true;
      digits += '.';
      advance();
      take_digits();
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      std::size_t j = i_ + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j < s_.size() && s_[j] >= '0' && s_[j] <= '9') {
        is_float = true;
        digits += 'e';
        advance();
        if (s_[i_] == '+' || s_[i_] == '-') {
          digits += s_[i_];
          advance();
        }
        take_digits();
      }
    }
    if (i_ < s_.size() && (is_alpha(s_[i_]) || s_[i_] == '_'))
      syntax_error(t.pos, fmt::format("Invalid number: {}", s_.substr(b, i_ - b + 1)));
    if (is_float) {
      double f = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), f);
      if (ec == std::errc::result_out_of_range)
        syntax_error(t.pos, fmt::format("Number out of range: {}", s_.substr(b, i_ - b)));
      if (ec != std::errc() || p != digits.data() + digits.size())
        syntax_error(t.pos, fmt::format("Invalid number: {}", s_.substr(b, i_ - b)));
      t.tok = Tok::floating;
      t.f = f;
    } else {
      std::int64_t v = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (ec != std::errc() || p != digits.data() + digits.size())
        syntax_error(t.pos, fmt::format("Integer literal is too large: {}", s_.substr(b, i_ - b)));
      t.tok = Tok::integer;
      t.i = v;
    }
  }

  void string(Token& t) {
    advance();  // opening quote
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) syntax_error(t.pos, "Unterminated string");
      char c = s_[i_];
      if (c == '"') {
        advance();
        break;
      }
      if (c == '\n') syntax_error(t.pos, "Unterminated string");
      if (c != '\\') {
        out += c;
        advance();
        continue;
      }
      Position esc = pos();
      advance();
      if (i_ >= s_.size()) syntax_error(t.pos, "Unterminated string");
      char e = s_[i_];
      advance();
      switch (e) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case '0':
          out += '\0';
          break;
        case '\\':
          out += '\\';
          break;
        case '"':
          out += '"';
          break;
        case '\'':
          out += '\'';
          break;
        case '\r':
          if (i_ >= s_.size() || s_[i_] != '\n')
            syntax_error(esc, "Invalid escape sequence in string: \\ before a carriage return");
          advance();
          [[fallthrough]];
        case '\n':
          // A backslash at the end of a line continues the string on the next line, without the
          // line break and the next line's leading white space.
          while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) advance();
          break;
        case 'x':
        case 'u':
        case 'U': {
          int n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
          std::uint32_t cp = 0;
          for (int k = 0; k < n; ++k) {
            if (i_ >= s_.size()) syntax_error(esc, "Invalid escape sequence in string");
            char h = s_[i_];
            int d = h >= '0' && h <= '9'   ? h - '0'
                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                           : -1;
            if (d < 0) syntax_error(esc, "Invalid escape sequence in string");
            cp = cp * 16 + static_cast<std::uint32_t>(d);
            advance();
          }
          if (e == 'x' && cp >= 0x80) syntax_error(esc, "Invalid escape sequence in string");
          if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            syntax_error(esc, "Invalid Unicode character in string");
          codec::append_utf8(out, cp);
          break;
        }
        default:
          syntax_error(esc, fmt::format("Invalid escape sequence in string: \\{}", e));
      }
      if (out.size() > limits_.max_string_len)
        syntax_error(t.pos,
                     fmt::format("String literal is longer than {} bytes", limits_.max_string_len));
    }
    if (out.size() > limits_.max_string_len)
      syntax_error(t.pos,
                   fmt::format("String literal is longer than {} bytes", limits_.max_string_len));
    t.tok = Tok::string;
    t.text = std::move(out);
  }

  void punct(Token& t) {
    struct P {
      std::string_view s;
      Tok t;
    };
    // Longest first.
    static constexpr P table[] = {
        {"**=", Tok::pow_eq},     {"<<=", Tok::shl_eq},   {">>=", Tok::shr_eq},
        {"..=", Tok::range_incl}, {"#{", Tok::map_open},  {"..", Tok::range},
        {"=>", Tok::fat_arrow},   {"??", Tok::question2}, {"**", Tok::pow},
        {"<<", Tok::shl},         {">>", Tok::shr},       {"&&", Tok::and2},
        {"||", Tok::or2},         {"==", Tok::eq},        {"!=", Tok::ne},
        {"<=", Tok::le},          {">=", Tok::ge},        {"+=", Tok::plus_eq},
        {"-=", Tok::minus_eq},    {"*=", Tok::star_eq},   {"/=", Tok::slash_eq},
        {"%=", Tok::percent_eq},  {"&=", Tok::amp_eq},    {"|=", Tok::pipe_eq},
        {"^=", Tok::caret_eq},    {"(", Tok::lparen},     {")", Tok::rparen},
        {"{", Tok::lbrace},       {"}", Tok::rbrace},     {"[", Tok::lbracket},
        {"]", Tok::rbracket},     {",", Tok::comma},      {";", Tok::semicolon},
        {":", Tok::colon},        {".", Tok::dot},        {"+", Tok::plus},
        {"-", Tok::minus},        {"*", Tok::star},       {"/", Tok::slash},
        {"%", Tok::percent},      {"&", Tok::amp},        {"|", Tok::pipe},
        {"^", Tok::caret},        {"!", Tok::bang},       {"=", Tok::assign},
        {"<", Tok::lt},           {">", Tok::gt},
    };
    for (const P& p : table) {
      if (at(p.s)) {
        for (std::size_t k = 0; k < p.s.size(); ++k) advance();
        t.tok = p.t;
        return;
      }
    }
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c >= 0x20 && c < 0x7f)
      syntax_error(t.pos, fmt::format("Unexpected character '{}'", s_[i_]));
    syntax_error(t.pos, fmt::format("Unexpected character (byte 0x{:02x})", c));
  }

  std::string_view s_;
  const Limits& limits_;
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t col_ = 1;
};

}  // namespace

[[noreturn]] void syntax_error(Position p, std::string msg) {
  throw ParseError{std::move(msg), p};
}

std::string_view tok_text(Tok t) {
  switch (t) {
    case Tok::end:
      return "end of script";
    case Tok::ident:
      return "identifier";
    case Tok::integer:
      return "integer";
    case Tok::floating:
      return "number";
    case Tok::string:
      return "string";
    case Tok::lparen:
      return "'('";
    case Tok::rparen:
      return "')'";
    case Tok::lbrace:
      return "'{'";
    case Tok::rbrace:
      return "'}'";
    case Tok::lbracket:
      return "'['";
    case Tok::rbracket:
      return "']'";
    case Tok::map_open:
      return "'#{'";
    case Tok::comma:
      return "','";
    case Tok::semicolon:
      return "';'";
    case Tok::colon:
      return "':'";
    case Tok::dot:
      return "'.'";
    case Tok::range:
      return "'..'";
    case Tok::range_incl:
      return "'..='";
    case Tok::fat_arrow:
      return "'=>'";
    case Tok::assign:
      return "'='";
    default:
      break;
  }
  for (const auto& [k, v] : keywords())
    if (v == t) return k;
  return "operator";
}

std::vector<Token> lex(std::string_view source, const Limits& limits) {
  return Lexer(source, limits).run();
}

}  // namespace pivora::filters::script::detail
