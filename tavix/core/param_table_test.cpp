#include "tavix/core/param_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavix/core/node_params.h"

namespace tavix::core {
namespace {

enum class TableShape : std::uint8_t { Sine, Saw, Square, Other };

struct TableSample {
  float gain = -100.0f;
  float deadzone = -100.0f;
  float smooth_ms = -100.0f;
  double window_ms = -100.0;
  std::uint64_t index = 999;
  std::uint32_t slot = 999;
  int steps = 999;
  bool relative = true;
  std::string device = "unset";
  TableShape shape = TableShape::Other;
  TableShape strict_shape = TableShape::Other;
  bool millis = false;
  float delay_ms = -100.0f;
  std::optional<float> ratio;
  std::optional<std::string> collector;
  float untouched = 42.0f;
};

constexpr auto kSampleParams = param_table(
    number("gain", &TableSample::gain, 1.0f),
    number("deadzone", &TableSample::deadzone, 0.2f, {0.0f, 1.0f}),
    number("smooth_ms", &TableSample::smooth_ms, 0.0f, at_least(0.0f)),
    number("window_ms", &TableSample::window_ms, 5.0),
    number("index", &TableSample::index, std::uint64_t{3}),
    number("slot", &TableSample::slot, std::uint32_t{7}),
    number("steps", &TableSample::steps, 4, {1, 10}),
    flag("relative", &TableSample::relative, false), text("device", &TableSample::device, "pad"),
    choice("shape", &TableSample::shape, TableShape::Sine,
           {{"sine", TableShape::Sine}, {"saw", TableShape::Saw}, {"square", TableShape::Square}},
           TableShape::Other),
    choice("strict_shape", &TableSample::strict_shape, TableShape::Saw,
           {{"sine", TableShape::Sine}, {"square", TableShape::Square}}),
    choice("unit", &TableSample::millis, true, {{"ms", true}, {"s", false}}),
    number("delay_ms", &TableSample::delay_ms, 100.0f, {0.0f, 60000.0f}, nan_reads_as(0.0f)),
    optional_number("ratio", &TableSample::ratio, {0.0f, 1.0f}),
    optional_text("collector", &TableSample::collector));

NodeParams table_params_of(const char* text) {
  NodeParams out;
  const Json object = Json::parse(text);
  for (const auto& [k, v] : object.items()) out.emplace(k, v);
  return out;
}

TableSample read_sample(const NodeParams& params) {
  TableSample s;
  read_params(params, kSampleParams, s);
  return s;
}

void expect_table_defaults(const TableSample& s) {
  EXPECT_EQ(s.gain, 1.0f);
  EXPECT_EQ(s.deadzone, 0.2f);
  EXPECT_EQ(s.smooth_ms, 0.0f);
  EXPECT_EQ(s.window_ms, 5.0);
  EXPECT_EQ(s.index, 3u);
  EXPECT_EQ(s.slot, 7u);
  EXPECT_EQ(s.steps, 4);
  EXPECT_FALSE(s.relative);
  EXPECT_EQ(s.device, "pad");
  EXPECT_EQ(s.shape, TableShape::Sine);
  EXPECT_EQ(s.strict_shape, TableShape::Saw);
  EXPECT_TRUE(s.millis);
  EXPECT_EQ(s.delay_ms, 100.0f);
  EXPECT_FALSE(s.ratio.has_value());
  EXPECT_FALSE(s.collector.has_value());
}

TEST(ParamTable, MissingOrMistypedValuesReadAsDefaults) {
  // No conversion between kinds: a text holding a number, a number for a flag, a whole float
  // for an integer, a negative integer, a number for a text, null, arrays and objects.
  const char* cases[] = {
      "{}",
      R"({"Gain": 2, "DEADZONE": 0.5, "relative ": true})",
      R"({"gain": "1.5", "deadzone": true, "smooth_ms": null, "window_ms": [1], "index": 2.0,
          "slot": -1, "steps": "5", "relative": 1, "device": 3, "shape": 1, "strict_shape": null,
          "unit": false, "delay_ms": "5", "ratio": "0.5", "collector": 7})",
      R"({"gain": {"x": 1}, "deadzone": [0.5], "smooth_ms": "10", "window_ms": "5",
          "index": "2", "slot": 1.5, "steps": -3, "relative": "true", "device": null,
          "shape": ["saw"], "strict_shape": {"a": 1}, "unit": 1, "delay_ms": null, "ratio": true,
          "collector": null})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    expect_table_defaults(read_sample(table_params_of(text)));
  }
}

TEST(ParamTable, PresentValuesOfTheirKindAreTaken) {
  const TableSample s = read_sample(table_params_of(R"({
    "gain": -2.5, "deadzone": 0.75, "smooth_ms": 12, "window_ms": 0.1, "index": 0, "slot": 4,
    "steps": 6, "relative": true, "device": "", "shape": "square", "strict_shape": "sine",
    "unit": "s", "delay_ms": 250, "ratio": 0.25, "collector": ""
  })"));
  EXPECT_EQ(s.gain, -2.5f);
  EXPECT_EQ(s.deadzone, 0.75f);
  EXPECT_EQ(s.smooth_ms, 12.0f);
  EXPECT_EQ(s.window_ms, 0.1);  // not rounded through 32 bits
  EXPECT_EQ(s.index, 0u);       // zero is a value, not the default
  EXPECT_EQ(s.slot, 4u);
  EXPECT_EQ(s.steps, 6);
  EXPECT_TRUE(s.relative);
  EXPECT_EQ(s.device, "");  // an empty text is a value
  EXPECT_EQ(s.shape, TableShape::Square);
  EXPECT_EQ(s.strict_shape, TableShape::Sine);
  EXPECT_FALSE(s.millis);
  EXPECT_EQ(s.delay_ms, 250.0f);
  EXPECT_EQ(s.ratio, 0.25f);
  EXPECT_EQ(s.collector, "");  // present, though empty
  EXPECT_EQ(s.untouched, 42.0f);
}

TEST(ParamTable, NumbersGoThrough64BitFloatsAndIntegersKeepLowBits) {
  const TableSample s = read_sample(table_params_of(R"({"gain": 16777217, "window_ms": 16777217,
                                      "slot": 4294967297, "index": 18446744073709551615})"));
  EXPECT_EQ(s.gain, 16777216.0f);
  EXPECT_EQ(s.window_ms, 16777217.0);
  EXPECT_EQ(s.slot, 1u);
  EXPECT_EQ(s.index, std::numeric_limits<std::uint64_t>::max());
  // Integers built in code from signed types are integers too.
  NodeParams built;
  built.emplace("index", Json(2));
  built.emplace("steps", Json(-2));
  const TableSample b = read_sample(built);
  EXPECT_EQ(b.index, 2u);
  EXPECT_EQ(b.steps, 4);
}

TEST(ParamTable, NaNReadsAsTheDefaultBeforeTheClamp) {
  // JSON text cannot hold NaN; a map built in code can.
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  NodeParams p;
  p.emplace("gain", Json(nan));
  p.emplace("deadzone", Json(nan));
  p.emplace("smooth_ms", Json(nan));
  p.emplace("window_ms", Json(std::numeric_limits<double>::quiet_NaN()));
  p.emplace("delay_ms", Json(nan));
  p.emplace("ratio", Json(nan));
  const TableSample s = read_sample(p);
  EXPECT_EQ(s.gain, 1.0f);
  EXPECT_EQ(s.deadzone, 0.2f);  // not the range's lower end
  EXPECT_EQ(s.smooth_ms, 0.0f);
  EXPECT_EQ(s.window_ms, 5.0);
  EXPECT_EQ(s.delay_ms, 0.0f);  // the row's own NaN value
  EXPECT_FALSE(s.ratio.has_value());
}

// A row that keeps a NaN reads it as NaN, past its clamp too; any other number as usual.
TEST(ParamTable, ARowThatKeepsNaNReadsItAsNaN) {
  struct Kept {
    float threshold = 0.0f;
    float fraction = 0.0f;
  };
  constexpr auto kKeptParams =
      param_table(number("threshold", &Kept::threshold, 0.3f, keeps_nan),
                  number("fraction", &Kept::fraction, 0.5f, {0.0f, 1.0f}, keeps_nan));
  const auto read = [&](Json threshold, Json fraction) {
    NodeParams p;
    p.emplace("threshold", std::move(threshold));
    p.emplace("fraction", std::move(fraction));
    Kept k;
    read_params(p, kKeptParams, k);
    return k;
  };
  const Kept nan = read(Json(std::numeric_limits<float>::quiet_NaN()),
                        Json(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(std::isnan(nan.threshold));
  EXPECT_TRUE(std::isnan(nan.fraction));
  const Kept numbers = read(Json(-2.5), Json(7));
  EXPECT_EQ(numbers.threshold, -2.5f);
  EXPECT_EQ(numbers.fraction, 1.0f);
  const Kept wrong = read(Json("0.1"), Json(true));
  EXPECT_EQ(wrong.threshold, 0.3f);
  EXPECT_EQ(wrong.fraction, 0.5f);
}

TEST(ParamTable, ClampsToTheRowsRange) {
  struct Case {
    const char* text;
    float deadzone;
    float smooth_ms;
    int steps;
    float delay_ms;
    std::optional<float> ratio;
  };
  const Case cases[] = {
      {R"({"deadzone": -0.5, "smooth_ms": -1, "steps": 0, "delay_ms": -1, "ratio": -2})", 0.0f,
       0.0f, 1, 0.0f, 0.0f},
      {R"({"deadzone": 1.5, "smooth_ms": 1e30, "steps": 11, "delay_ms": 1e9, "ratio": 3})", 1.0f,
       1e30f, 10, 60000.0f, 1.0f},
      {R"({"deadzone": 0, "smooth_ms": 0, "steps": 1, "ratio": 0})", 0.0f, 0.0f, 1, 100.0f, 0.0f},
      {R"({"deadzone": 1, "smooth_ms": 5, "steps": 10, "ratio": 1})", 1.0f, 5.0f, 10, 100.0f, 1.0f},
      // A float beyond 32 bits reads as infinity, and the range holds it.
      {R"({"deadzone": 1e300, "smooth_ms": -1e300, "delay_ms": -1e300})", 1.0f, 0.0f, 4, 0.0f,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TableSample s = read_sample(table_params_of(c.text));
    EXPECT_EQ(s.deadzone, c.deadzone);
    EXPECT_EQ(s.smooth_ms, c.smooth_ms);
    EXPECT_EQ(s.steps, c.steps);
    EXPECT_EQ(s.delay_ms, c.delay_ms);
    EXPECT_EQ(s.ratio, c.ratio);
  }
  // An infinite value read for an open-ended range stays infinite.
  NodeParams p;
  p.emplace("smooth_ms", Json(std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(std::isinf(read_sample(p).smooth_ms));
}

TEST(ParamTable, ChoicesCompareTextsExactly) {
  struct Case {
    const char* text;
    TableShape shape;
    TableShape strict_shape;
  };
  const Case cases[] = {
      {R"({"shape": "saw", "strict_shape": "square"})", TableShape::Saw, TableShape::Square},
      // A text matching no entry: the row's own value for that, else the default.
      {R"({"shape": "Saw", "strict_shape": "Square"})", TableShape::Other, TableShape::Saw},
      {R"({"shape": "", "strict_shape": ""})", TableShape::Other, TableShape::Saw},
      {R"({"shape": "saw ", "strict_shape": "sine\u0000"})", TableShape::Other, TableShape::Saw},
      // Not a text at all: the default.
      {R"({"shape": 1, "strict_shape": true})", TableShape::Sine, TableShape::Saw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TableSample s = read_sample(table_params_of(c.text));
    EXPECT_EQ(s.shape, c.shape);
    EXPECT_EQ(s.strict_shape, c.strict_shape);
  }
}

TEST(ParamTable, DefaultsComeFromTheTable) {
  TableSample s;
  s.ratio = 0.5f;
  s.collector = "pad";
  read_defaults(kSampleParams, s);
  expect_table_defaults(s);
  EXPECT_EQ(s.untouched, 42.0f);
  // Reading again starts from the table, not from what the record held.
  TableSample t = read_sample(table_params_of(R"({"ratio": 0.5, "device": "stick"})"));
  read_params(table_params_of("{}"), kSampleParams, t);
  expect_table_defaults(t);
}

TEST(ParamTable, ReadsANestedObject) {
  const Json item = Json::parse(R"({"gain": 3, "device": "stick", "index": 5})");
  TableSample s;
  read_params(item, kSampleParams, s);
  EXPECT_EQ(s.gain, 3.0f);
  EXPECT_EQ(s.device, "stick");
  EXPECT_EQ(s.index, 5u);
  EXPECT_EQ(s.deadzone, 0.2f);
  // Anything but an object holds no parameters.
  TableSample t;
  read_params(Json::parse("[1, 2]"), kSampleParams, t);
  expect_table_defaults(t);
}

struct ListItem {
  std::string name = "unset";
  float gain = -100.0f;
};

struct ListSample {
  std::vector<ListItem> items{ListItem{}};
  std::vector<float> levels{-1.0f};
  std::vector<std::string> names{"unset"};
  std::vector<std::string_view> labels{"unset"};
  std::vector<std::uint64_t> cells{99};
};

constexpr auto kListItemParams = param_table(text("name", &ListItem::name, ""),
                                             number("gain", &ListItem::gain, 1.0f, {0.0f, 2.0f}));

// An element reader: a positive number, else the element is left out.
std::optional<float> positive_level(const Json& e) {
  if (!e.is_number() || !(e.get<double>() > 0.0)) return std::nullopt;
  return e.get<float>();
}

constexpr auto kListParams = param_table(list("items", &ListSample::items, kListItemParams),
                                         list("levels", &ListSample::levels, positive_level),
                                         list("names", &ListSample::names, nonempty_text_item),
                                         list("labels", &ListSample::labels, text_item),
                                         list("cells", &ListSample::cells, integer_item));

TEST(ParamTable, ListsReadEachElementLeniently) {
  struct Case {
    const char* params;
    std::vector<std::pair<std::string, float>> items;
    std::vector<float> levels;
    std::vector<std::string> names;
    std::vector<std::string_view> labels;
    std::vector<std::uint64_t> cells;
  };
  const Case cases[] = {
      {"{}", {}, {}, {}, {}, {}},
      {R"({"items": {"name": "a"}, "levels": "1", "names": "a", "labels": {"a": "b"},
           "cells": 4})",
       {},
       {},
       {},
       {},
       {}},
      {R"({"items": null, "levels": 3, "names": null, "labels": true, "cells": null})",
       {},
       {},
       {},
       {},
       {}},
      {R"({"items": [], "levels": [], "names": [], "labels": [], "cells": []})",
       {},
       {},
       {},
       {},
       {}},
      {R"({"items": [{"name": "a", "gain": 0.5}, {"gain": 9}], "levels": [1, 2.5],
           "names": ["pad", "stick"], "labels": ["x", "", "y"], "cells": [3, 0, 18446744073709551615]})",
       {{"a", 0.5f}, {"", 2.0f}},
       {1.0f, 2.5f},
       {"pad", "stick"},
       {"x", "", "y"},
       {3, 0, 18446744073709551615u}},
      // An element that is no object reads as the table's defaults; a bad element of an element
      // reader is left out, and the rest keep their order.
      {R"({"items": [3, "b", {"name": 7, "gain": "x"}, [1]], "levels": [0, "2", -1, 4, null],
           "names": ["", 1, "pad", ["stick"], "", "b"], "labels": [null, "x", 2, ""],
           "cells": [-1, 2.0, "3", 1.5, true, 7]})",
       {{"", 1.0f}, {"", 1.0f}, {"", 1.0f}, {"", 1.0f}},
       {4.0f},
       {"pad", "b"},
       {"x", ""},
       {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const NodeParams params = table_params_of(c.params);
    ListSample s;
    read_params(params, kListParams, s);
    ASSERT_EQ(s.items.size(), c.items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ(s.items[i].name, c.items[i].first);
      EXPECT_EQ(s.items[i].gain, c.items[i].second);
    }
    EXPECT_EQ(s.levels, c.levels);
    EXPECT_EQ(s.names, c.names);
    EXPECT_EQ(s.labels, c.labels);
    EXPECT_EQ(s.cells, c.cells);
  }
}

TEST(ParamTable, ANaNInsideAListElementReadsAsItsDefault) {
  Json items = Json::array();
  items.push_back(Json::object({{"name", "n"}, {"gain", std::numeric_limits<float>::quiet_NaN()}}));
  Json levels = Json::array({Json(std::numeric_limits<double>::quiet_NaN()), Json(2.0)});
  NodeParams p;
  p.emplace("items", items);
  p.emplace("levels", levels);
  ListSample s;
  read_params(p, kListParams, s);
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.items[0].name, "n");
  EXPECT_EQ(s.items[0].gain, 1.0f);
  EXPECT_EQ(s.levels, std::vector<float>{2.0f});
  // The defaults of a list are the empty list.
  ListSample d;
  read_defaults(kListParams, d);
  EXPECT_TRUE(d.items.empty());
  EXPECT_TRUE(d.levels.empty());
  EXPECT_TRUE(d.names.empty());
  EXPECT_TRUE(d.labels.empty());
}

// An element reader that takes the element's position: the positions of the elements it keeps,
// the left-out ones counted.
struct Indexed {
  std::size_t at = 0;
  std::string name;
  friend bool operator==(const Indexed&, const Indexed&) = default;
};

std::optional<Indexed> indexed_name(const Json& e, std::size_t index) {
  auto name = text_item(e);
  if (!name) return std::nullopt;
  return Indexed{index, std::string(*name)};
}

struct IndexedSample {
  std::vector<Indexed> items;
  std::vector<std::string> unique;  // the names, each once, in first-seen order
};

void collect_unique_names(IndexedSample& s) {
  s.unique.clear();
  for (const Indexed& i : s.items) {
    if (std::find(s.unique.begin(), s.unique.end(), i.name) == s.unique.end()) {
      s.unique.push_back(i.name);
    }
  }
}

constexpr auto kIndexedParams =
    param_table(list("items", &IndexedSample::items, indexed_name)).then(collect_unique_names);

TEST(ParamTable, ElementReadersCanTakeTheIndexAndTablesEndWithAStep) {
  struct Case {
    const char* params;
    std::vector<Indexed> items;
    std::vector<std::string> unique;
  };
  const Case cases[] = {
      {"{}", {}, {}},
      {R"({"items": "a"})", {}, {}},
      {R"({"items": ["a", "b", "a"]})", {{0, "a"}, {1, "b"}, {2, "a"}}, {"a", "b"}},
      // Left-out elements keep their places in the count.
      {R"({"items": [1, "a", null, {"x": 1}, "b", "a"]})",
       {{1, "a"}, {4, "b"}, {5, "a"}},
       {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    IndexedSample s{{{9, "old"}}, {"old"}};
    read_params(table_params_of(c.params), kIndexedParams, s);
    EXPECT_EQ(s.items, c.items);
    EXPECT_EQ(s.unique, c.unique);
  }
  // The step runs after a read of the defaults and after a nested read too.
  IndexedSample d{{{9, "old"}}, {"old"}};
  read_defaults(kIndexedParams, d);
  EXPECT_TRUE(d.items.empty());
  EXPECT_TRUE(d.unique.empty());
  IndexedSample n;
  read_params(Json::parse(R"({"items": ["x", "x"]})"), kIndexedParams, n);
  EXPECT_EQ(n.unique, std::vector<std::string>{"x"});
}

// A strict format: every edge must be a number that is not NaN, every band an object whose
// "cells" are all non-negative integers; the band's lenient "gain" reads as usual.
struct StrictBand {
  std::vector<std::uint64_t> cells;
  float gain = -100.0f;
};

struct StrictSample {
  std::vector<float> edges;
  std::vector<StrictBand> bands;
  std::vector<std::size_t> places;  // the index each "marks" element was read at
  bool checked = false;             // the step after the rows ran
};

std::optional<float> strict_edge(const Json& e) {
  float v = 0.0f;
  if (!param_value::read(&e, v) || std::isnan(v)) return std::nullopt;
  return v;
}

std::optional<std::size_t> strict_mark(const Json& e, std::size_t index) {
  if (!e.is_string()) return std::nullopt;
  return index;
}

constexpr auto kStrictBandParams =
    param_table(strict_list("cells", &StrictBand::cells, integer_item),
                number("gain", &StrictBand::gain, 1.0f, {0.0f, 2.0f}));

constexpr auto kStrictParams =
    param_table(strict_list("edges", &StrictSample::edges, strict_edge),
                strict_list("bands", &StrictSample::bands, kStrictBandParams),
                list("marks", &StrictSample::places, strict_mark))
        .then([](StrictSample& s) { s.checked = true; });

TEST(ParamTable, StrictListsRefuseTheWholeReadNamingTheKeyAndIndex) {
  struct Case {
    const char* params;
    const char* error;  // nullptr: the read is taken
  };
  const Case cases[] = {
      {R"({"edges": [], "bands": []})", nullptr},
      {R"({"edges": [0.5, -1], "bands": [{"cells": [0, 4]}, {"cells": []}]})", nullptr},
      {R"({"bands": []})", R"("edges" is missing)"},
      {R"({"edges": [], "bands": null})", R"("bands" is not a list)"},
      {R"({"edges": {"0": 1}, "bands": []})", R"("edges" is not a list)"},
      {R"({"edges": [1, "2", 3], "bands": []})", R"("edges"[1] is not valid)"},
      {R"({"edges": [1, 2, null], "bands": 7})", R"("edges"[2] is not valid)"},
      // A nested table's refusal, behind the element's index; an element that is no object has
      // no keys.
      {R"({"edges": [], "bands": [{"cells": [1]}, {"cells": [2, -1]}]})",
       R"("bands"[1]: "cells"[1] is not valid)"},
      {R"({"edges": [], "bands": [{"cells": [1]}, 3]})", R"("bands"[1]: "cells" is missing)"},
      {R"({"edges": [], "bands": [{"cells": 1.5}]})", R"("bands"[0]: "cells" is not a list)"},
      // The first strict row that refuses is the one named.
      {R"({"edges": 1, "bands": 2})", R"("edges" is not a list)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    StrictSample s;
    const ParamCheck read = read_params_checked(table_params_of(c.params), kStrictParams, s);
    if (c.error == nullptr) {
      EXPECT_TRUE(read.has_value()) << read.error();
      EXPECT_TRUE(s.checked);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error(), c.error);
      EXPECT_FALSE(s.checked);
    }
  }
}

TEST(ParamTable, StrictListsReadTheirElementsAndLeaveTheLenientRowsLenient) {
  StrictSample s;
  ASSERT_TRUE(read_params_checked(
      table_params_of(R"({"edges": [0.25, 3], "bands": [{"cells": [0, 18446744073709551615],
                                                          "gain": 9}, {"cells": [], "gain": "x"}],
                          "marks": ["a", 1, "b"]})"),
      kStrictParams, s));
  EXPECT_EQ(s.edges, (std::vector<float>{0.25f, 3.0f}));
  ASSERT_EQ(s.bands.size(), 2u);
  EXPECT_EQ(s.bands[0].cells, (std::vector<std::uint64_t>{0, 18446744073709551615u}));
  EXPECT_EQ(s.bands[0].gain, 2.0f);
  EXPECT_TRUE(s.bands[1].cells.empty());
  EXPECT_EQ(s.bands[1].gain, 1.0f);
  EXPECT_EQ(s.places, (std::vector<std::size_t>{0, 2}));

  // A NaN: the strict element reader refuses it, a nested table's number reads as its default.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  NodeParams p;
  p.emplace("edges", Json::array({Json(1.0), Json(nan)}));
  p.emplace("bands", Json::array());
  StrictSample t;
  const ParamCheck refused = read_params_checked(p, kStrictParams, t);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), R"("edges"[1] is not valid)");
  p["edges"] = Json::array();
  p["bands"] = Json::array({Json::object({{"cells", Json::array()}, {"gain", nan}})});
  StrictSample u;
  ASSERT_TRUE(read_params_checked(p, kStrictParams, u));
  ASSERT_EQ(u.bands.size(), 1u);
  EXPECT_EQ(u.bands[0].gain, 1.0f);

  // A table without strict rows reads the same through either reader.
  ListSample a;
  ListSample b;
  const NodeParams lenient = table_params_of(R"({"levels": [2, 0], "names": ["x"]})");
  read_params(lenient, kListParams, a);
  EXPECT_TRUE(read_params_checked(lenient, kListParams, b));
  EXPECT_EQ(a.levels, b.levels);
  EXPECT_EQ(a.names, b.names);
}

}  // namespace
}  // namespace tavix::core
