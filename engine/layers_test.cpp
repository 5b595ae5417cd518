/*
 * Pins down what a layer does to a profile, in three stages: merging its settings and actions,
 * validating layers alone and in combination, and deciding at each update which are active.
 * Overlay tests build a base profile, apply layers by index and compare the result or the exact
 * error text. Validation cases are table rows, each altering a fresh profile. Activation tests
 * feed fake input values through repeated updates that share one state vector, so their steps
 * depend on the order they run in. Error strings are compared literally, so changing a message
 * means changing its row here.
 */
#include "engine/layers.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/profile_checks_test.h"
#include "engine/profile_validation.h"
#include "tavix/core/testing/alloc_counter.h"

namespace pivora::engine {
namespace {

using nlohmann::json;
using Indices = std::vector<std::uint32_t>;

Action layer_action(std::string name, std::string input, std::string output = "key:A") {
  Action a;
  a.name = std::move(name);
  a.input = std::move(input);
  a.output = std::move(output);
  return a;
}

// The name is copied from the id before the id is moved away; swapping those two lines would leave
// the name unspecified. Since name and id match by default, an id over 60 characters also makes
// the name too long, and tests of long ids have to allow for that.
Layer layer(std::string id, const char* settings = "{}") {
  Layer l;
  l.name = id;
  l.id = std::move(id);
  l.input = "left_shoulder";
  l.settings = codec::JsonObject(json::parse(settings));
  return l;
}

Profile base_profile() {
  Profile p;
  p.name = "基础";
  return p;
}

// Keeps the profile's order, so comparisons check where replaced and added actions end up as well
// as which ones remain.
std::vector<std::string> action_names(const Profile& p) {
  std::vector<std::string> out;
  for (const Action& a : p.actions) out.push_back(a.name);
  return out;
}

TEST(LayerOverlay, MergeRules) {
  const struct {
    const char* target;
    const char* overlay;
    const char* merged;
  } cases[] = {
      {R"({"a":1,"b":{"x":1,"y":2}})", R"({"b":{"y":3,"z":4}})",
       R"({"a":1,"b":{"x":1,"y":3,"z":4}})"},
      {R"({"a":1})", R"({"a":{"clear":true}})", R"({"a":null})"},
      {R"({"a":1})", R"({"b":{"clear":true}})", R"({"a":1,"b":null})"},
      {R"({"a":{"x":1}})", R"({"a":{"clear":false}})", R"({"a":{"x":1,"clear":false}})"},
      {R"({"a":{"x":1}})", R"({"a":{"clear":true,"y":1}})", R"({"a":{"x":1,"clear":true,"y":1}})"},
      {R"({"a":1})", R"({"a":null})", R"({"a":null})"},
      {R"({"a":[1,2,3]})", R"({"a":[4]})", R"({"a":[4]})"},
      {R"({"a":5})", R"({"a":{"b":{"clear":true}}})", R"({"a":{"b":{"clear":true}}})"},
      {R"({"a":1})", R"({"clear":true})", R"(null)"},
      {R"([1])", R"({"a":1})", R"({"a":1})"},
  };
  // The merge edits its target in place, so each row parses a new one. Among the rows,
  // {"clear":false} and {"clear":true,"y":1} are not markers and merge as ordinary keys, while a
  // marker inside an object that replaces the number 5 is copied literally instead of becoming
  // null.
  for (const auto& c : cases) {
    json target = json::parse(c.target);
    merge_overlay_value(target, json::parse(c.overlay));
    EXPECT_EQ(target, json::parse(c.merged)) << c.target << " <- " << c.overlay;
  }
}

TEST(LayerOverlay, EffectiveProfiles) {
  Profile base = base_profile();
  base.actions = {layer_action("a", "a+b"), layer_action("keep", "south"),
                  layer_action("c", "east + north")};
  base.layer_reset_input = "back";
  base.layers = {layer("one", R"({"gyro":{"sensitivity":2,"invert_y":true}})"),
                 layer("two", R"({"gyro":{"sensitivity":3},"stick_rebound_ms":{"clear":true}})"),
                 layer("three", R"({"gamepad_bindings":[{"input":"south","output":"east"}]})")};
  base.stick_rebound_ms = 50;
  // "b + a" matches the base chord "a+b" because member order and spaces do not count. "dpad_up"
  // matches no action and is simply ignored.
  base.layers[0].disabled_inputs = {"b + a", "A+B", "dpad_up"};
  base.layers[0].actions = {layer_action("one:east", "north+east")};
  base.layers[1].actions = {layer_action("two:south", "south")};
  // Kept for the last check, which shows that no call, including the failing one, altered the
  // base.
  const Profile before = base;

  // With nothing active the actions and reset input come through unchanged, yet the layer list is
  // still emptied.
  auto empty = apply_layer_overlay(base, {});
  ASSERT_TRUE(empty) << empty.error().render();
  EXPECT_TRUE(empty->layers.empty());
  EXPECT_EQ(empty->actions, base.actions);
  EXPECT_EQ(empty->layer_reset_input, "back");

  auto first = apply_layer_overlay(base, Indices{0});
  ASSERT_TRUE(first) << first.error().render();
  EXPECT_EQ(first->gyro.sensitivity, 2.0f);
  EXPECT_TRUE(first->gyro.invert_y);
  // "b + a" removes "a+b"; "A+B" differs in case; the layer's chord replaces "east + north".
  EXPECT_EQ(action_names(*first), (std::vector<std::string>{"keep", "one:east"}));

  // Layer two sets only sensitivity, so 3 replaces 2 while invert_y survives from layer one; its
  // clear marker turns the base's 50 ms rebound into an unset value. Its "south" action displaces
  // "keep", and the action added by layer one stays ahead of it.
  auto both = apply_layer_overlay(base, Indices{0, 1});
  ASSERT_TRUE(both) << both.error().render();
  EXPECT_EQ(both->gyro.sensitivity, 3.0f);
  EXPECT_TRUE(both->gyro.invert_y);
  EXPECT_FALSE(both->stick_rebound_ms);
  EXPECT_EQ(action_names(*both), (std::vector<std::string>{"one:east", "two:south"}));

  // Indices are applied as given, not sorted: layer 0 now comes last, so its sensitivity of 2 wins
  // over 3.
  auto reversed = apply_layer_overlay(base, Indices{1, 0});
  ASSERT_TRUE(reversed);
  EXPECT_EQ(reversed->gyro.sensitivity, 2.0f);

  auto bindings = apply_layer_overlay(base, Indices{2});
  ASSERT_TRUE(bindings);
  ASSERT_TRUE(bindings->gamepad_bindings);
  EXPECT_EQ(bindings->gamepad_bindings->size(), 1u);

  // Valid indices are 0 to 2, so 3 is just past the end. The valid 0 before it does not produce a
  // partial result.
  auto missing = apply_layer_overlay(base, Indices{0, 3});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().render(), "配置层不存在");
  EXPECT_EQ(base, before);
}

TEST(LayerOverlay, ReadBackErrorsPassUnchanged) {
  Profile base = base_profile();
  // This object is not a clear marker, so "clear" is merged into gyro as a plain key and the
  // profile reader then rejects it.
  base.layers = {layer("x", R"({"gyro":{"clear":false}})"),
                 layer("y", R"({"stick_deadzone":"big"})"),
                 layer("z", R"({"stick_rebound_ms":null})")};
  base.stick_rebound_ms = 20;
  auto unknown = apply_layer_overlay(base, Indices{0});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().render().starts_with("unknown field `clear`"))
      << unknown.error().render();
  auto kind = apply_layer_overlay(base, Indices{1});
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().render(), "invalid type: string \"big\", expected f32");
  // A plain null has the same effect as a clear marker on an optional field: the base's 20 becomes
  // unset rather than an error.
  auto null = apply_layer_overlay(base, Indices{2});
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->stick_rebound_ms);
}

// One row of the rules table: a label shown on failure, an edit to a fresh base profile, and the
// full expected error text, where an empty text means the profile must pass.
struct LayerCase {
  const char* what;
  std::function<void(Profile&)> change;
  std::string message;
};

TEST(LayerValidation, Rules) {
  const std::string cause_free = "";
  const std::vector<LayerCase> cases = {
      {"no layers, bad reset", [](Profile& p) { p.layer_reset_input = "nope"; },
       "返回基础层输入无效"},
      {"no layers, good reset", [](Profile& p) { p.layer_reset_input = "back+start"; }, ""},
      {"nine layers",
       [](Profile& p) {
         // Distinct ids l0 to l8 keep the duplicate-id rule out of play, leaving the count as the
         // fault.
         for (int i = 0; i < 9; ++i) p.layers.push_back(layer("l" + std::to_string(i)));
       },
       "每个游戏配置最多支持 8 个配置层"},
      {"130 actions",
       [](Profile& p) {
         // The limit applies to the sum: 100 + 15 + 15 = 130 exceeds 128 although no single list
         // does.
         p.actions.assign(100, layer_action("a", "south"));
         p.layers = {layer("a"), layer("b")};
         p.layers[0].actions.assign(15, layer_action("b", "east"));
         p.layers[1].actions.assign(15, layer_action("c", "west"));
       },
       "基础层与所有配置层合计最多 128 个动作"},
      {"exit input",
       [](Profile& p) {
         p.layers = {layer("a")};
         p.layers[0].exit_input = "south+south";
       },
       "关闭配置层输入无效"},
      {"speaker",
       [](Profile& p) { p.layers = {layer("a", R"({"feedback":{"dualsense_speaker":1}})")}; },
       "DualSense feedback routing is a base-profile setting"},
      {"triggers",
       [](Profile& p) { p.layers = {layer("a", R"({"feedback":{"dualsense_triggers":true}})")}; },
       "DualSense feedback routing is a base-profile setting"},
      {"audio",
       [](Profile& p) {
         p.layers = {layer("a", R"({"feedback":{"audio_haptics_enabled":true}})")};
       },
       "Audio haptics mode is a base-profile device setting; layers may change its gain"},
      {"audio same as base",
       [](Profile& p) {
         // The layer repeats the base's value, so nothing is overridden and the row passes; its
         // changed rumble gain is allowed too.
         p.feedback.audio_haptics_enabled = true;
         p.layers = {
             layer("a", R"({"feedback":{"audio_haptics_enabled":true,"rumble_gain":0.5}})")};
       },
       ""},
      {"threshold 0.05 hysteresis 0",
       [](Profile& p) {
         p.layers = {layer("a")};
         p.layers[0].activation_threshold = 0.05f;
         p.layers[0].activation_hysteresis = 0;
       },
       ""},
      {"hysteresis equal",
       [](Profile& p) {
         p.layers = {layer("a")};
         // Equal values would put the release point at 0.5 - 0.5 = 0, so hysteresis must be
         // strictly below the threshold.
         p.layers[0].activation_threshold = 0.5f;
         p.layers[0].activation_hysteresis = 0.5f;
       },
       "配置层触发阈值或释放回差无效"},
      {"hysteresis 0.3",
       [](Profile& p) {
         p.layers = {layer("a")};
         // A threshold of 0.31 sits just above the hysteresis, so both the ordering rule and the
         // hysteresis limit are met narrowly.
         p.layers[0].activation_threshold = 0.31f;
         p.layers[0].activation_hysteresis = 0.3f;
       },
       ""},
      {"hysteresis 0.31",
       [](Profile& p) {
         p.layers = {layer("a")};
         // The high threshold satisfies the ordering rule, so the refusal comes from the
         // hysteresis limit itself: 0.3 passes and 0.31 does not.
         p.layers[0].activation_threshold = 0.9f;
         p.layers[0].activation_hysteresis = 0.31f;
       },
       "配置层触发阈值或释放回差无效"},
      {"hysteresis -0",
       [](Profile& p) {
         p.layers = {layer("a")};
         // Negative zero compares equal to zero, so a range check passes it; a test of the sign
         // bit would wrongly refuse it.
         p.layers[0].activation_hysteresis = -0.0f;
       },
       ""},
      {"hysteresis negative",
       [](Profile& p) {
         p.layers = {layer("a")};
         p.layers[0].activation_hysteresis = -0.01f;
       },
       "配置层触发阈值或释放回差无效"},
      {"id 64",
       [](Profile& p) {
         p.layers = {layer(std::string(64, 'i'))};
         // Without a short name, the 64-character copy of the id would break the 60-character name
         // limit. The 65-character row below leaves the name long, which shows the id is checked
         // first.
         p.layers[0].name = "i";
       },
       ""},
      {"id 65", [](Profile& p) { p.layers = {layer(std::string(65, 'i'))}; },
       "配置层标识重复或无效"},
      {"ids by case",
       [](Profile& p) {
         p.layers = {layer("a"), layer("A")};
       },
       ""},
      {"repeated id",
       [](Profile& p) {
         p.layers = {layer("x"), layer("x")};
       },
       "配置层标识重复或无效"},
      {"name 60",
       [](Profile& p) {
         p.layers = {layer("a")};
         p.layers[0].name.clear();
         // Each character takes three bytes in UTF-8, so this name is 180 bytes long and passes
         // only if characters are counted, not bytes.
         for (int i = 0; i < 60; ++i) p.layers[0].name += "层";
       },
       ""},
      {"name 61",
       [](Profile& p) {
         p.layers = {layer("a")};
         p.layers[0].name = std::string(61, 'n');
       },
       "配置层名称需为 1–60 个字符"},
      {"name blank",
       [](Profile& p) {
         p.layers = {layer("a")};
         // Three spaces are within the length limit, so the refusal shows that a blank name counts
         // as empty.
         p.layers[0].name = "   ";
       },
       "配置层名称需为 1–60 个字符"},
      {"input",
       [](Profile& p) {
         p.layers = {layer("a")};
         p.layers[0].input = "left_stick_x+right_stick_up+south+east+west";
       },
       "配置层启用输入无效"},
      {"virtual gamepad",
       [](Profile& p) { p.layers = {layer("a", R"({"virtual_gamepad":"none"})")}; },
       "配置层只能覆盖体感、摇杆和动作，不能改变输出设备"},
      {"actions key", [](Profile& p) { p.layers = {layer("a", R"({"actions":[]})")}; },
       "配置层只能覆盖体感、摇杆和动作，不能改变输出设备"},
      {"bindings object", [](Profile& p) { p.layers = {layer("a", R"({"gamepad_bindings":{}})")}; },
       "配置层的手柄映射需为列表"},
      {"128 disabled",
       [](Profile& p) {
         p.layers = {layer("a")};
         // The limit is on list length, and repeated entries are accepted.
         p.layers[0].disabled_inputs.assign(128, "south");
       },
       ""},
      {"129 disabled",
       [](Profile& p) {
         p.layers = {layer("a")};
         p.layers[0].disabled_inputs.assign(129, "south");
       },
       "配置层禁用输入无效"},
      {"bad disabled",
       [](Profile& p) {
         p.layers = {layer("a")};
         p.layers[0].disabled_inputs = {"south", "nope"};
       },
       "配置层禁用输入无效"},
      {"overlay error unchanged",
       [](Profile& p) { p.layers = {layer("a", R"({"stick_deadzone":true})")}; },
       "invalid type: boolean `true`, expected f32"},
  };
  for (const auto& c : cases) {
    Profile p = base_profile();
    c.change(p);
    EXPECT_EQ(message(validate_layers(p)), c.message) << c.what;
  }
}

TEST(LayerValidation, CombinationsInOrderWithTheirCause) {
  // Each layer alone keeps the stick zones valid; together they do not.
  Profile p = base_profile();
  p.layers = {layer("a"), layer("b"), layer("c")};
  p.layers[0].name = "第一层";
  p.layers[1].name = "第二层";
  p.layers[2].name = "第三层";
  // The merged zones have an outer threshold of 0.15 with a hysteresis of 0.2, a pair that neither
  // layer creates alone.
  p.layers[0].settings = codec::JsonObject(json::parse(R"({"stick_zones":{"left_outer":0.15}})"));
  p.layers[1].settings = codec::JsonObject(json::parse(R"({"stick_zones":{"hysteresis":0.2}})"));
  auto r = validate_layers(p);
  ASSERT_FALSE(r);
  // The message uses layer names, not ids, which is why the names were set apart from "a" and "b".
  EXPECT_EQ(r.error().message, "配置层组合 第一层 + 第二层 无效");
  EXPECT_EQ(r.error().causes, (std::vector<std::string>{"摇杆外圈阈值或回差无效"}));
  EXPECT_EQ(r.error().render(), "配置层组合 第一层 + 第二层 无效: 摇杆外圈阈值或回差无效");

  // A layer invalid alone is named alone; single layers come first in mask order.
  p.layers[2].settings = codec::JsonObject(json::parse(R"({"stick_deadzone":0.99})"));
  // Emptying the second layer removes the earlier a + b fault. Larger combinations containing the
  // third layer are invalid too, so naming it alone shows it was tried before them.
  p.layers[1].settings = codec::JsonObject(json::parse("{}"));
  auto alone = validate_layers(p);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().render(),
            "配置层组合 第三层 无效: stick_deadzone must be between 0 and 0.95 (exclusive)");

  // Through validate_profile, a layered profile's base fault is caused by the real message.
  Profile bad_base = base_profile();
  bad_base.gyro.counts_per_degree = 0;
  bad_base.layers = {layer("a")};
  EXPECT_EQ(message(validate_profile(bad_base)),
            "配置层组合 a 无效: counts_per_degree must be finite and in (0, 10000]");
}

class FakeInputs : public InputValueSource {
 public:
  float input_value(std::string_view name) const override {
    // The map's default comparison needs a std::string key, so each lookup builds a temporary.
    // Short names usually fit the string's internal buffer; a long one could allocate and upset
    // the allocation test.
    const auto it = values.find(std::string(name));
    return it == values.end() ? 0.0f : it->second;
  }
  std::map<std::string, float> values;
};

// Carries the layer states and active list from one update to the next, as hysteresis, toggles and
// release waiting all depend on the previous update. The step returns a copy of the list for easy
// comparison.
struct Activation {
  std::vector<LayerActivationState> states;
  std::vector<std::uint32_t> active;
  FakeInputs inputs;
  Indices step(const Profile& p, bool keep_toggles = true) {
    update_active_layers(states, p, keep_toggles, inputs, active);
    return active;
  }
};

TEST(LayerActivation, HoldWithHysteresis) {
  Profile p = base_profile();
  Activation a;
  EXPECT_EQ(a.step(p), Indices{});
  EXPECT_TRUE(a.states.empty());
  p.layers = {layer("hold")};
  p.layers[0].input = "left_trigger";
  p.layers[0].activation_threshold = 0.6f;
  p.layers[0].activation_hysteresis = 0.1f;
  const struct {
    float value;
    // Switching on needs a value strictly above 0.6. Once on, the layer holds down to 0.6 - 0.1 =
    // 0.5, where it releases, so 0.55 keeps an active layer on but does not start an inactive one.
    Indices active;
  } steps[] = {{0.6f, {}}, {0.61f, {0}}, {0.55f, {0}}, {0.51f, {0}}, {0.5f, {}}, {0.55f, {}}};
  for (const auto& s : steps) {
    a.inputs.values["left_trigger"] = s.value;
    EXPECT_EQ(a.step(p), s.active) << s.value;
  }
}

TEST(LayerActivation, ChordsExitAndReset) {
  Profile p = base_profile();
  p.layers = {layer("zero"), layer("one"), layer("two"), layer("broken")};
  p.layers[0].input = "left_shoulder+south";
  p.layers[0].exit_input = "back";
  p.layers[1].input = "east";
  p.layers[2].input = "west";
  // The fake supplies 1 for "South", so this layer stays off because the capitalised chord is not
  // accepted, not because its input reads 0.
  p.layers[3].input = "South";
  p.layer_reset_input = "guide";
  Activation a;
  a.inputs.values = {{"left_shoulder", 1}, {"South", 1}};
  EXPECT_EQ(a.step(p), Indices{});
  a.inputs.values["south"] = 1;
  a.inputs.values["west"] = 1;
  EXPECT_EQ(a.step(p), (Indices{0, 2}));
  // The exit chord switches the layer off until its chord is released and pressed again.
  a.inputs.values["back"] = 1;
  EXPECT_EQ(a.step(p), Indices{2});
  a.inputs.values["back"] = 0;
  EXPECT_EQ(a.step(p), Indices{2});
  a.inputs.values["south"] = 0;
  EXPECT_EQ(a.step(p), Indices{2});
  a.inputs.values["south"] = 1;
  EXPECT_EQ(a.step(p), (Indices{0, 2}));
  // The return-to-base chord switches every layer off.
  a.inputs.values["guide"] = 1;
  EXPECT_EQ(a.step(p), Indices{});
  a.inputs.values["guide"] = 0;
  // Layers 0 and 2 still have their chords held, so releasing the reset chord does not bring them
  // back.
  EXPECT_EQ(a.step(p), Indices{});
  // Dropping layers drops their states.
  p.layers.resize(1);
  a.step(p);
  EXPECT_EQ(a.states.size(), 1u);
}

TEST(LayerActivation, Toggle) {
  Profile p = base_profile();
  p.layers = {layer("t")};
  p.layers[0].input = "north";
  p.layers[0].activation_mode = LayerMode::toggle;
  Activation a;
  // Rows run in sequence on one state, so inserting or moving one changes what later rows should
  // expect.
  const struct {
    float north;
    bool keep_toggles;
    Indices active;
  } steps[] = {
      {1, true, {0}},                  // pressed: on
      {0, true, {0}},                  // released: stays on
      {1, true, {}},                   // pressed again: off
      {0, true, {}},  {1, true, {0}},  // on again
      {1, false, {}},                  // session transition while held: off, awaiting release
      {1, true, {}},  {0, true, {}},   // released
      {1, true, {0}},                  // the next press switches it on
      {0, false, {}},                  // a transition switches it off even when not held
      {1, true, {0}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    a.inputs.values["north"] = steps[i].north;
    // Several rows share the same input values, so the step number is what identifies a failure.
    EXPECT_EQ(a.step(p, steps[i].keep_toggles), steps[i].active) << "step " << i;
  }
}

TEST(LayerActivation, SettledUpdatesAllocateNothing) {
  Profile p = base_profile();
  p.layers = {layer("a"), layer("b")};
  p.layers[0].input = "left_shoulder + south";
  p.layers[1].input = "north";
  p.layers[1].activation_mode = LayerMode::toggle;
  p.layer_reset_input = "guide";
  Activation a;
  a.inputs.values = {{"left_shoulder", 1}, {"south", 1}, {"north", 0}, {"guide", 0}};
  // North goes 0, 1, 0, 1, switching the toggle on and then off, so the states and active list
  // reach full size before counting starts.
  for (int i = 0; i < 4; ++i) {
    a.inputs.values["north"] = static_cast<float>(i % 2);
    a.step(p);
  }
  tavix::testing::AllocationCounter counter;
  for (int i = 0; i < 20; ++i) {
    a.inputs.values["north"] = static_cast<float>(i % 2);
    // Called directly because the step helper returns a copied vector, which would itself
    // allocate. North alternates here too, so the zero count covers ten toggle presses and not
    // just idle updates.
    update_active_layers(a.states, p, true, a.inputs, a.active);
  }
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace pivora::engine
