/*
 * Drives the interpreter end to end: script text goes through compile, then Interpreter::run or
 * call, and the printed result, its type or the error is compared with what is expected. Table
 * tests pass each source through run_source, which uses a new engine and new globals, so no case
 * depends on another. The limit tests mostly pair a script that just fits with one that goes over.
 * The engine tests use the C++ interface directly, since they need one script, engine or Globals
 * to live across several runs or calls.
 */
#include "filters/script/interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pivora::filters::script {
namespace {

// Holds the result of either stage, so a test need not know whether an error came from compile or
// from run. The kind means something only when ok is false; after a success it keeps its default,
// runtime.
struct Outcome {
  bool ok = false;
  std::string text;  // display of the value, or the error text
  std::string type;  // type of the value
  ErrorKind kind = ErrorKind::runtime;
};

// The same limits go to compile and to the engine because each enforces a different part: nesting
// depth and literal length fail while compiling, operations and call depth while running. Passing
// them to one alone would leave the defaults in force in the other.
Outcome run_source(const std::string& src, const Limits& limits = {}) {
  Outcome o;
  auto script = compile(src, limits);
  if (!script) {
    o.text = script.error().to_string();
    o.kind = script.error().kind;
    return o;
  }
  Interpreter engine(limits);
  Globals globals;
  auto r = engine.run(**script, globals);
  if (!r) {
    o.text = r.error().to_string();
    o.kind = r.error().kind;
    return o;
  }
  // From here text holds the displayed value and no longer an error. Both strings are copies owned
  // by the Outcome, so they outlive the script, the engine and the globals, which end with this
  // call.
  o.ok = true;
  o.text = display(*r);
  o.type = std::string(type_name(*r));
  return o;
}

struct ValueCase {
  const char* source;
  const char* value;  // display of the result
  const char* type;
};

// The type is checked beside the text because display alone is ambiguous: a string prints without
// quotes at the top level, so the string "5" and the integer 5 look the same.
void expect_values(const std::vector<ValueCase>& cases) {
  for (const auto& c : cases) {
    Outcome o = run_source(c.source);
    EXPECT_TRUE(o.ok) << c.source << "\n  failed: " << o.text;
    // After a failure text is the error message, so comparing it with the expected value would
    // just report the same failure again.
    if (!o.ok) continue;
    EXPECT_EQ(o.text, c.value) << c.source;
    EXPECT_EQ(o.type, c.type) << c.source;
  }
}

struct ErrorCase {
  const char* source;
  const char* message;  // the whole error text, place included
};

// The whole text is compared, place included, so moving a construct within a source string changes
// the expected position. The kind is not compared here; tests that care about it call run_source
// themselves.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    Outcome o = run_source(c.source);
    EXPECT_FALSE(o.ok) << c.source << "\n  gave: " << o.text;
    EXPECT_EQ(o.text, c.message) << c.source;
  }
}

// A hexadecimal literal may fill all 64 bits and is read as two's complement, so
// 0xffffffffffffffff is -1, while a decimal literal above 9223372036854775807 is refused (see
// ErrorsNameThePlace). A backslash at a line end drops the break and the leading blanks of the
// next line. Maps print in key order, not in the order written. A leading byte order mark and CRLF
// line ends are accepted.
TEST(ScriptValues, LiteralsAndKinds) {
  expect_values({
      {"()", "()", "()"},
      {"true", "true", "bool"},
      {"42", "42", "i64"},
      {"-7", "-7", "i64"},
      {"1_000_000", "1000000", "i64"},
      {"0xff", "255", "i64"},
      {"0xFF_FF", "65535", "i64"},
      {"0b1011", "11", "i64"},
      {"0o17", "15", "i64"},
      {"0xffffffffffffffff", "-1", "i64"},
      {"9223372036854775807", "9223372036854775807", "i64"},
      {"1.5", "1.5", "f64"},
      {"2.0", "2.0", "f64"},
      {"1e3", "1000.0", "f64"},
      {"2.5e-1", "0.25", "f64"},
      {"1_0.2_5", "10.25", "f64"},
      {R"("a\"b\\c")", "a\"b\\c", "string"},
      {R"("\x41\u4e2d\U0001F600")", "A中😀", "string"},
      {R"("tab\there")", "tab\there", "string"},
      {"\"one \\\n     two\"", "one two", "string"},
      {"[1, 2.5, \"x\", [true]]", "[1, 2.5, \"x\", [true]]", "array"},
      {"[1, 2,]", "[1, 2]", "array"},
      {"#{b: 2, a: 1, \"c d\": 3}", "#{\"a\": 1, \"b\": 2, \"c d\": 3}", "map"},
      {"#{}", "#{}", "map"},
      {"1..4", "1..4", "range"},
      {"// comment\n/* block /* nested */ still */ 5", "5", "i64"},
      {"\xEF\xBB\xBFlet a = 1;\r\nlet b = \"x\\\r\n   y\";\r\nb + a", "xy1", "string"},
  });
}

// Arrays and maps behave as values at every depth: a change through a second variable, a parameter
// or a map entry does not reach the original. In the b[0][0] case even the inner array must be
// separated before it is written, or a would show 9.
TEST(ScriptValues, CopiedOnAssignment) {
  expect_values({
      {"let a = [1, 2]; let b = a; b.push(3); a", "[1, 2]", "array"},
      {"let a = #{x: 1}; let b = a; b.x = 2; a.x", "1", "i64"},
      {"let a = [[1]]; let b = a; b[0][0] = 9; a", "[[1]]", "array"},
      {"fn f(v) { v.push(9); v } let a = [1]; f(a); a", "[1]", "array"},
      {"let a = [1]; let m = #{k: a}; a.push(2); m.k", "[1]", "array"},
  });
}

// Integer division truncates toward zero and the remainder takes the sign of the left side, so -7
// / 2 is -3 and -7 % 3 is -1. Powers group from the right: 2 ** 3 ** 2 is 2 ** 9, or 512, not 64.
// One float operand makes the operation a float one, which is why 1.0 / 0 gives inf where 1 / 0
// fails.
TEST(ScriptOperators, Arithmetic) {
  expect_values({
      {"1 + 2 * 3", "7", "i64"},
      {"(1 + 2) * 3", "9", "i64"},
      {"7 / 2", "3", "i64"},
      {"-7 / 2", "-3", "i64"},
      {"-7 % 3", "-1", "i64"},
      {"7.5 % 2", "1.5", "f64"},
      {"2 ** 10", "1024", "i64"},
      {"2 ** 3 ** 2", "512", "i64"},
      {"2.0 ** 0.5 > 1.41", "true", "bool"},
      {"2 ** -1.0", "0.5", "f64"},
      {"1 + 2.5", "3.5", "f64"},
      {"3 * 0.5", "1.5", "f64"},
      {"1 / 2.0", "0.5", "f64"},
      {"1.0 / 0", "inf", "f64"},
      {"-1.0 / 0.0", "-inf", "f64"},
      {"(0.0 / 0.0).is_nan()", "true", "bool"},
      {"- -3", "3", "i64"},
      {"+4", "4", "i64"},
      {"let x = 5; -x", "-5", "i64"},
      {"\"a\" + \"b\"", "ab", "string"},
      {"\"n=\" + 5", "n=5", "string"},
      {"1.5 + \"x\"", "1.5x", "string"},
      {"\"x\" + ()", "x", "string"},
      {"[1] + [2, 3]", "[1, 2, 3]", "array"},
  });
  // The smallest integer is built as -9223372036854775807 - 1 because its positive half does not
  // fit a literal. Dividing it by -1, or negating it, would need 9223372036854775808, one more
  // than the largest value, so both must be caught before the C++ operation. The place is that of
  // the operator, not of the left operand.
  expect_errors({
      {"9223372036854775807 + 1",
       "Arithmetic overflow: 9223372036854775807 + 1 (line 1, position 21)"},
      {"let x = -9223372036854775807 - 1; x - 1",
       "Arithmetic overflow: -9223372036854775808 - 1 (line 1, position 37)"},
      {"4611686018427387904 * 2",
       "Arithmetic overflow: 4611686018427387904 * 2 (line 1, position 21)"},
      {"1 / 0", "Division by zero: 1 / 0 (line 1, position 3)"},
      {"1 % 0", "Division by zero: 1 % 0 (line 1, position 3)"},
      {"let m = -9223372036854775807 - 1; m / -1",
       "Arithmetic overflow: -9223372036854775808 / -1 (line 1, position 37)"},
      {"2 ** 63", "Arithmetic overflow: 2 ** 63 (line 1, position 3)"},
      {"2 ** -1", "Integer raised to a negative power: 2 ** -1 (line 1, position 3)"},
      {"let m = -9223372036854775807 - 1; -m",
       "Arithmetic overflow: -(-9223372036854775808) (line 1, position 35)"},
      {"true + 1", "Operator '+' is not defined for bool and i64 (line 1, position 6)"},
      {"[1] - [1]", "Operator '-' is not defined for array and array (line 1, position 5)"},
      {"-\"s\"", "Operator '-' is not defined for string (line 1, position 1)"},
  });
}

TEST(ScriptOperators, ComparisonLogicBitsAndMembership) {
  expect_values({
      {"1 == 1.0", "true", "bool"},
      {"1 == \"1\"", "false", "bool"},
      {"() == ()", "true", "bool"},
      {"[1, 2] == [1, 2]", "true", "bool"},
      {"#{a: 1} == #{a: 1.0}", "true", "bool"},
      {"#{a: 1} != #{a: 2}", "true", "bool"},
      {"1 != \"x\"", "true", "bool"},
      {"2 < 2.5", "true", "bool"},
      {"\"abc\" < \"abd\"", "true", "bool"},
      {"1 < \"2\"", "false", "bool"},
      {"3 >= 3", "true", "bool"},
      {"true && false || true", "true", "bool"},
      {"false && (1 / 0 == 0)", "false", "bool"},
      {"true || (1 / 0 == 0)", "true", "bool"},
      {"!true", "false", "bool"},
      {"6 & 3", "2", "i64"},
      {"6 | 3", "7", "i64"},
      {"6 ^ 3", "5", "i64"},
      {"1 << 4", "16", "i64"},
      {"-16 >> 2", "-4", "i64"},
      {"true ^ true", "false", "bool"},
      {"() ?? 3", "3", "i64"},
      {"0 ?? 3", "0", "i64"},
      {"#{a: 1}.b ?? \"none\"", "none", "string"},
      {"2 in [1, 2, 3]", "true", "bool"},
      {"2.0 in [1, 2]", "true", "bool"},
      {"\"k\" in #{k: ()}", "true", "bool"},
      {"\"z\" in #{k: 1}", "false", "bool"},
      {"\"ell\" in \"hello\"", "true", "bool"},
      {"5 in 1..5", "false", "bool"},
      {"5 in 1..=5", "true", "bool"},
  });
  // No value is converted to a boolean, so && and || name the side that is wrong. In false || 2
  // the right side is checked because the left one did not settle the result. Shift counts of 64
  // and -1 are refused, as C++ leaves such shifts of a 64-bit integer undefined.
  expect_errors({
      {"1 && true", "The left side of '&&' must be a boolean, not i64 (line 1, position 3)"},
      {"false || 2", "The right side of '||' must be a boolean, not i64 (line 1, position 10)"},
      {"!1", "Operator '!' is not defined for i64 (line 1, position 1)"},
      {"1 << 64", "Bit shift out of range: 1 << 64 (line 1, position 3)"},
      {"1 << -1", "Bit shift out of range: 1 << -1 (line 1, position 3)"},
      {"1 in 5", "Operator 'in' is not defined for i64 and i64 (line 1, position 3)"},
  });
}

// Reading a missing map key gives (), but an array index outside the array is an error. Negative
// indexes count from the end. In the pop case, a.pop() yields [7, 8], so the index is 2 - 1 = 1
// and the result is 8, although a is already empty. In the last case a grows to 1 + 100 elements
// while x still gets the old 1.
TEST(ScriptOperators, PropertiesAndIndexing) {
  expect_values({
      {"let m = #{a: #{b: 2}}; m.a.b", "2", "i64"},
      {"let m = #{a: 1}; m.missing", "()", "()"},
      {"let m = #{a: 1}; m[\"a\"]", "1", "i64"},
      {"let m = #{a: 1}; m[\"zz\"]", "()", "()"},
      {"let a = [10, 20, 30]; a[1]", "20", "i64"},
      {"let a = [10, 20, 30]; a[-1]", "30", "i64"},
      {"[[1, 2], [3, 4]][1][0]", "3", "i64"},
      {"#{a: [1, #{b: 5}]}.a[1].b", "5", "i64"},
      // An index expression that changes the container reads the container as it was.
      {"let a = [[7, 8]]; a[0][a.pop().len() - 1]", "8", "i64"},
      {"let a = [[7, 8]]; a[0][{ a.clear(); 0 }]", "7", "i64"},
      {"let a = [[1]]; let x = a[0][{ for i in 0..100 { a.push(i); } 0 }]; [x, len(a)]", "[1, 101]",
       "array"},
  });
  // Array and indexing errors point at the opening bracket, property errors at the property name.
  // For one element the valid indexes run from -1 to 0, so -2 is the first one too low.
  expect_errors({
      {"let a = [1]; a[1]",
       "Array index 1 is out of bounds for an array of 1 element(s) (line 1, position 15)"},
      {"let a = [1]; a[-2]",
       "Array index -2 is out of bounds for an array of 1 element(s) (line 1, position 15)"},
      {"let a = [1]; a[\"x\"]", "Array index must be an integer, not string (line 1, position 15)"},
      {"let x = 1; x.y", "Property 'y' is not defined for i64 (line 1, position 14)"},
      {"let x = 5; x[0]", "Indexing is not defined for i64 (line 1, position 13)"},
  });
}

// In let x = x + 1 the right side still reads the older x, and a shadowing variable gives way to
// the outer one when its block ends. The first compound chain goes 15, 12, 24, 6, 2, the second 8,
// 16, 4 and the third 2, 10, 11. Adding a single value to an array appends it; adding an array
// appends its elements.
TEST(ScriptStatements, VariablesAndAssignment) {
  expect_values({
      {"let x; x", "()", "()"},
      {"let x = 1; x = 2; x", "2", "i64"},
      {"let x = 1; let x = x + 1; x", "2", "i64"},
      {"let x = 1; { let x = 5; } x", "1", "i64"},
      {"const K = 3; K * 2", "6", "i64"},
      {"let x = 10; x += 5; x -= 3; x *= 2; x /= 4; x %= 4; x", "2", "i64"},
      {"let x = 2; x **= 3; x <<= 1; x >>= 2; x", "4", "i64"},
      {"let x = 6; x &= 3; x |= 8; x ^= 1; x", "11", "i64"},
      {"let s = \"a\"; s += \"b\"; s", "ab", "string"},
      {"let a = [1]; a += 2; a += [3, 4]; a", "[1, 2, 3, 4]", "array"},
      {"let m = #{}; m.a = 1; m[\"b\"] = 2; m.a += 10; m", "#{\"a\": 11, \"b\": 2}", "map"},
      {"let a = [1, 2]; a[0] = 5; a[-1] += 1; a", "[5, 3]", "array"},
      {"let m = #{a: [1, 2]}; m.a[1] = 9; m", "#{\"a\": [1, 9]}", "map"},
      {"let a = [0, 0]; let i = 0; a[i] = 7; a", "[7, 0]", "array"},
  });
  // A constant also protects what lies inside it, so K.a = 2 fails like K = 2. Assigning to an
  // unknown name does not create a variable. The constant and literal-target errors point at the
  // assignment operator, the unknown variable at its name.
  expect_errors({
      {"const K = 1; K = 2;", "Cannot assign to constant 'K' (line 1, position 16)"},
      {"const K = #{a: 1}; K.a = 2;", "Cannot assign to constant 'K' (line 1, position 24)"},
      {"1 = 2;",
       "Cannot assign to this expression: only variables, properties and elements can be assigned "
       "(line 1, position 3)"},
      {"y = 1;", "Variable not found: y (line 1, position 1)"},
      {"let x = 1; x.a = 1;", "Property 'a' is not defined for i64 (line 1, position 14)"},
      {"let a = []; a[0] = 1;",
       "Array index 0 is out of bounds for an array of 0 element(s) (line 1, position 14)"},
  });
}

// Operators on variables, constants and properties, comparisons deciding a condition and updates
// of a variable run through code of their own; their results and errors are those of any other
// expression.
TEST(ScriptStatements, ShortPathsGiveTheUsualResults) {
  // A variable may change type in an update: 1 += 0.5 leaves a float. Operands are evaluated from
  // left to right, so a.pop() + a.len() is 2 + 1 = 3; the other order would give 2 + 2 = 4. In the
  // n + m.x case, n keeps the 1 it read before m.x became 5, so the sum is 6.
  expect_values({
      {"let i = 0; while i < 2.5 { i += 1; } i", "3", "i64"},
      {"let x = 1; x += 0.5; x", "1.5", "f64"},
      {"let x = 0.5; x -= 1; x", "-0.5", "f64"},
      {"let x = 7; x *= 2; x /= 4; x", "3", "i64"},
      {"let s = \"b\"; if s < \"c\" { 1 } else { 2 }", "1", "i64"},
      {"let x = (); if x == () { 1 } else { 2 }", "1", "i64"},
      {"let a = #{x: 2.0}; let b = #{x: 3}; a.x * b.x", "6.0", "f64"},
      {"let m = #{x: 1}; m.y == ()", "true", "bool"},
      {"let m = #{x: 1}; let n = m.x; m.x = 5; n + m.x", "6", "i64"},
      {"fn f() { this.x + this.y } let m = #{x: 1, y: 2}; m.f()", "3", "i64"},
      {"let a = [1, 2]; let t = a.pop() + a.len(); t", "3", "i64"},
  });
  // A compound assignment reports the plain operator, '+' or '-', but at the place of the compound
  // one. A condition that is not a boolean is reported at the place of its expression, which for i
  // + 1 is the operator at position 17.
  expect_errors({
      {"let i = 9223372036854775807; i += 1;",
       "Arithmetic overflow: 9223372036854775807 + 1 (line 1, position 32)"},
      {"let i = 1; if i + 1 { 2 }", "Condition must be a boolean, not i64 (line 1, position 17)"},
      {"let n = 5; n.x + 1", "Property 'x' is not defined for i64 (line 1, position 14)"},
      {"fn f() { this.x + 1 } f()", "'this' is not bound here (line 1, position 10)"},
      {"let s = \"a\"; s -= 1;",
       "Operator '-' is not defined for string and i64 (line 1, position 16)"},
  });
}

// An if without a matching branch and a switch without a matching case both give (). Switch cases
// match by type as well as number: 1.0 skips the case 1, although 1 == 1.0 is true. A for loop
// walks the array as it was at the start, so pushing inside it ends after two rounds. A catch
// variable holds the thrown value itself, or the error text with its place for a built-in error.
TEST(ScriptStatements, ControlFlow) {
  expect_values({
      {"if 1 > 2 { \"a\" } else if 2 > 1 { \"b\" } else { \"c\" }", "b", "string"},
      {"if false { 1 }", "()", "()"},
      {"let x = if true { 1 } else { 2 }; x", "1", "i64"},
      {"let i = 0; while i < 5 { i += 1; } i", "5", "i64"},
      {"let i = 0; loop { i += 1; if i == 3 { break; } } i", "3", "i64"},
      {"let i = 0; do { i += 1; } while i < 4; i", "4", "i64"},
      {"let i = 10; do { i += 1; } while i < 4; i", "11", "i64"},
      {"let i = 0; do { i += 1; } until i == 2; i", "2", "i64"},
      {"let s = 0; for x in [1, 2, 3] { s += x; } s", "6", "i64"},
      {"let s = 0; for i in 0..4 { s += i; } s", "6", "i64"},
      {"let s = 0; for i in 0..=4 { s += i; } s", "10", "i64"},
      {"let s = 0; for i in 5..1 { s += 1; } s", "0", "i64"},
      {"let s = \"\"; for (x, i) in [\"a\", \"b\"] { s += x + i; } s", "a0b1", "string"},
      {"let s = 0; for i in 0..10 { if i % 2 == 0 { continue; } s += i; } s", "25", "i64"},
      {"let n = 0; for i in 0..3 { for j in 0..3 { if j == 1 { break; } n += 1; } } n", "3", "i64"},
      {"let a = [1, 2]; for x in a { a.push(x); } a", "[1, 2, 1, 2]", "array"},
      {"let x = 3; switch x { 1 => \"one\", 2 | 3 => \"few\", _ => \"many\" }", "few", "string"},
      {"switch 7 { 0..5 => \"low\", 5..=9 => \"mid\", _ => \"high\" }", "mid", "string"},
      {"switch 9 { 1 => 1 }", "()", "()"},
      {"switch \"b\" { \"a\" => 1, \"b\" => { let t = 2; t * 10 } }", "20", "i64"},
      {"switch 4 { 4 if false => 1, _ => 2 }", "2", "i64"},
      {"switch 1.0 { 1 => \"int\", 1.0 => \"float\" }", "float", "string"},
      {"let v = 4; switch v { 4 if v > 10 => \"big\", 4 => \"four\" }", "four", "string"},
      {"try { throw \"bad\"; } catch (e) { \"caught \" + e }", "caught bad", "string"},
      {"try { throw #{code: 7}; } catch (e) { e.code }", "7", "i64"},
      {"try { 1 / 0 } catch (e) { e }", "Division by zero: 1 / 0 (line 1, position 9)", "string"},
      {"try { 1 } catch { 2 }", "1", "i64"},
      {"fn f() { throw 5; } try { f() } catch (e) { e + 1 }", "6", "i64"},
      // Errors caught deep inside recursion leave no call levels behind.
      {"fn f(n) { if n == 0 { throw 1; } f(n - 1) } let s = 0; "
       "for i in 0..20 { try { f(11) } catch { s += 1; } } s",
       "20", "i64"},
      {"let x = 1; x = 2; return x * 10; 99", "20", "i64"},
  });
  // The misplaced continue is reported although f is never called, so this check does not wait for
  // the body to run. Conditions accept booleans only, with no zero or non-zero rule. A map cannot
  // be iterated directly; a script has to go through keys() or values().
  expect_errors({
      {"throw \"stop\";", "Runtime error: stop (line 1, position 1)"},
      {"throw;", "Runtime error: () (line 1, position 1)"},
      {"if 1 { 2 }", "Condition must be a boolean, not i64 (line 1, position 4)"},
      {"while 0 { }", "Condition must be a boolean, not i64 (line 1, position 7)"},
      {"for x in 5 { }", "Cannot iterate over i64 (line 1, position 10)"},
      {"for x in #{} { }", "Cannot iterate over map (line 1, position 10)"},
      {"break;", "'break' must be inside a loop (line 1, position 1)"},
      {"fn f() { continue; }", "'continue' must be inside a loop (line 1, position 10)"},
  });
}

// Functions are told apart by name and number of parameters, may be called before their definition
// and hide a library function such as abs. Changes to 'this' are written back into the variable or
// nested property the method was called on, as in m.inner.set(2). A changing method on a constant
// works on a copy: C.push(2) gives no error and C stays [1].
TEST(ScriptFunctions, DefinitionsCallsAndMethods) {
  expect_values({
      {"fn add(a, b) { a + b } add(2, 3)", "5", "i64"},
      {"add(2, 3); fn add(a, b) { a + b }", "5", "i64"},
      {"fn f() { return 1; 2 } f()", "1", "i64"},
      {"fn f() { } f()", "()", "()"},
      {"fn f(x) { x * 2 } fn f(x, y) { x * y } f(4) + f(2, 3)", "14", "i64"},
      {"fn fact(n) { if n <= 1 { 1 } else { n * fact(n - 1) } } fact(10)", "3628800", "i64"},
      {"fn abs(x) { 99 } abs(-1)", "99", "i64"},
      {"(-3).abs()", "3", "i64"},
      {"let a = [3, 1, 2]; a.sort(); a.reverse(); a", "[3, 2, 1]", "array"},
      {"fn bump() { this += 1; } let x = 5; x.bump(); x", "6", "i64"},
      {"fn set(v) { this.k = v; } let m = #{}; m.set(4); m", "#{\"k\": 4}", "map"},
      {"fn set(v) { this.k = v; } let m = #{inner: #{}}; m.inner.set(2); m",
       "#{\"inner\": #{\"k\": 2}}", "map"},
      {"fn twice() { this * 2 } 21.twice()", "42", "i64"},
      {"let m = #{a: [1]}; m.a.push(2); m.a", "[1, 2]", "array"},
      {"const C = [1]; C.push(2); C", "[1]", "array"},
      {"print(\"hello\"); debug(1); 3", "3", "i64"},
      // Names are looked for only when their code runs.
      {"if false { nope(y); y = z.w(); } 3", "3", "i64"},
      {"let x = 1; fn f() { x } 4", "4", "i64"},
      {"try { nope() } catch (e) { \"caught\" }", "caught", "string"},
  });
  // Function bodies do not see top-level variables, hence the failure on x. Arguments are
  // evaluated before the function is looked up, so nope(missing) complains about the variable. A
  // script function called with the wrong count reports that count, whereas a library function
  // reports the argument types. Calling eval as a method is refused like calling it plainly.
  expect_errors({
      {"let x = 1; fn f() { x } f()", "Variable not found: x (line 1, position 21)"},
      {"fn f() { this } f()", "'this' is not bound here (line 1, position 10)"},
      {"nope(1)", "Function not found: nope (line 1, position 1)"},
      {"let a = [1]; a.nope()", "Function not found: nope (line 1, position 16)"},
      {"nope(missing)", "Variable not found: missing (line 1, position 6)"},
      {"fn f(a) { a } f(1, 2)", "Function not found: f with 2 argument(s) (line 1, position 15)"},
      {"fn f() { 1 } fn f() { 2 }",
       "Function 'f' with 0 parameter(s) is already defined (line 1, position 14)"},
      {"fn f(a, a) { }", "Duplicate parameter name: a (line 1, position 9)"},
      {"if true { fn g() { } }",
       "Functions can only be defined at the top level of the script (line 1, position 11)"},
      {"eval(\"1 + 1\")", "'eval' is disabled (line 1, position 1)"},
      {"\"x\".eval()", "'eval' is disabled (line 1, position 5)"},
      {"abs(\"x\")", "Function not found: abs (string) (line 1, position 1)"},
      {"let a = [1]; a.push()", "Function not found: push (array) (line 1, position 16)"},
  });
}

// String lengths and positions count characters, not UTF-8 bytes: len("中文") is 2 and "b" in
// "中文abc" is at 3. Note that int() drops the fraction but stays a float, while to_int() gives an
// integer. The insert case goes [1, 2, 3], then [1, 2, 9, 3] since -1 means before the last
// element, then appends 4 because 99 is past the end. Sorting puts NaN after the numbers.
TEST(ScriptFunctions, StandardLibrary) {
  expect_values({
      {"abs(-2.5)", "2.5", "f64"},
      {"sign(-4)", "-1", "i64"},
      {"sign(0.5)", "1", "i64"},
      {"sqrt(16)", "4.0", "f64"},
      {"exp(0)", "1.0", "f64"},
      {"ln(E())", "1.0", "f64"},
      {"log(1000.0)", "3.0", "f64"},
      {"log(8.0, 2.0)", "3.0", "f64"},
      {"sin(0.0) + cos(0.0) + tan(0.0)", "1.0", "f64"},
      {"asin(1.0) == PI() / 2", "true", "bool"},
      {"acos(1.0)", "0.0", "f64"},
      {"atan(1.0) * 4 == PI()", "true", "bool"},
      {"atan(1.0, -1.0).to_degrees()", "135.0", "f64"},
      {"sinh(0.0) + cosh(0.0) + tanh(0.0)", "1.0", "f64"},
      {"floor(-1.5)", "-2.0", "f64"},
      {"ceiling(1.2)", "2.0", "f64"},
      {"round(2.5)", "3.0", "f64"},
      {"int(-3.7)", "-3.0", "f64"},
      {"fraction(3.75)", "0.75", "f64"},
      {"min(3, 2)", "2", "i64"},
      {"max(3, 2.5)", "3.0", "f64"},
      {"to_int(-3.9)", "-3", "i64"},
      {"to_float(2)", "2.0", "f64"},
      {"to_radians(180.0) == PI()", "true", "bool"},
      {"is_nan(1.0)", "false", "bool"},
      {"is_finite(1.0 / 0.0)", "false", "bool"},
      {"type_of(1) + type_of(1.0) + type_of(\"\") + type_of(()) + type_of(true)",
       "i64f64string()bool", "string"},
      {"type_of([]) + type_of(#{}) + type_of(1..2) + type_of(1..=2)",
       "arraymaprangerange=", "string"},
      {"len([1, 2]) + len(#{a: 1}) + len(\"中文\")", "5", "i64"},
      {"let a = [1, 2, 3]; let p = a.pop(); [p, a]", "[3, [1, 2]]", "array"},
      {"let a = [1, 2, 3]; let p = a.shift(); [p, a]", "[1, [2, 3]]", "array"},
      {"let a = []; [a.pop(), a.shift()]", "[(), ()]", "array"},
      {"let a = [1, 3]; a.insert(1, 2); a.insert(-1, 9); a.insert(99, 4); a", "[1, 2, 9, 3, 4]",
       "array"},
      {"let a = [1, 2, 3]; let r = a.remove(0); [r, a, a.remove(9)]", "[1, [2, 3], ()]", "array"},
      {"let m = #{a: 1, b: 2}; let r = m.remove(\"a\"); [r, m]", "[1, #{\"b\": 2}]", "array"},
      {"let a = [1, 2]; a.clear(); a", "[]", "array"},
      {"let a = [1, 2, 3]; a.truncate(1); a", "[1]", "array"},
      {"let a = [3, 1.5, 2]; a.sort(); a", "[1.5, 2, 3]", "array"},
      {"let a = [\"b\", \"a\"]; a.sort(); a", "[\"a\", \"b\"]", "array"},
      {"let a = [1.0, 0.0 / 0.0, -1.0]; a.sort(); a[0] == -1.0 && a[1] == 1.0", "true", "bool"},
      {"[1, 2].contains(2)", "true", "bool"},
      {"\"hello\".contains(\"ll\")", "true", "bool"},
      {"#{a: 1}.contains(\"a\")", "true", "bool"},
      {"[5, 6].index_of(6)", "1", "i64"},
      {"[5, 6].index_of(7)", "-1", "i64"},
      {"\"中文abc\".index_of(\"b\")", "3", "i64"},
      {"#{b: 2, a: 1}.keys()", "[\"a\", \"b\"]", "array"},
      {"#{b: 2, a: 1}.values()", "[1, 2]", "array"},
      {"push([1], 2)", "()", "()"},
  });
  // Results that have no integer form are errors rather than wrapped or invented values: 1e30 is
  // beyond 64 bits, the smallest integer has no positive counterpart and NaN has no sign. The
  // place is that of the function name, also in a method call such as a.sort(), where it is
  // position 21.
  expect_errors({
      {"to_int(1e30)", "Cannot convert 1e+30 to an integer (line 1, position 1)"},
      {"abs(-9223372036854775807 - 1)",
       "Arithmetic overflow: abs(-9223372036854775808) (line 1, position 1)"},
      {"sign(0.0 / 0.0)", "Cannot take the sign of NaN (line 1, position 1)"},
      {"let a = [1, \"x\"]; a.sort();",
       "sort needs an array of numbers, of strings or of booleans only (line 1, position 21)"},
      {"sqrt(\"4\")", "Function not found: sqrt (string) (line 1, position 1)"},
  });
}

TEST(ScriptSyntax, ErrorsNameThePlace) {
  expect_errors({
      {"let = 5;", "Expected identifier after 'let' (found '=') (line 1, position 5)"},
      {"let x = 1\nlet y = 2;",
       "Expected ';' to end the statement (found let) (line 2, position 1)"},
      {"(1 + 2", "Expected ')' to close '(' (found end of script) (line 1, position 7)"},
      {"[1, 2", "Expected ']' to close the array (found end of script) (line 1, position 6)"},
      {"\"abc", "Unterminated string (line 1, position 1)"},
      {"\"a\\qb\"", "Invalid escape sequence in string: \\q (line 1, position 3)"},
      {"'c'",
       "Character literals are not supported; use a string in double quotes (line 1, position 1)"},
      {"1 @ 2", "Unexpected character '@' (line 1, position 3)"},
      {"/* open", "Unterminated block comment (line 1, position 1)"},
      {"12abc", "Invalid number: 12a (line 1, position 1)"},
      {"9223372036854775808",
       "Integer literal is too large: 9223372036854775808 (line 1, position 1)"},
      {"0x", "Invalid number: 0x (line 1, position 1)"},
      {"#{a: 1, a: 2}", "Duplicate property in map: a (line 1, position 9)"},
      {"if true 1", "Expected '{' after the condition of 'if' (found 1) (line 1, position 9)"},
      {"// 中文\nlet 中 = 1;", "Unexpected character (byte 0xe4) (line 2, position 5)"},
      {"do { } 1",
       "Expected 'while' or 'until' after the body of 'do' (found 1) (line 1, position 8)"},
      {"switch 1 { x => 1 }",
       "A switch case must be a literal value, a range of integers or '_' (line 1, position 12)"},
      {"{", "Missing '}' to close this block (line 1, position 1)"},
  });
}

// --- limits: the limit itself passes, one over fails.

std::string repeat(const std::string& s, int n) {
  // A count of zero or less gives an empty string.
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ScriptLimits, CallDepth) {
  // Each call but the last adds 1, so f(n) returns n and needs n + 1 frames at once.
  const std::string f = "fn f(n) { if n == 0 { 0 } else { 1 + f(n - 1) } } ";
  Outcome ok = run_source(f + "f(11)");  // twelve frames of f
  EXPECT_TRUE(ok.ok) << ok.text;
  EXPECT_EQ(ok.text, "11");
  // The thirteenth frame is one too many. The reported place, position 38, is the recursive call
  // inside f, not the call at the end of the source.
  Outcome over = run_source(f + "f(12)");
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.kind, ErrorKind::call_depth);
  EXPECT_EQ(over.text,
            "Function calls are nested more than 12 levels deep (in 'f') (line 1, position 38)");
  // Endless recursion ends in the same error instead of exhausting the C++ stack.
  Outcome endless = run_source("fn g() { g() } g()");
  // Here no argument ends the recursion, so the depth limit is what stops it.
  EXPECT_EQ(endless.kind, ErrorKind::call_depth);
}

TEST(ScriptLimits, ExpressionDepth) {
  // A statement's expression is one level; every parenthesis adds one.
  Outcome ok = run_source(repeat("(", 31) + "1" + repeat(")", 31));
  // One level for the statement and 31 for the parentheses make exactly 32.
  EXPECT_TRUE(ok.ok) << ok.text;
  Outcome over = run_source(repeat("(", 32) + "1" + repeat(")", 32));
  EXPECT_FALSE(over.ok);
  // The depth is checked while compiling, so a script that is too deep is a syntax error and runs
  // none of its statements. Position 33 is the 1 behind the 32 parentheses, where the level beyond
  // the limit would begin.
  EXPECT_EQ(over.kind, ErrorKind::syntax);
  EXPECT_EQ(over.text, "Expression nesting exceeds the limit of 32 levels (line 1, position 33)");
  // The same inside a function body, whose own block is one level.
  Outcome fn_ok = run_source("fn f() { " + repeat("(", 30) + "1" + repeat(")", 30) + " } f()");
  // The function's block and the statement's expression take two levels, which leaves room for 30
  // parentheses; 31 make 33 levels.
  EXPECT_TRUE(fn_ok.ok) << fn_ok.text;
  Outcome fn_over = run_source("fn f() { " + repeat("(", 31) + "1" + repeat(")", 31) + " } f()");
  EXPECT_FALSE(fn_over.ok);
  // Deep nesting of blocks, unary operators and arrays is bounded the same way.
  for (const std::string& deep :
       {repeat("{", 40) + repeat("}", 40), repeat("-", 40) + "1", repeat("[", 40) + repeat("]", 40),
        repeat("if true {", 40) + repeat("}", 40), "let a = [1]; a" + repeat("[0]", 40)}) {
    // Forty repetitions exceed 32 levels in each of these forms, the chain of [0] indexes
    // included, even though that chain is written flat. Checking for a syntax error shows that
    // they stop in compile, before the index on an integer could fail at run time.
    Outcome o = run_source(deep);
    EXPECT_FALSE(o.ok) << deep;
    EXPECT_EQ(o.kind, ErrorKind::syntax) << deep;
  }
  // A long flat sum or else-if chain is not nesting.
  Outcome sum = run_source("1" + repeat(" + 1", 500));
  // 1 plus 500 ones. The sum must be parsed without adding a level for each operator, or it would
  // fail after about thirty terms.
  EXPECT_EQ(sum.text, "501");
  // With x at 99 none of the 200 conditions holds, so control has to pass through the whole chain
  // to reach the final else.
  Outcome chain = run_source("let x = 99; " + repeat("if x == 0 { 0 } else ", 200) + "{ 1 }");
  EXPECT_EQ(chain.text, "1");
  // Limits are configurable per engine.
  Limits tight;
  // With three levels, ((1)) just fits: one for the statement and two for the parentheses. The
  // third pair needs a fourth level.
  tight.max_expr_depth = 3;
  EXPECT_FALSE(run_source("(((1)))", tight).ok);
  EXPECT_TRUE(run_source("((1))", tight).ok);
}

TEST(ScriptLimits, Functions) {
  // Builds f0 to f31, exactly 32 functions, each returning its own number, so f31() giving 31
  // shows that the last one was kept and can be called.
  std::string src;
  for (int i = 0; i < 32; ++i)
    src += "fn f" + std::to_string(i) + "() { " + std::to_string(i) + " } ";
  Outcome ok = run_source(src + "f31()");
  EXPECT_EQ(ok.text, "31");
  Outcome over = run_source(src + "fn g() { } g()");
  EXPECT_FALSE(over.ok);
  // The place is the 'fn' of the function over the limit. The ten one-digit definitions take 14
  // characters each and the other 22 take 16, 140 + 352 = 492 in all, so it starts at 493.
  // Changing the generated text moves this number.
  EXPECT_EQ(over.text, "Too many functions: at most 32 are allowed (line 1, position 493)");
}

TEST(ScriptLimits, Variables) {
  // Defines v0 to v95, which fills a frame to its limit of 96.
  std::string src;
  for (int i = 0; i < 96; ++i)
    src += "let v" + std::to_string(i) + " = " + std::to_string(i) + "; ";
  Outcome ok = run_source(src + "v95");
  EXPECT_EQ(ok.text, "95");
  Outcome over = run_source(src + "let w = 1; w");
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.kind, ErrorKind::too_many_variables);
  // The place is the 'let' that goes over. Ten definitions of 12 characters and 86 of 14 make 120
  // + 1204 = 1324 characters before it.
  EXPECT_EQ(over.text, "Too many variables: at most 96 may exist at once (line 1, position 1325)");
  // Variables of a finished block no longer count.
  Outcome reused = run_source("for i in 0..200 { let a = i; } " + src + "v0");
  // The loop variable and a must both be released before v0 to v95 are defined, since those need
  // all 96 places. If either survived the loop, the last definitions would fail.
  EXPECT_TRUE(reused.ok) << reused.text;
}

TEST(ScriptLimits, StringLength) {
  // 1024 bytes in total passes, 1025 fails, whether built at run time or written out.
  EXPECT_TRUE(run_source("let s = \"\"; for i in 0..1024 { s += \"x\"; } len(s)",
                         [] {
                           // The operation limit is raised so that the loop of 1024 rounds is
                           // stopped by the string limit, if by anything, and not by the default
                           // budget of 4096 operations.
                           Limits l;
                           l.max_operations = 100000;
                           return l;
                         }())
                  .ok);
  Limits many;
  many.max_operations = 100000;
  Outcome over = run_source("let s = \"\"; for i in 0..1025 { s += \"x\"; } len(s)", many);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.kind, ErrorKind::data_too_large);
  // The append that would make 1025 bytes fails, and the place is its += operator.
  EXPECT_EQ(over.text, "String is longer than the limit of 1024 bytes (line 1, position 34)");
  // A literal is checked in compile, so its message differs from the run-time one, and the place
  // is the opening quote.
  EXPECT_TRUE(run_source("\"" + std::string(1024, 'a') + "\"").ok);
  Outcome lit = run_source("\"" + std::string(1025, 'a') + "\"");
  EXPECT_EQ(lit.text, "String literal is longer than 1024 bytes (line 1, position 1)");
  // Both operands are within the limit, but their sum is 2000 bytes. The length of the result has
  // to be checked, not just that of the inputs.
  Outcome joined = run_source("let s = \"" + std::string(1000, 'a') + "\"; s + s");
  EXPECT_EQ(joined.kind, ErrorKind::data_too_large);
}

TEST(ScriptLimits, ArrayLength) {
  // The loop runs 128 times, so the last push fills the array exactly.
  Outcome ok = run_source("let a = []; for i in 0..128 { a.push(i); } len(a)");
  EXPECT_EQ(ok.text, "128");
  Outcome over = run_source("let a = []; for i in 0..129 { a.push(i); } len(a)");
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.kind, ErrorKind::data_too_large);
  // The place is the method name, push, not the array before it.
  EXPECT_EQ(over.text, "Array has more than the limit of 128 elements (line 1, position 33)");
  // Nested arrays count every element at every level, so sharing cannot multiply memory.
  Outcome nested =
      run_source("let a = []; for i in 0..64 { a.push(i); } let b = [a]; b.push(a); b");
  // a has 64 elements. [a] counts 1 + 64 = 65, and pushing a again adds another 65, giving 130,
  // which is over 128 although b itself has just two elements.
  EXPECT_EQ(nested.kind, ErrorKind::data_too_large);
  // Each round turns a count of n into 2 + 2n: 1, 4, 10, 22, 46, 94, 190. The sixth round passes
  // 128, long before the operation limit would end the loop.
  Outcome grown = run_source("let a = [0]; loop { a = [a, a]; }");
  EXPECT_EQ(grown.kind, ErrorKind::data_too_large);
  // Every way of growing an array must check the limit itself: appending a value, inserting,
  // appending an array and building a sum. The third script adds two elements a round, so its
  // round 65 would reach 130.
  for (const char* src : {"let a = []; for i in 0..129 { a += i; }",
                          "let a = []; for i in 0..129 { a.insert(0, i); }",
                          "let a = []; for i in 0..65 { a += [i, i]; }",
                          "let a = []; for i in 0..129 { a = a + [i]; }"}) {
    EXPECT_EQ(run_source(src).kind, ErrorKind::data_too_large) << src;
  }
}

TEST(ScriptLimits, MapSize) {
  // The keys k0 to k47 are all different, so 48 writes make 48 entries, exactly the limit.
  Outcome ok = run_source("let m = #{}; for i in 0..48 { m[\"k\" + i] = i; } len(m)");
  EXPECT_EQ(ok.text, "48");
  Outcome over = run_source("let m = #{}; for i in 0..49 { m[\"k\" + i] = i; } len(m)");
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.kind, ErrorKind::data_too_large);
  // Adding k48 fails at the place of the bracket in the assignment. The limit applies to new keys,
  // which is why the full map in the next check can still be written to.
  EXPECT_EQ(over.text, "Map has more than the limit of 48 properties (line 1, position 32)");
  // Writing an existing key of a full map is fine.
  EXPECT_TRUE(
      run_source("let m = #{}; for i in 0..48 { m[\"k\" + i] = i; } m.k0 = 5; m[\"k1\"] = 6; m.k0")
          .ok);
}

TEST(ScriptLimits, Operations) {
  const std::string src = "let s = 0; for i in 0..20 { s += i; } s";
  auto script = compile(src);
  ASSERT_TRUE(script);
  Interpreter engine;
  Globals g;
  ASSERT_TRUE(engine.run(**script, g));
  // The cost of the script is measured instead of written down, so a change in how operations are
  // counted does not break the test. The count includes more than the 20 loop rounds.
  const std::uint64_t needed = engine.operations();
  ASSERT_GT(needed, 20u);

  engine.set_max_operations(needed);
  // Running again on the same engine with exactly the measured limit also shows that counting
  // starts from zero for each run; a total carried over would fail here.
  auto at_limit = engine.run(**script, g);
  ASSERT_TRUE(at_limit) << at_limit.error().to_string();
  // 0 + 1 + ... + 19 is 190.
  EXPECT_EQ(display(*at_limit), "190");

  engine.set_max_operations(needed - 1);
  auto over = engine.run(**script, g);
  ASSERT_FALSE(over);
  // With one operation fewer the same script must fail, so the limit is exact in both directions.
  EXPECT_EQ(over.error().kind, ErrorKind::too_many_operations);
  EXPECT_EQ(over.error().message,
            "Too many operations: the limit is " + std::to_string(needed - 1));

  // Every iteration of a loop counts, even with an empty body.
  for (const char* endless :
       {"loop { }", "while true { }", "do { } while true", "for i in 0..9223372036854775807 { }",
        "let i = 0; loop { i += 1; }"}) {
    auto s = compile(endless);
    ASSERT_TRUE(s) << endless;
    Interpreter bounded;
    // g can be passed to a different script each time because run clears it first.
    auto r = bounded.run(**s, g);
    ASSERT_FALSE(r) << endless;
    EXPECT_EQ(r.error().kind, ErrorKind::too_many_operations) << endless;
  }

  // An endless loop cannot be caught by the script itself.
  Interpreter fresh;
  auto endless = compile("loop { try { loop { } } catch { } }");
  ASSERT_TRUE(endless);
  auto r = fresh.run(**endless, g);
  ASSERT_FALSE(r);
  // If the error were catchable, the inner loop would fail, the empty catch would swallow it and
  // the outer loop would start over without end.
  EXPECT_EQ(r.error().kind, ErrorKind::too_many_operations);
  // The operation that breaks the limit is itself counted: the default 4096 plus one. No further
  // operation is counted after it, so the catch block does not run.
  EXPECT_EQ(fresh.operations(), 4097u);
}

TEST(ScriptLimits, ProgressCallbackTerminates) {
  // The state behind the callback. ProgressFn is a plain function pointer and cannot capture
  // anything, so this is passed as its context and must outlive the runs.
  struct Watch {
    std::uint64_t last = 0;
    std::uint64_t stop_at = 0;
  } watch{0, 50};
  Interpreter engine;
  // No interval is given, so the default of 1 applies and the callback sees each count from 1 on.
  // With a larger interval it would first see a multiple of it, and the stop could come later than
  // 50.
  engine.on_progress(
      [](void* ctx, std::uint64_t ops) -> std::optional<Value> {
        auto* w = static_cast<Watch*>(ctx);
        w->last = ops;
        // Returning a value ends the run and returning nullopt lets it go on. The value travels
        // with the error.
        if (ops >= w->stop_at) return Value::from_string("enough");
        return std::nullopt;
      },
      &watch);
  auto script = compile("let i = 0; loop { i += 1; }");
  ASSERT_TRUE(script);
  Globals g;
  auto r = engine.run(**script, g);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::terminated);
  // The message contains the displayed value, while error().value keeps the value itself for a
  // host that wants to inspect it.
  EXPECT_EQ(r.error().message, "Script terminated: enough");
  EXPECT_EQ(r.error().value.as_string(), "enough");
  // A last count of exactly 50 shows that the callback is not called again after it asked to stop.
  EXPECT_EQ(watch.last, 50u);
  // Termination is not catchable either.
  auto caught = compile("try { loop { } } catch { 1 }");
  ASSERT_TRUE(caught);
  // The callback is still installed and watch needs no reset, because the count starts again with
  // the new run and reaches 50 once more.
  EXPECT_FALSE(engine.run(**caught, g));
}

TEST(ScriptEngine, GlobalsAndCalls) {
  auto script = compile(
      "let a = 1; const B = [2]; if true { let hidden = 3; } "
      "fn process(x, y) { this.n = (this.n ?? 0) + x + y; this.n }");
  ASSERT_TRUE(script);
  Interpreter engine;
  Globals g;
  ASSERT_TRUE(engine.run(**script, g));
  // Each entry holds a string_view and a pointer rather than copies, so it can be read only while
  // what it points to is alive and unchanged.
  auto vars = g.variables();
  // hidden belongs to the if block and is gone when the run ends, so just a and the constant B
  // remain, in order of definition.
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(vars[0].name, "a");
  EXPECT_EQ(display(*vars[0].value), "1");
  EXPECT_EQ(vars[1].name, "B");
  EXPECT_EQ(display(*vars[1].value), "[2]");

  auto fn = (*script)->find_function("process", 2);
  // The parameter count is part of the lookup: the same name with one parameter finds nothing.
  ASSERT_TRUE(fn);
  EXPECT_FALSE((*script)->find_function("process", 1));
  // Plays the part of 'this'. The function's changes stay in it, which is how a host keeps state
  // from one call to the next.
  Value state = Value::from_map({});
  Value args[] = {Value::from_int(2), Value::from_int(3)};
  auto r1 = engine.call(**script, *fn, args, &state);
  ASSERT_TRUE(r1);
  EXPECT_EQ(display(*r1), "5");
  auto r2 = engine.call(**script, *fn, args, &state);
  EXPECT_EQ(display(*r2), "10");
  EXPECT_EQ(display(state), "#{\"n\": 10}");
  // Wrong number of arguments is an error, not a crash.
  EXPECT_FALSE(engine.call(**script, *fn, std::span<const Value>(args, 1), &state));
}

// One property read or write meets maps of different keys in turn: what it found in one map
// must never stand for another's entry.
TEST(ScriptEngine, PropertiesOfMapsWithDifferentKeys) {
  // Each function reads or writes b at a single point in its code, while the maps hold it second,
  // first, second and not at all in key order. A remembered position must therefore be checked
  // against the key before use: in #{a: 7} a stale one could return 7 instead of ().
  expect_values({
      {"fn b(m) { m.b } [b(#{a: 1, b: 2}), b(#{b: 3}), b(#{c: 4, b: 5, a: 6}), b(#{}), "
       "b(#{a: 7})]",
       "[2, 3, 5, (), ()]", "array"},
      {"fn put(m) { m.b = 9; m } [put(#{a: 1, b: 2}), put(#{}), put(#{c: 3})]",
       "[#{\"a\": 1, \"b\": 9}, #{\"b\": 9}, #{\"b\": 9, \"c\": 3}]", "array"},
      {"fn add(m) { m.b += 1; m.b } [add(#{a: 1, b: 2}), add(#{b: 10})]", "[3, 11]", "array"},
      {"let ms = [#{x: 1}, #{y: 2, x: 3}]; let t = 0; for m in ms { t += m.x; } t", "4", "i64"},
  });
}

// Calling with arguments moved in gives what calling with copies gives.
TEST(ScriptEngine, CallTakingItsArguments) {
  auto script = compile("fn f(a, b) { a.push(b); a }");
  ASSERT_TRUE(script);
  Interpreter engine;
  const auto fn = (*script)->find_function("f", 2);
  ASSERT_TRUE(fn);
  // args[0] starts as a copy of this value. Moving the argument in lets the function change it in
  // place, but not if that would also change kept.
  const Value kept = Value::from_array({Value::from_int(1)});
  Value args[] = {kept, Value::from_int(2)};
  auto r = engine.call_taking(**script, *fn, args);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(display(*r), "[1, 2]");
  EXPECT_EQ(display(kept), "[1]") << "a copy of the caller's value is changed, not the value";
  // A separate array is needed because the first call moved the contents out of args. The count is
  // checked before the body runs, and the message gives both the expected and the actual number.
  Value one[] = {Value::from_int(1)};
  auto wrong = engine.call_taking(**script, *fn, one);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Function 'f' takes 2 argument(s), not 1");
}

TEST(ScriptEngine, CompiledScriptIsSharedSafely) {
  // One compiled script, its constants included, used by two engines: each keeps its own values.
  auto script = compile("fn process(a, b) { let s = \"k\"; this[s] = a; this }");
  // The string "k" is a constant of the compiled script and is used as a map key by both engines,
  // so no run may alter it.
  ASSERT_TRUE(script);
  Interpreter e1, e2;
  Value s1 = Value::from_map({}), s2 = Value::from_map({});
  // The function does not use b; the default Value just fills the second place, since the number
  // of arguments must match.
  Value a1[] = {Value::from_int(1), Value()};
  Value a2[] = {Value::from_int(2), Value()};
  auto fn = *(*script)->find_function("process", 2);
  // The function is called without a run of the top-level statements before it; a call needs just
  // the script and the function's index. Each engine gets its own map as 'this'.
  ASSERT_TRUE(e1.call(**script, fn, a1, &s1));
  ASSERT_TRUE(e2.call(**script, fn, a2, &s2));
  // Different values under the same key show that neither call wrote into the other's map or into
  // anything they share through the script.
  EXPECT_EQ(display(s1), "#{\"k\": 1}");
  EXPECT_EQ(display(s2), "#{\"k\": 2}");
}

}  // namespace
}  // namespace pivora::filters::script
