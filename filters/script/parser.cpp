// The parser: tokens to the resolved tree of ast.h, and compile(), which lexes, parses and lowers.

#include <fmt/format.h>

#include <new>

#include "filters/script/ast.h"
#include "filters/script/builtins.h"
#include "filters/script/interpreter.h"
#include "filters/script/lexer.h"

namespace pivora::filters::script {

using namespace detail;

namespace {

struct Local {
  std::string name;
  std::uint32_t slot;
  bool constant;
};

struct Frame {
  std::vector<Local> locals;  // visible variables, innermost last
  std::uint32_t next_slot = 0;
  std::uint32_t max_slots = 0;
  bool top = false;
  int loops = 0;  // loop nesting, for break and continue
};

struct PendingCall {
  Node* node;
  std::size_t arity;  // for methods: arguments besides the target
};

class Parser {
 public:
  Parser(std::vector<Token> toks, const Limits& limits, Program& prog)
      : t_(std::move(toks)), limits_(limits), prog_(prog) {}

  void program() {
    frame_.top = true;
    max_depth_ = limits_.max_expr_depth;
    while (peek().tok != Tok::end) {
      if (peek().tok == Tok::kw_fn) {
        function();
        continue;
      }
      Node* s = statement();
      prog_.top.push_back(s);
      terminator(s);
    }
    prog_.top_slots = frame_.max_slots;
    prog_.max_slots = std::max(prog_.max_slots, frame_.max_slots);
    resolve_calls();
  }

 private:
  // --- tokens
  const Token& peek(std::size_t k = 0) const { return t_[std::min(p_ + k, t_.size() - 1)]; }
  const Token& next() {
    const Token& t = t_[p_];
    if (p_ + 1 < t_.size()) ++p_;
    return t;
  }
  bool accept(Tok k) {
    if (peek().tok != k) return false;
    next();
    return true;
  }
  const Token& expect(Tok k, std::string_view what) {
    if (peek().tok != k)
      syntax_error(peek().pos,
                   fmt::format("Expected {} {} (found {})", tok_text(k), what, describe(peek())));
    return next();
  }
  static std::string describe(const Token& t) {
    switch (t.tok) {
      case Tok::ident:
        return fmt::format("'{}'", t.text);
      case Tok::integer:
        return fmt::format("{}", t.i);
      case Tok::string:
        return "a string";
      case Tok::floating:
        return "a number";
      default:
        return std::string(tok_text(t.tok));
    }
  }

  // --- nesting
  struct Nest {
    Parser& p;
    explicit Nest(Parser& parser, Position pos) : p(parser) {
      if (++p.depth_ > static_cast<int>(p.max_depth_))
        syntax_error(
            pos, fmt::format("Expression nesting exceeds the limit of {} levels", p.max_depth_));
    }
    ~Nest() { --p.depth_; }
  };

  // --- scopes
  std::size_t scope_mark() const { return frame_.locals.size(); }
  void scope_pop(std::size_t mark) {
    frame_.locals.resize(mark);
    frame_.next_slot = frame_.locals.empty() ? 0 : frame_.locals.back().slot + 1;
  }
  std::uint32_t declare(const std::string& name, bool constant) {
    std::uint32_t slot = frame_.next_slot++;
    frame_.max_slots = std::max(frame_.max_slots, frame_.next_slot);
    frame_.locals.push_back({name, slot, constant});
    return slot;
  }
  // A hidden slot (loop state) that no name reaches.
  std::uint32_t hidden_slot() { return declare("", true); }
  const Local* lookup(std::string_view name) const {
    for (auto it = frame_.locals.rbegin(); it != frame_.locals.rend(); ++it)
      if (it->name == name) return &*it;
    return nullptr;
  }

  // --- statements
  static bool self_terminating(const Node* n) {
    switch (n->kind) {
      case NodeKind::if_chain:
      case NodeKind::switch_:
      case NodeKind::block:
      case NodeKind::while_:
      case NodeKind::loop:
      case NodeKind::do_loop:
      case NodeKind::for_:
      case NodeKind::try_:
      case NodeKind::nop:
        return true;
      default:
        return false;
    }
  }

  void terminator(const Node* s) {
    if (accept(Tok::semicolon)) return;
    if (self_terminating(s)) return;
    if (peek().tok == Tok::rbrace || peek().tok == Tok::end) return;
    syntax_error(peek().pos,
                 fmt::format("Expected ';' to end the statement (found {})", describe(peek())));
  }

  void function() {
    Position pos = next().pos;  // fn
    if (!frame_.top || fn_depth_ > 0 || block_depth_ > 0)
      syntax_error(pos, "Functions can only be defined at the top level of the script");
    const Token& nt = expect(Tok::ident, "after 'fn'");
    std::string name = nt.text;
    if (name == "eval") syntax_error(nt.pos, "'eval' is disabled");
    expect(Tok::lparen, "after the function name");
    std::vector<std::string> params;
    if (!accept(Tok::rparen)) {
      do {
        const Token& pt = expect(Tok::ident, "as a parameter name");
        for (const auto& q : params)
          if (q == pt.text)
            syntax_error(pt.pos, fmt::format("Duplicate parameter name: {}", pt.text));
        params.push_back(pt.text);
      } while (accept(Tok::comma));
      expect(Tok::rparen, "after the parameters");
    }
    for (const Function& f : prog_.functions)
      if (f.name == name && f.params == params.size())
        syntax_error(pos, fmt::format("Function '{}' with {} parameter(s) is already defined", name,
                                      params.size()));
    if (prog_.functions.size() >= limits_.max_functions)
      syntax_error(
          pos, fmt::format("Too many functions: at most {} are allowed", limits_.max_functions));

    Frame saved = std::move(frame_);
    int saved_depth = depth_;
    std::uint32_t saved_max = max_depth_;
    frame_ = Frame{};
    depth_ = 0;
    max_depth_ = limits_.max_function_expr_depth;
    ++fn_depth_;
    for (const auto& q : params) declare(q, false);
    Function f;
    f.name = name;
    f.params = static_cast<std::uint32_t>(params.size());
    f.pos = pos;
    if (peek().tok != Tok::lbrace)
      syntax_error(peek().pos, fmt::format("Expected '{{' to start the function body (found {})",
                                           describe(peek())));
    f.body = block();
    f.slots = frame_.max_slots;
    prog_.max_slots = std::max(prog_.max_slots, f.slots);
    --fn_depth_;
    frame_ = std::move(saved);
    depth_ = saved_depth;
    max_depth_ = saved_max;
    prog_.functions.push_back(std::move(f));
  }

  Node* block() {
    Position pos = expect(Tok::lbrace, "").pos;
    Nest nest(*this, pos);
    ++block_depth_;
    Node* b = prog_.make(NodeKind::block, pos);
    std::size_t mark = scope_mark();
    while (peek().tok != Tok::rbrace) {
      if (peek().tok == Tok::end) syntax_error(pos, "Missing '}' to close this block");
      if (peek().tok == Tok::kw_fn)
        syntax_error(peek().pos, "Functions can only be defined at the top level of the script");
      Node* s = statement();
      b->kids.push_back(s);
      terminator(s);
    }
    next();
    scope_pop(mark);
    --block_depth_;
    return b;
  }

  Node* statement() {
    const Token& t = peek();
    switch (t.tok) {
      case Tok::semicolon:
        return prog_.make(NodeKind::nop, t.pos);
      case Tok::kw_let:
      case Tok::kw_const:
        return let();
      case Tok::kw_while: {
        Position pos = next().pos;
        Node* n = prog_.make(NodeKind::while_, pos);
        n->kids.push_back(condition());
        n->kids.push_back(loop_body());
        return n;
      }
      case Tok::kw_loop: {
        Position pos = next().pos;
        Node* n = prog_.make(NodeKind::loop, pos);
        n->kids.push_back(loop_body());
        return n;
      }
      case Tok::kw_do: {
        Position pos = next().pos;
        Node* n = prog_.make(NodeKind::do_loop, pos);
        n->kids.push_back(loop_body());
        if (accept(Tok::kw_until)) {
          n->flag = true;
        } else if (!accept(Tok::kw_while)) {
          syntax_error(peek().pos,
                       fmt::format("Expected 'while' or 'until' after the body of 'do' (found {})",
                                   describe(peek())));
        }
        n->kids.push_back(condition());
        return n;
      }
      case Tok::kw_for:
        return for_loop();
      case Tok::kw_break:
      case Tok::kw_continue: {
        Position pos = next().pos;
        if (frame_.loops == 0)
          syntax_error(pos, fmt::format("'{}' must be inside a loop",
                                        t.tok == Tok::kw_break ? "break" : "continue"));
        return prog_.make(t.tok == Tok::kw_break ? NodeKind::break_ : NodeKind::continue_, pos);
      }
      case Tok::kw_return:
      case Tok::kw_throw: {
        Tok k = t.tok;
        Position pos = next().pos;
        Node* n = prog_.make(k == Tok::kw_return ? NodeKind::return_ : NodeKind::throw_, pos);
        if (peek().tok != Tok::semicolon && peek().tok != Tok::rbrace && peek().tok != Tok::end)
          n->kids.push_back(expr());
        return n;
      }
      case Tok::kw_try:
        return try_catch();
      // At the start of a statement these are whole statements: a following '[' or '-' begins
      // the next statement instead of indexing or subtracting from them.
      case Tok::kw_if:
        return if_chain();
      case Tok::kw_switch:
        return switch_expr();
      case Tok::lbrace:
        return block();
      case Tok::kw_fn:
        syntax_error(t.pos, "Functions can only be defined at the top level of the script");
      default:
        break;
    }
    Node* e = expr();
    Op op = Op::none;
    switch (peek().tok) {
      case Tok::assign:
        op = Op::none;
        break;
      case Tok::plus_eq:
        op = Op::add;
        break;
      case Tok::minus_eq:
        op = Op::sub;
        break;
      case Tok::star_eq:
        op = Op::mul;
        break;
      case Tok::slash_eq:
        op = Op::div;
        break;
      case Tok::percent_eq:
        op = Op::mod;
        break;
      case Tok::pow_eq:
        op = Op::pow;
        break;
      case Tok::shl_eq:
        op = Op::shl;
        break;
      case Tok::shr_eq:
        op = Op::shr;
        break;
      case Tok::amp_eq:
        op = Op::bit_and;
        break;
      case Tok::pipe_eq:
        op = Op::bit_or;
        break;
      case Tok::caret_eq:
        op = Op::bit_xor;
        break;
      default:
        return e;
    }
    Position pos = next().pos;
    check_assignable(e, pos);
    Node* n = prog_.make(NodeKind::assign, pos);
    n->op = op;
    n->kids.push_back(e);
    n->kids.push_back(expr());
    return n;
  }

  void check_assignable(const Node* target, Position pos) {
    const Node* n = target;
    while (n->kind == NodeKind::property || n->kind == NodeKind::index) n = n->kids[0];
    if (n->kind == NodeKind::this_value) return;
    if (n->kind == NodeKind::local) {
      if (n->flag) syntax_error(pos, fmt::format("Cannot assign to constant '{}'", n->name));
      return;
    }
    syntax_error(pos,
                 "Cannot assign to this expression: only variables, properties and elements can "
                 "be assigned");
  }

  Node* let() {
    bool constant = peek().tok == Tok::kw_const;
    Position pos = next().pos;
    const Token& nt = expect(Tok::ident, constant ? "after 'const'" : "after 'let'");
    std::string name = nt.text;
    Node* n = prog_.make(NodeKind::let, pos);
    n->flag = constant;
    n->name = name;
    if (accept(Tok::assign)) {
      n->kids.push_back(expr());
    } else if (constant) {
      syntax_error(peek().pos, fmt::format("Constant '{}' needs a value", name));
    }
    // Declared after the value, so `let x = x + 1;` reads the outer x.
    n->slot = declare(name, constant);
    if (frame_.top && fn_depth_ == 0 && block_depth_ == 0)
      prog_.top_variables.emplace_back(n->slot, name);
    return n;
  }

  Node* condition() { return expr(); }

  Node* loop_body() {
    ++frame_.loops;
    if (peek().tok != Tok::lbrace)
      syntax_error(peek().pos, fmt::format("Expected '{{' to start the loop body (found {})",
                                           describe(peek())));
    Node* b = block();
    --frame_.loops;
    return b;
  }

  Node* for_loop() {
    Position pos = next().pos;
    Node* n = prog_.make(NodeKind::for_, pos);
    std::string item, counter;
    Position vpos = peek().pos;
    if (accept(Tok::lparen)) {
      item = expect(Tok::ident, "as the loop variable").text;
      expect(Tok::comma, "between the loop variable and the counter");
      counter = expect(Tok::ident, "as the loop counter").text;
      expect(Tok::rparen, "after the loop counter");
      if (item == counter) syntax_error(vpos, fmt::format("Duplicate loop variable: {}", item));
    } else {
      item = expect(Tok::ident, "as the loop variable").text;
    }
    expect(Tok::kw_in, "after the loop variable");
    n->kids.push_back(expr());
    std::size_t mark = scope_mark();
    // Hidden slots keep what is iterated and where the loop is, so neither survives in a
    // variable the body could change.
    n->value = Value::from_int(hidden_slot());
    n->slot = declare(item, false);
    if (!counter.empty()) n->slot2 = declare(counter, false);
    n->kids.push_back(loop_body());
    scope_pop(mark);
    return n;
  }

  Node* try_catch() {
    Position pos = next().pos;
    Node* n = prog_.make(NodeKind::try_, pos);
    if (peek().tok != Tok::lbrace)
      syntax_error(peek().pos,
                   fmt::format("Expected '{{' after 'try' (found {})", describe(peek())));
    n->kids.push_back(block());
    expect(Tok::kw_catch, "after the body of 'try'");
    std::size_t mark = scope_mark();
    if (accept(Tok::lparen)) {
      const Token& v = expect(Tok::ident, "as the error variable");
      n->slot = declare(v.text, false);
      expect(Tok::rparen, "after the error variable");
    }
    if (peek().tok != Tok::lbrace)
      syntax_error(peek().pos,
                   fmt::format("Expected '{{' after 'catch' (found {})", describe(peek())));
    n->kids.push_back(block());
    scope_pop(mark);
    return n;
  }

  // --- expressions
  Node* expr() {
    Nest nest(*this, peek().pos);
    return binary(0);
  }

  // Operator levels, loosest first. Every level but the power level is left-associative and is
  // built as one flat chain node, so a long sum never makes a deep tree.
  static int level_of(Tok t, Op& op) {
    switch (t) {
      case Tok::or2:
        op = Op::logical_or;
        return 0;
      case Tok::pipe:
        op = Op::bit_or;
        return 0;
      case Tok::caret:
        op = Op::bit_xor;
        return 0;
      case Tok::question2:
        op = Op::coalesce;
        return 1;
      case Tok::and2:
        op = Op::logical_and;
        return 2;
      case Tok::amp:
        op = Op::bit_and;
        return 2;
      case Tok::eq:
        op = Op::eq;
        return 3;
      case Tok::ne:
        op = Op::ne;
        return 3;
      case Tok::kw_in:
        op = Op::in;
        return 4;
      case Tok::lt:
        op = Op::lt;
        return 5;
      case Tok::le:
        op = Op::le;
        return 5;
      case Tok::gt:
        op = Op::gt;
        return 5;
      case Tok::ge:
        op = Op::ge;
        return 5;
      case Tok::range:
        op = Op::range;
        return 6;
      case Tok::range_incl:
        op = Op::range_inclusive;
        return 6;
      case Tok::plus:
        op = Op::add;
        return 7;
      case Tok::minus:
        op = Op::sub;
        return 7;
      case Tok::star:
        op = Op::mul;
        return 8;
      case Tok::slash:
        op = Op::div;
        return 8;
      case Tok::percent:
        op = Op::mod;
        return 8;
      case Tok::pow:
        op = Op::pow;
        return 9;
      case Tok::shl:
        op = Op::shl;
        return 10;
      case Tok::shr:
        op = Op::shr;
        return 10;
      default:
        return -1;
    }
  }
  static constexpr int power_level = 9;
  static constexpr int top_level = 10;

  Node* binary(int level) {
    if (level > top_level) return unary();
    if (level == power_level) {
      Node* lhs = binary(level + 1);
      Op op = Op::none;
      if (level_of(peek().tok, op) != power_level) return lhs;
      Position pos = next().pos;
      Nest nest(*this, pos);
      Node* n = prog_.make(NodeKind::power, pos);
      n->op = Op::pow;
      n->kids.push_back(lhs);
      n->kids.push_back(binary(level));  // right-associative
      return n;
    }
    Node* lhs = binary(level + 1);
    Node* chain = nullptr;
    Op op = Op::none;
    while (level_of(peek().tok, op) == level) {
      Position pos = next().pos;
      if (!chain) {
        chain = prog_.make(NodeKind::chain, pos);
        chain->kids.push_back(lhs);
      }
      chain->ops.push_back(op);
      chain->kids.push_back(binary(level + 1));
    }
    return chain ? chain : lhs;
  }

  Node* unary() {
    const Token& t = peek();
    if (t.tok == Tok::minus || t.tok == Tok::plus || t.tok == Tok::bang) {
      Position pos = next().pos;
      Nest nest(*this, pos);
      Tok op = t.tok;
      Node* operand = unary();
      // Negated number literals become constants.
      if (op == Tok::minus && operand->kind == NodeKind::constant) {
        if (operand->value.kind() == Kind::integer && operand->value.as_int() != INT64_MIN) {
          operand->value = Value::from_int(-operand->value.as_int());
          return operand;
        }
        if (operand->value.kind() == Kind::floating) {
          operand->value = Value::from_float(-operand->value.as_float());
          return operand;
        }
      }
      Node* n = prog_.make(NodeKind::unary, pos);
      n->op = op == Tok::minus ? Op::neg : op == Tok::plus ? Op::plus : Op::logical_not;
      n->kids.push_back(operand);
      return n;
    }
    return postfix(primary());
  }

  Node* postfix(Node* n) {
    int steps = 0;
    for (;;) {
      if (peek().tok == Tok::dot) {
        Position pos = next().pos;
        ++steps;
        ++depth_;
        if (depth_ > static_cast<int>(max_depth_)) {
          depth_ -= steps;
          syntax_error(
              pos, fmt::format("Expression nesting exceeds the limit of {} levels", max_depth_));
        }
        const Token& nt = peek();
        std::string name;
        if (nt.tok == Tok::ident) {
          name = nt.text;
        } else {
          depth_ -= steps;
          syntax_error(
              nt.pos,
              fmt::format("Expected a property or method name after '.' (found {})", describe(nt)));
        }
        Position npos = next().pos;
        if (peek().tok == Tok::lparen) {
          Node* m = prog_.make(NodeKind::method, npos);
          m->name = name;
          m->kids.push_back(n);
          arguments(m);
          if (name == "eval") syntax_error(npos, "'eval' is disabled");
          pending_.push_back({m, m->kids.size() - 1});
          n = m;
        } else {
          Node* p = prog_.make(NodeKind::property, npos);
          p->name = name;
          p->slot2 = prog_.property_sites++;
          p->kids.push_back(n);
          n = p;
        }
      } else if (peek().tok == Tok::lbracket) {
        Position pos = next().pos;
        ++steps;
        ++depth_;
        if (depth_ > static_cast<int>(max_depth_)) {
          depth_ -= steps;
          syntax_error(
              pos, fmt::format("Expression nesting exceeds the limit of {} levels", max_depth_));
        }
        Node* ix = prog_.make(NodeKind::index, pos);
        ix->kids.push_back(n);
        ix->kids.push_back(expr());
        expect(Tok::rbracket, "after the index");
        n = ix;
      } else {
        break;
      }
    }
    depth_ -= steps;
    return n;
  }

  void arguments(Node* call) {
    expect(Tok::lparen, "");
    if (accept(Tok::rparen)) return;
    do {
      call->kids.push_back(expr());
    } while (accept(Tok::comma));
    expect(Tok::rparen, "after the arguments");
  }

  Node* primary() {
    const Token& t = peek();
    Position pos = t.pos;
    switch (t.tok) {
      case Tok::integer: {
        Node* n = prog_.make(NodeKind::constant, pos);
        n->value = Value::from_int(next().i);
        return n;
      }
      case Tok::floating: {
        Node* n = prog_.make(NodeKind::constant, pos);
        n->value = Value::from_float(next().f);
        return n;
      }
      case Tok::string: {
        Node* n = prog_.make(NodeKind::constant, pos);
        n->value = Value::from_string(next().text);
        return n;
      }
      case Tok::kw_true:
      case Tok::kw_false: {
        Node* n = prog_.make(NodeKind::constant, pos);
        n->value = Value::from_bool(next().tok == Tok::kw_true);
        return n;
      }
      case Tok::kw_this:
        next();
        if (fn_depth_ == 0) syntax_error(pos, "'this' can only be used inside a function");
        return prog_.make(NodeKind::this_value, pos);
      case Tok::lparen: {
        next();
        if (accept(Tok::rparen)) return prog_.make(NodeKind::constant, pos);  // ()
        Node* e = expr();
        expect(Tok::rparen, "to close '('");
        return e;
      }
      case Tok::lbracket: {
        next();
        Nest nest(*this, pos);
        Node* n = prog_.make(NodeKind::array, pos);
        while (peek().tok != Tok::rbracket) {
          n->kids.push_back(expr());
          if (n->kids.size() > limits_.max_array_len)
            syntax_error(
                pos, fmt::format("Array literal has more than {} elements", limits_.max_array_len));
          if (!accept(Tok::comma)) break;
        }
        expect(Tok::rbracket, "to close the array");
        return n;
      }
      case Tok::map_open: {
        next();
        Nest nest(*this, pos);
        Node* n = prog_.make(NodeKind::map, pos);
        while (peek().tok != Tok::rbrace) {
          const Token& k = peek();
          if (k.tok != Tok::ident && k.tok != Tok::string)
            syntax_error(
                k.pos, fmt::format("Expected a property name in the map (found {})", describe(k)));
          std::string key = next().text;
          for (const auto& q : n->keys)
            if (q == key) syntax_error(k.pos, fmt::format("Duplicate property in map: {}", key));
          expect(Tok::colon, "after the property name");
          n->keys.push_back(key);
          n->kids.push_back(expr());
          if (n->kids.size() > limits_.max_map_len)
            syntax_error(
                pos, fmt::format("Map literal has more than {} properties", limits_.max_map_len));
          if (!accept(Tok::comma)) break;
        }
        expect(Tok::rbrace, "to close the map");
        return n;
      }
      case Tok::lbrace:
        return block();
      case Tok::kw_if:
        return if_chain();
      case Tok::kw_switch:
        return switch_expr();
      case Tok::ident: {
        std::string name = next().text;
        if (peek().tok == Tok::lparen) {
          if (name == "eval") syntax_error(pos, "'eval' is disabled");
          Node* n = prog_.make(NodeKind::call, pos);
          n->name = name;
          arguments(n);
          pending_.push_back({n, n->kids.size()});
          return n;
        }
        // An unknown name stays slotless: reading or assigning it fails when that runs.
        const Local* v = lookup(name);
        Node* n = prog_.make(NodeKind::local, pos);
        n->slot = v ? v->slot : no_slot;
        n->flag = v && v->constant;
        n->name = name;
        return n;
      }
      default:
        syntax_error(pos, fmt::format("Expected an expression (found {})", describe(t)));
    }
  }

  Node* if_chain() {
    Position pos = next().pos;  // if
    Nest nest(*this, pos);
    Node* n = prog_.make(NodeKind::if_chain, pos);
    for (;;) {
      n->kids.push_back(condition());
      if (peek().tok != Tok::lbrace)
        syntax_error(peek().pos, fmt::format("Expected '{{' after the condition of 'if' (found {})",
                                             describe(peek())));
      n->kids.push_back(block());
      if (!accept(Tok::kw_else)) break;
      if (accept(Tok::kw_if)) continue;  // else-if chains stay flat
      if (peek().tok != Tok::lbrace)
        syntax_error(peek().pos, fmt::format("Expected '{{' or 'if' after 'else' (found {})",
                                             describe(peek())));
      n->kids.push_back(block());
      break;
    }
    return n;
  }

  Value case_literal() {
    const Token& t = peek();
    bool neg = false;
    if (t.tok == Tok::minus) {
      neg = true;
      next();
    }
    const Token& v = next();
    switch (v.tok) {
      case Tok::integer:
        if (neg && v.i == INT64_MIN) break;
        return Value::from_int(neg ? -v.i : v.i);
      case Tok::floating:
        return Value::from_float(neg ? -v.f : v.f);
      case Tok::string:
        if (!neg) return Value::from_string(v.text);
        break;
      case Tok::kw_true:
      case Tok::kw_false:
        if (!neg) return Value::from_bool(v.tok == Tok::kw_true);
        break;
      case Tok::lparen:
        if (!neg && accept(Tok::rparen)) return Value();
        break;
      default:
        break;
    }
    syntax_error(v.pos, "A switch case must be a literal value, a range of integers or '_'");
  }

  Node* switch_expr() {
    Position pos = next().pos;  // switch
    Nest nest(*this, pos);
    Node* n = prog_.make(NodeKind::switch_, pos);
    n->kids.push_back(expr());
    expect(Tok::lbrace, "after the switch value");
    bool has_default = false;
    while (peek().tok != Tok::rbrace) {
      std::vector<SwitchCase> alts;
      Position cpos = peek().pos;
      if (peek().tok == Tok::ident && peek().text == "_") {
        next();
        if (has_default) syntax_error(cpos, "A switch can have only one '_' case");
        has_default = true;
        alts.push_back({SwitchCase::Kind::otherwise, {}, {}, nullptr, nullptr});
      } else {
        do {
          SwitchCase c;
          c.value = case_literal();
          if (peek().tok == Tok::range || peek().tok == Tok::range_incl) {
            bool incl = next().tok == Tok::range_incl;
            Value end = case_literal();
            if (c.value.kind() != Kind::integer || end.kind() != Kind::integer)
              syntax_error(cpos, "A switch range must have integer bounds");
            c.kind = SwitchCase::Kind::range;
            c.range = {c.value.as_int(), end.as_int(), incl};
            c.value = Value();
          }
          alts.push_back(std::move(c));
        } while (accept(Tok::pipe));
      }
      Node* guard = nullptr;
      if (accept(Tok::kw_if)) {
        if (alts[0].kind == SwitchCase::Kind::otherwise)
          syntax_error(cpos, "The '_' case of a switch cannot have a condition");
        guard = expr();
      }
      expect(Tok::fat_arrow, "after the switch case");
      Node* body;
      if (peek().tok == Tok::lbrace) {
        body = block();
      } else {
        body = expr();
      }
      for (auto& c : alts) {
        c.guard = guard;
        c.body = body;
        n->cases.push_back(std::move(c));
      }
      if (!accept(Tok::comma)) {
        if (peek().tok != Tok::rbrace && body->kind != NodeKind::block)
          syntax_error(peek().pos, fmt::format("Expected ',' between switch cases (found {})",
                                               describe(peek())));
      }
    }
    next();
    return n;
  }

  void resolve_calls() {
    for (const PendingCall& c : pending_) {
      Node* n = c.node;
      std::optional<std::size_t> fn;
      for (std::size_t i = 0; i < prog_.functions.size(); ++i)
        if (prog_.functions[i].name == n->name && prog_.functions[i].params == c.arity) fn = i;
      if (fn) {
        n->flag = true;
        n->slot = static_cast<std::uint32_t>(*fn);
        continue;
      }
      auto b = find_builtin(n->name);
      if (!b) {
        // Raised only if the call is reached: code that never runs may name anything.
        bool other_arity = false;
        for (const Function& f : prog_.functions) other_arity |= f.name == n->name;
        n->name = other_arity ? fmt::format("Function not found: {} with {} argument(s)", n->name,
                                            n->kind == NodeKind::method ? c.arity + 1 : c.arity)
                              : fmt::format("Function not found: {}", n->name);
        n->kind = NodeKind::unknown_call;
        continue;
      }
      n->flag = false;
      n->slot = static_cast<std::uint32_t>(*b);
      if (n->kind == NodeKind::call) n->kind = NodeKind::builtin;
    }
  }

  std::vector<Token> t_;
  std::size_t p_ = 0;
  const Limits& limits_;
  Program& prog_;
  Frame frame_;
  int depth_ = 0;
  std::uint32_t max_depth_ = 32;
  int fn_depth_ = 0;
  int block_depth_ = 0;
  std::vector<PendingCall> pending_;
};

}  // namespace

std::string Error::to_string() const {
  if (position.line == 0) return message;
  return fmt::format("{} (line {}, position {})", message, position.line, position.column);
}

Script::Script(std::unique_ptr<Program> p) : program_(std::move(p)) {}
Script::~Script() = default;

std::optional<std::size_t> Script::find_function(std::string_view name, std::size_t params) const {
  for (std::size_t i = 0; i < program_->functions.size(); ++i)
    if (program_->functions[i].name == name && program_->functions[i].params == params) return i;
  return std::nullopt;
}

std::size_t Script::function_count() const {
  return program_->functions.size();
}

std::expected<std::shared_ptr<const Script>, Error> compile(std::string_view source,
                                                            const Limits& limits) {
  try {
    auto prog = std::make_unique<Program>();
    Parser parser(lex(source, limits), limits, *prog);
    parser.program();
    lower(*prog);
    return std::shared_ptr<const Script>(new Script(std::move(prog)));
  } catch (const ParseError& e) {
    return std::unexpected(Error{ErrorKind::syntax, e.message, e.pos, {}});
  } catch (const std::bad_alloc&) {
    return std::unexpected(
        Error{ErrorKind::syntax, "Out of memory while compiling the script", {}, {}});
  }
}

}  // namespace pivora::filters::script
