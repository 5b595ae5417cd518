#pragma once

// The tokens of a script, as the parser reads them. Internal to the interpreter.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filters/script/error.h"
#include "filters/script/interpreter.h"

namespace pivora::filters::script::detail {

enum class Tok : std::uint8_t {
  end,
  ident,
  integer,
  floating,
  string,
  // keywords
  kw_let,
  kw_const,
  kw_if,
  kw_else,
  kw_while,
  kw_loop,
  kw_do,
  kw_until,
  kw_for,
  kw_in,
  kw_break,
  kw_continue,
  kw_return,
  kw_throw,
  kw_try,
  kw_catch,
  kw_switch,
  kw_fn,
  kw_true,
  kw_false,
  kw_this,
  // punctuation
  lparen,
  rparen,
  lbrace,
  rbrace,
  lbracket,
  rbracket,
  map_open,
  comma,
  semicolon,
  colon,
  dot,
  range,
  range_incl,
  fat_arrow,
  question2,
  plus,
  minus,
  star,
  slash,
  percent,
  pow,
  shl,
  shr,
  amp,
  pipe,
  caret,
  and2,
  or2,
  bang,
  assign,
  eq,
  ne,
  lt,
  le,
  gt,
  ge,
  plus_eq,
  minus_eq,
  star_eq,
  slash_eq,
  percent_eq,
  pow_eq,
  shl_eq,
  shr_eq,
  amp_eq,
  pipe_eq,
  caret_eq,
};

struct Token {
  Tok tok = Tok::end;
  Position pos;
  std::string text;  // identifiers and string contents
  std::int64_t i = 0;
  double f = 0;
};

struct ParseError {
  std::string message;
  Position pos;
};

// Ends the compilation with a syntax error at `p`.
[[noreturn]] void syntax_error(Position p, std::string msg);

// How an error message names a kind of token ("identifier", "')'", "while").
std::string_view tok_text(Tok t);

// The whole source as tokens, the last one Tok::end. Fails through syntax_error.
std::vector<Token> lex(std::string_view source, const Limits& limits);

}  // namespace pivora::filters::script::detail
