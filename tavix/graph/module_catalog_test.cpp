#include "tavix/graph/module_catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tavix/graph/graph.h"

namespace tavix::graph {
namespace {

using core::Signal;

const char* kind_name(PortKind k) {
  switch (k) {
    case PortKind::Number:
      return "Number";
    case PortKind::Bool:
      return "Bool";
    case PortKind::Vec2:
      return "Vec2";
    case PortKind::Int:
      return "Int";
    case PortKind::Orientation:
      return "Orientation";
    case PortKind::Any:
      return "Any";
    case PortKind::Bank:
      return "Bank";
  }
  return "?";
}

// Ports as "name:Kind" joined by ", ", with "?" after an optional port.
std::string describe(const std::vector<ModulePort>& ports) {
  std::string s;
  for (const ModulePort& p : ports) {
    if (!s.empty()) s += ", ";
    s += p.name + ":" + kind_name(p.kind) + (p.optional ? "?" : "");
  }
  return s;
}

struct Expected {
  const char* id;
  const char* display_name;
  const char* category;
  const char* inputs;  // nullptr: checked separately
  const char* outputs;
};

// The catalogue in its order.
const Expected kCatalog[] = {
    {"module.delay", "Delay", "Processing", "In:Number", "Out:Number"},
    {"module.average", "Average", "Processing", "In:Any", "Out:Any"},
    {"module.dc_filter", "DC Filter", "Processing", "In:Number", "Out:Number"},
    {"module.sample_hold", "Sample and Hold", "Processing", "In:Any, Trigger:Bool", "Out:Any"},
    {"module.response_curve", "Response Curve", "Processing",
     "In 1:Number, In 2:Number, In 3:Number", "Out 1:Number, Out 2:Number, Out 3:Number"},
    {"module.vec_response_curve", "Vec Response Curve", "Processing", "In:Vec2", "Out:Vec2"},
    {"module.vec_reshape", "Vec Reshaper", "Processing", "In:Vec2", "Out:Vec2"},
    {"module.twoway_response_curve", "Two-way Response Curve", "Processing", "In 1:Number",
     "Out 1:Number"},
    {"module.vec_to_axis", "Vec to Axis", "Converters", "In:Vec2", "X:Number, Y:Number"},
    {"module.axis_to_vec", "Axis to Vec", "Converters", "X:Number, Y:Number", "Out:Vec2"},
    {"module.vec_to_deflection", "Vec to Deflection", "Converters", "In:Vec2",
     "Deflection:Number, Angle:Number"},
    {"processing.gyro_3dof", "3DOF to 2D", "Processing",
     "Device:Bank, Reset:Bool?, Gyro X:Number?, Gyro Y:Number?, Gyro Z:Number?, Accel X:Number?, "
     "Accel Y:Number?, Accel Z:Number?",
     "Out:Vec2, X:Number, Y:Number, Lean:Number, Lean!:Bool, Orientation:Orientation, Map:Bank"},
    {"processing.rws", "RWS Aim", "Processing", "Rotation:Vec2, Flick:Vec2?, Flick On:Bool?",
     "Mouse Move (XY):Vec2, Stick:Vec2, Flick:Vec2"},
    {"module.automap_split", "AutoMap Splitter", "AutoMap", "Device:Bank", "AutoMap:Bank"},
    {"module.automap_collect", "AutoMap Collector", "AutoMap", "Device:Bank", "AutoMap:Bank"},
    {"module.automap_fork", "AutoMap Fork", "AutoMap", "in:Bank, select:Number",
     "out_0:Bank, out_1:Bank"},
    {"module.automap_selector", "AutoMap Selector", "AutoMap",
     "select:Number, in_0:Bank, in_1:Bank", "out:Bank"},
    {"module.automap_combiner", "AutoMap Combiner", "AutoMap", "in_0:Bank, in_1:Bank", "out:Bank"},
    {"module.automap_response_curve", "AutoMap Response Curve", "AutoMap", "Device:Bank",
     "AutoMap:Bank"},
    {"module.automap_twoway_response_curve", "AutoMap Two-way Curve", "AutoMap", "Device:Bank",
     "AutoMap:Bank"},
    {"module.stick_rotation", "Gyro to Stick Rotation", "AutoMap", "Device:Bank", "AutoMap:Bank"},
    {"module.remapper", "Remapper", "AutoMap", "in:Bank", "out:Bank"},
    {"module.map_action", "Map Action", "AutoMap", "in:Bank", "Gate:Bool, Analog:Number"},
    {"module.feedback_control", "Feedback Control", "AutoMap", nullptr, nullptr},
    {"math.add", "Add", "Math", "a:Any, b:Any", "out:Any"},
    {"math.subtract", "Subtract", "Math", "a:Any, b:Any", "out:Any"},
    {"math.multiply", "Multiply", "Math", "a:Any, b:Any", "out:Any"},
    {"math.divide", "Divide", "Math", "a:Any, b:Any", "out:Any"},
    {"math.abs", "Abs", "Math", "in:Any", "out:Any"},
    {"math.negate", "Inverse", "Math", "in:Any", "out:Any"},
    {"math.min_max", "Min/Max", "Math", "a:Any, b:Any", "max:Any, min:Any"},
    {"math.quantize", "Quantize", "Math", "in:Any, factor:Number?", "out:Any"},
    {"math.map_range", "Map Range", "Math",
     "in:Any, in_min:Number?, in_max:Number?, out_min:Number?, out_max:Number?", "out:Any"},
    {"math.clamp", "Clamp", "Math", "in:Any, min:Number?, max:Number?", "out:Any"},
    {"logic.and", "AND", "Logic", "a:Bool, b:Bool", "out:Bool"},
    {"logic.or", "OR", "Logic", "a:Bool, b:Bool", "out:Bool"},
    {"logic.not", "NOT", "Logic", "in:Bool", "out:Bool"},
    {"logic.xor", "XOR", "Logic", "a:Bool, b:Bool", "out:Bool"},
    {"logic.equal", "Equal", "Logic", "a:Number, b:Number", "out:Bool"},
    {"logic.not_equal", "Not Equal", "Logic", "a:Number, b:Number", "out:Bool"},
    {"logic.greater_than", "Greater Than", "Logic", "a:Number, b:Number", "out:Bool"},
    {"logic.less_than", "Less Than", "Logic", "a:Number, b:Number", "out:Bool"},
    {"logic.has_changed", "Has Changed", "Logic", "in:Any",
     "changed:Bool, increased:Bool, decreased:Bool"},
    {"logic.delay", "Logic Delay", "Logic", "in:Bool", "out:Bool"},
    {"logic.counter", "Counter", "Logic",
     "increase:Bool?, decrease:Bool?, reset:Bool?, step:Number?, min:Number?, max:Number?",
     "out:Number"},
    {"generator.oscillator", "Oscillator", "Generator", "freq:Number?, phase:Number?, retrig:Bool?",
     "out:Number"},
    {"generator.envelope", "Envelope", "Generator", "Trigger:Bool?, Time:Number?", "Out:Number"},
};

TEST(ModuleCatalog, ListsEveryModuleInOrderWithItsPorts) {
  const std::vector<ModuleDescriptor> list = module_catalog();
  ASSERT_EQ(list.size(), std::size(kCatalog));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ModuleDescriptor& d = list[i];
    const Expected& e = kCatalog[i];
    EXPECT_EQ(d.id, e.id) << "entry " << i;
    EXPECT_EQ(d.display_name, e.display_name) << e.id;
    EXPECT_EQ(d.category, e.category) << e.id;
    if (e.inputs != nullptr) {
      EXPECT_EQ(describe(d.inputs), e.inputs) << e.id;
      EXPECT_EQ(describe(d.outputs), e.outputs) << e.id;
    }
    for (const ModulePort& p : d.outputs) EXPECT_EQ(p.optional, 0) << e.id;
    ASSERT_NE(d.factory, nullptr) << e.id;
  }
}

TEST(ModuleCatalog, FeedbackControlTakesEveryFeedbackPin) {
  const CatalogEntry* e = find_module("module.feedback_control");
  ASSERT_NE(e, nullptr);
  const auto table = feedback_input_table();
  ASSERT_EQ(table.size(), 43u);
  ASSERT_EQ(e->inputs.size(), 44u);
  EXPECT_EQ(describe({e->inputs[0]}), "Device:Bank");
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Ports carry the display name; the pin name stays in the table.
    EXPECT_EQ(e->inputs[i + 1].name, table[i].display_name);
    EXPECT_EQ(e->inputs[i + 1].optional, 1);
  }
  EXPECT_EQ(table.front().name, "rumble_strong");
  EXPECT_EQ(table.back().name, "grip_r_click");
  EXPECT_EQ(describe({e->inputs[43]}), "Grip R: Click:Bool?");
  EXPECT_EQ(describe(e->outputs),
            "AutoMap:Bank, Rumble (strong):Number, Rumble (weak):Number, Light Bar R:Number, "
            "Light Bar G:Number, Light Bar B:Number");
}

TEST(ModuleCatalog, LookupsAreExactAndTheMapHoldsEveryEntry) {
  const auto& map = module_catalog_by_id();
  EXPECT_EQ(map.size(), std::size(kCatalog));
  std::set<std::string_view> ids;
  for (const Expected& e : kCatalog) ids.insert(e.id);
  EXPECT_EQ(ids.size(), std::size(kCatalog));
  EXPECT_NE(find_module("module.delay"), nullptr);
  EXPECT_EQ(find_module("Module.delay"), nullptr);
  EXPECT_EQ(find_module("module.delay "), nullptr);
  EXPECT_EQ(find_module("module.jsm"), nullptr);
  EXPECT_EQ(find_module(""), nullptr);
}

TEST(ModuleCatalog, ConcurrentFirstLookupsShareOneMap) {
  const CatalogEntry* seen[4] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = find_module("logic.and"); });
  for (auto& t : threads) t.join();
  for (const CatalogEntry* e : seen) EXPECT_EQ(e, seen[0]);
}

TEST(ModuleCatalog, NewNodesTakeAtLeastTheCatalogueOutputs) {
  for (const ModuleDescriptor& d : module_catalog()) {
    const Node fewer = Node::create(1, d.id, 0);
    EXPECT_EQ(fewer.output_count, d.outputs.size()) << d.id;
    ASSERT_EQ(fewer.outputs.size(), d.outputs.size()) << d.id;
    for (std::size_t i = 0; i < d.outputs.size(); ++i)
      EXPECT_EQ(fewer.outputs[i], d.outputs[i].name);
    EXPECT_EQ(Node::create(1, d.id, 9).output_count, std::max<std::size_t>(9, d.outputs.size()));
  }
}

Signal f(float v) {
  return Signal::make_float(v);
}
Signal b(bool v) {
  return Signal::make_bool(v);
}
Signal v2(float x, float y) {
  return Signal::make_vec2(x, y);
}

TEST(ModuleObjects, EvaluateTheirInputs) {
  struct Case {
    const char* id;
    std::vector<Signal> inputs;
    std::vector<Signal> outputs;
  };
  const Case cases[] = {
      {"math.add", {f(1), f(2.5f)}, {f(3.5f)}},
      {"math.add", {f(1), v2(1, 2)}, {v2(2, 3)}},
      {"math.subtract", {f(5), f(2), f(1)}, {f(2)}},
      {"math.multiply", {f(3), Signal::empty()}, {f(3)}},
      {"math.divide", {f(6), f(0)}, {f(0)}},
      {"math.divide", {v2(6, 4), v2(2, 0)}, {v2(3, 0)}},
      {"math.abs", {v2(-1, 2)}, {v2(1, 2)}},
      {"math.negate", {f(0.25f)}, {f(-0.25f)}},
      {"math.min_max", {f(3), f(-1)}, {f(3), f(-1)}},
      {"math.quantize", {f(0.26f), f(4)}, {f(0.25f)}},
      {"math.quantize", {f(0.26f), f(0)}, {f(0.26f)}},
      {"math.map_range", {f(0)}, {f(0)}},
      {"math.map_range", {f(5), f(0), f(10), f(0), f(1)}, {f(0.5f)}},
      {"math.map_range", {f(5), f(1), f(1)}, {f(-1)}},  // empty input span gives out_min
      {"math.clamp", {f(3)}, {f(1)}},
      {"math.clamp", {f(3), f(0), f(2)}, {f(2)}},
      {"logic.and", {b(true), f(0.7f)}, {b(true)}},
      {"logic.or", {b(false)}, {b(false)}},
      {"logic.not", {}, {b(true)}},
      {"logic.xor", {b(true), b(true)}, {b(false)}},
      {"logic.equal", {f(1), b(true)}, {b(true)}},
      {"logic.not_equal", {f(1), f(2)}, {b(true)}},
      {"logic.greater_than", {f(2), f(1)}, {b(true)}},
      {"logic.less_than", {f(2), f(1)}, {b(false)}},
      {"module.automap_fork", {f(7), f(0.2f)}, {f(7), f(0)}},
      {"module.automap_fork", {f(7), b(true)}, {f(0), f(7)}},
      {"module.automap_selector", {b(true), f(1), f(2)}, {f(2)}},
      {"module.automap_selector", {f(0.9f), f(1), f(2), f(3)}, {f(3)}},
      {"module.automap_selector", {v2(1, 1), f(1), f(2)}, {f(1)}},
      {"module.automap_selector", {b(true), f(1)}, {f(0)}},
      {"module.automap_combiner", {f(1), f(2)}, {f(0)}},
      {"module.delay", {f(1)}, {}},
      {"processing.rws", {v2(1, 1)}, {}},
  };
  for (const Case& c : cases) {
    const CatalogEntry* entry = find_module(c.id);
    ASSERT_NE(entry, nullptr) << c.id;
    ModuleFactory factory = nullptr;
    for (const ModuleDescriptor& d : module_catalog()) {
      if (d.id == c.id) factory = d.factory;
    }
    const auto object = factory();
    const ModuleOutputs out = object->evaluate(c.inputs);
    ASSERT_EQ(out.count, c.outputs.size()) << c.id;
    for (std::size_t i = 0; i < out.count; ++i) EXPECT_EQ(out.values[i], c.outputs[i]) << c.id;
    EXPECT_EQ(object->reserved(), 0);
  }
}

}  // namespace
}  // namespace tavix::graph
