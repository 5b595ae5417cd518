/*
 * Tests the small helpers used around binding evaluation: level merging, bank lookup, macro port
 * parsing, trigger routing and the held test for listed targets. Most tests run a table of inputs
 * with expected answers. Where it matters whether a callback runs, the lambda counts or records
 * its calls, so skipped and surplus calls show up as well as wrong results.
 */
#include "tavix/graph/modules/actions/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "tavix/core/busmap.h"
#include "tavix/graph/modules/jsm/names.h"
#include "tavix/graph/publish/combiner.h"

namespace tavix::graph {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(StrongestBindingLevel, MergesCappedAbsoluteLevels) {
  struct Case {
    const char* what;
    float seed;
    std::vector<std::optional<float>> levels;  // binding i gives levels[i]
    float want;
  };
  // The cap applies to levels and not to the seed: a level of 3.5 becomes 1, while a seed of 1.7
  // comes back unchanged. A NaN seed gives way to the first real number, here 0.25 from -0.25.
  const std::vector<Case> cases = {
      {"absolute values", 0.4f, {std::nullopt, -0.9f, 0.7f}, 0.9f},
      {"capped at 1", 0.2f, {3.5f}, 1.0f},
      {"no bindings", 0.3f, {}, 0.3f},
      {"no levels", 0.3f, {std::nullopt, std::nullopt}, 0.3f},
      {"a NaN level is ignored", 0.3f, {kNan, 0.5f, kNan}, 0.5f},
      {"a NaN level below the seed", 0.8f, {kNan, 0.5f}, 0.8f},
      {"a NaN seed takes the first number", kNan, {std::nullopt, kNan, -0.25f, 0.1f}, 0.25f},
      {"a larger seed stays", 1.7f, {0.5f}, 1.7f},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> ids;
    for (std::uint64_t i = 0; i < c.levels.size(); ++i) ids.push_back(i);
    int asked = 0;
    const float got = strongest_binding_level(c.seed, ids, [&](std::uint64_t id) {
      ++asked;
      return c.levels[id];
    });
    EXPECT_FLOAT_EQ(got, c.want) << c.what;
    // One call per binding is expected, so the merge may not stop early once it has reached 1.
    EXPECT_EQ(asked, static_cast<int>(c.levels.size())) << c.what;
  }
  // With no real number on either side, the result stays NaN instead of turning into 0.
  EXPECT_TRUE(std::isnan(
      strongest_binding_level(kNan, std::vector<int>{1}, [](int) { return std::optional(kNan); })));
}

TEST(FindBankIndices, ResolvesWithoutCreating) {
  core::BusMap bus;
  bus.set("a", "btn_south", core::Signal::make_bool(true));
  bus.set("b", "btn_south", core::Signal::make_bool(true));
  bus.set("", "btn_south", core::Signal::make_bool(true));
  const std::vector<std::string_view> keys = {"", "b", "missing", "a"};
  // Six stale entries for four keys: the lookup has to shrink the vector and overwrite what it
  // held. The empty key must give nothing even though the bus has a bank of that name.
  std::vector<std::optional<core::BankId>> out = {7, 7, 7, 7, 7, 7};
  find_bank_indices(keys, bus, out);
  EXPECT_EQ(out, (std::vector<std::optional<core::BankId>>{std::nullopt, bus.find_bank("b"),
                                                           std::nullopt, bus.find_bank("a")}));
  EXPECT_EQ(bus.bank_count(), 3u) << "no bank was created";

  // The same vector is passed again, so the bank ids found in the first lookup must be cleared by
  // the second.
  const core::BusMap empty;
  find_bank_indices(keys, empty, out);
  EXPECT_EQ(out, (std::vector<std::optional<core::BankId>>(4, std::nullopt)));
  EXPECT_EQ(empty.bank_count(), 0u);
}

TEST(ReadMacroPort, ObjectsWithTwoStrings) {
  struct Case {
    const char* element;
    std::optional<MacroPortPin> want;
  };
  // Extra keys are ignored and empty strings accepted. A missing key, a number, a null or an
  // element that is not an object gives nothing.
  const std::vector<Case> cases = {
      {R"({"name": "Fire", "pin": "macro:fire", "kind": 3})", MacroPortPin{"Fire", "macro:fire"}},
      {R"({"name": "", "pin": ""})", MacroPortPin{"", ""}},
      {R"({"name": "Fire"})", std::nullopt},
      {R"({"name": "Fire", "pin": 4})", std::nullopt},
      {R"({"name": null, "pin": "macro:fire"})", std::nullopt},
      {R"("macro:fire")", std::nullopt},
      {R"(["Fire", "macro:fire"])", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_macro_port(core::Json::parse(c.element)), c.want) << c.element;
  }
}

TEST(TriggerRoutedToPad, ByKindByte) {
  using jsm::JsmButton;
  // Each router has one side enabled, so a kind that was matched to the wrong side fails in both
  // columns.
  const TriggerRoutedToPad left{true, false};
  const TriggerRoutedToPad right{false, true};
  struct Case {
    std::uint8_t kind;
    bool left_answer;
    bool right_answer;
  };
  const std::vector<Case> cases = {
      {JsmButton::ZL, true, false},         {JsmButton::ZLF, true, false},
      {JsmButton::ZR, false, true},         {JsmButton::ZRF, false, true},
      {JsmButton::L, false, false},         {JsmButton::Midi, false, false},
      {JsmButton::MacroPort, false, false}, {48, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(left(c.kind), c.left_answer) << int(c.kind);
    EXPECT_EQ(right(c.kind), c.right_answer) << int(c.kind);
  }
}

// A stand-in target: the kind byte and a payload that takes part in equality.
struct FakeTarget {
  std::uint8_t kind = 0;
  int payload = 0;
  friend bool operator==(const FakeTarget&, const FakeTarget&) = default;
};

TEST(ListedTargetHeld, OnlyTargetsOfTheSet) {
  std::vector<FakeTarget> asked;
  // Records the targets it is asked about and refuses payload 3, which separates "not listed" from
  // "listed but not held".
  const auto held = [&](const FakeTarget& t) {
    asked.push_back(t);
    return t.payload != 3;
  };
  const std::vector<FakeTarget> none;
  const ListedTargetHeld<std::vector<FakeTarget>, decltype(held)> empty(none, held);
  EXPECT_FALSE(empty(FakeTarget{5, 1}));
  EXPECT_TRUE(asked.empty()) << "an empty set never runs the target test";

  const std::vector<FakeTarget> set = {{5, 1}, {56, 3}};
  const ListedTargetHeld<std::vector<FakeTarget>, decltype(held)> listed(set, held);
  EXPECT_TRUE(listed(FakeTarget{5, 1}));
  EXPECT_FALSE(listed(FakeTarget{5, 2})) << "payload differs: not in the set";
  EXPECT_FALSE(listed(FakeTarget{56, 3})) << "in the set but not held";
  // {5, 2} is absent from the record: a target outside the set is turned down before the held test
  // runs.
  EXPECT_EQ(asked, (std::vector<FakeTarget>{{5, 1}, {56, 3}}));

  // The real target type and its equality.
  const std::vector<jsm::JsmTarget> targets = {jsm::JsmTarget::button(jsm::JsmButton::ZL)};
  // Says yes to everything, so membership in the set alone decides the two answers below.
  const auto always = [](const jsm::JsmTarget&) { return true; };
  const ListedTargetHeld<std::vector<jsm::JsmTarget>, decltype(always)> jsm_listed(targets, always);
  EXPECT_TRUE(jsm_listed(jsm::JsmTarget::button(jsm::JsmButton::ZL)));
  EXPECT_FALSE(jsm_listed(jsm::JsmTarget::button(jsm::JsmButton::ZR)));
}

}  // namespace
}  // namespace tavix::graph
