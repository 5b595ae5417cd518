#include "tavix/graph/modules/menus/menu.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::Signal;
using testing::B;
using testing::F;
using testing::got;
using testing::V;

// One menu node evaluated straight through its two steps over a device bank "pad".
struct MenuRig {
  explicit MenuRig(const char* params_json, std::vector<std::string> outputs = {}) {
    node = Node::create(4, "module.menu", outputs.size());
    node.outputs = std::move(outputs);
    node.params = testing::params(params_json);
    prepare_menu(node, prepared);
  }
  void tick(std::vector<Signal> inputs = {}) {
    node_bus.clear();
    result.clear();
    std::vector<Signal> display;
    AliasMap alias;
    ModuleCall call{working, node_bus, table, 1.0f / 128.0f, inputs, {}, alias, result, display};
    eval_menu(prepared, 4, call);
  }
  Signal out(std::string_view pin) const { return got(node_bus, "menumap:4", pin); }

  Node node;
  PreparedParams prepared;
  BusMap working;
  BusMap node_bus;
  NodeStateTable table;
  std::vector<Signal> result;
};

TEST(Menu, OutputNamesAndTheirIdleValues) {
  struct Case {
    std::string name;
    Signal idle;
    Signal open_on_3;  // open, zone 3 hovered at (0.25, 0.75), pulse running
  };
  const std::vector<Case> cases = {
      {"menu_open", B(false), B(true)},
      {"menu_hover", F(-1.0f), F(3.0f)},
      {"f0z3_x", F(0.0f), F(0.25f)},
      {"f2z3_y", F(0.0f), F(0.75f)},
      {"f0z3_act", B(false), B(true)},
      {"f0z2_act", B(false), B(false)},
      {"f1c", B(false), B(true)},
      {"f0p", F(0.0f), F(0.0f)},
      {"m1_act", Signal::empty(), Signal::empty()},
      {"m1_sel", Signal::empty(), Signal::empty()},
      {"other", Signal::empty(), Signal::empty()},
  };
  for (const Case& c : cases) {
    const MenuOutputSlot slot = classify_menu_output(c.name);
    EXPECT_EQ(menu_slot_value(slot, false, -1, 0.0f, 0.0f, false), c.idle) << c.name;
    EXPECT_EQ(menu_slot_value(slot, true, 3, 0.25f, 0.75f, true), c.open_on_3) << c.name;
  }
}

TEST(Menu, ExternalPointerNeitherLatchesNorSuppresses) {
  MenuRig rig(R"({"_automap_device_id": "pad", "suppress_mode": "full"})", {"menu_open"});
  rig.working.set("pad", "left_stick_x", F(0.9f));
  rig.working.set("pad", "left_stick_y", F(0.0f));
  rig.tick({Signal::empty(), B(true), Signal::empty(), V(0.0f, -0.5f)});
  ASSERT_EQ(rig.result.size(), 3u);
  EXPECT_EQ(rig.result[0], B(true));
  EXPECT_EQ(rig.result[2], V(0.5f, 0.75f));  // the stick is not read
  EXPECT_EQ(rig.out("left_stick_x"), F(0.9f));
  EXPECT_EQ(got(rig.node_bus, "__src_block__:pad", "left_stick_x"), Signal::empty());

  // A number on the pointer input is no pointer: the stick drives it and is suppressed.
  rig.tick({Signal::empty(), B(true), Signal::empty(), F(0.5f)});
  EXPECT_EQ(rig.result[2], V(0.95f, 0.5f));
  EXPECT_EQ(rig.out("left_stick_x"), F(0.0f));
  EXPECT_EQ(got(rig.node_bus, "__src_block__:pad", "left_stick_x"), B(true));
}

// Every comparison with the deadzone is strict: a NaN one leaves the pointer never valid and
// never out of the deadzone, while a NaN gyro gain or radial origin, which would reach the
// pointer or the hovered position, reads as its default.
TEST(Menu, NaNParametersFollowTheStrictComparisons) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    const char* params;
    const char* nan_key;
    Signal pointer;  // the pointer signal with the stick pushed up
    Signal hover;
  };
  const std::vector<Case> cases = {
      {"deadzone", R"({"_automap_device_id": "pad"})", "pointer_deadzone", Signal::empty(),
       F(-1.0f)},
      {"deadzone, radial", R"({"_automap_device_id": "pad", "menu_radial": true,
        "col_edges": [0.25, 0.5, 0.75]})",
       "pointer_deadzone", Signal::empty(), F(-1.0f)},
      {"radial origin", R"({"_automap_device_id": "pad", "menu_radial": true,
        "zone_tree": {"axis": "v", "t": 0.5, "a": {"id": 0}, "b": {"id": 1}}})",
       "menu_radial_origin", V(0.5f, 0.0f), F(0.0f)},
  };
  for (const Case& c : cases) {
    MenuRig rig(c.params, {"menu_hover"});
    rig.node.params[c.nan_key] = nan;
    prepare_menu(rig.node, rig.prepared);
    rig.working.set("pad", "left_stick_x", F(0.0f));
    rig.working.set("pad", "left_stick_y", F(1.0f));
    rig.working.set("pad", "gyro_z", F(0.5f));
    for (int i = 0; i < 2; ++i) rig.tick({Signal::empty(), B(true)});
    ASSERT_EQ(rig.result.size(), 3u) << c.what;
    EXPECT_EQ(rig.result[2], c.pointer) << c.what;
    EXPECT_EQ(rig.result[0], c.hover) << c.what;
  }

  // The gyro alone at the default gain 40 / 0.35: one tick of integration after the opening.
  MenuRig gyro(R"({"_automap_device_id": "pad", "pointer_source": "gyro", "ptr_gyro": true})");
  gyro.node.params["ptr_gyro_sens"] = nan;
  prepare_menu(gyro.node, gyro.prepared);
  gyro.working.set("pad", "gyro_z", F(0.5f));
  for (int i = 0; i < 2; ++i) gyro.tick({Signal::empty(), B(true)});
  ASSERT_EQ(gyro.result.size(), 2u);
  const Signal& pointer = gyro.result[1];
  ASSERT_NE(pointer, Signal::empty());
  EXPECT_NEAR(pointer.vec2_value().x, 0.5f + 0.5f * (40.0f / 0.35f) / 128.0f * 0.5f, 1e-5f);
  EXPECT_EQ(pointer.vec2_value().y, 0.5f);
}

TEST(Menu, FullSuppressionClearsTheFingerWithoutATouch) {
  MenuRig rig(R"({"_automap_device_id": "pad", "pointer_source": "touch2",
                  "suppress_mode": "full"})");
  rig.working.set("pad", "btn_touchpad", B(true));
  rig.tick({Signal::empty(), B(true)});
  EXPECT_EQ(rig.out("touch2_active"), B(false));
  EXPECT_EQ(rig.out("touch2_x"), F(0.0f));
  EXPECT_EQ(rig.out("btn_touchpad"), B(false));
  EXPECT_EQ(got(rig.node_bus, "__src_block__:pad", "touch2_y"), B(true));
  EXPECT_EQ(rig.out("left_stick"), Signal::empty());

  // Without a device id the pins are still cleared, but nothing is blocked.
  MenuRig bare(R"({"pointer_source": "touch1", "suppress_mode": "full"})");
  bare.tick({Signal::empty(), B(true)});
  EXPECT_EQ(bare.out("touch1_active"), B(false));
  EXPECT_EQ(bare.node_bus.bank("__src_block__:"), nullptr);
}

TEST(Menu, StepsWhileOpenHoverThePreviousSelectionsNeighbour) {
  MenuRig rig(R"({"_automap_device_id": "pad", "menu_id": "m", "col_edges": [0.5],
                  "row_edges": [0.5], "hover_sticky": false,
                  "zone_maps": [{"z": 3, "out": ["btn_start"]}]})",
              {"menu_hover", "f0z3_x"});
  // Closed navigation: backwards from nothing gives the last zone, 3, then 2.
  const auto step = [&](std::initializer_list<const char*> pins, bool show) {
    rig.node_bus.clear();
    for (const char* pin : pins) rig.node_bus.set("macro", pin, B(true));
    rig.result.clear();
    std::vector<Signal> inputs = {Signal::empty(), B(show)};
    std::vector<Signal> display;
    AliasMap alias;
    ModuleCall call{rig.working, rig.node_bus, rig.table,  1.0f / 128.0f, inputs,
                    {},          alias,        rig.result, display};
    eval_menu(rig.prepared, 4, call);
  };
  step({"menu:m_prev"}, false);
  EXPECT_EQ(rig.result[2], V(3.0f, 1.0f));
  EXPECT_EQ(rig.out("btn_start"), B(true));
  rig.tick();
  step({"menu:m_prev"}, false);
  EXPECT_EQ(rig.result[2], V(2.0f, 2.0f));
  rig.tick();
  // Open with the stick at rest, then next: zone 3 hovered at the zone's centre, and it stays
  // hovered although hover is not sticky.
  rig.tick({Signal::empty(), B(true)});
  EXPECT_EQ(rig.result[0], F(-1.0f));
  step({"menu:m_next"}, true);
  EXPECT_EQ(rig.result[0], F(3.0f));
  EXPECT_EQ(rig.result[1], F(0.5f));
  rig.tick({Signal::empty(), B(true)});
  EXPECT_EQ(rig.result[0], F(3.0f));
  // Both steps on one tick cancel.
  step({"menu:m_next", "menu:m_prev"}, true);
  EXPECT_EQ(rig.result[0], F(3.0f));
}

TEST(Menu, ZoneModeOffStillPassesThroughAndSuppresses) {
  MenuRig rig(R"({"_automap_device_id": "pad", "zone_mode": "off",
                  "zone_maps": [{"z": 0, "in": ["menu_hover"], "out": ["btn_start"]}]})");
  rig.working.set("pad", "left_stick_x", F(0.6f));
  rig.working.set("pad", "left_stick_y", F(0.0f));
  rig.working.set("pad", "btn_east", B(true));
  rig.tick({Signal::empty(), B(true)});
  EXPECT_EQ(rig.out("btn_start"), Signal::empty());
  EXPECT_EQ(rig.out("btn_east"), B(true));
  EXPECT_EQ(rig.out("left_stick_x"), F(0.0f));
  EXPECT_EQ(rig.out("left_stick_right"), B(false));
}

// A grid of 100,000 columns (about 700 KB of parameters) is laid out, ordered and hit.
TEST(Menu, LongEdgeLists) {
  constexpr int kN = 100000;
  std::string edges;
  for (int i = 1; i <= kN; ++i) edges += (i > 1 ? "," : "") + std::to_string(i / (kN + 1.0));
  for (const char* list : {"col_edges", "row_edges"}) {
    SCOPED_TRACE(list);
    const std::string params =
        std::string(R"({"_automap_device_id": "pad", ")") + list + R"(": [)" + edges + "]}";
    MenuRig rig(params.c_str(), {"menu_hover"});
    // The pointer at the far left (top) and far right (bottom): the first and the last zone.
    const bool cols = std::string_view(list) == "col_edges";
    rig.tick({Signal::empty(), B(true), Signal::empty(), cols ? V(-1.0f, 0.0f) : V(0.0f, 1.0f)});
    EXPECT_EQ(rig.result[0], F(0.0f));
    rig.tick({Signal::empty(), B(true), Signal::empty(), cols ? V(1.0f, 0.0f) : V(0.0f, -1.0f)});
    EXPECT_EQ(rig.result[0], F(static_cast<float>(kN)));
  }
}

// The entries keep their positions in "zone_maps" (one that is no object included), and a macro
// or a named output given by several entries has one slot.
TEST(Menu, ZoneEntriesAreReadInPlaceAndShareTheirOutputs) {
  MenuRig rig(R"({"zone_maps": [
      {"z": 2, "in": ["menu_hover"], "out": ["btn_south", "macro:a"]},
      null,
      {"z": -1, "out": ["macro:a", "btn_east", "btn_south", "left_stick_up"]}]})");
  const MenuParams& p = rig.prepared.get_or_default<MenuParams>();
  ASSERT_EQ(p.entries.size(), 3u);
  struct Want {
    std::size_t index;
    std::uint64_t zone;
    bool hover;
    std::vector<std::size_t> slots;
  };
  const Want want[] = {{0, 2, true, {0, 0}}, {1, 0, false, {}}, {2, 0, false, {0, 1, 0, 0}}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const MenuZoneEntry& e = p.entries[i];
    EXPECT_EQ(e.index, want[i].index);
    EXPECT_EQ(e.zone, want[i].zone);
    EXPECT_EQ(e.hover, want[i].hover);
    std::vector<std::size_t> slots;
    for (const MenuZoneOutput& o : e.outputs) slots.push_back(o.slot);
    EXPECT_EQ(slots, want[i].slots);
  }
  EXPECT_EQ(p.entries[2].outputs[3].kind, MenuZoneOutput::Kind::Direction);
  ASSERT_EQ(p.named.size(), 2u);
  EXPECT_EQ(p.named[0].name, "btn_south");
  EXPECT_EQ(p.named[1].name, "btn_east");
  EXPECT_EQ(p.macro_names, std::vector<std::string_view>{"macro:a"});
}

}  // namespace
}  // namespace tavix::graph
