// The reading rules of the four sources, shown on a small record that has every kind of field.

#include "codec/record.h"

#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codec/kept_members.h"
#include "codec/toml_reader.h"

namespace sample {

// The enumerators run from 0 to 3 in the same order as the texts in EnumSpec<sample::Mode>. That
// list gives no numbers, so position is the only link between the two, and a new enumerator needs
// its text at the same place.
enum class Mode : std::uint8_t { off, ramp, momentum, both };

// The defaulted comparison goes by float value, so a zone of -0.0f equals one of 0.0f, and a lost
// sign would pass an equality check. The sign is checked on the written text instead.
struct Inner {
  float zone = 30.0f;
  bool flag = true;
  bool operator==(const Inner&) const = default;
};

// The defaults show up in the tests: a count that was never read is 7, which can be told apart
// from a count read as 0. Changing a default here also changes the JSON texts expected for a bare
// record.
struct Sample {
  std::string name;
  std::uint32_t count = 7;
  float ratio = 0.5f;
  std::optional<std::uint8_t> axes;
  Mode mode = Mode::off;
  // A list that is read replaces these two default points instead of adding to them: `points =
  // [[1, 2, 3]]` gives exactly one point, {1, 2}.
  std::vector<std::array<float, 2>> points{{0.0f, 0.0f}, {1.0f, 1.0f}};
  Inner inner;
  std::optional<std::string> note;
  bool operator==(const Sample&) const = default;
};

// A TOML document is a table at its root, so a Sample read from the root could not be shown as a
// string, a number or a positional list. Under the key `s` it can be, as in `s = ["a"]` or `s =
// "x"`, and errors get a key path to check.
struct Doc {
  Sample s;
  bool operator==(const Doc&) const = default;
};

// A record that passes over keys it does not know.
struct Open {
  std::string id;
  float size = 1.0f;
  bool operator==(const Open&) const = default;
};

// Gives Open a key of its own in TOML, so that the whole record can be put in as something other
// than a table written out by keys, such as `o = 1979-05-27`.
struct OpenDoc {
  Open o;
  bool operator==(const OpenDoc&) const = default;
};

// A record whose array form must give its optional field; only the defaulted ones run out.
struct Arrayed {
  std::string id;
  std::optional<std::string> label;
  std::uint8_t level = 3;
  bool operator==(const Arrayed&) const = default;
};

// A record whose array form lets only its note run out, with a machine-word count and a map of
// texts given as an optional field.
// Every member left out at times, the first ones too: the commas between members move.
struct Sparse {
  std::optional<std::int32_t> a;
  std::vector<std::string> b;
  float c = 0.0f;
  std::optional<Mode> d;
  bool operator==(const Sparse&) const = default;
};

// In array form `[5]` is refused with length 2: count takes position 0, note at position 1 may run
// out, and names at position 2 may not, so 2 is the length reported. The element has to be there,
// but may be null.
struct Counted {
  std::uint64_t count = 0;
  std::optional<std::string> note;
  std::optional<std::map<std::string, std::string>> names;
  bool operator==(const Counted&) const = default;
};

}  // namespace sample

namespace pivora::codec {

using namespace std::string_view_literals;

template <>
struct EnumSpec<sample::Mode> {
  static constexpr std::string_view type_name = "enum Mode";
  // These texts are matched exactly, case included: `Ramp` and the empty string are both unknown
  // variants. The "expected one of" messages list them in this order.
  static constexpr std::array names = {"off"sv, "ramp"sv, "momentum"sv, "both"sv};
};

template <>
struct RecordSpec<sample::Inner> {
  using R = sample::Inner;
  static constexpr std::string_view type_name = "struct Inner";
  // Neither key is required, and the tuple order is also the positional order: `inner = [1.5]`
  // reads as zone 1.5 with flag left at its default of true.
  static constexpr auto fields = std::make_tuple(field("zone", &R::zone), field("flag", &R::flag));
};

template <>
struct RecordSpec<sample::Sample> {
  using R = sample::Sample;
  static constexpr std::string_view type_name = "struct Sample";
  // One order serves three purposes: the key list in unknown-field messages, the positions of the
  // array form and the order of written members. The ignored key `legacy` has no member in Sample
  // and is not written, yet it holds a position. That makes nine elements for eight members, and
  // in `["a",1,2,3,"off",[],[],null,"n"]` the null goes to `legacy` and "n" to note.
  static constexpr auto fields = std::make_tuple(
      required("name", &R::name), field("count", &R::count), field("ratio", &R::ratio),
      field("axes", &R::axes, &omit_absent<std::uint8_t>), field("mode", &R::mode),
      field("points", &R::points), field("inner", &R::inner), ignored<SkipAny>("legacy"),
      field("note", &R::note));
};

template <>
struct RecordSpec<sample::Doc> {
  using R = sample::Doc;
  static constexpr std::string_view type_name = "struct Doc";
  // The key is required, so even an empty TOML text, which parses to an empty root table, fails
  // with "missing field `s`".
  static constexpr auto fields = std::make_tuple(required("s", &R::s));
};

template <>
struct RecordSpec<sample::Open> {
  using R = sample::Open;
  static constexpr std::string_view type_name = "struct Open";
  // Without this member a record refuses keys it does not declare, as Sample and Doc do. The
  // setting covers this record's own keys only: OpenDoc, which holds an Open, does not declare it.
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields = std::make_tuple(required("id", &R::id), field("size", &R::size));
};

template <>
struct RecordSpec<sample::OpenDoc> {
  using R = sample::OpenDoc;
  static constexpr std::string_view type_name = "struct OpenDoc";
  static constexpr auto fields = std::make_tuple(required("o", &R::o));
};

template <>
struct RecordSpec<sample::Arrayed> {
  using R = sample::Arrayed;
  static constexpr std::string_view type_name = "struct Arrayed";
  // The two helpers for keys that may be missing differ in the array form. label, declared with
  // optional, may be missing from an object but not from an array that ends early; level, declared
  // with field, may be missing from both and then stays 3.
  static constexpr auto fields = std::make_tuple(
      required("id", &R::id), optional("label", &R::label), field("level", &R::level));
};

// The explicit instantiation has to follow the RecordSpec specialization above it, because a
// specialization must be declared before the first use that would instantiate the primary
// template.
template struct RecordIo<sample::Arrayed>;

template <>
struct RecordSpec<sample::Counted> {
  using R = sample::Counted;
  static constexpr std::string_view type_name = "struct Counted";
  // The codec named for count decides how errors word the expected type: a wrong value is reported
  // as "expected usize". note and names have no omission rule, so an absent one is written as
  // null.
  static constexpr auto fields =
      std::make_tuple(required<UsizeCodec>("count", &R::count), field("note", &R::note),
                      optional("names", &R::names));
};

template <>
struct RecordSpec<sample::Sparse> {
  using R = sample::Sparse;
  static constexpr std::string_view type_name = "struct Sparse";
  // c has no omission rule, so the written object is never empty. When a and b are both left out,
  // c becomes the first member and must have no comma before it, as in `{"c":0.0}`.
  static constexpr auto fields =
      std::make_tuple(field("a", &R::a, &omit_absent<std::int32_t>),
                      field("b", &R::b, &omit_empty<std::vector<std::string>>), field("c", &R::c),
                      field("d", &R::d, &omit_absent<sample::Mode>));
};

// These have to come after the RecordSpec of the record itself and of each record nested in it:
// Sample needs Inner, Doc needs Sample and OpenDoc needs Open.
template struct RecordIo<sample::Sample>;
template struct RecordIo<sample::Doc>;
template struct RecordIo<sample::Open>;
template struct RecordIo<sample::OpenDoc>;

namespace {

using sample::Doc;
using sample::Mode;
using sample::Open;
using sample::OpenDoc;
using sample::Sample;

// Must follow the tuple in RecordSpec<sample::Sample> key for key, the ignored `legacy` included.
// A field added there changes this text and the "with 9 elements" messages in the tables below.
constexpr const char* kSampleKeys =
    "one of `name`, `count`, `ratio`, `axes`, `mode`, `points`, `inner`, `legacy`, `note`";

std::string unknown(const char* key) {
  return std::string("unknown field `") + key + "`, expected " + kSampleKeys;
}

// A case reads a document; `error` empty means success. `path` is the dotted key path that the
// error carries on the TOML road.
struct Case {
  std::string input;
  std::string error;
  // The default lets a case be written with two values. The JSON and buffered tables do so and do
  // not compare the path; in the TOML table an empty path is a real expectation, as for an error
  // at the root.
  std::string path = {};
};

// Turns {"s", "inner", "flag"} into "s.inner.flag". An empty list, as for an error in the root
// table, gives an empty string.
std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : ".") + k;
  return out;
}

// Puts failures of the TOML parser and of the record reader into one table, since a case only
// states the message a user would get. Reading goes through Doc, so errors within the record have
// a path that begins with `s`.
TEST(RecordReadingToml, ConformanceTable) {
  // The path names the key whose value was refused, while an unknown or missing key gives the path
  // of the table around it. Array elements add nothing: a bad element in `points = [[1, "x"]]` is
  // still at `s.points`, and one in `s = ["a", "one"]` is at `s`.
  const Case cases[] = {
      {"[s]\nname = \"a\"\n", ""},
      {"s = {name = \"a\", count = 0}\n", ""},
      {"[s]\nname = \"a\"\nColour = 1\nshade = 2\n", unknown("Colour"), "s"},
      {"[s]\ncount = 1\n", "missing field `name`", "s"},
      {"[s]\nZZ = 1\n", unknown("ZZ"), "s"},
      {"s = {}\n", "missing field `name`", "s"},
      {"[s]\nname = \"a\"\nname = \"b\"\n", "duplicate key `name` in table `s`"},
      {"[s]\nname = 1\n", "invalid type: integer `1`, expected a string", "s.name"},
      {"[s]\nname = \"a\"\ncount = 100.0\n", "invalid type: floating point `100.0`, expected u32",
       "s.count"},
      {"[s]\nname = \"a\"\ncount = -1\n", "invalid value: integer `-1`, expected u32", "s.count"},
      {"[s]\nname = \"a\"\ncount = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32", "s.count"},
      {"[s]\nname = \"a\"\ncount = 4294967295\n", ""},
      {"[s]\nname = \"a\"\nratio = \"x\"\n", "invalid type: string \"x\", expected f32", "s.ratio"},
      {"[s]\nname = \"a\"\nratio = true\n", "invalid type: boolean `true`, expected f32",
       "s.ratio"},
      {"[s]\nname = \"a\"\nratio = 1979-05-27\n", "invalid type: map, expected f32", "s.ratio"},
      {"[s]\nname = \"a\"\naxes = 256\n", "invalid value: integer `256`, expected u8", "s.axes"},
      {"[s]\nname = \"a\"\naxes = 2.0\n", "invalid type: floating point `2.0`, expected u8",
       "s.axes"},
      {"[s]\nname = \"a\"\ninner = {flag = 1}\n", "invalid type: integer `1`, expected a boolean",
       "s.inner.flag"},
      {"[s]\nname = \"a\"\ninner = \"x\"\n", "invalid type: string \"x\", expected struct Inner",
       "s.inner"},
      {"[s]\nname = \"a\"\ninner = 1.5\n",
       "invalid type: floating point `1.5`, expected struct Inner", "s.inner"},
      {"[s]\nname = \"a\"\ninner = 1979-05-27\n",
       "unknown field `$__toml_private_datetime`, expected `zone` or `flag`", "s.inner"},
      {"[s]\nname = \"a\"\ninner = [1.5]\n", ""},
      // Enumerations: a name, or a one-entry table whose content is empty.
      {"[s]\nname = \"a\"\nmode = \"ramp\"\n", ""},
      {"[s]\nname = \"a\"\nmode = {ramp = {}}\n", ""},
      {"[s]\nname = \"a\"\nmode = {ramp = []}\n", ""},
      {"[s]\nname = \"a\"\n[s.mode.ramp]\n", ""},
      {"[s]\nname = \"a\"\nmode = \"Ramp\"\n",
       "unknown variant `Ramp`, expected one of `off`, `ramp`, `momentum`, `both`", "s.mode"},
      {"[s]\nname = \"a\"\nmode = \"\"\n",
       "unknown variant ``, expected one of `off`, `ramp`, `momentum`, `both`", "s.mode"},
      {"[s]\nname = \"a\"\nmode = {}\n", "wanted exactly 1 element, found 0 elements", "s.mode"},
      {"[s]\nname = \"a\"\nmode = {ramp = {}, both = {}}\n",
       "wanted exactly 1 element, more than 1 element", "s.mode"},
      {"[s]\nname = \"a\"\n[s.mode]\nramp = {}\nboth = {}\n",
       "wanted exactly 1 element, more than 1 element", "s.mode"},
      {"[s]\nname = \"a\"\nmode = {Ramp = 1}\n",
       "unknown variant `Ramp`, expected one of `off`, `ramp`, `momentum`, `both`", "s.mode"},
      {"[s]\nname = \"a\"\nmode = {ramp = 1}\n", "expected table, found integer", "s.mode"},
      {"[s]\nname = \"a\"\nmode = {ramp = \"yes\"}\n", "expected table, found string", "s.mode"},
      {"[s]\nname = \"a\"\nmode = {ramp = [1]}\n", "expected empty table", "s.mode"},
      {"[s]\nname = \"a\"\nmode = {ramp = {x = 1}}\n", "expected empty table", "s.mode"},
      {"[s]\nname = \"a\"\n[[s.mode.ramp]]\n", "expected empty array", "s.mode"},
      {"[s]\nname = \"a\"\nmode = 3\n", "wanted string or table", "s.mode"},
      {"[s]\nname = \"a\"\nmode = [\"ramp\"]\n", "wanted string or table", "s.mode"},
      {"[s]\nname = \"a\"\nmode = 1979-05-27\n", "wanted string or table", "s.mode"},
      // Positional forms: defaults after the last element, surplus elements ignored unread.
      {"s = [\"a\"]\n", ""},
      {"s = []\n", "invalid length 0, expected struct Sample with 9 elements", "s"},
      {"s = [\"a\", 1, 2, 3, \"off\", [], [], {any = [1]}, \"n\", \"extra\", true]\n", ""},
      {"s = [\"a\", \"one\"]\n", "invalid type: string \"one\", expected u32", "s"},
      // Lists and fixed arrays.
      {"[s]\nname = \"a\"\npoints = []\n", ""},
      {"[s]\nname = \"a\"\npoints = [[1, 2, 3]]\n", ""},
      {"[s]\nname = \"a\"\npoints = [[1]]\n", "invalid length 1, expected an array of length 2",
       "s.points"},
      {"[s]\nname = \"a\"\npoints = [10]\n",
       "invalid type: integer `10`, expected an array of length 2", "s.points"},
      {"[s]\nname = \"a\"\npoints = [[1, \"x\"]]\n", "invalid type: string \"x\", expected f32",
       "s.points"},
      {"[s]\nname = \"a\"\npoints = {a = 1}\n", "invalid type: map, expected a sequence",
       "s.points"},
      {"[s]\nname = \"a\"\npoints = 1\n", "invalid type: integer `1`, expected a sequence",
       "s.points"},
      // The ignored key takes anything, but only once.
      {"[s]\nname = \"a\"\nlegacy = {deep = [[{x = 1979-05-27}]]}\n", ""},
      {"[s]\nname = \"a\"\n", ""},
      {"s = \"x\"\n", "invalid type: string \"x\", expected struct Sample", "s"},
      {"t = 1\n", "unknown field `t`, expected `s`"},
      // Nesting is bounded before anything recurses on it.
      {"[s]\nname = \"a\"\nlegacy = " + std::string(300, '[') + std::string(300, ']') + "\n",
       "NESTED"},
      {"[s]\nlegacy." +
           [] {
             // Builds a dotted key of 201 parts: the first "a" and 200 times ".a". The prefix
             // "legacy." makes it 202 parts. The depth comes from dots instead of brackets, so it
             // tests a limit separate from the one for nested arrays.
             std::string k = "a";
             for (int i = 0; i < 200; ++i) k += ".a";
             return k;
           }() +
           " = 1\n",
       "key has too many dotted parts"},
      {"", "missing field `s`"},
  };
  for (const auto& c : cases) {
    // The parser can refuse the text before any record is read. Such a failure leaves path empty,
    // which is why the duplicate-key case lists no path although it names the table `s`.
    auto root = parse_toml(c.input);
    std::string got;
    std::string path;
    if (!root) {
      got = root.error().message;
    } else {
      auto doc = RecordIo<Doc>::from_toml(*root);
      if (!doc) {
        got = doc.error().message;
        path = joined(doc.error().key_path);
      }
    }
    // "NESTED" is a marker and not a message. The case must leave the loop before the comparisons
    // below, which would otherwise look for that word as the error text.
    if (c.error == "NESTED") {
      // toml++ words its own nesting limit; what matters is a clean refusal.
      EXPECT_FALSE(root);
      continue;
    }
    EXPECT_EQ(got, c.error) << c.input;
    EXPECT_EQ(path, c.path) << c.input;
  }
}

// Checks the values themselves, since the table above looks only at errors. The text leaves out
// count, inner.flag and note to show their defaults, and gives ratio as an integer to show that a
// float field accepts one.
TEST(RecordReadingToml, ValuesAndDefaults) {
  auto root = parse_toml(
      "[s]\nname = \"a\"\nratio = 2\naxes = 0\nmode = {both = {}}\npoints = [[1, 2, 3]]\n"
      "legacy = \"dropped\"\n[s.inner]\nzone = 1e40\n");
  ASSERT_TRUE(root);
  auto doc = RecordIo<Doc>::from_toml(*root);
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value, where the call would be undefined.
  ASSERT_TRUE(doc) << doc.error().message;
  const Sample& s = doc->s;
  EXPECT_EQ(s.count, 7u);
  EXPECT_EQ(s.ratio, 2.0f);
  // A zero that was given must stay distinct from an absent value: the optional holds 0 and is not
  // empty.
  EXPECT_EQ(s.axes, std::optional<std::uint8_t>(0));
  EXPECT_EQ(s.mode, Mode::both);
  // The third element of `[1, 2, 3]` is surplus for an array of two and is dropped without an
  // error. The JSON sources refuse the same input.
  EXPECT_EQ(s.points, (std::vector<std::array<float, 2>>{{1.0f, 2.0f}}));
  // 1e40 is a valid double but lies above the largest float, about 3.4e38, so narrowing gives
  // infinity and no error.
  EXPECT_EQ(s.inner.zone, std::numeric_limits<float>::infinity());
  EXPECT_TRUE(s.inner.flag);
  EXPECT_FALSE(s.note);
}

TEST(RecordReadingToml, ErrorsRenderWithTheirPosition) {
  struct Rendered {
    std::string text;
    std::string rendered;
  };
  // Columns count from 1 and the carets cover the refused item: in `count = 1.5` the value starts
  // at column 9 and is three characters long. Inside arrays the position is finer than the key
  // path: the inner `[1]` of the last case is marked at column 28. A missing key has no place of
  // its own, so the table header is marked.
  const Rendered cases[] = {
      {"[s]\nname = \"a\"\nColour = 1\n",
       "TOML parse error at line 3, column 1\n  |\n3 | Colour = 1\n  | ^^^^^^\n" +
           unknown("Colour") + "\n"},
      {"[s]\ncount = 1\n",
       "TOML parse error at line 1, column 1\n  |\n1 | [s]\n  | ^^^\nmissing field `name`\n"},
      {"[s]\nname = \"a\"\ncount = 1.5\n",
       "TOML parse error at line 3, column 9\n  |\n3 | count = 1.5\n  |         ^^^\n"
       "invalid type: floating point `1.5`, expected u32\n"},
      {"s = [\"a\", 1, [[1]]]\n",
       "TOML parse error at line 1, column 14\n  |\n1 | s = [\"a\", 1, [[1]]]\n  |              "
       "^^^^^\n"
       "invalid type: sequence, expected f32\n"},
      {"s = [\"a\", 1, 2, 3, \"off\", [[1]]]\n",
       "TOML parse error at line 1, column 28\n  |\n1 | s = [\"a\", 1, 2, 3, \"off\", [[1]]]\n"
       "  |                            ^^^\ninvalid length 1, expected an array of length 2\n"},
  };
  for (const auto& c : cases) {
    auto root = parse_toml(c.text);
    ASSERT_TRUE(root) << c.text;
    auto doc = RecordIo<Doc>::from_toml(*root);
    ASSERT_FALSE(doc) << c.text;
    // The renderer prints the offending source line, so it has to be given the same text that was
    // parsed; with another text, line and column would point at the wrong place.
    EXPECT_EQ(render_toml_error(doc.error(), c.text), c.rendered) << c.text;
  }
}

TEST(RecordReadingJsonValue, ConformanceTable) {
  // An enumeration's name is checked before its content: `{"Ramp":{}}` fails on the unknown
  // variant, while `{"ramp":{}}` gets as far as the content and fails there because JSON wants
  // null. TOML accepts the empty table in that place.
  const Case cases[] = {
      {R"({"name":"a"})", ""},
      {R"({"name":"a","Name":"b"})", unknown("Name")},
      // Keys are visited in byte order: the unknown key aaa comes before count, zzz after it.
      {R"({"aaa":1,"count":"x","name":"a"})", unknown("aaa")},
      {R"({"zzz":1,"count":"x","name":"a"})", "invalid type: string \"x\", expected u32"},
      {R"({"count":1})", "missing field `name`"},
      {R"({"name":"a","count":100.0})", "invalid type: floating point `100.0`, expected u32"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"a","ratio":null})", "invalid type: null, expected f32"},
      {R"({"name":"a","axes":null,"note":null})", ""},
      {R"({"name":"a","inner":{"flag":1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"name":"a","inner":null})", "invalid type: null, expected struct Inner"},
      {R"({"name":"a","mode":"ramp"})", ""},
      {R"({"name":"a","mode":{"ramp":null}})", ""},
      {R"({"name":"a","mode":{"ramp":{}}})", "invalid type: map, expected unit"},
      {R"({"name":"a","mode":{"ramp":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"name":"a","mode":{"Ramp":{}}})",
       "unknown variant `Ramp`, expected one of `off`, `ramp`, `momentum`, `both`"},
      {R"({"name":"a","mode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"name":"a","mode":{"ramp":null,"both":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"name":"a","mode":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"name":"a","mode":null})", "invalid type: null, expected string or map"},
      {R"(["a"])", ""},
      {R"([])", "invalid length 0, expected struct Sample with 9 elements"},
      {R"(["a",1,2,3,"off",[],[],null,"n","extra"])",
       "invalid length 10, expected fewer elements in array"},
      {R"(["a",1,2,3,"off",[],[],null,"n"])", ""},
      {R"({"name":"a","points":[[1,2,3]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"name":"a","points":[[1]]})", "invalid length 1, expected an array of length 2"},
      {R"({"name":"a","points":[{}]})", "invalid type: map, expected an array of length 2"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
  };
  for (const auto& c : cases) {
    // This parse throws on malformed text, so each input here has to be valid JSON. Syntax errors
    // belong in the JSON text table.
    auto value = nlohmann::json::parse(c.input);
    auto s = RecordIo<Sample>::from_json_value(value);
    std::string got = s ? "" : s.error().message;
    EXPECT_EQ(got, c.error) << c.input;
    if (!s) {
      // A parsed JSON value no longer knows where it stood in the text, so the error must leave
      // its position empty and not report a made-up one.
      EXPECT_FALSE(s.error().position) << c.input;
    }
  }
}

TEST(RecordReadingJsonValue, NumbersNarrowToFloat) {
  // Both numbers fit a double but not a float, so they become infinities that keep their sign.
  // count is given as 0 to show that a zero in the input replaces the default of 7.
  auto s = RecordIo<Sample>::from_json_value(
      nlohmann::json::parse(R"({"name":"a","ratio":1e300,"inner":{"zone":-1e300},"count":0})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ratio, std::numeric_limits<float>::infinity());
  EXPECT_EQ(s->inner.zone, -std::numeric_limits<float>::infinity());
  EXPECT_EQ(s->count, 0u);
}

TEST(RecordReadingJsonText, ConformanceTable) {
  // A surplus element is reported at the start of its array, not at the element: `[1,2,3]` inside
  // points gives column 23, its opening bracket. In the last case the first bracket after
  // `"legacy":` stands at column 22. The object counts as one level, so 127 arrays fit under the
  // limit of 128, and the bracket refused is the 128th, at 22 + 127 = 149.
  const Case cases[] = {
      {R"({"name":"a"})", ""},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 13"},
      // Document order here, unlike JSON values.
      {R"({"zzz":1,"count":"x","name":"a"})", unknown("zzz") + " at line 1 column 2"},
      {R"({"count":"x","aaa":1})", "invalid type: string \"x\", expected u32 at line 1 column 10"},
      {"{\n  \"count\": 1\n}", "missing field `name` at line 1 column 1"},
      {R"({"name":"a","count":100.0})",
       "invalid type: floating point `100.0`, expected u32 at line 1 column 21"},
      {R"(["a",1,2,3,"off",[],[],null,"n","extra"])", "trailing characters at line 1 column 1"},
      {R"({"name":"a","points":[[1,2,3]]})", "trailing characters at line 1 column 23"},
      {R"({"name":"a","mode":{"ramp":null}})", ""},
      {R"({"name":"a",})", "trailing comma at line 1 column 13"},
      {R"({"name":"a"} {})", "trailing characters at line 1 column 14"},
      {R"({"name":"a","legacy":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "recursion limit exceeded at line 1 column 149"},
  };
  for (const auto& c : cases) {
    auto s = RecordIo<Sample>::from_json_text(c.input);
    std::string got = s ? "" : render_json_text_error(s.error(), c.input);
    EXPECT_EQ(got, c.error) << c.input;
  }
}

TEST(RecordReadingJsonText, ArrayDefaultsUsizeCountsAndTextMaps) {
  using sample::Counted;
  // Returns the rendered error, or an empty string on success. The record itself is dropped, so
  // the checks that need its values read again below.
  auto read = [](std::string_view text) {
    auto r = RecordIo<Counted>::from_json_text(text);
    return r ? std::string() : render_json_text_error(r.error(), text);
  };
  // Only the declared array default may run out; the message names the first position that
  // may not.
  EXPECT_EQ(read("[5]"),
            "invalid length 2, expected struct Counted with 3 elements at line 1 column 1");
  EXPECT_EQ(read("[]"),
            "invalid length 0, expected struct Counted with 3 elements at line 1 column 1");
  EXPECT_EQ(read(R"([5, "n", null])"), "");
  EXPECT_EQ(read(R"({"count": -1})"),
            "invalid value: integer `-1`, expected usize at line 1 column 11");
  EXPECT_EQ(read(R"({"count": 1.5})"),
            "invalid type: floating point `1.5`, expected usize at line 1 column 11");
  // The error is located at the value within the map, column 29, and not at the key `names`.
  EXPECT_EQ(read(R"({"count": 1, "names": {"a": 1}})"),
            "invalid type: integer `1`, expected a string at line 1 column 29");
  // The repeated key "b" is legal here because names is a map and not a record: the last value
  // wins. The count is the largest 64-bit value, which a detour through double would not preserve.
  auto r = RecordIo<Counted>::from_json_text(
      R"({"count": 18446744073709551615, "names": {"b": "1", "a": "2", "b": "3"}})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->count, 18446744073709551615ull);
  EXPECT_EQ(r->names, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
  // The names come out as a, b although the input gave b first, since std::map keeps its keys
  // sorted. The repeated key leaves one entry.
  EXPECT_EQ(RecordIo<Counted>::to_json_text(*r),
            R"({"count":18446744073709551615,"note":null,"names":{"a":"2","b":"3"}})");
}

TEST(RecordReadingBuffered, ConformanceTable) {
  const Case cases[] = {
      {R"({"name":"a"})", ""},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"zzz":1,"count":"x","name":"a"})", unknown("zzz")},
      {R"({"count":1})", "missing field `name`"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","mode":{"ramp":null}})", ""},
      {R"({"name":"a","mode":{}})", "invalid value: map, expected map with a single key"},
      {R"(["a",1,2,3,"off",[],[],null,"n","extra"])",
       "invalid length 10, expected 9 elements in sequence"},
      {R"([])", "invalid length 0, expected struct Sample with 9 elements"},
  };
  for (const auto& c : cases) {
    // The content tree keeps repeated keys in document order, so the second `name` reaches the
    // record reader, which is the one to refuse it. The parse itself must succeed in each case.
    auto content = parse_json_text(c.input);
    ASSERT_TRUE(content) << c.input;
    auto s = RecordIo<Sample>::from_buffered(*content);
    std::string got = s ? "" : s.error().message;
    EXPECT_EQ(got, c.error) << c.input;
  }
}

// An open record skips unknown keys with whatever they hold, on every source, while its own keys
// keep their rules: repeated, missing and wrongly typed keys still fail.
TEST(RecordReadingOpen, UnknownKeysAreSkippedOnEverySource) {
  struct OpenCase {
    std::string json;
    std::string error;  // empty: reads as {"id": "a", "size": 2}
  };
  // Key names are compared with their case, so `Size` is an unknown key and its string value does
  // no harm. An unknown key may even appear twice, while a second `id` is still an error.
  const OpenCase cases[] = {
      {R"({"id":"a","size":2})", ""},
      {R"({"zz":1,"id":"a","Size":"x","size":2,"deep":{"a":[{"b":null}]}})", ""},
      {R"({"zz":1,"zz":2,"id":"a","size":2})", ""},
      {R"({"id":"a","size":2,"id":"b"})", "duplicate field `id`"},
      {R"({"size":2,"other":1})", "missing field `id`"},
      {R"({"id":"a","size":"x","zz":1})", "invalid type: string \"x\", expected f32"},
      {R"(["a",2])", ""},
  };
  for (const auto& c : cases) {
    auto text = RecordIo<Open>::from_json_text(c.json);
    auto content = parse_json_text(c.json);
    ASSERT_TRUE(content) << c.json;
    auto buffered = RecordIo<Open>::from_buffered(*content);
    // Both readers return the same type, so one loop over pointers checks them alike. The bare
    // message is compared without rendering, so that the text reader's position does not make the
    // two differ.
    for (const auto* got : {&text, &buffered}) {
      if (c.error.empty()) {
        ASSERT_TRUE(*got) << c.json << ": " << got->error().message;
        EXPECT_EQ(**got, (Open{"a", 2.0f})) << c.json;
      } else {
        ASSERT_FALSE(*got) << c.json;
        EXPECT_EQ(got->error().message, c.error) << c.json;
      }
    }
    // A JSON value keeps one member per key, so its repeated-key cases say nothing new.
    if (c.error.starts_with("duplicate")) continue;
    auto value = RecordIo<Open>::from_json_value(nlohmann::json::parse(c.json));
    EXPECT_EQ(value ? "" : value.error().message, c.error) << c.json;
  }

  // Unknown content comes in two shapes here: a mixed array that holds a date-time in a table, and
  // a subtable with its own header. Both have to be passed over without disturbing id and size.
  auto root = parse_toml("[o]\nid = \"a\"\nsize = 2\nzz = [1, {x = 1979-05-27}]\n[o.t]\nk = 1\n");
  ASSERT_TRUE(root);
  auto doc = RecordIo<OpenDoc>::from_toml(*root);
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->o, (Open{"a", 2.0f}));
  // A date-time is a table whose one key is private: skipped, it leaves the required key missing.
  root = parse_toml("o = 1979-05-27\n");
  ASSERT_TRUE(root);
  doc = RecordIo<OpenDoc>::from_toml(*root);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().message, "missing field `id`");
}

TEST(RecordReadingArrays, OnlyDefaultedFieldsRunOut) {
  using sample::Arrayed;
  struct ArrayCase {
    std::string json;
    std::string error;  // empty: reads as `expected`
    // Cases that expect an error leave this out, and it is not compared for them.
    Arrayed expected = {};
  };
  // `{"id":"a"}` and `["a"]` carry the same data, but only the object is accepted. `["a","x"]` is
  // long enough because the one field left, level, falls back to 3.
  const ArrayCase cases[] = {
      {R"({"id":"a"})", "", {"a", std::nullopt, 3}},
      {R"({"id":"a","label":null})", "", {"a", std::nullopt, 3}},
      {R"(["a","x"])", "", {"a", "x", 3}},
      {R"(["a",null])", "", {"a", std::nullopt, 3}},
      {R"(["a",null,9])", "", {"a", std::nullopt, 9}},
      {R"(["a"])", "invalid length 1, expected struct Arrayed with 3 elements"},
      {R"([])", "invalid length 0, expected struct Arrayed with 3 elements"},
  };
  for (const auto& c : cases) {
    auto text = RecordIo<Arrayed>::from_json_text(c.json);
    auto value = RecordIo<Arrayed>::from_json_value(nlohmann::json::parse(c.json));
    for (const auto* got : {&text, &value}) {
      if (c.error.empty()) {
        ASSERT_TRUE(*got) << c.json << ": " << got->error().message;
        EXPECT_EQ(**got, c.expected) << c.json;
      } else {
        ASSERT_FALSE(*got) << c.json;
        EXPECT_EQ(got->error().message, c.error) << c.json;
      }
    }
  }
}

// Every value differs from its default, so a field lost in writing or reading shows up as a
// mismatch. The values also reach for edge cases in the text: a quote and a line break to escape,
// a character outside ASCII, the largest u32, a negative zero, and floats large and small enough
// to need an exponent.
Sample full_sample() {
  Sample s;
  s.name = "名\"x\"\n";
  s.count = 4294967295u;
  s.ratio = 0.15f;
  s.axes = 7;
  s.mode = Mode::momentum;
  s.points = {{0.1f, -2.5f}, {1e13f, 1e-7f}};
  s.inner = {-0.0f, false};
  s.note = "n";
  return s;
}

TEST(RecordWriting, JsonTextUsesDeclarationOrderAndOmissions) {
  Sample s = full_sample();
  // Floats are written with the few digits that name the float, so 0.15f gives 0.15 and not the
  // longer expansion of its double. Whole floats keep a fraction, as in -0.0, and 1e13f is written
  // 1e+13.
  EXPECT_EQ(RecordIo<Sample>::to_json_text(s),
            R"({"name":"名\"x\"\n","count":4294967295,"ratio":0.15,"axes":7,"mode":"momentum",)"
            R"("points":[[0.1,-2.5],[1e+13,1e-7]],"inner":{"zone":-0.0,"flag":false},"note":"n"})");
  Sample bare;
  bare.name = "b";
  // axes is left out when absent, note is written null.
  EXPECT_EQ(RecordIo<Sample>::to_json_text(bare),
            R"({"name":"b","count":7,"ratio":0.5,"mode":"off","points":[[0.0,0.0],[1.0,1.0]],)"
            R"("inner":{"zone":30.0,"flag":true},"note":null})");
}

TEST(RecordWriting, RoundTripsThroughEveryForm) {
  Sample bare;
  bare.name = "b";
  // The two records complement each other: one has each optional set, the other has none and keeps
  // the defaults.
  for (const Sample& s : {full_sample(), bare}) {
    auto value = RecordIo<Sample>::to_json_value(s);
    auto from_value = RecordIo<Sample>::from_json_value(value);
    ASSERT_TRUE(from_value) << from_value.error().message;
    EXPECT_EQ(*from_value, s);

    auto from_text = RecordIo<Sample>::from_json_text(RecordIo<Sample>::to_json_text(s));
    ASSERT_TRUE(from_text) << from_text.error().message;
    EXPECT_EQ(*from_text, s);

    // The indented form goes through the same strict reader as the compact one, so its extra
    // whitespace must not change the result.
    auto from_pretty = RecordIo<Sample>::from_json_text(RecordIo<Sample>::to_json_pretty(s));
    ASSERT_TRUE(from_pretty) << from_pretty.error().message;
    EXPECT_EQ(*from_pretty, s);

    // TOML has no null, so the absent note of the bare record has to come back as absent without
    // one. Doc supplies the root table.
    auto toml = RecordIo<Doc>::to_toml(Doc{s});
    ASSERT_TRUE(toml) << toml.error().message;
    auto root = parse_toml(*toml);
    ASSERT_TRUE(root) << *toml;
    auto from_toml = RecordIo<Doc>::from_toml(*root);
    ASSERT_TRUE(from_toml) << from_toml.error().message << "\n" << *toml;
    EXPECT_EQ(from_toml->s, s) << *toml;
  }
}

TEST(RecordWriting, JsonValueWidensFloatsExactly) {
  Sample s;
  s.name = "a";
  s.ratio = 0.15f;
  auto value = RecordIo<Sample>::to_json_value(s);
  // The tree holds the float widened to double, about 0.15000000596, so a comparison with the
  // double literal 0.15 would fail. The JSON text has the short form instead.
  EXPECT_EQ(value["ratio"].get<double>(), static_cast<double>(0.15f));
  EXPECT_TRUE(value["note"].is_null());
  EXPECT_FALSE(value.contains("axes"));
}

// Integers of every width written as their decimal text, at their limits and between, after
// text already there; and a record of every kind of member written after other text.
template <class I, class C = Codec<I>>
void expect_decimal_texts(std::mt19937_64& rng) {
  // Besides the limits of the type, these are the places where the number of digits changes: 9 to
  // 10 and 99 to 100. All of them fit even the narrowest type used, std::int8_t with its maximum
  // of 127.
  std::vector<I> values = {std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), I{0},
                           I{1}, I{9}, I{10}, static_cast<I>(99), static_cast<I>(100)};
  for (int i = 0; i < 2000; ++i) {
    // The random shift of 0 to 63 bits spreads the values over all lengths, where unshifted draws
    // would nearly all be long. The remainder keeps the shift below 64, beyond which it would be
    // undefined. The cast keeps the low bits, which also yields negative values for signed types.
    values.push_back(static_cast<I>(rng() >> (rng() % 64)));
  }
  for (const I v : values) {
    std::string out = "k:";
    C::write_json(out, v);
    // std::to_string promotes the 8-bit types to int, so they are compared as digits and not as
    // characters. The "k:" in front shows that the writer appends and leaves earlier text alone.
    ASSERT_EQ(out, "k:" + std::to_string(v));
    // The 2 removes the "k:" prefix. The bound may exceed the digits written but must not fall
    // below them, since the size check of whole records relies on it.
    ASSERT_LE(out.size() - 2, C::json_size_bound(v));
  }
}

TEST(RecordWriting, IntegersAreTheirDecimalText) {
  // A fixed seed gives the same values on each run, so a failure can be repeated. The calls share
  // the generator, so each one continues the sequence and their order affects which values are
  // drawn.
  std::mt19937_64 rng(87);
  expect_decimal_texts<std::uint8_t>(rng);
  expect_decimal_texts<std::uint16_t>(rng);
  expect_decimal_texts<std::uint32_t>(rng);
  expect_decimal_texts<std::uint64_t>(rng);
  expect_decimal_texts<std::uint64_t, UsizeCodec>(rng);
  expect_decimal_texts<std::int8_t>(rng);
  expect_decimal_texts<std::int16_t>(rng);
  expect_decimal_texts<std::int32_t>(rng);
  expect_decimal_texts<std::int64_t>(rng);
}

TEST(RecordWriting, AppendedTextIsTheValueTreesText) {
  Sample bare;
  bare.name = "b";
  Sample escaped = full_sample();
  // Each of the 70 quotes needs an escape and takes two bytes in the output, 140 in all, and the
  // control character needs an escape as well. This makes the written text much longer than the
  // name.
  escaped.name = std::string(70, '"') + "\x01中";
  escaped.points.assign(40, {-1.5e-7f, 3.0e38f});
  escaped.axes.reset();
  for (const Sample& s : {full_sample(), bare, escaped}) {
    std::string out = "prefix";
    RecordIo<Sample>::append_json_text(out, s);
    // Compares two separate routes to the same bytes: the direct writer, and the compact text of
    // the value tree. A change to the escapes, number format or omission rules of one has to be
    // made in the other.
    EXPECT_EQ(out, "prefix" + to_json_compact(RecordIo<Sample>::to_node(s))) << s.name;
  }
}

// The writer that keeps unchanged members' texts writes what the plain writer writes, over runs
// of records whose members change, stay, are left out and come back (moving the commas), with
// floats turning between 0.0 and -0.0.
TEST(RecordWriting, KeptMemberTextsAreThePlainText) {
  std::mt19937 rng(87);
  // True in one draw out of three, not one out of two, so in most steps a given member stays as it
  // was and its kept text has a chance to be used again.
  const auto coin = [&] { return rng() % 3 == 0; };
  for (int run = 0; run < 50; ++run) {
    // The writer and the record both live for a whole run, since what is tested is carried from
    // one step to the next. A new run starts again with nothing kept.
    KeptMembersWriter<sample::Sparse> kept;
    sample::Sparse s;
    for (int step = 0; step < 50; ++step) {
      if (coin()) s.a = coin() ? std::nullopt : std::optional<std::int32_t>(static_cast<int>(rng() % 5));
      // An empty list makes the member disappear from the text, and a later step can bring it back
      // between its neighbours.
      if (coin()) s.b = coin() ? std::vector<std::string>{} : std::vector<std::string>{"x\"", "中"};
      // Negating 0.0 gives -0.0, which compares equal although its text differs. A writer that
      // looked for changes with == would keep the old "0.0" here.
      if (coin()) s.c = coin() ? -s.c : static_cast<float>(rng() % 3);
      if (coin()) s.d = coin() ? std::nullopt : std::optional<sample::Mode>(sample::Mode::ramp);
      std::string plain = "[";
      write_record_json(plain, s);
      std::string out = "[";
      kept.write(out, s);
      // Stops at the first difference, because later steps build on the state the writer keeps.
      // The run and step printed are enough to find the case again, as the seed is fixed.
      ASSERT_EQ(out, plain) << run << " " << step;
    }
  }
}

// The size check counts without writing: never below the text's length, exact where no number
// is written, and the answer of json_text_fits is the text's own length against the limit.
TEST(RecordWriting, SizeBoundAndFitFollowTheWrittenText) {
  Sample bare;
  bare.name = "b";
  Sample escaped = full_sample();
  escaped.name = "\x01\"\\" + std::string(40, 'x') + "\x7f中";
  escaped.note.reset();
  for (const Sample& s : {full_sample(), bare, escaped}) {
    const std::size_t size = RecordIo<Sample>::to_json_text(s).size();
    // Only a lower limit is checked here, because these records contain floats and the bound may
    // allow more room than their digits use.
    EXPECT_GE(record_json_size_bound(s), size) << s.name;
    // The limit is inclusive: a text of exactly `size` bytes fits, and one byte less does not. At
    // this border a bound above the true length cannot settle the answer, so these two checks
    // cover the case where the exact length matters.
    EXPECT_TRUE(RecordIo<Sample>::json_text_fits(s, size)) << s.name;
    EXPECT_FALSE(RecordIo<Sample>::json_text_fits(s, size - 1)) << s.name;
  }
  // 255 takes all three digits of a u8, the largest u64 all twenty.
  const sample::Arrayed arrayed{"id\t\"", "标签", 255};
  const std::size_t arrayed_size = RecordIo<sample::Arrayed>::to_json_text(arrayed).size();
  // Equality holds here because the record has no float and its one number fills the full width of
  // its type, so the escapes and the non-ASCII label have to be counted to the byte.
  EXPECT_EQ(record_json_size_bound(arrayed), arrayed_size);
  EXPECT_TRUE(RecordIo<sample::Arrayed>::json_text_fits(arrayed, arrayed_size));
  EXPECT_FALSE(RecordIo<sample::Arrayed>::json_text_fits(arrayed, arrayed_size - 1));
  // The absent note still costs the bytes of its null, and the map adds an empty key with an empty
  // value next to an entry whose key and value both need an escape.
  const sample::Counted counted{18446744073709551615ull, std::nullopt,
                                std::map<std::string, std::string>{{"k\n", "v\""}, {"", ""}}};
  EXPECT_EQ(record_json_size_bound(counted),
            RecordIo<sample::Counted>::to_json_text(counted).size());
}

}  // namespace
}  // namespace pivora::codec
