#pragma once

// The compiled form of a script: a tree of nodes with every variable resolved to a slot of its
// function's frame and every call resolved to a script function or a built-in, so running never
// looks a name up. A name that resolves to nothing is an error only when it is reached, as in
// the language: a local without a slot, or an unknown_call. Internal to the interpreter.
//
// Once parsed, the tree is lowered (lower()): every node gets the function that runs it, chosen
// by its kind and by where its operands live, so running a node is one indirect call to code
// made for its shape rather than a walk through every kind the language has.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filters/script/error.h"
#include "filters/script/value.h"

namespace pivora::filters::script::detail {

enum class Op : std::uint8_t {
  none,
  add,
  sub,
  mul,
  div,
  mod,
  pow,
  shl,
  shr,
  bit_and,
  bit_or,
  bit_xor,
  eq,
  ne,
  lt,
  le,
  gt,
  ge,
  logical_and,
  logical_or,
  coalesce,
  in,
  range,
  range_inclusive,
  neg,
  plus,
  logical_not,
};

enum class NodeKind : std::uint8_t {
  // expressions
  constant,      // value
  local,         // slot
  this_value,    //
  array,         // kids: elements
  map,           // kids: values; keys: names
  unary,         // op, kids[0]
  chain,         // kids[0] then (ops[i-1], kids[i]) left to right
  binary,        // kids[0] op kids[1]: a chain of one operator that does not short-circuit
  power,         // kids[0] ** kids[1] (right associative)
  property,      // kids[0].name; slot2: its place among the program's property reads;
                 // lhs_at: where kids[0] lives
  index,         // kids[0][kids[1]]
  call,          // script function `slot` with kids as arguments
  builtin,       // built-in `slot` with kids as arguments
  method,        // kids[0].name(kids[1..]); script function `slot` if `script_fn`, else built-in
  unknown_call,  // a call of no known function: kids evaluated, then the error `name` raised
  if_chain,      // kids: cond, block, cond, block, ..., [else block]
  switch_,       // kids[0] subject; cases
  block,         // kids: statements; value of the last
  // statements
  let,           // slot = kids[0] (or unit)
  assign,        // kids[0] (target) op= kids[1]
  assign_local,  // the same with a variable as the target
  while_,        // kids[0] cond, kids[1] body
  loop,          // kids[0] body
  do_loop,       // kids[0] body, kids[1] cond; flag: until
  for_,          // slot (item), slot2 (index or none), kids[0] iterable, kids[1] body
  break_,
  continue_,
  return_,  // kids[0] optional
  throw_,   // kids[0] optional
  try_,     // kids[0] body, kids[1] handler; slot for the caught value or none
  nop,
};

inline constexpr std::uint32_t no_slot = 0xffffffffu;

struct Node;
class Evaluator;

// How a node's run ended: control flow travels as a return code, not as C++ exceptions.
enum class Flow : std::uint8_t { normal, brk, cont, ret, error };

// The frame a node runs in: the function's variables and `this` (null where it is not bound).
struct Ctx {
  Value* slots;
  Value* self;
};

// Runs one node into `out`.
using Handler = Flow (*)(Evaluator&, const Node*, Ctx&, Value&);

// Where an operand lives. Of a binary node or an assignment: in a variable's slot, a constant,
// a property of a variable or of `this` (read where it lives, see the property node), or else
// evaluated. Of a property node, its container: a variable's slot, `this`, or evaluated.
enum class Operand : std::uint8_t { evaluated, slot, constant, property, self };

struct SwitchCase {
  enum class Kind : std::uint8_t { value, range, otherwise } kind = Kind::value;
  Value value;  // value cases
  Range range;  // range cases
  Node* guard = nullptr;
  Node* body = nullptr;
};

struct Node {
  Handler run = nullptr;  // set by lower()
  NodeKind kind = NodeKind::nop;
  Op op = Op::none;
  bool flag = false;  // do_loop: until; method/call: script function; let: constant
  Operand lhs_at = Operand::evaluated;  // binary, property: kids[0]
  Operand rhs_at = Operand::evaluated;  // binary, assign_local: kids[1]
  std::uint32_t slot = no_slot;
  std::uint32_t slot2 = no_slot;
  Position pos;
  Value value;
  std::string name;
  std::vector<Node*> kids;
  std::vector<Op> ops;
  std::vector<std::string> keys;
  std::vector<SwitchCase> cases;
};

struct Function {
  std::string name;
  std::uint32_t params = 0;
  std::uint32_t slots = 0;  // frame size: parameters and every local
  Node* body = nullptr;
  Position pos;
};

struct Program {
  std::vector<std::unique_ptr<Node>> nodes;  // owns every node
  std::vector<Function> functions;
  std::vector<Node*> top;  // top-level statements
  std::uint32_t top_slots = 0;
  // Slots of variables declared at the outermost level, in order of declaration, with names.
  std::vector<std::pair<std::uint32_t, std::string>> top_variables;
  std::uint32_t max_slots = 0;       // largest frame of any function
  std::uint32_t property_sites = 0;  // property reads, each remembering where it found its key

  Node* make(NodeKind k, Position p) {
    nodes.push_back(std::make_unique<Node>());
    Node* n = nodes.back().get();
    n->kind = k;
    n->pos = p;
    return n;
  }
};

// Gives every node of a parsed program the function that runs it (see the top of this file).
void lower(Program& program);

}  // namespace pivora::filters::script::detail
