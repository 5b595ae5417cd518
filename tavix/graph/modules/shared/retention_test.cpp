/*
 * Checks the helpers of retention.h by calling them directly with small literal inputs and
 * comparing what they return or leave behind. The two flick cases pass the same turn, rate and
 * eased variables through several calls, so the order of those calls and the resets between them
 * matter. The other cases mix entries that must survive with entries that break a rule, so a wrong
 * result points at the rule concerned. Where a helper is generic, a local struct and a lambda give
 * it the members it reads. Several cases assert a size or a pointer first, so that a failure ends
 * the test before an element is read.
 */
#include "tavix/graph/modules/shared/retention.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using testing::B;
using testing::F;

TEST(RetentionSteps, AdvanceQueuedFlickEased) {
  const FlickSettings aim{0.0f, 0.1f, 1.0f};
  // 90 degrees with flick time 0.1 s and exponent 1 lasts 0.05 s; half-way three quarters are
  // paid.
  QueuedTurn t{std::nullopt, 0.0, 90.0f, 0.0f, 0.0f};
  // Both outputs keep their value from call to call, so the checks below depend on what the
  // earlier calls left in them.
  float rate = 0.0f;
  float eased = 0.0f;
  EXPECT_TRUE(advance_queued_flick(t, 0.025, false, aim, 0.025f, 1.0f, rate, eased));
  EXPECT_NEAR(eased, 67.5f, 1e-3f);
  // At 0.05 s the turn is complete and the result turns false. eased was not cleared after the
  // first call, so the 22.5 degrees still owed take it from 67.5 to 90.
  EXPECT_FALSE(advance_queued_flick(t, 0.05, false, aim, 0.025f, 1.0f, rate, eased));
  EXPECT_NEAR(eased, 90.0f, 1e-3f);
  EXPECT_EQ(rate, 0.0f);

  // A zero turn finishes at once and adds nothing; with exponent 0 it lasts the flick time.
  QueuedTurn zero{std::nullopt, 0.0, 0.0f, 0.0f, 0.0f};
  eased = 0.0f;
  EXPECT_FALSE(advance_queued_flick(zero, 0.01, false, aim, 0.01f, 1.0f, rate, eased));
  EXPECT_EQ(eased, 0.0f);
  QueuedTurn flat{std::nullopt, 0.0, 45.0f, 0.0f, 0.0f};
  // With exponent 1 a 45 degree turn would be over after 0.1 x 45/180 = 0.025 s. Still running at
  // 0.05 s therefore shows that exponent 0 takes the angle out of the duration.
  EXPECT_TRUE(
      advance_queued_flick(flat, 0.05, false, {0.0f, 0.1f, 0.0f}, 0.05f, 1.0f, rate, eased));
  EXPECT_FALSE(
      advance_queued_flick(flat, 0.1, false, {0.0f, 0.1f, 0.0f}, 0.05f, 1.0f, rate, eased));

  // An own duration wins over the flick time.
  QueuedTurn own{0.2f, 1.0, -30.0f, 0.0f, 0.0f};
  eased = 0.0f;
  // The turn starts at 1.0 and lasts 0.2 s, so at 1.1 it is half-way. The factor 2 scales the
  // output, not the progress.
  EXPECT_TRUE(advance_queued_flick(own, 1.1, false, aim, 0.1f, 2.0f, rate, eased));
  EXPECT_NEAR(eased, -45.0f, 1e-3f);  // ease(0.5) = 0.75 of -30 x 2
}

TEST(RetentionSteps, AdvanceQueuedFlickRate) {
  float rate = 0.0f;
  float eased = 0.0f;
  QueuedTurn t{std::nullopt, 0.0, -10.0f, 0.0f, 0.0f};
  // 100 deg/s for 0.05 s pays 5 of 10 degrees, as -100 deg/s.
  EXPECT_TRUE(advance_queued_flick(t, 0, true, {100.0f, 0, 0}, 0.05f, 1.0f, rate, eased));
  EXPECT_NEAR(rate, -100.0f, 1e-3f);
  // paid counts the size of the turn without its sign: 100 x 0.05 = 5, although the turn runs
  // towards -10.
  EXPECT_NEAR(t.paid, 5.0f, 1e-5f);
  // The second step pays the other 5 degrees, and with nothing left the turn reports that it is
  // done.
  EXPECT_FALSE(advance_queued_flick(t, 0, true, {100.0f, 0, 0}, 0.05f, 1.0f, rate, eased));
  // A rate of 0 adds nothing and drops the turn; dt 0 changes nothing and keeps it.
  QueuedTurn stuck{std::nullopt, 0.0, 10.0f, 0.0f, 0.0f};
  rate = 0.0f;
  EXPECT_FALSE(advance_queued_flick(stuck, 0, true, {0.0f, 0, 0}, 0.05f, 1.0f, rate, eased));
  EXPECT_EQ(rate, 0.0f);
  // The same turn is used again: the dropped call paid nothing, so all 10 degrees are still owed.
  EXPECT_TRUE(advance_queued_flick(stuck, 0, true, {100.0f, 0, 0}, 0.0f, 1.0f, rate, eased));
  EXPECT_EQ(rate, 0.0f);
  EXPECT_EQ(stuck.paid, 0.0f);
  // The turn's own duration caps the rate.
  QueuedTurn timed{0.5f, 0.0, 10.0f, 0.0f, 0.0f};
  rate = 0.0f;
  // 10 degrees over 0.5 s is 20 deg/s. Paying all that is owed in this 0.1 s step would give 100
  // deg/s, so 20 can only come from the duration.
  advance_queued_flick(timed, 0, true, {1000.0f, 0, 0}, 0.1f, 1.0f, rate, eased);
  EXPECT_NEAR(rate, 20.0f, 1e-3f);
}

TEST(RetentionSteps, PruneStaleLinks) {
  std::unordered_map<std::uint64_t, MotionLink> links{
      {1, {0, "pad"}},   // kept
      {2, {1, "own"}},   // the node's own input
      {3, {2, "gone"}},  // past the inputs
      {4, {3, "free"}},  // vacant input
      {5, {4, "old"}},   // renamed input, index still valid
      {6, {5, ""}},      // missing name reads as the empty text
  };
  // A plain array, because std::vector<bool> packs its bits and cannot be viewed as a span of
  // bool.
  const bool vacant[] = {false, false, false, true, false, false};
  const std::vector<std::optional<std::string>> names{"pad",  "own", "x",
                                                      "free", "new", std::nullopt};
  // The length of the vacancy span sets how many inputs exist. With two, the links to inputs 2 to
  // 5 fall away even though names has six entries, and the link to input 1 goes because that is
  // the node's own.
  prune_stale_links(links, 1, std::span<const bool>(vacant, 2), names);
  EXPECT_EQ(links.size(), 1u);
  links = {{1, {0, "pad"}}, {4, {3, "free"}}, {5, {4, "old"}}, {6, {5, ""}}};
  // Own index 9 matches no link, and all six inputs count now. Link 4 has the right name and falls
  // only because its input is vacant; link 5 falls because "old" is not "new".
  prune_stale_links(links, 9, vacant, names);
  EXPECT_EQ(links.size(), 2u);
  EXPECT_TRUE(links.contains(1));
  EXPECT_TRUE(links.contains(6));
}

TEST(RetentionSteps, SmallMapsAndFilters) {
  const float xs[] = {0.0f, 4.0f, std::nanf("")};
  // Zero and NaN both end up at the floor, giving 1 / 1e-12 = 1e12 instead of infinity or NaN.
  EXPECT_EQ(reciprocals_with_floor(xs, 1e-12f), (std::vector<float>{1e12f, 0.25f, 1e12f}));
  // The lead value comes first and is not scaled. Only the front is compared, since the NaN in xs
  // would make a comparison of the whole vector fail.
  EXPECT_EQ(scaled_with_lead(3.0f, xs, 2.0f).front(), 3.0f);
  EXPECT_EQ(scaled_with_lead(std::nullopt, std::span<const float>(xs, 2), 2.0f),
            (std::vector<float>{0.0f, 8.0f}));

  struct Hit {
    float weight;
  };
  std::vector<Hit> hits{{0.5f}, {0.0f}, {std::nanf("")}, {-1.0f}, {2.0f}};
  // NaN must go as well: it is neither above nor below zero, so a filter that removed weights <= 0
  // would keep it.
  keep_positive_weight(hits, [](const Hit& h) { return h.weight; });
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[1].weight, 2.0f);

  std::vector<std::string> names{"a", "b", "c", "a"};
  std::vector<std::string_view> cands(40, "zz");
  cands[0] = "a";
  cands[1] = "c";
  cands[33] = "b";  // past position 31: never matched
  // Bit i of the mask stands for candidate i, so an empty mask drops nothing. With all 32 bits
  // set, both "a" entries and "c" go, while "b" at position 33 has no bit and stays.
  drop_masked_names(names, cands, 0);
  EXPECT_EQ(names.size(), 4u);
  drop_masked_names(names, cands, 0xFFFFFFFFu);
  EXPECT_EQ(names, (std::vector<std::string>{"b"}));

  const std::uint8_t mask[] = {1, 1, 0, 1};
  const std::uint8_t flags[] = {0, 1, 0};
  // An entry is true when its mask is set and its flag is not. Past the end of flags a flag counts
  // as clear (index 3), but past the end of mask the mask counts as unset (index 4).
  EXPECT_EQ(masked_clear_flags(0, 5, mask, flags),
            (std::vector<bool>{true, false, false, true, false}));

  struct Entry {
    std::uint8_t kind;
    bool active;
  };
  const std::vector<Entry> entries{{1, true}, {0, false}, {1, false}, {1, true}};
  // The range begins at entry 1, so entry 0 is skipped despite its kind, and the 9 reaching past
  // the end is harmless. The results are indices into the whole list.
  EXPECT_EQ(entry_indices_flagged<Entry>(entries, 1, 9, [](const Entry& e) { return e.kind; }),
            (std::vector<std::size_t>{2, 3}));
  // Here positions count from the start entry: the inactive entries 1 and 2 come back as 0 and 1.
  EXPECT_EQ(free_entry_positions<Entry>(entries, 1, [](const Entry& e) { return e.active; }),
            (std::vector<std::size_t>{0, 1}));
}

TEST(RetentionSteps, AreaLayoutsAndPinRefs) {
  const auto params = testing::params(
      R"({"area_layout": {"shape": "polar", "edges": [], "bands": [{"cuts": [], "cells": [9]}]}})");
  const core::Json entries = core::Json::parse(
      R"([{"area_layout": {"shape": "rect", "edges": [], "bands": [{"cuts": [], "cells": [4]}]}},
          {"area_layout": {"shape": "rect"}}, 7])");
  // The span looks into the storage of entries, which must stay alive and unchanged while list is
  // in use.
  const std::span<const core::Json> list(entries.get_ref<const core::Json::array_t&>());
  // The node's own layer is position 3 (base 2 + entry 1).
  const std::vector<core::AreaLayout> layouts = area_layouts_with_override(list, 2, 3, params);
  ASSERT_EQ(layouts.size(), 3u);
  EXPECT_EQ(layouts[0].bands[0].cells[0], 4u);
  EXPECT_EQ(layouts[1].bands[0].cells[0], 9u);
  EXPECT_EQ(layouts[2], core::AreaLayout::preset(false));  // not an object: the preset
  // Position 9 lies outside the list, so nothing is overridden and entry 1 is read from its own
  // JSON. That has a shape but no edges or bands, which also gives the preset.
  EXPECT_EQ(area_layouts_with_override(list, 0, 9, params)[1], core::AreaLayout::preset(false));

  using Tag = AreaPinRef::Tag;
  // Records 1, 2 and 4 each differ from record 0 in one field and are rejected for it. Record 3
  // survives with 2 in the middle field, so that field is not simply required to be zero.
  const std::vector<AreaPinTarget> records{
      {1.0f, 0, 0}, {std::nullopt, 0, 0}, {1.0f, 1, 0}, {1.0f, 2, 0}, {1.0f, 0, 1}};
  const std::vector<std::vector<AreaPinTarget>> groups{{{0.5f, 0, 0}}, {}};
  // Besides the rejected records, this lists a direct index past the end, a second member of a
  // one-member group, a member of an empty group and an untagged reference. All are dropped, and
  // the rest keep their order.
  const std::vector<AreaPinRef> refs{
      {Tag::Direct, 0, 0},  {Tag::Direct, 1, 0}, {Tag::Direct, 2, 0},  {Tag::Direct, 3, 0},
      {Tag::Direct, 4, 0},  {Tag::Direct, 9, 0}, {Tag::Grouped, 0, 0}, {Tag::Grouped, 0, 1},
      {Tag::Grouped, 1, 0}, {Tag::None, 0, 0}};
  EXPECT_EQ(
      live_pin_refs(refs, records, groups),
      (std::vector<AreaPinRef>{{Tag::Direct, 0, 0}, {Tag::Direct, 3, 0}, {Tag::Grouped, 0, 0}}));
}

TEST(RetentionSteps, PinsAndPresses) {
  core::BusMap bus;
  bus.set("b", "btn_south", B(true));
  bus.set("b", "custom", F(2.0f));
  bus.set("other", "btn_east", B(true));
  const std::vector<std::string_view> names{"btn_east", "custom", "btn_south", "missing"};
  // The result follows the order of names, not of the bus. btn_east has a value only under
  // "other", so it is left out just like "missing".
  const auto pins = set_pins_with_values(names, bus, "b");
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins[0].first, "custom");
  EXPECT_EQ(pins[1].second, B(true));

  core::PinFrame frame;
  frame.ensure_slots();
  frame.set_str("btn_south", F(0.6f));
  frame.set_str("left_trigger", F(0.3f));
  const InputShaping shaping = InputShaping::from_params(testing::params(R"({"threshold": 0.25})"));
  const std::vector<std::string_view> inputs{"btn_south", "left_trigger", "btn_east"};
  // btn_east was never set in the frame and reads as not pressed; the result still has one entry
  // for each name.
  EXPECT_EQ(named_inputs_pressed(inputs, frame, shaping), (std::vector<bool>{true, true, false}));
}

TEST(RetentionSteps, CompatibilityNodeLists) {
  const core::Json outs = core::Json::parse(R"(["m1", 3, "nope", "m2"])");
  const NamedMacro macros[] = {{"m1", 1}, {"m2", 2}, {"m1", 4}};
  // The number 3 is skipped, while the unknown name "nope" stays with kind 5. For the repeated
  // "m1" the first macro wins, giving 1 and not 4.
  const auto kinds = macro_outs_with_kind(outs.get_ref<const core::Json::array_t&>(), macros);
  ASSERT_EQ(kinds.size(), 3u);
  EXPECT_EQ(kinds[0], (std::pair<std::string, std::uint8_t>{"m1", 1}));
  EXPECT_EQ(kinds[1].second, 5);
  EXPECT_EQ(kinds[2].second, 2);

  const std::uint64_t nums[] = {0, 41, std::numeric_limits<std::uint64_t>::max()};
  // The largest 64-bit value must not wrap to 0 when one is added, so the text is one digit
  // pattern beyond what the integer type can hold.
  EXPECT_EQ(one_based_numbers_text(nums),
            (std::vector<std::string>{"1", "42", "18446744073709551616"}));

  std::vector<std::pair<std::string, std::string>> pairs{{"a", "1"}, {"b", "2"}, {"a", "3"}};
  drop_named_pairs(pairs, "a");
  EXPECT_EQ(pairs.size(), 1u);
  std::vector<std::string> texts{"x", "y", "x"};
  drop_name(texts, "x");
  EXPECT_EQ(texts, (std::vector<std::string>{"y"}));

  struct TargetState {
    std::uint32_t count = 0;
    bool pressed = false;
  };
  std::map<int, TargetState> states{{1, {2, false}}, {2, {1, true}}, {3, {5, true}}};
  // A count of 5 qualifies too, so the rule is two or more. Both lists come out in ascending
  // order, as the map is walked by key.
  EXPECT_EQ(targets_counted_twice(states), (std::vector<int>{1, 3}));
  EXPECT_EQ(targets_pressed(states), (std::vector<int>{2, 3}));

  std::vector<int> held{7};
  const auto yes = [](int) { return true; };
  const auto no = [](int) { return false; };
  // When the first callback says no, the call returns true and creates no state. The calls after
  // it share held and states, so their order matters.
  EXPECT_TRUE(update_target_state(4, no, yes, held, states, yes));
  EXPECT_FALSE(states.contains(4));
  EXPECT_FALSE(update_target_state(4, yes, yes, held, states, yes));
  EXPECT_EQ(held, (std::vector<int>{7, 4}));
  EXPECT_TRUE(states.at(4).pressed);
  // Repeating the call must not add 4 to held a second time.
  EXPECT_FALSE(update_target_state(4, yes, yes, held, states, yes));
  EXPECT_EQ(held.size(), 2u);
  // A no from the second callback takes 7 out of held again.
  EXPECT_FALSE(update_target_state(7, yes, no, held, states, yes));
  EXPECT_EQ(held, (std::vector<int>{4}));
  // A no from the last callback keeps 8 out of held, even though the second one says yes.
  EXPECT_FALSE(update_target_state(8, yes, yes, held, states, no));
  EXPECT_EQ(held, (std::vector<int>{4}));

  std::map<std::string, int> banks{{"a", 1}, {"macro#v2", 2}, {"z", 3}};
  ASSERT_NE(find_macro_bank(banks), nullptr);
  EXPECT_EQ(find_macro_bank(banks)->second, 2);
  std::map<std::string, int> none{{"macros", 1}};
  // Beginning with "macro" is not enough: "macros" finds nothing, while "macro#v2" above does.
  EXPECT_EQ(find_macro_bank(none), nullptr);
}

TEST(RetentionSteps, PruneIdleLayers) {
  struct Binding {
    bool active = false;
  };
  struct StateEntry {
    bool flag = false;
    std::uint64_t counter = 0;
  };
  struct Layer {
    int id = 0;
    std::uint32_t hold_count = 0;
    std::vector<Binding> bindings;
    std::vector<int> pending;
    std::vector<std::string> pending_texts;
    std::vector<StateEntry> states;
  };
  std::vector<Layer> layers(7);
  for (int i = 0; i < 7; ++i) layers[i].id = i;
  layers[1].hold_count = 1;
  layers[2].bindings = {{false}, {true}};
  layers[3].pending = {1};
  layers[4].pending_texts = {"x"};
  // Layers 5 and 6 share a counter of 2, and 6 is still pruned, so it is the counter of 1 that
  // keeps layer 5. An inactive binding does not save layer 6 either.
  layers[5].states = {{false, 2}, {false, 1}};
  layers[6].states = {{false, 2}, {false, 0}};
  layers[6].bindings = {{false}};
  prune_idle_layers(layers);
  std::vector<int> ids;
  for (const Layer& l : layers) ids.push_back(l.id);
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(RetentionSteps, NamedValuesText) {
  struct Item {
    int tag;
    std::string a, b;
  };
  const std::vector<Item> items{{11, "speed", "2"}, {3, "x", "y"}, {11, "mode", ""}};
  // The return type is spelled out because the two returns differ in type. The views point into
  // items, and an empty value still gives a line, "mode: ".
  const auto texts = named_values_text<Item>(
      items, [](const Item& i) -> std::optional<std::pair<std::string_view, std::string_view>> {
        if (i.tag != 11) return std::nullopt;
        return std::pair<std::string_view, std::string_view>{i.a, i.b};
      });
  EXPECT_EQ(texts, (std::vector<std::string>{"speed: 2", "mode: "}));
}

}  // namespace
}  // namespace tavix::graph
