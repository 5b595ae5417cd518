// The tree-walking evaluator. Control flow (break, continue, return, errors) travels as a return
// code rather than as C++ exceptions, so a failing script costs no more than a running one.

#include "filters/script/interpreter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "filters/script/ast.h"
#include "filters/script/builtins.h"

namespace pivora::filters::script {

namespace detail {

namespace {

// A missing map property reads as a unit. Reads hand out a pointer to a value, so this constant
// gives them something to point to that outlives the read.
const Value kUnit;

std::string_view op_text(Op op) {
  switch (op) {
    case Op::add:
      return "+";
    case Op::sub:
      return "-";
    case Op::mul:
      return "*";
    case Op::div:
      return "/";
    case Op::mod:
      return "%";
    case Op::pow:
      return "**";
    case Op::shl:
      return "<<";
    case Op::shr:
      return ">>";
    case Op::bit_and:
      return "&";
    case Op::bit_or:
      return "|";
    case Op::bit_xor:
      return "^";
    case Op::eq:
      return "==";
    case Op::ne:
      return "!=";
    case Op::lt:
      return "<";
    case Op::le:
      return "<=";
    case Op::gt:
      return ">";
    case Op::ge:
      return ">=";
    case Op::logical_and:
      return "&&";
    case Op::logical_or:
      return "||";
    case Op::coalesce:
      return "??";
    case Op::in:
      return "in";
    case Op::range:
      return "..";
    case Op::range_inclusive:
      return "..=";
    case Op::neg:
      return "-";
    case Op::plus:
      return "+";
    case Op::logical_not:
      return "!";
    case Op::none:
      break;
  }
  // A plain assignment carries Op::none, so it is shown as the equals sign.
  return "=";
}

// c is a three-way result, negative, zero or positive, as std::string::compare gives it.
bool compare_result(Op op, int c) {
  switch (op) {
    case Op::lt:
      return c < 0;
    case Op::le:
      return c <= 0;
    case Op::gt:
      return c > 0;
    case Op::ge:
      return c >= 0;
    default:
      return false;
  }
}

bool is_compare(Op op) {
  return op == Op::lt || op == Op::le || op == Op::gt || op == Op::ge;
}

}  // namespace

// Runs lowered nodes. eval() calls the handler stored in a node, the handler evaluates its kids or
// reads them in place, and the result goes to out while a Flow tells how it ended. On Flow::error
// the details are in err_, on Flow::ret the value is in ret_. Frames of script functions are
// slices of stack_, which begin() sizes and which must not be resized during a run, since frames,
// this and operand pointers may point into it. begin() has to come first in a run.
class Evaluator {
 public:
  explicit Evaluator(const Limits& l) : limits_(l), max_ops_(l.max_operations) {}

  Limits limits_;
  // Kept apart from limits_, so Interpreter::set_max_operations() changes the allowance while
  // limits() still shows the one given at construction.
  std::uint64_t max_ops_;
  ProgressFn progress_ = nullptr;
  void* progress_ctx_ = nullptr;
  std::uint64_t progress_every_ = 1;
  std::uint64_t ops_ = 0;
  // The count at which tick() next leaves its fast path: the limit or the next progress report.
  std::uint64_t next_check_ = 0;
  std::uint64_t next_progress_ = 0;  // the count of the next progress report
  std::vector<Value> stack_;
  // sp_ is the first free slot of stack_ and depth_ the number of script functions running;
  // call_script() raises both together and puts both back.
  std::size_t sp_ = 0;
  std::uint32_t depth_ = 0;
  const Program* prog_ = nullptr;
  // Where each property read of the program found its key last time (see Map::find).
  std::vector<std::uint32_t> property_hints_;
  Error err_;
  // Holds the value of a return while Flow::ret travels up to call_script() or finish().
  Value ret_;
  bool inserted_ = false;  // set by place() when it added a map entry

  // Resets the counters, the error and the pending return value, so one evaluator can serve many
  // runs one after another.
  void begin(const Program& p) {
    prog_ = &p;
    ops_ = 0;
    depth_ = 0;
    sp_ = 0;
    err_ = Error{};
    ret_ = Value();
    // Must be set before arm(), which reads it to find the first stopping point.
    next_progress_ = progress_every_;
    arm();
    // Hints carry over between runs as long as the number of property reads is the same. The
    // vector must have an entry for each slot2 the program uses as an index into it.
    if (property_hints_.size() != p.property_sites) property_hints_.assign(p.property_sites, 0);
    // Room for the deepest allowed nesting with the largest frame at each level: a depth of 64 and
    // 10 slots need 641 values. Growing the stack here, before a frame exists, keeps the pointers
    // taken during the run valid.
    std::size_t need = static_cast<std::size_t>(limits_.max_call_depth) * p.max_slots + 1;
    if (stack_.size() < need) stack_.resize(need);
  }

  // Records the failure and returns Flow::error, so a caller can return the result of this call
  // directly. It clears err_.value, which is why throw_node() and tick_due() set that value
  // afterwards.
  Flow fail(ErrorKind k, Position pos, std::string msg) {
    err_.kind = k;
    err_.message = std::move(msg);
    err_.position = pos;
    err_.value = Value();
    return Flow::error;
  }
  Flow fail(Position pos, std::string msg) { return fail(ErrorKind::runtime, pos, std::move(msg)); }

  // A name the compiler could not resolve, reached at last.
  [[gnu::noinline]] Flow unknown_variable(const Node* n) {
    return fail(n->pos, fmt::format("Variable not found: {}", n->name));
  }

  // Picks the count at which tick() must stop and look. With a limit of 100 the check falls on
  // 101, the first count that is too many; with a report every 40 operations the stops are 40, 80
  // and then 101 rather than 120. UINT64_MAX means no limit and is left alone, because adding 1
  // would wrap to 0.
  void arm() {
    std::uint64_t next = max_ops_ == UINT64_MAX ? UINT64_MAX : max_ops_ + 1;
    if (progress_) next = std::min(next, next_progress_);
    next_check_ = next;
  }

  // One operation: counted, limited and reported to the progress callback. Most operations only
  // count; one comparison tells when the limit or a progress report is due.
  bool tick(const Node* n) {
    if (++ops_ < next_check_) [[likely]]
      return true;
    return tick_due(n);
  }

  [[gnu::noinline]] bool tick_due(const Node* n) {
    // The limit is tested ahead of the callback, so a run that is over it ends with that error and
    // no further report.
    if (ops_ > max_ops_) {
      fail(ErrorKind::too_many_operations, n->pos,
           fmt::format("Too many operations: the limit is {}", max_ops_));
      return false;
    }
    if (progress_ && ops_ == next_progress_) {
      // Saturates instead of wrapping round, which would put the next report at a count already
      // passed.
      next_progress_ = ops_ > UINT64_MAX - progress_every_ ? UINT64_MAX : ops_ + progress_every_;
      // A value from the callback stops the run and no value lets it go on. The value itself is
      // kept in err_.value for the host, next to the text made from it.
      if (auto stop = progress_(progress_ctx_, ops_)) {
        std::string text = stop->kind() == Kind::string ? stop->as_string() : display(*stop, 256);
        fail(ErrorKind::terminated, n->pos, fmt::format("Script terminated: {}", text));
        err_.value = std::move(*stop);
        return false;
      }
    }
    // Sets the next stopping point; without it, the operations that follow would all take this
    // slow path.
    arm();
    return true;
  }

  Flow check(const Value& v, Position pos) {
    // Kinds ordered before string have no size to check, so this relies on the order of Kind's
    // enumerators. It spares numeric results the recursive walk in check_size().
    if (v.kind() < Kind::string) return Flow::normal;
    if (auto e = check_size(v, limits_)) return fail(e->kind, pos, std::move(e->message));
    return Flow::normal;
  }

  Flow need_bool(const Value& v, Position pos, std::string_view what) {
    if (v.kind() == Kind::boolean) return Flow::normal;
    return fail(pos, fmt::format("{} must be a boolean, not {}", what, type_name(v)));
  }

  // --- operators

  Flow unary(Op op, const Value& a, Value& out, Position pos) {
    switch (op) {
      case Op::neg:
        if (a.kind() == Kind::integer) {
          if (a.as_int() == INT64_MIN)
            return fail(pos, fmt::format("Arithmetic overflow: -({})", a.as_int()));
          out = Value::from_int(-a.as_int());
          return Flow::normal;
        }
        if (a.kind() == Kind::floating) {
          out = Value::from_float(-a.as_float());
          return Flow::normal;
        }
        break;
      case Op::plus:
        if (a.is_number()) {
          out = a;
          return Flow::normal;
        }
        break;
      case Op::logical_not:
        if (a.kind() == Kind::boolean) {
          out = Value::from_bool(!a.as_bool());
          return Flow::normal;
        }
        break;
      default:
        break;
    }
    return fail(pos, fmt::format("Operator '{}' is not defined for {}", op_text(op), type_name(a)));
  }

  // The six comparisons of two numbers of one kind; false for any other operator.
  template <class T>
  static bool compare_numbers(Op op, T x, T y, Value& out) {
    bool r;
    if (!compare(op, x, y, r)) return false;
    out = Value::from_bool(r);
    return true;
  }

  // Sums, differences and comparisons of integers; false for anything else and on overflow.
  static bool int_quick(Op op, std::int64_t x, std::int64_t y, Value& out) {
    std::int64_t r;
    switch (op) {
      case Op::add:
        // The checked addition reports a result that does not fit. The false return then sends the
        // pair on to int_op(), which raises the error.
        if (__builtin_add_overflow(x, y, &r)) return false;
        out = Value::from_int(r);
        return true;
      case Op::sub:
        if (__builtin_sub_overflow(x, y, &r)) return false;
        out = Value::from_int(r);
        return true;
      default:
        return compare_numbers(op, x, y, out);
    }
  }

  // Every integer operator: the quick ones, then the rest with their errors.
  Flow int_op(Op op, std::int64_t x, std::int64_t y, Value& out, Position pos) {
    // A false here means either an operator int_quick() does not know or a sum or difference that
    // overflowed; the switch below tells them apart.
    if (int_quick(op, x, y, out)) return Flow::normal;
    std::int64_t r = 0;
    switch (op) {
      case Op::add:
      case Op::sub:
        break;  // overflowed
      case Op::mul:
        if (__builtin_mul_overflow(x, y, &r)) break;
        out = Value::from_int(r);
        return Flow::normal;
      case Op::div:
      case Op::mod:
        if (y == 0) return fail(pos, fmt::format("Division by zero: {} {} {}", x, op_text(op), y));
        // -2^63 / -1 would be 2^63, one past the largest integer, and C++ leaves both the quotient
        // and the remainder undefined for this pair, so both are reported as overflow.
        if (x == INT64_MIN && y == -1) break;
        // Division truncates toward zero and the remainder takes the sign of x: -7 / 2 gives -3
        // and -7 % 2 gives -1.
        out = Value::from_int(op == Op::div ? x / y : x % y);
        return Flow::normal;
      case Op::pow: {
        if (y < 0)
          return fail(pos, fmt::format("Integer raised to a negative power: {} ** {}", x, y));
        // Square and multiply. For 3 ** 5, whose exponent is 101 in binary, result becomes 3, base
        // goes to 9 and then 81, and result ends as 3 * 81 = 243. An exponent of 0 gives 1.
        std::int64_t result = 1, base = x;
        std::uint64_t e = static_cast<std::uint64_t>(y);
        bool overflow = false;
        while (e) {
          if (e & 1) overflow |= __builtin_mul_overflow(result, base, &result);
          e >>= 1;
          // The base is squared only while exponent bits remain. For 2 ** 32 the last base is
          // 2^32, which result takes; squaring it once more would overflow and refuse a result
          // that fits.
          if (e) overflow |= __builtin_mul_overflow(base, base, &base);
          if (overflow) break;
        }
        if (overflow) break;
        out = Value::from_int(result);
        return Flow::normal;
      }
      case Op::shl:
      case Op::shr:
        // C++ leaves a shift of a 64-bit value undefined when the count is negative or reaches 64.
        if (y < 0 || y >= 64)
          return fail(pos, fmt::format("Bit shift out of range: {} {} {}", x, op_text(op), y));
        // Shifting left as unsigned drops the high bits without an overflow error, and shifting
        // right keeps the sign: -8 >> 1 gives -4.
        out = Value::from_int(
            op == Op::shl ? static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << y) : x >> y);
        return Flow::normal;
      case Op::bit_and:
        out = Value::from_int(x & y);
        return Flow::normal;
      case Op::bit_or:
        out = Value::from_int(x | y);
        return Flow::normal;
      case Op::bit_xor:
        out = Value::from_int(x ^ y);
        return Flow::normal;
      case Op::range:
        out = Value::from_range({x, y, false});
        return Flow::normal;
      case Op::range_inclusive:
        out = Value::from_range({x, y, true});
        return Flow::normal;
      default:
        return fail(pos, fmt::format("Operator '{}' is not defined for i64 and i64", op_text(op)));
    }
    return fail(pos, fmt::format("Arithmetic overflow: {} {} {}", x, op_text(op), y));
  }

  [[gnu::always_inline]] static bool float_op(Op op, double x, double y, Value& out) {
    // Float arithmetic raises no script error: 1.0 / 0.0 gives infinity. The operands come by
    // value, so out may be the very place one of them was read from.
    switch (op) {
      case Op::add:
        out = Value::from_float(x + y);
        return true;
      case Op::sub:
        out = Value::from_float(x - y);
        return true;
      case Op::mul:
        out = Value::from_float(x * y);
        return true;
      case Op::div:
        out = Value::from_float(x / y);
        return true;
      case Op::mod:
        out = Value::from_float(std::fmod(x, y));
        return true;
      case Op::pow:
        out = Value::from_float(std::pow(x, y));
        return true;
      default:
        return compare_numbers(op, x, y, out);
    }
  }

  // Two numbers of one kind, the common case, here; everything else in binop_full.
  [[gnu::always_inline]] Flow binop(Op op, const Value& a, const Value& b, Value& out,
                                    Position pos) {
    const Kind ka = a.kind(), kb = b.kind();
    if (ka == Kind::floating && kb == Kind::floating) {
      if (float_op(op, a.as_float(), b.as_float(), out)) return Flow::normal;
    } else if (ka == Kind::integer && kb == Kind::integer) {
      if (int_quick(op, a.as_int(), b.as_int(), out)) return Flow::normal;
    }
    return binop_full(op, a, b, out, pos);
  }

  [[gnu::noinline]] Flow binop_full(Op op, const Value& a, const Value& b, Value& out,
                                    Position pos) {
    // Results are worked out before they are assigned to out, which is the left operand itself
    // when update() calls. A new operator must keep to that order.
    Kind ka = a.kind(), kb = b.kind();
    if (ka == Kind::floating && kb == Kind::floating) {
      if (float_op(op, a.as_float(), b.as_float(), out)) return Flow::normal;
    } else if (ka == Kind::integer && kb == Kind::integer) {
      return int_op(op, a.as_int(), b.as_int(), out, pos);
    } else if (a.is_number() && b.is_number()) {
      // An integer with a float is computed in floats: 1 + 0.5 gives 1.5, and 1 == 1.0 is true.
      // Operators float_op() does not know, such as a shift, fall through to the error at the end.
      if (float_op(op, a.to_number(), b.to_number(), out)) return Flow::normal;
    }
    switch (op) {
      // Number pairs have been answered above, so this compares the remaining kinds, and unrelated
      // kinds raise no error here.
      case Op::eq:
        out = Value::from_bool(values_equal(a, b));
        return Flow::normal;
      case Op::ne:
        out = Value::from_bool(!values_equal(a, b));
        return Flow::normal;
      case Op::in:
        // The container is the right operand, so the two change places.
        return contains(b, a, out, pos);
      default:
        break;
    }
    if (ka == kb) {
      switch (ka) {
        case Kind::string:
          if (op == Op::add) {
            // Tested before joining, so an oversized string is not built first.
            if (a.as_string().size() + b.as_string().size() > limits_.max_string_len)
              return string_too_long(pos);
            std::string s;
            s.reserve(a.as_string().size() + b.as_string().size());
            s += a.as_string();
            s += b.as_string();
            out = Value::from_string(std::move(s));
            return Flow::normal;
          }
          if (is_compare(op)) {
            out = Value::from_bool(compare_result(op, a.as_string().compare(b.as_string())));
            return Flow::normal;
          }
          break;
        case Kind::boolean:
          switch (op) {
            case Op::bit_and:
              out = Value::from_bool(a.as_bool() && b.as_bool());
              return Flow::normal;
            case Op::bit_or:
              out = Value::from_bool(a.as_bool() || b.as_bool());
              return Flow::normal;
            case Op::bit_xor:
              out = Value::from_bool(a.as_bool() != b.as_bool());
              return Flow::normal;
            default:
              if (is_compare(op)) {
                // false counts as 0 and true as 1, so false < true holds.
                out = Value::from_bool(compare_result(op, int(a.as_bool()) - int(b.as_bool())));
                return Flow::normal;
              }
          }
          break;
        case Kind::array:
          if (op == Op::add) {
            Value result = Value::new_array();
            Array& r = result.array_mut();
            r.reserve(a.as_array().size() + b.as_array().size());
            r = a.as_array();
            r.insert(r.end(), b.as_array().begin(), b.as_array().end());
            out = std::move(result);
            // The elements may hold arrays and maps of their own, so the joined array is checked
            // as a whole rather than by its length.
            return check(out, pos);
          }
          break;
        default:
          break;
      }
    } else if (op == Op::add && (ka == Kind::string || kb == Kind::string)) {
      // Joining any simple value to a string shows it as text; a unit adds nothing.
      const Value& other = ka == Kind::string ? b : a;
      // Simple values are the kinds up to floating in the order of Kind, so moving an enumerator
      // would change what can be joined. An array, a map or a range next to a string goes on to
      // the error below.
      if (other.kind() <= Kind::floating) {
        std::string t = other.is_unit() ? std::string() : display(other, 64);
        std::string s = ka == Kind::string ? a.as_string() + t : t + b.as_string();
        if (s.size() > limits_.max_string_len) return string_too_long(pos);
        out = Value::from_string(std::move(s));
        return Flow::normal;
      }
    }
    // Ordering values of unrelated kinds is false rather than an error, like equality.
    if (is_compare(op) && ka != kb && !(a.is_number() && b.is_number())) {
      // Both "a" < 1 and "a" >= 1 are false, while ordering two maps, which are of one kind, is an
      // error.
      out = Value::from_bool(false);
      return Flow::normal;
    }
    return fail(pos, fmt::format("Operator '{}' is not defined for {} and {}", op_text(op),
                                 type_name(a), type_name(b)));
  }

  Flow string_too_long(Position pos) {
    return fail(ErrorKind::data_too_large, pos,
                fmt::format("String is longer than the limit of {} bytes", limits_.max_string_len));
  }

  // Serves the in operator. An array is searched for an equal element of whatever kind; a map
  // takes a string key, a string takes a substring and a range takes an integer, and other items
  // fail.
  Flow contains(const Value& container, const Value& item, Value& out, Position pos) {
    switch (container.kind()) {
      case Kind::array:
        for (const Value& v : container.as_array()) {
          if (values_equal(v, item)) {
            out = Value::from_bool(true);
            return Flow::normal;
          }
        }
        out = Value::from_bool(false);
        return Flow::normal;
      case Kind::map:
        if (item.kind() != Kind::string) break;
        out = Value::from_bool(container.as_map().find(item.as_string()) != nullptr);
        return Flow::normal;
      case Kind::string:
        if (item.kind() != Kind::string) break;
        out = Value::from_bool(container.as_string().find(item.as_string()) != std::string::npos);
        return Flow::normal;
      case Kind::range:
        if (item.kind() != Kind::integer) break;
        out = Value::from_bool(container.as_range().contains(item.as_int()));
        return Flow::normal;
      default:
        break;
    }
    return fail(pos, fmt::format("Operator 'in' is not defined for {} in {}", type_name(item),
                                 type_name(container)));
  }

  // --- places

  // A variable, `this` or a constant where an operator, a property, an index or an assignment
  // uses it: read in place and not counted, since the step that uses it is the operation. Null
  // for anything else, and for a name that resolved to nothing (reading it fails as usual).
  static const Value* in_place(const Node* n, const Ctx& c) {
    switch (n->kind) {
      case NodeKind::local:
        return n->slot == no_slot ? nullptr : &c.slots[n->slot];
      case NodeKind::constant:
        return &n->value;
      case NodeKind::this_value:
        // Null when this is not bound, which sends the caller on to the ordinary read and its
        // error.
        return c.self;
      default:
        return nullptr;
    }
  }

  // Reads an operand: in place when it is a variable or a constant, otherwise as read() does.
  Flow operand(const Node* n, Ctx& c, Value& tmp, const Value*& out) {
    if (const Value* v = in_place(n, c)) {
      out = v;
      return Flow::normal;
    }
    return read(n, c, tmp, out);
  }

  // An operand whose place is known from the program's shape (see Operand).
  template <Operand A>
  Flow fetch(const Node* k, Ctx& c, Value& tmp, const Value*& out) {
    // A is a template argument, so the choice is made once for each handler in the table of
    // binary_handler() and no test of the operand's place is left at run time.
    if constexpr (A == Operand::slot || A == Operand::constant) {
      out = at(A, k, c);
      return Flow::normal;
    } else if constexpr (A == Operand::property) {
      return property(k, c, out);
    } else {
      return operand(k, c, tmp, out);
    }
  }

  // A property of a variable or of `this` (lhs_at), read where it lives.
  Flow property(const Node* n, Ctx& c, const Value*& out) {
    // lhs_at must be slot or self here. operand_of() marks no other property as Operand::property,
    // and property_node() sends evaluated containers to read_node() instead.
    const Value* base = n->lhs_at == Operand::slot ? &c.slots[n->kids[0]->slot] : c.self;
    if (!base) return this_unbound(n->kids[0]);
    if (!tick(n)) return Flow::error;
    if (base->kind() != Kind::map) return no_property(n, *base);
    // The pointer leads into the map where it lives, so it is good only until that map changes.
    const Value* v = base->as_map().find(n->name, property_hints_[n->slot2]);
    out = v ? v : &kUnit;
    return Flow::normal;
  }

  // Reading `this` where it is not bound: the read counts, then fails.
  [[gnu::noinline]] Flow this_unbound(const Node* n) {
    if (!tick(n)) return Flow::error;
    return fail(n->pos, "'this' is not bound here");
  }

  [[gnu::noinline]] Flow no_property(const Node* n, const Value& base) {
    return fail(n->pos,
                fmt::format("Property '{}' is not defined for {}", n->name, type_name(base)));
  }

  // Evaluates an operand into `out`, copying a variable or a constant without an operation.
  Flow value_of(const Node* n, Ctx& c, Value& out) {
    if (const Value* v = in_place(n, c)) {
      out = *v;
      return Flow::normal;
    }
    return eval(n, c, out);
  }

  // Reads a value without copying it where it already lives (a variable, `this`, or inside
  // them); otherwise evaluates into `tmp`.
  Flow read(const Node* n, Ctx& c, Value& tmp, const Value*& out) {
    switch (n->kind) {
      case NodeKind::local:
        if (!tick(n)) return Flow::error;
        if (n->slot == no_slot) return unknown_variable(n);
        out = &c.slots[n->slot];
        return Flow::normal;
      case NodeKind::this_value:
        if (!c.self) return this_unbound(n);
        if (!tick(n)) return Flow::error;
        out = c.self;
        return Flow::normal;
      case NodeKind::property: {
        Value base_tmp;
        const Value* base;
        if (Flow f = operand(n->kids[0], c, base_tmp, base); f != Flow::normal) return f;
        if (!tick(n)) return Flow::error;
        if (base->kind() != Kind::map) return no_property(n, *base);
        const Value* v = base->as_map().find(n->name, property_hints_[n->slot2]);
        if (!v) v = &kUnit;
        if (base == &base_tmp) {
          tmp = *v;  // the container is a temporary: keep the element alive
          out = &tmp;
        } else {
          out = v;
        }
        return Flow::normal;
      }
      case NodeKind::index: {
        Value base_tmp, idx;
        const Value* base;
        if (Flow f = operand(n->kids[0], c, base_tmp, base); f != Flow::normal) return f;
        // The index expression may change the container (`a[0][a.pop()]`); hold a copy of the
        // base unless the index is a constant or a variable, which change nothing.
        NodeKind ik = n->kids[1]->kind;
        if (base != &base_tmp && ik != NodeKind::constant && ik != NodeKind::local) {
          base_tmp = *base;
          base = &base_tmp;
        }
        if (Flow f = value_of(n->kids[1], c, idx); f != Flow::normal) return f;
        if (!tick(n)) return Flow::error;
        const Value* v = nullptr;
        if (Flow f = element(*base, idx, n->pos, v); f != Flow::normal) return f;
        // A pointer into base_tmp would dangle once this returns, so the element is copied out;
        // otherwise it is handed out where it lives.
        if (base == &base_tmp) {
          tmp = *v;
          out = &tmp;
        } else {
          out = v;
        }
        return Flow::normal;
      }
      default: {
        Flow f = eval(n, c, tmp);
        out = &tmp;
        return f;
      }
    }
  }

  Flow array_index(std::size_t size, const Value& idx, Position pos, std::size_t& at) {
    if (idx.kind() != Kind::integer)
      return fail(pos, fmt::format("Array index must be an integer, not {}", type_name(idx)));
    std::int64_t i = idx.as_int();
    std::int64_t n = static_cast<std::int64_t>(size);
    // Negative indices count from the end.
    if (i < 0 ? i < -n : i >= n)
      return fail(pos, fmt::format("Array index {} is out of bounds for an array of {} element(s)",
                                   i, size));
    // With 3 elements the valid range is -3 to 2: -1 becomes 2 and -3 becomes 0, while 3 and -4
    // have already failed.
    at = static_cast<std::size_t>(i < 0 ? n + i : i);
    return Flow::normal;
  }

  Flow element(const Value& base, const Value& idx, Position pos, const Value*& out) {
    switch (base.kind()) {
      case Kind::array: {
        std::size_t at = 0;
        if (Flow f = array_index(base.as_array().size(), idx, pos, at); f != Flow::normal) return f;
        out = &base.as_array()[at];
        return Flow::normal;
      }
      case Kind::map: {
        if (idx.kind() != Kind::string)
          return fail(pos, fmt::format("Map index must be a string, not {}", type_name(idx)));
        out = base.as_map().find(idx.as_string());
        // A missing key reads as a unit, in contrast to an array index out of bounds, which fails.
        if (!out) out = &kUnit;
        return Flow::normal;
      }
      default:
        return fail(pos, fmt::format("Indexing is not defined for {}", type_name(base)));
    }
  }

  // Follows property and index steps down to the root. A local whose flag is set does not count as
  // a place, so method() evaluates it into a temporary and a mutating call changes just that
  // temporary.
  static bool is_place(const Node* n) {
    while (n->kind == NodeKind::property || n->kind == NodeKind::index) n = n->kids[0];
    return (n->kind == NodeKind::local && !n->flag) || n->kind == NodeKind::this_value;
  }

  // Bounds the fixed arrays that place() keeps on the C++ stack; a path with more steps is
  // refused.
  static constexpr std::size_t kMaxPath = 40;

  // Resolves an assignable place to a mutable slot. Index expressions are evaluated first, root
  // to leaf, so nothing they do can move the storage the path walks through. With `create`, a
  // missing map property is added (assignment); without it a missing property gives nullptr.
  Flow place(const Node* target, Ctx& c, bool create, Value*& out, Value*& root) {
    // Filled leaf first: for a.b[i].c the entries are .c, [i] and .b, and cur ends at a. The loops
    // that evaluate and walk the steps count down, to go from root to leaf.
    std::array<const Node*, kMaxPath> path;
    std::size_t n = 0;
    const Node* cur = target;
    while (cur->kind == NodeKind::property || cur->kind == NodeKind::index) {
      if (n == kMaxPath) return fail(target->pos, "Assignment target is nested too deeply");
      path[n++] = cur;
      cur = cur->kids[0];
    }
    bool indexed = false;
    for (std::size_t i = 0; i < n; ++i) indexed |= path[i]->kind == NodeKind::index;
    // A path of properties alone skips the 40 index values below, which would otherwise be
    // constructed and destroyed for each such assignment.
    if (!indexed) return walk(target, path.data(), n, nullptr, c, create, out, root);
    std::array<Value, kMaxPath> idx;
    for (std::size_t i = n; i-- > 0;) {
      if (path[i]->kind == NodeKind::index)
        if (Flow f = value_of(path[i]->kids[1], c, idx[i]); f != Flow::normal) return f;
    }
    return walk(target, path.data(), n, idx.data(), c, create, out, root);
  }

  // The rest of place(): from the variable at the root along the path, leaf first in `path`;
  // `idx` holds the evaluated index of each index step (null when there is none).
  Flow walk(const Node* target, const Node* const* path, std::size_t n, Value* idx, Ctx& c,
            bool create, Value*& out, Value*& root) {
    // The last entry is the step nearest the root, so its first kid is the root variable; without
    // steps the target itself is the root.
    const Node* cur = n == 0 ? target : path[n - 1]->kids[0];
    // The variable at the root is not an operation of its own (see in_place()).
    Value* p;
    if (cur->kind == NodeKind::this_value) {
      if (!c.self) return fail(cur->pos, "'this' is not bound here");
      p = c.self;
    } else {
      if (cur->slot == no_slot) return unknown_variable(cur);
      p = &c.slots[cur->slot];
    }
    // The caller checks sizes from the root, because growth deep inside counts toward the totals
    // of the whole variable.
    root = p;
    for (std::size_t i = n; i-- > 0;) {
      const Node* s = path[i];
      // A step of the path is one operation, so a.b.c = 1 costs two for the path and one for the
      // assignment itself.
      if (!tick(s)) return Flow::error;
      if (s->kind == NodeKind::property) {
        if (p->kind() != Kind::map)
          return fail(s->pos,
                      fmt::format("Property '{}' is not defined for {}", s->name, type_name(*p)));
        Map& m = p->map_mut();
        if (Value* v = m.find(s->name, property_hints_[s->slot2])) {
          p = v;
        } else if (create) {
          // The limit is tested before the insertion, so a refused step adds no entry.
          if (m.size() >= limits_.max_map_len)
            return fail(
                ErrorKind::data_too_large, s->pos,
                fmt::format("Map has more than the limit of {} properties", limits_.max_map_len));
          p = &m.get_or_insert(s->name);
          // Tells update() that the variable has grown even when the value stored is a plain
          // number.
          inserted_ = true;
        } else {
          // Reached without create, for a method's target: nothing is inserted, and method() goes
          // on with a temporary unit.
          out = nullptr;
          return Flow::normal;
        }
      } else if (p->kind() == Kind::array) {
        std::size_t at = 0;
        // create does not extend an array: writing to index 3 of an array of 3 elements fails
        // here.
        if (Flow f = array_index(p->as_array().size(), idx[i], s->pos, at); f != Flow::normal)
          return f;
        p = &p->array_mut()[at];
      } else if (p->kind() == Kind::map) {
        if (idx[i].kind() != Kind::string)
          return fail(s->pos, fmt::format("Map index must be a string, not {}", type_name(idx[i])));
        Map& m = p->map_mut();
        if (create) {
          if (!m.find(idx[i].as_string()) && m.size() >= limits_.max_map_len)
            return fail(
                ErrorKind::data_too_large, s->pos,
                fmt::format("Map has more than the limit of {} properties", limits_.max_map_len));
          std::size_t before = m.size();
          p = &m.get_or_insert(idx[i].as_string());
          // Comparing sizes shows whether get_or_insert() added the key. The flag is combined
          // rather than overwritten, so an entry added by an earlier step is not forgotten.
          inserted_ |= m.size() != before;
        } else {
          p = m.find(idx[i].as_string());
          if (!p) {
            out = nullptr;
            return Flow::normal;
          }
        }
      } else {
        return fail(s->pos, fmt::format("Indexing is not defined for {}", type_name(*p)));
      }
    }
    out = p;
    return Flow::normal;
  }

  // --- calls

  Flow call_script(std::size_t fn, Value* args, std::size_t argc, Value* self, Value& out,
                   Position pos) {
    // Runs function fn in a fresh frame at sp_. The arguments are moved from, and argc must not
    // exceed the frame's slots. self may point into a variable of the caller, so changes the
    // function makes to this land there directly.
    const Function& f = prog_->functions[fn];
    if (depth_ >= limits_.max_call_depth)
      return fail(ErrorKind::call_depth, pos,
                  fmt::format("Function calls are nested more than {} levels deep (in '{}')",
                              limits_.max_call_depth, f.name));
    std::size_t base = sp_;
    // begin() sizes the stack for max_call_depth frames of the largest size, so a frame within the
    // depth limit fits; this guards that arithmetic.
    if (base + f.slots > stack_.size())
      return fail(ErrorKind::call_depth, pos, "Script stack exhausted");
    Ctx callee{stack_.data() + base, self};
    for (std::size_t i = 0; i < argc; ++i) callee.slots[i] = std::move(args[i]);
    sp_ += f.slots;
    ++depth_;
    Value result;
    Flow fl = eval(f.body, callee, result);
    // Depth, stack top and slots are put back however the body ended, so a try further up that
    // catches an error finds the frame released.
    --depth_;
    sp_ = base;
    // Slots go back to units, so the next function to use this part of the stack starts with clean
    // locals, and large values are released now rather than at some later call.
    for (std::size_t i = 0; i < f.slots; ++i) callee.slots[i] = Value();
    // A return ends here: for the caller it is an ordinary result. ret_ is emptied so that it does
    // not hold on to the value.
    if (fl == Flow::ret) {
      out = std::move(ret_);
      ret_ = Value();
      return Flow::normal;
    }
    // Without a return, the value of the body is the result. On an error out keeps what it had.
    if (fl == Flow::normal) out = std::move(result);
    return fl;
  }

  // Holds the evaluated arguments of one call, up to 8 in place and more than that on the heap.
  // data points into the object itself, so an Args must not be copied or moved.
  struct Args {
    static constexpr std::size_t kInline = 8;
    std::array<Value, kInline> small;
    std::vector<Value> big;
    Value* data = small.data();
    void size(std::size_t n) {
      if (n > kInline) {
        big.resize(n);
        data = big.data();
      }
    }
  };

  Flow call_builtin_at(Builtin b, std::span<Value> args, Value& out, Position pos) {
    auto r = call_builtin(b, args, limits_);
    // Built-ins report no place, so the error gets the position of the call.
    if (!r) return fail(r.error().kind, pos, std::move(r.error().message));
    out = std::move(*r);
    return check(out, pos);
  }

  // Calls a method on a target. The arguments are evaluated before the target is resolved, so
  // nothing they run can move the storage that where points to. For a call that mutates, a target
  // that is a variable or lies inside one is changed in place; another target, such as the result
  // of a call, is evaluated into tmp and its change is dropped.
  Flow method(const Node* n, Ctx& c, Value& out) {
    std::size_t argc = n->kids.size();  // the target is args[0]
    Args a;
    a.size(argc);
    for (std::size_t i = 1; i < argc; ++i)
      if (Flow f = eval(n->kids[i], c, a.data[i]); f != Flow::normal) return f;
    const Node* target = n->kids[0];
    // slot is a function index when flag is set and a Builtin otherwise, so the short circuit also
    // keeps an index from being read as a Builtin.
    bool mutates = n->flag || builtin_mutates(static_cast<Builtin>(n->slot));
    Value* where = nullptr;
    Value* root = nullptr;
    Value tmp;
    if (mutates && is_place(target)) {
      if (Flow f = place(target, c, false, where, root); f != Flow::normal) return f;
    } else {
      if (Flow f = eval(target, c, tmp); f != Flow::normal) return f;
    }
    // Either the target was evaluated into tmp, or it names a property that does not exist, in
    // which case tmp is still a unit.
    if (!where) where = &tmp;
    if (!tick(n)) return Flow::error;
    if (n->flag) {
      // A script function called as a method sees its target as `this`.
      if (Flow f = call_script(n->slot, a.data + 1, argc - 1, where, out, n->pos);
          f != Flow::normal)
        return f;
    } else {
      // The target is moved into the argument list and back, so the built-in changes it without a
      // copy. It goes back before f is looked at; otherwise a failed call, such as push without an
      // argument, would cost the variable its value.
      a.data[0] = std::move(*where);
      Flow f = call_builtin_at(static_cast<Builtin>(n->slot), std::span<Value>(a.data, argc), out,
                               n->pos);
      *where = std::move(a.data[0]);
      if (f != Flow::normal) return f;
    }
    // root is null when a temporary was used, and then no variable can have grown.
    if (root) return check(*root, n->pos);
    return Flow::normal;
  }

  // An assignment to a property, an element or `this`.
  Flow assign(const Node* n, Ctx& c, Value& out) {
    out = Value();
    Value v;
    // The value is evaluated before the target, index expressions included: in a[f()] = g(), g
    // runs first.
    if (Flow f = value_of(n->kids[1], c, v); f != Flow::normal) return f;
    Value* where = nullptr;
    Value* root = nullptr;
    // Cleared after the value has run, because an assignment inside a function it calls sets the
    // same flag.
    inserted_ = false;
    const Node* target = n->kids[0];
    if (target->kind == NodeKind::local && target->slot != no_slot) {
      where = root = &c.slots[target->slot];
    } else if (Flow f = place(target, c, true, where, root); f != Flow::normal) {
      return f;
    }
    if (!tick(n)) return Flow::error;
    return update(n, *where, *root, std::move(v), inserted_);
  }

  // An assignment to a variable: numbers are updated without the operator table.
  Flow assign_local(const Node* n, Ctx& c, Value& out) {
    out = Value();
    // The reference stays good while the value runs, since neither the stack nor the slots of the
    // top level are resized during a run.
    Value& where = c.slots[n->kids[0]->slot];
    Value v;
    if (Flow f = value_of(n->kids[1], c, v); f != Flow::normal) return f;
    if (!tick(n)) return Flow::error;
    // With a plain assignment, two simple kinds need no size check. With an operator,
    // update_numbers() has already stored the result when it returns true.
    if (n->op == Op::none ? v.kind() < Kind::string && where.kind() < Kind::string
                          : update_numbers(n->op, where, v)) {
      if (n->op == Op::none) where = std::move(v);
      return Flow::normal;
    }
    return update(n, where, where, std::move(v), false);
  }

  // `variable op= operand` with the operand in place: a counting step such as `i += 1`.
  Flow update_local(const Node* n, Ctx& c, Value& out) {
    out = Value();
    if (!tick(n)) return Flow::error;
    Value& where = c.slots[n->kids[0]->slot];
    const Value& v = *at(n->rhs_at, n->kids[1], c);
    if (update_numbers(n->op, where, v)) return Flow::normal;
    // v may be the very variable being updated, as in s += s, so update() gets a copy that stays
    // the same while the variable changes.
    return update(n, where, where, Value(v), false);
  }

  // `where op= v` for two floats, or a sum or difference of two integers that does not overflow;
  // false, with `where` untouched, for anything else.
  static bool update_numbers(Op op, Value& where, const Value& v) {
    // With an integer i, i += 1 ends here. With a float x, x += 1 is a mixed pair, which goes on
    // through update() to binop() and is computed in floats.
    const Kind kw = where.kind(), kv = v.kind();
    if (kw == Kind::floating && kv == Kind::floating)
      return float_op(op, where.as_float(), v.as_float(), where);
    if (kw == Kind::integer && kv == Kind::integer)
      return int_quick(op, where.as_int(), v.as_int(), where);
    return false;
  }

  // Stores `v` into `where` (inside the variable `root`), applying the assignment's operator.
  // `inserted`: finding the place added a map entry.
  [[gnu::noinline]] Flow update(const Node* n, Value& where, Value& root, Value v, bool inserted) {
    // Writing a number, a boolean or a unit into a place that existed cannot grow anything, so
    // the size check of the whole variable is only needed otherwise.
    bool may_grow = inserted || v.kind() >= Kind::string || where.kind() >= Kind::string;
    if (n->op == Op::none) {
      where = std::move(v);
    } else if (n->op == Op::add && where.kind() == Kind::array) {
      // `arr += x` appends in place: x's elements when it is an array, else x itself.
      if (v.kind() == Kind::array) {
        // The length tests here come before the write and look at this array alone; the check at
        // the end covers the totals through all nesting.
        if (where.as_array().size() + v.as_array().size() > limits_.max_array_len)
          return array_too_long(n->pos);
        Array& arr = where.array_mut();
        arr.insert(arr.end(), v.as_array().begin(), v.as_array().end());
      } else {
        if (where.as_array().size() >= limits_.max_array_len) return array_too_long(n->pos);
        where.array_mut().push_back(std::move(v));
      }
    } else if (n->op == Op::add && where.kind() == Kind::string && v.kind() == Kind::string) {
      if (where.as_string().size() + v.as_string().size() > limits_.max_string_len)
        return string_too_long(n->pos);
      where.string_mut() += v.as_string();
    } else if (Flow f = binop(n->op, where, v, where, n->pos); f != Flow::normal) {
      // binop reads both operands before it writes its result, so the place takes it directly.
      return f;
    }
    // The check comes after the write. A script cannot catch its error, so it does not go on with
    // the oversized value.
    return may_grow ? check(root, n->pos) : Flow::normal;
  }

  Flow array_too_long(Position pos) {
    return fail(ErrorKind::data_too_large, pos,
                fmt::format("Array has more than the limit of {} elements", limits_.max_array_len));
  }

  // --- loops

  // Runs a loop body once; tells the loop whether to stop (break, or a flow that leaves it).
  // A block as a loop's body is not an operation of its own: the iteration is.
  Flow body(const Node* b, Ctx& c, bool& stop) {
    Value ignored;
    Flow f = Flow::normal;
    if (b->kind == NodeKind::block) {
      for (const Node* s : b->kids)
        if (f = eval(s, c, ignored); f != Flow::normal) break;
    } else {
      f = eval(b, c, ignored);
    }
    stop = false;
    // A continue ends one pass and a break the loop. Both become Flow::normal, so that neither
    // travels beyond the loop statement, while a return or an error is passed on unchanged.
    switch (f) {
      case Flow::normal:
      case Flow::cont:
        return Flow::normal;
      case Flow::brk:
        stop = true;
        return Flow::normal;
      default:
        stop = true;
        return f;
    }
  }

  // A comparison whose operands are both in place, the common condition, decides without a
  // value of its own.
  Flow condition(const Node* n, Ctx& c, bool& result) {
    if (n->kind == NodeKind::binary && in_place(n->lhs_at) && in_place(n->rhs_at)) {
      if (!tick(n)) return Flow::error;
      const Value& a = *at(n->lhs_at, n->kids[0], c);
      const Value& b = *at(n->rhs_at, n->kids[1], c);
      if (a.kind() == Kind::integer && b.kind() == Kind::integer) {
        if (compare(n->op, a.as_int(), b.as_int(), result)) return Flow::normal;
      } else if (a.kind() == Kind::floating && b.kind() == Kind::floating) {
        if (compare(n->op, a.as_float(), b.as_float(), result)) return Flow::normal;
      }
      // Mixed kinds, other kinds and operators that are no comparison land here. A condition such
      // as a + b on numbers computes the sum and then fails in truth().
      Value v;
      if (Flow f = binop(n->op, a, b, v, n->pos); f != Flow::normal) return f;
      return truth(v, n->pos, result);
    }
    Value v;
    if (Flow f = eval(n, c, v); f != Flow::normal) return f;
    return truth(v, n->pos, result);
  }

  // A number, a string or a unit is not taken as true or false but refused.
  Flow truth(const Value& v, Position pos, bool& result) {
    if (v.kind() != Kind::boolean)
      return fail(pos, fmt::format("Condition must be a boolean, not {}", type_name(v)));
    result = v.as_bool();
    return Flow::normal;
  }

  // The six comparisons; false for any other operator.
  template <class T>
  static bool compare(Op op, T x, T y, bool& result) {
    // With a NaN operand, != is true and the other five comparisons are false.
    switch (op) {
      case Op::eq:
        result = x == y;
        return true;
      case Op::ne:
        result = x != y;
        return true;
      case Op::lt:
        result = x < y;
        return true;
      case Op::le:
        result = x <= y;
        return true;
      case Op::gt:
        result = x > y;
        return true;
      case Op::ge:
        result = x >= y;
        return true;
      default:
        return false;
    }
  }

  Flow for_loop(const Node* n, Ctx& c) {
    // The node's value holds the number of a hidden slot in the frame. The iterable lives there
    // for the length of the loop, and the loop reads that slot rather than the variable the
    // iterable came from.
    std::uint32_t hidden = static_cast<std::uint32_t>(n->value.as_int());
    // Slots are numbered from 0, so with a limit of 3 the slots 0 to 2 pass and slot 3 fails.
    // no_slot is left out because it marks an index variable that is not there.
    for (std::uint32_t s : {hidden, n->slot, n->slot2})
      if (s != no_slot && s >= limits_.max_variables)
        return fail(
            ErrorKind::too_many_variables, n->pos,
            fmt::format("Too many variables: at most {} may exist at once", limits_.max_variables));
    Value& iter = c.slots[hidden];
    if (Flow f = eval(n->kids[0], c, iter); f != Flow::normal) return f;
    bool stop = false;
    Flow f = Flow::normal;
    if (iter.kind() == Kind::array) {
      std::size_t size = iter.as_array().size();
      // An element costs one operation on top of the one for_node() counts, so an array of 3 costs
      // 4, besides what the iterable and the body use.
      for (std::size_t i = 0; i < size && !stop; ++i) {
        if (!tick(n)) {
          f = Flow::error;
          break;
        }
        c.slots[n->slot] = iter.as_array()[i];
        if (n->slot2 != no_slot) c.slots[n->slot2] = Value::from_int(static_cast<std::int64_t>(i));
        f = body(n->kids[1], c, stop);
      }
    } else if (iter.kind() == Kind::range) {
      Range r = iter.as_range();
      std::int64_t k = 0;
      // 0..3 runs for 0, 1 and 2, and 0..=3 for 3 as well. 3..3 does not run, 3..=3 runs once, and
      // a range whose start lies above its end is empty.
      if (r.start < r.end || (r.inclusive && r.start == r.end)) {
        for (std::int64_t v = r.start; !stop; ++v, ++k) {
          if (!tick(n)) {
            f = Flow::error;
            break;
          }
          // The loop variable is written afresh from v on each pass, so a body that assigns to it
          // does not change the count.
          c.slots[n->slot] = Value::from_int(v);
          if (n->slot2 != no_slot) c.slots[n->slot2] = Value::from_int(k);
          f = body(n->kids[1], c, stop);
          // The end is tested before ++v, so an inclusive range up to the largest integer stops
          // without overflow. In the other form v is below r.end, so v + 1 still fits.
          if (r.inclusive ? v >= r.end : v + 1 >= r.end) break;
        }
      }
    } else {
      f = fail(n->kids[0]->pos, fmt::format("Cannot iterate over {}", type_name(iter)));
    }
    // Releases the iterable once the loop is over, whether it finished, was stopped or failed.
    iter = Value();
    return f;
  }

  // Cases are tried in order, and the first that matches and whose guard holds is run. The default
  // case is only remembered on the way, so it may stand anywhere and is still used last.
  Flow switch_(const Node* n, Ctx& c, Value& out) {
    Value subject;
    if (Flow f = eval(n->kids[0], c, subject); f != Flow::normal) return f;
    const SwitchCase* fallback = nullptr;
    for (const SwitchCase& k : n->cases) {
      bool match = false;
      switch (k.kind) {
        case SwitchCase::Kind::otherwise:
          fallback = &k;
          continue;
        case SwitchCase::Kind::value:
          // The kinds must agree as well, so the integer 1 does not match a case of 1.0, although
          // 1 == 1.0 is true for the operator.
          match = subject.kind() == k.value.kind() && values_equal(subject, k.value);
          break;
        case SwitchCase::Kind::range:
          match = subject.kind() == Kind::integer && k.range.contains(subject.as_int());
          break;
      }
      if (!match) continue;
      if (k.guard) {
        bool ok = false;
        if (Flow f = condition(k.guard, c, ok); f != Flow::normal) return f;
        // A guard that does not hold moves on to the next case, which may match the same subject.
        if (!ok) continue;
      }
      return eval(k.body, c, out);
    }
    if (fallback) return eval(fallback->body, c, out);
    out = Value();
    return Flow::normal;
  }

  Flow try_(const Node* n, Ctx& c, Value& out) {
    std::size_t sp = sp_;
    std::uint32_t depth = depth_;
    Flow f = eval(n->kids[0], c, out);
    // A break, continue or return passes through, and so do the errors that catchable() excludes,
    // such as a used-up operation allowance.
    if (f != Flow::error || !err_.catchable()) return f;
    sp_ = sp;
    depth_ = depth;
    if (n->slot != no_slot) {
      // A thrown value is caught as itself; any other failure as its message.
      c.slots[n->slot] = err_.kind == ErrorKind::thrown ? std::move(err_.value)
                                                        : Value::from_string(err_.to_string());
    }
    // Cleared before the handler runs. A failure inside the handler records its own error and is
    // not caught by this try.
    err_ = Error{};
    return eval(n->kids[1], c, out);
  }

  // --- nodes kept out of eval() so that its stack frame, paid at every level of nesting, stays
  // small

  Flow array_node(const Node* n, Ctx& c, Value& out) {
    if (!tick(n)) return Flow::error;
    // Built in a value of its own (no script name reaches it) from the pool of released arrays.
    Value result = Value::new_array();
    Array& arr = result.array_mut();
    // The array gets its full size first, so elements are evaluated straight into place and
    // references to them do not move as it fills.
    arr.resize(n->kids.size());
    for (std::size_t i = 0; i < n->kids.size(); ++i)
      if (Flow f = eval(n->kids[i], c, arr[i]); f != Flow::normal) return f;
    out = std::move(result);
    return check(out, n->pos);
  }

  Flow map_node(const Node* n, Ctx& c, Value& out) {
    if (!tick(n)) return Flow::error;
    Value result = Value::new_map();
    Map& m = result.map_mut();
    m.reserve(n->kids.size());
    // keys and kids run in step: keys[i] names the value of kids[i].
    for (std::size_t i = 0; i < n->kids.size(); ++i) {
      Value v;
      if (Flow f = eval(n->kids[i], c, v); f != Flow::normal) return f;
      m.set(n->keys[i], std::move(v));
    }
    out = std::move(result);
    return check(out, n->pos);
  }

  // One operator whose right operand is evaluated: the left one is copied first, since the right
  // one may change it (`a + a.pop()`), unless the right one turns out to be in place after all
  // (`this`).
  Flow binary_general(const Node* n, Ctx& c, Value& out) {
    const Node* lhs = n->kids[0];
    const Node* rhs = n->kids[1];
    Value a_tmp, b_tmp;
    const Value* a;
    // Slots and constants on the right have handlers of their own in binary_handler(), so this is
    // non-null just for a bound this. An unbound one takes the other branch and fails when it is
    // read below.
    if (in_place(rhs, c)) {
      if (Flow f = operand(lhs, c, a_tmp, a); f != Flow::normal) return f;
    } else {
      if (Flow f = value_of(lhs, c, a_tmp); f != Flow::normal) return f;
      a = &a_tmp;
    }
    if (!tick(n)) return Flow::error;
    const Value* b;
    if (Flow f = operand(rhs, c, b_tmp, b); f != Flow::normal) return f;
    return binop(n->op, *a, *b, out, n->pos);
  }

  // One operator whose right operand is in place or a property read where it lives (B), which
  // changes nothing, so the left one (A) is read where it lives as well.
  template <Operand A, Operand B>
  static Flow binary_in_place(Evaluator& e, const Node* n, Ctx& c, Value& out) {
    Value a_tmp, b_tmp;  // used only when A is evaluated
    const Value* a = nullptr;
    const Value* b = nullptr;
    // A property operand counts as an operation of its own, while a variable or a constant does
    // not: with p and a as variables, p.x + 1 costs two operations and a + 1 one.
    if (Flow f = e.fetch<A>(n->kids[0], c, a_tmp, a); f != Flow::normal) return f;
    if (!e.tick(n)) return Flow::error;
    if (Flow f = e.fetch<B>(n->kids[1], c, b_tmp, b); f != Flow::normal) return f;
    return e.binop(n->op, *a, *b, out, n->pos);
  }

  // A chain of operators left to right, the short-circuiting ones among them.
  Flow chain_node(const Node* n, Ctx& c, Value& out) {
    Value acc;
    if (Flow f = value_of(n->kids[0], c, acc); f != Flow::normal) return f;
    // Each step folds the next kid into acc: for 10 - 3 - 2 it goes 10, 7, 5. An operator is
    // counted even when its right side is then skipped.
    for (std::size_t i = 0; i < n->ops.size(); ++i) {
      Op op = n->ops[i];
      const Node* rhs = n->kids[i + 1];
      if (!tick(n)) return Flow::error;
      if (op == Op::logical_and || op == Op::logical_or) {
        if (Flow f = need_bool(acc, n->pos, fmt::format("The left side of '{}'", op_text(op)));
            f != Flow::normal)
          return f;
        // False settles a logical and, true a logical or. The loop goes on rather than returning,
        // because later operators of the same chain still apply to acc.
        if (acc.as_bool() == (op == Op::logical_or)) continue;  // short circuit
        if (Flow f = eval(rhs, c, acc); f != Flow::normal) return f;
        if (Flow f = need_bool(acc, rhs->pos, fmt::format("The right side of '{}'", op_text(op)));
            f != Flow::normal)
          return f;
        continue;
      }
      if (op == Op::coalesce) {
        // Only a unit is replaced: 0, false and an empty string on the left are kept.
        if (!acc.is_unit()) continue;
        if (Flow f = eval(rhs, c, acc); f != Flow::normal) return f;
        continue;
      }
      Value b;
      const Value* bp;
      if (Flow f = operand(rhs, c, b, bp); f != Flow::normal) return f;
      Value r;
      if (Flow f = binop(op, acc, *bp, r, n->pos); f != Flow::normal) return f;
      acc = std::move(r);
    }
    out = std::move(acc);
    return Flow::normal;
  }

  Flow call_node(const Node* n, Ctx& c, Value& out) {
    std::size_t argc = n->kids.size();
    Args a;
    a.size(argc);
    for (std::size_t i = 0; i < argc; ++i)
      if (Flow f = eval(n->kids[i], c, a.data[i]); f != Flow::normal) return f;
    if (!tick(n)) return Flow::error;
    // A plain call runs with this unbound, unlike a method call.
    return call_script(n->slot, a.data, argc, nullptr, out, n->pos);
  }

  Flow builtin_node(const Node* n, Ctx& c, Value& out) {
    std::size_t argc = n->kids.size();
    Args a;
    a.size(argc);
    for (std::size_t i = 0; i < argc; ++i)
      if (Flow f = eval(n->kids[i], c, a.data[i]); f != Flow::normal) return f;
    if (!tick(n)) return Flow::error;
    // The arguments live in a and are dropped after the call, so a mutating built-in called this
    // way does not write back to a variable, as method() does.
    return call_builtin_at(static_cast<Builtin>(n->slot), std::span<Value>(a.data, argc), out,
                           n->pos);
  }

  // --- the nodes

  Flow eval(const Node* n, Ctx& c, Value& out) { return n->run(*this, n, c, out); }

  // Answers from the place lower() recorded in the node, in contrast to the overload above, which
  // looks at the operand itself and the frame.
  static bool in_place(Operand where) {
    return where == Operand::slot || where == Operand::constant;
  }

  // An operand in a slot or a constant.
  static const Value* at(Operand where, const Node* k, const Ctx& c) {
    // Valid for those two places alone: what is no slot is taken to be a constant, so a caller
    // must know the place before it asks.
    return where == Operand::slot ? &c.slots[k->slot] : &k->value;
  }

  Flow constant(const Node* n, Ctx&, Value& out) {
    if (!tick(n)) return Flow::error;
    out = n->value;
    return Flow::normal;
  }

  Flow local(const Node* n, Ctx& c, Value& out) {
    if (!tick(n)) return Flow::error;
    if (n->slot == no_slot) return unknown_variable(n);
    out = c.slots[n->slot];
    return Flow::normal;
  }

  Flow property_node(const Node* n, Ctx& c, Value& out) {
    // A container that is neither a variable nor this has to be evaluated first, and read() then
    // keeps the element alive beyond it.
    if (n->lhs_at == Operand::evaluated) return read_node(n, c, out);
    const Value* v = nullptr;
    if (Flow f = property(n, c, v); f != Flow::normal) return f;
    out = *v;
    return Flow::normal;
  }

  // `this`, a property or an element.
  Flow read_node(const Node* n, Ctx& c, Value& out) {
    Value tmp;
    const Value* v;
    if (Flow f = read(n, c, tmp, v); f != Flow::normal) return f;
    // The value is moved when it was made in tmp and copied when it still belongs to a variable.
    out = v == &tmp ? std::move(tmp) : *v;
    return Flow::normal;
  }

  Flow unary_node(const Node* n, Ctx& c, Value& out) {
    Value v;
    if (Flow f = eval(n->kids[0], c, v); f != Flow::normal) return f;
    if (!tick(n)) return Flow::error;
    return unary(n->op, v, out, n->pos);
  }

  Flow power(const Node* n, Ctx& c, Value& out) {
    Value a, b;
    // Both operands go through eval(), so constants and variables are counted here: 2 ** 3 costs
    // three operations.
    if (Flow f = eval(n->kids[0], c, a); f != Flow::normal) return f;
    if (Flow f = eval(n->kids[1], c, b); f != Flow::normal) return f;
    if (!tick(n)) return Flow::error;
    return binop(Op::pow, a, b, out, n->pos);
  }

  Flow unknown_call(const Node* n, Ctx& c, Value&) {
    // The arguments run first, as they would for a call that exists.
    Value v;
    for (const Node* k : n->kids)
      if (Flow f = eval(k, c, v); f != Flow::normal) return f;
    if (!tick(n)) return Flow::error;
    // The name of this node holds the whole error message rather than a bare function name.
    return fail(n->pos, n->name);
  }

  Flow if_chain(const Node* n, Ctx& c, Value& out) {
    if (!tick(n)) return Flow::error;
    std::size_t k = n->kids.size();
    // Kids come in pairs of condition and block, with a lone else block last: 5 kids are two pairs
    // and an else at kids[4].
    for (std::size_t i = 0; i + 1 < k; i += 2) {
      bool ok = false;
      if (Flow f = condition(n->kids[i], c, ok); f != Flow::normal) return f;
      if (ok) return eval(n->kids[i + 1], c, out);
    }
    if (k % 2 == 1) return eval(n->kids[k - 1], c, out);
    // No condition held and there is no else, so the expression has the value unit.
    out = Value();
    return Flow::normal;
  }

  Flow switch_node(const Node* n, Ctx& c, Value& out) {
    if (!tick(n)) return Flow::error;
    return switch_(n, c, out);
  }

  Flow block(const Node* n, Ctx& c, Value& out) {
    if (!tick(n)) return Flow::error;
    // Reset first, so that an empty block gives a unit. The statements write to the same out in
    // turn, which leaves the value of the last one.
    out = Value();
    for (const Node* s : n->kids)
      if (Flow f = eval(s, c, out); f != Flow::normal) return f;
    return Flow::normal;
  }

  Flow let(const Node* n, Ctx& c, Value& out) {
    if (n->slot >= limits_.max_variables)
      return fail(
          ErrorKind::too_many_variables, n->pos,
          fmt::format("Too many variables: at most {} may exist at once", limits_.max_variables));
    Value& slot = c.slots[n->slot];
    // The slot is set each time the declaration runs, so a variable declared in a loop body does
    // not keep its value from the pass before.
    if (n->kids.empty()) {
      slot = Value();
    } else if (Flow f = value_of(n->kids[0], c, slot); f != Flow::normal) {
      return f;
    }
    if (!tick(n)) return Flow::error;
    out = Value();
    return Flow::normal;
  }

  Flow while_loop(const Node* n, Ctx& c, Value& out) {
    out = Value();
    // With i starting at 0, while i < 3 { i += 1 } costs 3 operations a pass, for the pass, the
    // condition and the update, and 2 more for the final test that fails, 11 in all.
    for (;;) {
      if (!tick(n)) return Flow::error;
      bool ok = false, stop = false;
      if (Flow f = condition(n->kids[0], c, ok); f != Flow::normal) return f;
      if (!ok) return Flow::normal;
      // stop with a normal flow is a break: the loop ends and the script goes on after it.
      if (Flow f = body(n->kids[1], c, stop); f != Flow::normal || stop) return f;
    }
  }

  Flow loop(const Node* n, Ctx& c, Value& out) {
    out = Value();
    for (;;) {
      // Counted on each pass, so even an endless loop with an empty body uses up the operation
      // allowance.
      if (!tick(n)) return Flow::error;
      bool stop = false;
      if (Flow f = body(n->kids[0], c, stop); f != Flow::normal || stop) return f;
    }
  }

  Flow do_loop(const Node* n, Ctx& c, Value& out) {
    out = Value();
    for (;;) {
      if (!tick(n)) return Flow::error;
      bool ok = false, stop = false;
      if (Flow f = body(n->kids[0], c, stop); f != Flow::normal || stop) return f;
      // A continue in the body reaches this test as well, since body() turns it into Flow::normal.
      if (Flow f = condition(n->kids[1], c, ok); f != Flow::normal) return f;
      if (ok == n->flag) return Flow::normal;  // `until` stops on true, `while` on false
    }
  }

  Flow for_node(const Node* n, Ctx& c, Value& out) {
    if (!tick(n)) return Flow::error;
    out = Value();
    return for_loop(n, c);
  }

  Flow break_node(const Node* n, Ctx&, Value&) {
    if (!tick(n)) return Flow::error;
    return Flow::brk;
  }

  Flow continue_node(const Node* n, Ctx&, Value&) {
    if (!tick(n)) return Flow::error;
    return Flow::cont;
  }

  Flow return_node(const Node* n, Ctx& c, Value&) {
    Value v;
    if (!n->kids.empty())
      if (Flow f = eval(n->kids[0], c, v); f != Flow::normal) return f;
    if (!tick(n)) return Flow::error;
    // Set last, after the value has run, because the calls inside that value pass their own
    // results through ret_.
    ret_ = std::move(v);
    return Flow::ret;
  }

  Flow throw_node(const Node* n, Ctx& c, Value&) {
    Value v;
    if (!n->kids.empty())
      if (Flow f = eval(n->kids[0], c, v); f != Flow::normal) return f;
    if (!tick(n)) return Flow::error;
    // A string is shown as it is and other values through display(). This text is for the error's
    // reader, while a script that catches the throw gets the value itself.
    std::string text = v.kind() == Kind::string ? v.as_string() : display(v, 8192);
    fail(ErrorKind::thrown, n->pos, fmt::format("Runtime error: {}", text));
    err_.value = std::move(v);
    return Flow::error;
  }

  Flow try_node(const Node* n, Ctx& c, Value& out) {
    if (!tick(n)) return Flow::error;
    return try_(n, c, out);
  }

  Flow nop(const Node*, Ctx&, Value& out) {
    out = Value();
    return Flow::normal;
  }

  // Turns a member function into a plain function that fits Handler. The member is a template
  // argument, so each one has its own wrapper with a direct call inside.
  template <Flow (Evaluator::*M)(const Node*, Ctx&, Value&)>
  static Flow handler(Evaluator& e, const Node* n, Ctx& c, Value& out) {
    return (e.*M)(n, c, out);
  }

  // The function that runs a node of this kind and shape.
  static Handler handler_for(const Node& n) {
    switch (n.kind) {
      case NodeKind::constant:
        return handler<&Evaluator::constant>;
      case NodeKind::local:
        return handler<&Evaluator::local>;
      case NodeKind::property:
        return handler<&Evaluator::property_node>;
      case NodeKind::this_value:
      case NodeKind::index:
        return handler<&Evaluator::read_node>;
      case NodeKind::array:
        return handler<&Evaluator::array_node>;
      case NodeKind::map:
        return handler<&Evaluator::map_node>;
      case NodeKind::unary:
        return handler<&Evaluator::unary_node>;
      case NodeKind::chain:
        return handler<&Evaluator::chain_node>;
      case NodeKind::binary:
        return binary_handler(n.lhs_at, n.rhs_at);
      case NodeKind::power:
        return handler<&Evaluator::power>;
      case NodeKind::call:
        return handler<&Evaluator::call_node>;
      case NodeKind::builtin:
        return handler<&Evaluator::builtin_node>;
      case NodeKind::method:
        return handler<&Evaluator::method>;
      case NodeKind::unknown_call:
        return handler<&Evaluator::unknown_call>;
      case NodeKind::if_chain:
        return handler<&Evaluator::if_chain>;
      case NodeKind::switch_:
        return handler<&Evaluator::switch_node>;
      case NodeKind::block:
        return handler<&Evaluator::block>;
      case NodeKind::let:
        return handler<&Evaluator::let>;
      case NodeKind::assign:
        return handler<&Evaluator::assign>;
      case NodeKind::assign_local:
        // update_local() needs an operator, because it hands n.op to update_numbers(), which knows
        // no plain store; x = y therefore goes to assign_local().
        if (in_place(n.rhs_at) && n.op != Op::none) return handler<&Evaluator::update_local>;
        return handler<&Evaluator::assign_local>;
      case NodeKind::while_:
        return handler<&Evaluator::while_loop>;
      case NodeKind::loop:
        return handler<&Evaluator::loop>;
      case NodeKind::do_loop:
        return handler<&Evaluator::do_loop>;
      case NodeKind::for_:
        return handler<&Evaluator::for_node>;
      case NodeKind::break_:
        return handler<&Evaluator::break_node>;
      case NodeKind::continue_:
        return handler<&Evaluator::continue_node>;
      case NodeKind::return_:
        return handler<&Evaluator::return_node>;
      case NodeKind::throw_:
        return handler<&Evaluator::throw_node>;
      case NodeKind::try_:
        return handler<&Evaluator::try_node>;
      case NodeKind::nop:
        break;
    }
    // Reached for nop alone, as the switch names the other kinds.
    return handler<&Evaluator::nop>;
  }

  static Handler binary_handler(Operand a, Operand b) {
    using O = Operand;
    // Rows: the left operand evaluated, in a slot, a constant, a property; columns: the right one
    // in a slot, a constant, a property.
    static constexpr Handler table[4][3] = {
        {binary_in_place<O::evaluated, O::slot>, binary_in_place<O::evaluated, O::constant>,
         binary_in_place<O::evaluated, O::property>},
        {binary_in_place<O::slot, O::slot>, binary_in_place<O::slot, O::constant>,
         binary_in_place<O::slot, O::property>},
        {binary_in_place<O::constant, O::slot>, binary_in_place<O::constant, O::constant>,
         binary_in_place<O::constant, O::property>},
        {binary_in_place<O::property, O::slot>, binary_in_place<O::property, O::constant>,
         binary_in_place<O::property, O::property>},
    };
    // The row number is also the column number plus one. For x + 1 the left operand is a slot and
    // the right one a constant, which picks table[1][1]. Places not named here fall into row 0 and
    // are read by the general route.
    const auto row = [](O o) {
      return o == O::slot ? 1 : o == O::constant ? 2 : o == O::property ? 3 : 0;
    };
    // A right operand that has to be evaluated may change the left one, so it needs the handler
    // that copies. This test also keeps row(b) - 1 from going below 0.
    if (b != O::slot && b != O::constant && b != O::property)
      return handler<&Evaluator::binary_general>;
    return table[row(a)][row(b) - 1];
  }

  // Turns the way the top level ended into the host's result: a return there gives its own value,
  // otherwise the value of the last statement counts.
  std::expected<Value, Error> finish(Flow f, Value result) {
    if (f == Flow::error) return std::unexpected(std::move(err_));
    if (f == Flow::ret) return std::move(ret_);
    return result;
  }
};

namespace {

// Where the container of a property read lives.
Operand container_of(const Node* k) {
  // A name without a slot counts as evaluated, so that reaching it runs the code that raises its
  // error.
  if (k->kind == NodeKind::local && k->slot != no_slot) return Operand::slot;
  if (k->kind == NodeKind::this_value) return Operand::self;
  return Operand::evaluated;
}

Operand operand_of(const Node* k) {
  if (k->kind == NodeKind::local && k->slot != no_slot) return Operand::slot;
  if (k->kind == NodeKind::constant) return Operand::constant;
  // One level is read in place: in a.b.c the container a.b is itself a property, so the whole
  // operand counts as evaluated.
  if (k->kind == NodeKind::property && container_of(k->kids[0]) != Operand::evaluated)
    return Operand::property;
  return Operand::evaluated;
}

}  // namespace

void lower(Program& program) {
  for (const auto& owned : program.nodes) {
    Node* n = owned.get();
    // property() relies on this at run time to tell a variable's slot from this.
    if (n->kind == NodeKind::property) n->lhs_at = container_of(n->kids[0]);
  }
  for (const auto& owned : program.nodes) {
    Node* n = owned.get();
    // With resolved names, a + b becomes a binary node while a + b - c stays a chain. A lone
    // short-circuiting operator stays one too, because its right side may have to be skipped.
    if (n->kind == NodeKind::chain && n->ops.size() == 1 && n->ops[0] != Op::logical_and &&
        n->ops[0] != Op::logical_or && n->ops[0] != Op::coalesce) {
      n->kind = NodeKind::binary;
      n->op = n->ops[0];
      n->lhs_at = operand_of(n->kids[0]);
      n->rhs_at = operand_of(n->kids[1]);
    } else if (n->kind == NodeKind::assign && n->kids[0]->kind == NodeKind::local &&
               n->kids[0]->slot != no_slot) {
      // x = 1 qualifies and x.y = 1 stays with assign(). So does an assignment to a name without a
      // slot, which then fails when it is reached.
      n->kind = NodeKind::assign_local;
      n->rhs_at = operand_of(n->kids[1]);
    }
  }
  for (const auto& n : program.nodes) {
    // The handler is chosen from the kind, the operator and the operand places, so this comes
    // after the pass that rewrites them. A node built or changed later would need lowering again
    // before it runs.
    n->run = Evaluator::handler_for(*n);
    // Every thread that runs the script copies its constants.
    n->value.share_between_threads();
    for (const SwitchCase& k : n->cases) k.value.share_between_threads();
  }
}

}  // namespace detail

using detail::Evaluator;
using detail::Flow;

std::vector<Globals::Variable> Globals::variables() const {
  std::vector<Variable> out;
  if (!script_) return out;
  // The pointers lead into slots_, so they hold until these globals are cleared or used for
  // another run.
  for (const auto& [slot, name] : script_->program().top_variables)
    if (slot < slots_.size()) out.push_back({name, &slots_[slot]});
  return out;
}

std::size_t Globals::size() const {
  // Zero without a script or without slots, so a loop that counts up to size() can call variable()
  // without a further test.
  return script_ && !slots_.empty() ? script_->program().top_variables.size() : 0;
}

Globals::Variable Globals::variable(std::size_t i) const {
  // The caller keeps i below size(), which also ensures that a script is set.
  const auto& [slot, name] = script_->program().top_variables[i];
  return {name, &slots_[slot]};
}

void Globals::clear() {
  slots_.clear();
  script_ = nullptr;
}

Interpreter::Interpreter(Limits limits) : eval_(std::make_unique<Evaluator>(limits)) {}
// Defaulted here, where Evaluator is a complete type, as the unique_ptr needs it to be in order to
// delete one.
Interpreter::~Interpreter() = default;
Interpreter::Interpreter(Interpreter&&) noexcept = default;
Interpreter& Interpreter::operator=(Interpreter&&) noexcept = default;

const Limits& Interpreter::limits() const {
  return eval_->limits_;
}
void Interpreter::set_max_operations(std::uint64_t n) {
  // Read the next time arm() runs, which begin() sees to at the start of a run.
  eval_->max_ops_ = n;
}
void Interpreter::on_progress(ProgressFn fn, void* context, std::uint64_t every) {
  eval_->progress_ = fn;
  eval_->progress_ctx_ = context;
  // A step of 0 would put the first report at count 0, which the counter has passed by its first
  // check, so the callback would not be reached; it is taken as 1.
  eval_->progress_every_ = every == 0 ? 1 : every;
}
std::uint64_t Interpreter::operations() const {
  return eval_->ops_;
}

std::expected<Value, Error> Interpreter::run(const Script& script, Globals& globals) {
  const detail::Program& p = script.program();
  Evaluator& e = *eval_;
  e.begin(p);
  // The top level runs in the slots of globals rather than on the evaluator's stack, so its
  // variables are still there for the host after the run.
  globals.slots_.assign(p.top_slots, Value());
  // Only a pointer is kept, so the script has to stay alive and in place for as long as these
  // globals are read.
  globals.script_ = &script;
  detail::Ctx c{globals.slots_.data(), nullptr};
  Value last;
  Flow f = Flow::normal;
  for (const detail::Node* s : p.top) {
    f = e.eval(s, c, last);
    if (f != Flow::normal) break;
  }
  // Only the outermost variables outlive the run; loop state and inner blocks' locals go.
  std::vector<bool> keep(p.top_slots, false);
  // This happens after a failed run as well: the outermost variables keep the values they had when
  // it stopped.
  for (const auto& v : p.top_variables) keep[v.first] = true;
  for (std::size_t i = 0; i < p.top_slots; ++i)
    if (!keep[i]) globals.slots_[i] = Value();
  return e.finish(f, std::move(last));
}

std::expected<Value, Error> Interpreter::call(const Script& script, std::size_t function,
                                              std::span<const Value> args, Value* self) {
  const detail::Program& p = script.program();
  Evaluator& e = *eval_;
  e.begin(p);
  if (function >= p.functions.size())
    return std::unexpected(Error{ErrorKind::runtime, "Function not found", {}, {}});
  const detail::Function& f = p.functions[function];
  // The count must match exactly, since call_script() stores the arguments without comparing their
  // number with the parameters.
  if (args.size() != f.params)
    return std::unexpected(Error{
        ErrorKind::runtime,
        fmt::format("Function '{}' takes {} argument(s), not {}", f.name, f.params, args.size()),
        f.pos,
        {}});
  Evaluator::Args a;
  a.size(args.size());
  // Copied because the caller's arguments are const, while call_script() moves from the ones it
  // gets.
  for (std::size_t i = 0; i < args.size(); ++i) a.data[i] = args[i];
  Value out;
  Flow fl = e.call_script(function, a.data, args.size(), self, out, f.pos);
  // call_script() has already turned a return into a normal flow, so finish() is not needed here.
  if (fl == Flow::error) return std::unexpected(std::move(e.err_));
  return out;
}

std::expected<Value, Error> Interpreter::call_taking(const Script& script, std::size_t function,
                                                     std::span<Value> args, Value* self) {
  const detail::Program& p = script.program();
  Evaluator& e = *eval_;
  // A bad function index or argument count goes to call(), which builds the error and leaves the
  // caller's arguments as they were.
  if (function >= p.functions.size() || args.size() != p.functions[function].params)
    return call(script, function, args, self);
  e.begin(p);
  Value out;
  // Saves the copies call() makes: the arguments are moved out of the caller's span, so the caller
  // must not count on their values afterwards, even if the function fails.
  Flow fl = e.call_script(function, args.data(), args.size(), self, out, p.functions[function].pos);
  if (fl == Flow::error) return std::unexpected(std::move(e.err_));
  return out;
}

}  // namespace pivora::filters::script
