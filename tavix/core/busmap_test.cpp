/*
 * Checks the signal bus from the single signal up to whole-bus copies: value readers, name-to-id
 * resolution, write and merge rules, clears, clones, moves, bank copies and in-place rewrites.
 * Most tests start from fresh buses, write a few pins by key and name, run one operation, then
 * read back both the values and the bookkeeping (touched list, set count, generation). That
 * bookkeeping matters because clears, iteration and clones rely on it, so a right value with a
 * wrong count still fails here. The merge rules and limits run as tables of cases, and two tests
 * cover the id caches, which must notice when a bus's tables change.
 */
#include "tavix/core/busmap.h"
#include "tavix/core/pin_id_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tavix::core {
namespace {

// Collects names in the order the range yields them, so callers can check order as well as
// content. The names are copied into strings because a BusPin holds just a view.
std::vector<std::string> pin_names(const BusPinRange& range) {
  std::vector<std::string> out;
  for (const BusPin& p : range) out.emplace_back(p.name);
  return out;
}

// --- Signal readers -----------------------------------------------------------------------------

TEST(Signal, DefaultIsEmptyWithTagFive) {
  const Signal s;
  EXPECT_TRUE(s.is_empty());
  // The tags are pinned as numbers, 0 to 4 for the value kinds and 5 for empty, so reordering or
  // inserting a kind fails here. The zero and false values also show that a signal holding zero
  // still has its own kind and is not the empty one.
  EXPECT_EQ(static_cast<int>(s.kind()), 5);
  EXPECT_EQ(static_cast<int>(Signal::make_float(0).kind()), 0);
  EXPECT_EQ(static_cast<int>(Signal::make_bool(false).kind()), 1);
  EXPECT_EQ(static_cast<int>(Signal::make_vec2(0, 0).kind()), 2);
  EXPECT_EQ(static_cast<int>(Signal::make_quat(0, 0, 0, 1).kind()), 3);
  EXPECT_EQ(static_cast<int>(Signal::make_int(0).kind()), 4);
}

TEST(Signal, AsBoolAndAsF32) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Signal signal;
    bool as_bool;
    float as_f32;
  };
  // A Float is true from 0.5 upwards, so 0.49 is false, while an Int is false even at 7 although
  // it reads as 7.0. A Vec2 reads as 0 but a Quat reads as its first component, 0.25 here.
  const Case cases[] = {
      {Signal::make_float(0.5f), true, 0.5f},
      {Signal::make_float(0.49f), false, 0.49f},
      {Signal::make_float(-3.0f), false, -3.0f},
      {Signal::make_bool(true), true, 1.0f},
      {Signal::make_bool(false), false, 0.0f},
      {Signal::make_vec2(1.0f, 1.0f), false, 0.0f},
      {Signal::make_quat(0.25f, 0.5f, 0.0f, 1.0f), false, 0.25f},
      {Signal::make_int(7), false, 7.0f},
      {Signal::make_int(-2), false, -2.0f},
      {Signal(), false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.signal.kind()));
    EXPECT_EQ(c.signal.as_bool(), c.as_bool);
    EXPECT_EQ(c.signal.as_f32(), c.as_f32);
  }
  // NaN stays out of the table because its as_f32 result would never compare equal to the expected
  // NaN. As a bool it is false, since NaN fails a comparison with 0.5.
  EXPECT_FALSE(Signal::make_float(nan).as_bool());
}

TEST(Signal, Magnitude) {
  // A Vec2 and a Quat give their length: 0.36 + 0.64 is 1, and four times 0.25 is 1. Scalars keep
  // their sign, so -0.3 stays -0.3; code that ranks signals by strength has to take the absolute
  // value itself.
  EXPECT_FLOAT_EQ(Signal::make_vec2(0.6f, 0.8f).magnitude(), 1.0f);
  EXPECT_FLOAT_EQ(Signal::make_quat(0.5f, 0.5f, 0.5f, 0.5f).magnitude(), 1.0f);
  EXPECT_FLOAT_EQ(Signal::make_float(-0.3f).magnitude(), -0.3f);
  EXPECT_FLOAT_EQ(Signal::make_bool(true).magnitude(), 1.0f);
  EXPECT_FLOAT_EQ(Signal::make_int(-4).magnitude(), -4.0f);
  // The optional form tells an empty signal from one whose magnitude is zero.
  EXPECT_FALSE(Signal().magnitude_opt().has_value());
  EXPECT_EQ(Signal::make_int(3).magnitude_opt(), 3.0f);
}

TEST(Signal, EqualityIsByKindAndValue) {
  // Equality needs the same kind first: 1.0 as a Float differs from 1 as an Int and from true,
  // although all three read as 1.0 through as_f32. Tests that compare whole signals therefore
  // check the stored kind too.
  EXPECT_EQ(Signal::make_float(1.0f), Signal::make_float(1.0f));
  EXPECT_NE(Signal::make_float(1.0f), Signal::make_int(1));
  EXPECT_NE(Signal::make_bool(true), Signal::make_float(1.0f));
  EXPECT_EQ(Signal(), Signal::empty());
  EXPECT_EQ(Signal::make_vec2(1, 2).vec2_value(), (Vec2{1, 2}));
  EXPECT_EQ(Signal::make_quat(1, 2, 3, 4).quat_value(), (Quat{1, 2, 3, 4}));
}

// --- reading and resolution -----------------------------------------------------------------

TEST(BusMap, MissingBankPinOrValueReadsAsNothing) {
  BusMap bus;
  // With no bank at all, every reader must give its own form of nothing: a null pointer, an empty
  // span, an empty range or the empty signal.
  EXPECT_EQ(bus.get("dev", "btn_south"), nullptr);
  EXPECT_EQ(bus.bank("dev"), nullptr);
  EXPECT_TRUE(bus.bank_slots("dev").empty());
  EXPECT_EQ(pin_names(bus.iter_bank("dev")).size(), 0u);
  EXPECT_TRUE(bus.take("dev", "btn_south").is_empty());

  // This write creates the bank and makes its slots just long enough for btn_east. The lookups
  // below then fail at different steps: an empty slot, an id past the slots, a name in neither
  // table, and a missing bank.
  bus.set("dev", "btn_east", Signal::make_bool(true));
  // The bank exists but this pin was never written.
  EXPECT_EQ(bus.get("dev", "btn_south"), nullptr);
  // The pin id is past the bank's slots.
  EXPECT_EQ(bus.get("dev", "touch2_pressure"), nullptr);
  EXPECT_EQ(bus.get("dev", "never_seen"), nullptr);
  EXPECT_EQ(bus.get("other", "btn_east"), nullptr);
}

TEST(BusMap, EmptySignalWriteTouchesButReadsAsNothing) {
  BusMap bus;
  bus.set("dev", "btn_south", Signal());
  EXPECT_EQ(bus.get("dev", "btn_south"), nullptr);
  EXPECT_TRUE(pin_names(bus.iter_bank("dev")).empty());
  // The pointer goes into the bus's vector of banks and stays good here because no bank is added
  // while it is in use.
  const SignalBank* bank = bus.bank("dev");
  ASSERT_NE(bank, nullptr);
  ASSERT_EQ(bank->touched_list().size(), 1u);
  EXPECT_EQ(bank->touched_list()[0], *pin_catalog().index_of("btn_south"));
  // set() looks at the slot before storing, so writing the empty signal into an empty slot counts
  // as a write and lists the pin, although a reader sees no value.
  EXPECT_EQ(bank->set_count(), 1u);
  // A second empty write into the still-empty slot counts again but touches once.
  bus.set("dev", "btn_south", Signal());
  // The set count can exceed the number of listed pins: each write that finds the slot empty adds
  // one, while the touched mark keeps the pin from being listed twice. It must not be taken for
  // the number of values held.
  EXPECT_EQ(bank->set_count(), 2u);
  EXPECT_EQ(bank->touched_list().size(), 1u);
}

TEST(BusMap, ReadingAnUnknownNameCreatesNothing) {
  BusMap bus;
  bus.set("dev", "btn_south", Signal::make_bool(true));
  // A lookup that created the name would renew the generation and make ids kept by callers look
  // stale, so the generation is compared along with the table sizes.
  const auto gen = bus.generation();
  EXPECT_EQ(bus.get("dev", "brand_new"), nullptr);
  EXPECT_FALSE(bus.resolve_pin("dev", "brand_new").has_value());
  EXPECT_FALSE(bus.resolve_pin("nope", "btn_south").has_value());
  EXPECT_EQ(bus.generation(), gen);
  EXPECT_EQ(bus.dynamic_pin_count(), 0u);
  EXPECT_EQ(bus.bank_count(), 1u);
}

TEST(BusMap, GenerationRenewsOnlyWhenTablesGrow) {
  BusMap bus;
  // Generation 0 belongs to a bus whose tables are empty; the first bank or dynamic name moves it
  // on.
  EXPECT_EQ(bus.generation(), 0u);
  bus.set("dev", "custom", Signal::make_float(1));
  const auto g1 = bus.generation();
  EXPECT_NE(g1, 0u);
  bus.set("dev", "custom", Signal::make_float(2));
  bus.set("dev", "btn_south", Signal::make_bool(true));  // catalogue pin: no table change
  EXPECT_EQ(bus.generation(), g1);
  bus.set("dev", "custom2", Signal::make_float(2));
  EXPECT_NE(bus.generation(), g1);
  const auto g2 = bus.generation();
  // Dynamic names are shared by the whole bus, so "custom" already has an id and the new bank
  // alone renews the generation here.
  bus.set("dev2", "custom", Signal::make_float(2));
  EXPECT_NE(bus.generation(), g2);
}

TEST(BusMap, IdsAreCatalogueThenDynamic) {
  BusMap bus;
  // Catalogue pins take ids 0 to 214. A dynamic pin gets the catalogue size plus its place in the
  // bus's own name table, so the first new name is 215 + 0 and the next 215 + 1.
  EXPECT_EQ(bus.pin_index("left_stick"), 0u);
  EXPECT_EQ(bus.pin_index("__consumed__:touch2_pressure"), 214u);
  EXPECT_EQ(bus.pin_index("first_dynamic"), 215u);
  // The empty string is an ordinary name: it gets its own id and reads back by it, and nothing
  // treats it as "no pin".
  EXPECT_EQ(bus.pin_index(""), 216u);
  EXPECT_EQ(bus.pin_index("first_dynamic"), 215u);
  EXPECT_EQ(bus.pin_name(215), "first_dynamic");
  EXPECT_EQ(bus.pin_name(216), "");
  EXPECT_EQ(bus.pin_name(23), "btn_south");
  EXPECT_EQ(bus.bank_index("a"), 0u);
  EXPECT_EQ(bus.bank_index("b"), 1u);
  EXPECT_EQ(bus.bank_index("a"), 0u);
  EXPECT_EQ(bus.bank_name(1), "b");
}

TEST(BusMap, IterBankFollowsFirstWriteOrderAndSkipsEmpty) {
  BusMap bus;
  // The writes are chosen so that id order and write order differ: zeta is dynamic id 215,
  // btn_south is 23 and left_stick is 0. An iterator that walked the slots by id would yield them
  // the other way round.
  bus.set("dev", "zeta", Signal::make_float(1));
  bus.set("dev", "btn_south", Signal::make_bool(true));
  bus.set("dev", "hole", Signal());
  bus.set("dev", "left_stick", Signal::make_vec2(0, 1));
  bus.set("dev", "zeta", Signal::make_float(2));  // rewrite keeps its place
  bus.set("other", "btn_east", Signal::make_bool(true));
  EXPECT_EQ(pin_names(bus.iter_bank("dev")),
            (std::vector<std::string>{"zeta", "btn_south", "left_stick"}));

  // Across banks the order is by bank id, which is creation order, so both pins and banks of "dev"
  // come before "other".
  std::vector<std::string> all;
  for (const BusPin& p : bus.iter_all_pins())
    all.push_back(std::string(p.bank) + "/" + std::string(p.name));
  EXPECT_EQ(all, (std::vector<std::string>{"dev/zeta", "dev/btn_south", "dev/left_stick",
                                           "other/btn_east"}));
  std::vector<std::string> keys;
  for (const BusBank& b : bus.iter_banks()) keys.emplace_back(b.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"dev", "other"}));
}

TEST(BusMap, IterAllPinsSkipsBanksWithNothingToShow) {
  BusMap bus;
  // Bank "a" has a listed pin whose slot is empty and "b" has no listed pin at all. settle() must
  // pass both in one go, already when the iterator is constructed, so that begin() stands on the
  // pin of "c".
  bus.set("a", "x", Signal());
  bus.bank_index("b");
  bus.set("c", "y", Signal::make_int(1));
  std::vector<std::string> all;
  for (const BusPin& p : bus.iter_all_pins()) all.push_back(std::string(p.bank));
  EXPECT_EQ(all, (std::vector<std::string>{"c"}));
}

// --- take ---------------------------------------------------------------------------------------

TEST(BusMap, TakeMovesTheValueOutAndKeepsTheTouch) {
  BusMap bus;
  bus.set("dev", "btn_south", Signal::make_bool(true));
  const SignalBank* bank = bus.bank("dev");
  EXPECT_EQ(bank->set_count(), 1u);
  EXPECT_EQ(bus.take("dev", "btn_south"), Signal::make_bool(true));
  EXPECT_EQ(bus.get("dev", "btn_south"), nullptr);
  // take() gives back the count but leaves the pin in the touched list, so the bank then has a
  // listed pin without a value. Iteration and copies have to test the slot and cannot trust the
  // list alone.
  EXPECT_EQ(bank->set_count(), 0u);
  EXPECT_EQ(bank->touched_list().size(), 1u);
  // A second take finds an empty slot and must leave the count alone: it is unsigned, so going
  // below 0 would wrap to a huge value.
  EXPECT_TRUE(bus.take("dev", "btn_south").is_empty());
  EXPECT_EQ(bank->set_count(), 0u);
}

// --- accumulate, accumulate_unit, write_if_stronger ---------------------------------------------

struct MergeCase {
  // Names the failing row in the trace. The three merge tests share this struct, and each row runs
  // on its own bus so that no row sees another's value.
  const char* name;
  Signal stored;  // empty: nothing written before
  Signal incoming;
  Signal expected;
};

TEST(BusMap, Accumulate) {
  // Matching kinds are summed and other pairings replace the stored value, so a Float onto a Bool
  // keeps 0.25 and not 1.25. The Int row goes from 2147483647 to -2147483648, written as
  // -2147483647 - 1 because 2147483648 does not fit an int. The Float sums are exact in binary,
  // which lets the test compare with plain equality.
  const MergeCase cases[] = {
      {"float sum", Signal::make_float(0.5f), Signal::make_float(0.25f), Signal::make_float(0.75f)},
      {"float onto bool replaces", Signal::make_bool(true), Signal::make_float(0.25f),
       Signal::make_float(0.25f)},
      {"bool or", Signal::make_bool(true), Signal::make_bool(false), Signal::make_bool(true)},
      {"bool or false", Signal::make_bool(false), Signal::make_bool(false),
       Signal::make_bool(false)},
      {"int wraps", Signal::make_int(2147483647), Signal::make_int(1),
       Signal::make_int(-2147483647 - 1)},
      {"vec2 sum", Signal::make_vec2(1, 2), Signal::make_vec2(0.5f, -1),
       Signal::make_vec2(1.5f, 1)},
      {"quat replaced", Signal::make_quat(0, 0, 0, 1), Signal::make_quat(1, 0, 0, 0),
       Signal::make_quat(1, 0, 0, 0)},
      {"empty slot takes value", Signal(), Signal::make_float(1.5f), Signal::make_float(1.5f)},
      {"unbounded", Signal::make_float(0.75f), Signal::make_float(0.75f), Signal::make_float(1.5f)},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    BusMap bus;
    // For an empty stored value the write is skipped, so accumulate() also has to create the bank
    // and the pin.
    if (!c.stored.is_empty()) bus.set("k", "p", c.stored);
    bus.accumulate("k", "p", c.incoming);
    const Signal* got = bus.get("k", "p");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(BusMap, AccumulateOfEmptyReplacesWithoutBookkeeping) {
  BusMap bus;
  bus.set("k", "p", Signal::make_float(1));
  // Merging an empty signal counts as another pairing and replaces the 1.0, so the pin reads as
  // nothing. Unlike take(), it leaves the set count at 1, so after this the count no longer tells
  // how many slots hold a value.
  bus.accumulate("k", "p", Signal());
  EXPECT_EQ(bus.get("k", "p"), nullptr);
  EXPECT_EQ(bus.bank("k")->set_count(), 1u);
  EXPECT_EQ(bus.bank("k")->touched_list().size(), 1u);
}

TEST(BusMap, AccumulateUnit) {
  // The clamp applies to a Float result even when it replaces another kind: 0.5 + 0.75 = 1.25
  // becomes 1, 0.25 - 0.75 = -0.5 becomes 0, and 1.5 onto a Bool becomes 1. A first write into an
  // empty slot keeps 1.5, and Int and Vec2 sums are not limited, as 11 and (2, 2) show.
  const MergeCase cases[] = {
      {"sum clamped", Signal::make_float(0.5f), Signal::make_float(0.75f),
       Signal::make_float(1.0f)},
      {"sum clamped below", Signal::make_float(0.25f), Signal::make_float(-0.75f),
       Signal::make_float(0.0f)},
      {"float onto bool clamped", Signal::make_bool(true), Signal::make_float(1.5f),
       Signal::make_float(1.0f)},
      {"float onto quat clamped", Signal::make_quat(0, 0, 0, 1), Signal::make_float(-2.0f),
       Signal::make_float(0.0f)},
      {"empty slot unclamped", Signal(), Signal::make_float(1.5f), Signal::make_float(1.5f)},
      {"bool onto float replaces", Signal::make_float(0.3f), Signal::make_bool(true),
       Signal::make_bool(true)},
      {"int sum", Signal::make_int(5), Signal::make_int(6), Signal::make_int(11)},
      {"vec2 sum unclamped", Signal::make_vec2(1, 1), Signal::make_vec2(1, 1),
       Signal::make_vec2(2, 2)},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    BusMap bus;
    if (!c.stored.is_empty()) bus.set("k", "p", c.stored);
    bus.accumulate_unit("k", "p", c.incoming);
    const Signal* got = bus.get("k", "p");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, c.expected);
  }
}

TEST(BusMap, WriteIfStronger) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Strength ignores the sign: -0.8 beats 0.5, while -0.5 against 0.5 is a tie and the stored
  // value stays. A Vec2 competes by length, about 1 against 0.9. An empty slot takes even 0.0, and
  // a stored NaN gives way to 0.1, so NaN cannot block a pin until the next clear.
  const MergeCase cases[] = {
      {"stronger negative wins", Signal::make_float(0.5f), Signal::make_float(-0.8f),
       Signal::make_float(-0.8f)},
      {"tie keeps stored", Signal::make_float(0.5f), Signal::make_float(-0.5f),
       Signal::make_float(0.5f)},
      {"weaker loses", Signal::make_float(0.5f), Signal::make_float(0.2f),
       Signal::make_float(0.5f)},
      {"vec2 length beats float", Signal::make_float(0.9f), Signal::make_vec2(0.6f, 0.8f),
       Signal::make_vec2(0.6f, 0.8f)},
      {"bool true beats small float", Signal::make_float(0.9f), Signal::make_bool(true),
       Signal::make_bool(true)},
      {"into empty", Signal(), Signal::make_float(0.0f), Signal::make_float(0.0f)},
      {"stored nan replaced", Signal::make_float(nan), Signal::make_float(0.1f),
       Signal::make_float(0.1f)},
      {"quat uses first component", Signal::make_float(0.2f), Signal::make_quat(0.3f, 0, 0, 1),
       Signal::make_quat(0.3f, 0, 0, 1)},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    BusMap bus;
    if (!c.stored.is_empty()) bus.set("k", "p", c.stored);
    bus.write_if_stronger("k", "p", c.incoming);
    const Signal* got = bus.get("k", "p");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, c.expected);
  }
  // A NaN newcomer is written too: the comparison fails, which counts as not weaker.
  BusMap bus;
  bus.set("k", "p", Signal::make_float(1.0f));
  bus.write_if_stronger("k", "p", Signal::make_float(nan));
  // The result is tested with isnan because NaN is not equal to itself, so comparing signals would
  // fail even when the right value is stored.
  EXPECT_TRUE(std::isnan(bus.get("k", "p")->float_value()));
}

// --- clear and reset ----------------------------------------------------------------------------

TEST(BusMap, ClearKeepsIdsAndGeneration) {
  BusMap bus;
  bus.set("dev", "btn_south", Signal::make_bool(true));
  bus.set("dev", "custom", Signal::make_float(1));
  bus.set("other", "custom2", Signal::make_int(1));
  // The ids are taken before the clear and compared after it, since callers may keep ids from tick
  // to tick as long as the generation holds.
  const auto dev = bus.resolve_pin("dev", "custom");
  const auto other = bus.resolve_pin("other", "custom2");
  const auto gen = bus.generation();
  bus.clear();
  EXPECT_EQ(bus.get("dev", "btn_south"), nullptr);
  EXPECT_EQ(bus.get("dev", "custom"), nullptr);
  EXPECT_TRUE(pin_names(bus.iter_all_pins()).empty());
  EXPECT_EQ(bus.resolve_pin("dev", "custom"), dev);
  EXPECT_EQ(bus.resolve_pin("other", "custom2"), other);
  EXPECT_EQ(bus.generation(), gen);
  const SignalBank* bank = bus.bank("dev");
  EXPECT_EQ(bank->set_count(), 0u);
  EXPECT_TRUE(bank->touched_list().empty());
  // A mark left at 1 would keep the next write from listing its pin, and that pin would then be
  // missed by iteration and by the next clear.
  for (std::uint8_t t : bank->touched()) EXPECT_EQ(t, 0);
  // Slot arrays keep their length, so the next tick's writes do not grow them.
  EXPECT_EQ(bank->slots().size(), static_cast<std::size_t>(dev->second) + 1);
  // A cleared slot is empty again: the next write counts and touches it afresh.
  bus.set("dev", "btn_south", Signal::make_bool(false));
  EXPECT_EQ(bank->set_count(), 1u);
  EXPECT_EQ(bank->touched_list().size(), 1u);
}

TEST(BusMap, ClearResetsPastTheLimits) {
  struct Case {
    const char* name;
    std::size_t banks;
    std::size_t dynamic_pins;
    bool resets;
  };
  // The limits themselves are still allowed; a reset needs one more than 4096 banks or 8192
  // dynamic names. Each pair of rows sits on both sides of one limit while the other stays far
  // from its own.
  const Case cases[] = {
      {"4096 banks kept", 4096, 0, false},
      {"4097 banks reset", 4097, 0, true},
      {"8192 names kept", 1, 8192, false},
      {"8193 names reset", 1, 8193, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusMap bus;
    // Writing an empty signal is enough to create a bank. Each case makes at least bank0, which
    // the pin loop below then uses for its dynamic names.
    for (std::size_t i = 0; i < c.banks; ++i)
      bus.set("bank" + std::to_string(i), "btn_south", Signal());
    for (std::size_t i = 0; i < c.dynamic_pins; ++i) {
      bus.set("bank0", "pin" + std::to_string(i), Signal::make_int(1));
    }
    // The limits are not enforced while the tick runs.
    EXPECT_EQ(bus.bank_count(), c.banks);
    EXPECT_EQ(bus.get("bank0", "pin0") != nullptr, c.dynamic_pins > 0);
    // A reset must change the generation, since ids handed out before it would otherwise be used
    // on tables that start over from 0.
    const auto gen = bus.generation();
    bus.clear();
    if (c.resets) {
      EXPECT_EQ(bus.bank_count(), 0u);
      EXPECT_EQ(bus.dynamic_pin_count(), 0u);
      EXPECT_NE(bus.generation(), gen);
      EXPECT_FALSE(bus.resolve_pin("bank0", "btn_south").has_value());
      // Ids start over after the reset.
      EXPECT_EQ(bus.bank_index("fresh"), 0u);
      EXPECT_EQ(bus.pin_index("fresh_pin"), kCatalogSize);
    } else {
      EXPECT_EQ(bus.bank_count(), c.banks);
      EXPECT_EQ(bus.generation(), gen);
    }
  }
}

// --- clone_from ---------------------------------------------------------------------------------

TEST(BusMap, CloneFromCopiesTablesOnlyWhenGenerationsDiffer) {
  BusMap source;
  source.set("dev", "custom", Signal::make_float(1));
  source.set("dev", "btn_south", Signal::make_bool(true));
  BusMap copy;
  copy.clone_from(source);
  EXPECT_EQ(copy.generation(), source.generation());
  EXPECT_EQ(*copy.get("dev", "custom"), Signal::make_float(1));
  // Ids must match as well as values, because equal generations promise that an id found on one
  // bus works on the other.
  EXPECT_EQ(copy.resolve_pin("dev", "custom"), source.resolve_pin("dev", "custom"));

  // Same generation: only contents move.
  source.clear();
  // Clearing and rewriting a known pin adds no name, so the source keeps its generation. The next
  // clone then has to bring the new 2.0 over and also drop btn_south, which the copy still holds
  // from the first clone.
  source.set("dev", "custom", Signal::make_float(2));
  const auto gen = source.generation();
  copy.clone_from(source);
  EXPECT_EQ(copy.generation(), gen);
  EXPECT_EQ(*copy.get("dev", "custom"), Signal::make_float(2));
  EXPECT_EQ(copy.get("dev", "btn_south"), nullptr);
  EXPECT_EQ(copy.bank("dev")->touched_list().size(), 1u);
  EXPECT_EQ(copy.bank("dev")->set_count(), 1u);

  // The source gains a bank and a pin: the next clone copies the tables too.
  source.set("new_bank", "new_pin", Signal::make_int(3));
  EXPECT_NE(source.generation(), gen);
  copy.clone_from(source);
  EXPECT_EQ(copy.generation(), source.generation());
  EXPECT_EQ(*copy.get("new_bank", "new_pin"), Signal::make_int(3));
  EXPECT_EQ(copy.resolve_pin("new_bank", "new_pin"), source.resolve_pin("new_bank", "new_pin"));
}

TEST(BusMap, BusesOfEqualGenerationShareIds) {
  BusMap a;
  a.set("x", "p1", Signal::make_int(1));
  a.set("y", "p2", Signal::make_int(2));
  BusMap b;
  b.clone_from(a);
  // Ids handed out by one are valid on the other while the generations match.
  const auto [bank, pin] = *a.resolve_pin("y", "p2");
  // bank_at() indexes the bank vector without a range check, so the generations are asserted equal
  // before an id of one bus is used on the other.
  ASSERT_EQ(a.generation(), b.generation());
  ASSERT_NE(b.bank_at(bank).get(pin), nullptr);
  EXPECT_EQ(*b.bank_at(bank).get(pin), Signal::make_int(2));
  EXPECT_EQ(b.pin_name(pin), "p2");
  EXPECT_EQ(b.bank_name(bank), "y");
}

TEST(BusMap, CloneFromDropsExtraBanksAndAppendsMissingOnes) {
  BusMap big;
  big.set("a", "p", Signal::make_int(1));
  big.set("b", "p", Signal::make_int(2));
  big.set("c", "p", Signal::make_int(3));
  BusMap small;
  small.set("a", "q", Signal::make_int(9));

  // The same target goes from three banks to one and back to three, so reused storage must neither
  // keep banks the source lacks nor miss ones it has.
  BusMap target;
  target.clone_from(big);
  EXPECT_EQ(target.bank_count(), 3u);
  target.clone_from(small);
  EXPECT_EQ(target.bank_count(), 1u);
  // In their own buses "p" and "q" are both the first dynamic name, so both have id 215. If the
  // target kept its old name table, "p" would still resolve and read the 9 that belongs to "q".
  EXPECT_EQ(target.get("a", "p"), nullptr);
  EXPECT_EQ(*target.get("a", "q"), Signal::make_int(9));
  EXPECT_EQ(target.get("b", "p"), nullptr);
  target.clone_from(big);
  EXPECT_EQ(target.bank_count(), 3u);
  EXPECT_EQ(*target.get("c", "p"), Signal::make_int(3));
  EXPECT_EQ(target.get("a", "q"), nullptr);
}

// The working bus is cloned from the source bus every tick and then written over: the next clone
// must drop those writes, and leave every slot, touched mark and count exactly as the source's.
TEST(BusMap, CloneFromUndoesWritesMadeSinceTheLastClone) {
  // The source starts with a pin that is listed but empty, a state the clone has to reproduce as
  // well.
  BusMap source;
  source.set("dev", "btn_south", Signal::make_bool(true));
  source.set("dev", "left_trigger", Signal::make_float(0.5f));
  source.set("dev", "custom", Signal::make_float(1));
  (void)source.take("dev", "left_trigger");  // touched, now empty
  BusMap target;
  target.clone_from(source);
  // These writes cover the ways a target can drift from its source: a new pin, a changed value, a
  // value in a slot that was taken, and a new name. "late" gets id 216, one past "custom", so the
  // target's slot array is longer than the source's and the clone must bring the length back.
  target.set("dev", "btn_east", Signal::make_bool(true));
  target.set("dev", "btn_south", Signal::make_bool(false));
  target.set("dev", "left_trigger", Signal::make_float(1));
  target.set("dev", "late", Signal::make_int(4));  // a dynamic pin: grows the slot array

  // The source is cleared and rewritten with fewer pins, as a new tick's samples are.
  source.clear();
  source.set("dev", "right_trigger", Signal::make_float(0.25f));
  target.clone_from(source);
  // Looks both banks up anew on each call, since a clone may replace the bank storage. An ASSERT
  // inside a lambda leaves just the lambda, so after a length mismatch the rest of the test still
  // runs.
  const auto check = [&] {
    const SignalBank& a = *source.bank("dev");
    const SignalBank& b = *target.bank("dev");
    ASSERT_EQ(a.slots().size(), b.slots().size());
    for (std::size_t i = 0; i < a.slots().size(); ++i) {
      // Kinds are compared for every slot, so a value left behind in a slot that should be empty
      // is caught even when no list mentions it.
      EXPECT_EQ(a.slots()[i].kind(), b.slots()[i].kind()) << i;
      if (a.slots()[i].has_value()) {
        EXPECT_EQ(a.slots()[i], b.slots()[i]) << i;
      }
    }
    EXPECT_TRUE(std::ranges::equal(a.touched(), b.touched()));
    EXPECT_TRUE(std::ranges::equal(a.touched_list(), b.touched_list()));
    EXPECT_EQ(a.set_count(), b.set_count());
  };
  check();
  EXPECT_EQ(target.get("dev", "btn_east"), nullptr);
  EXPECT_EQ(target.get("dev", "late"), nullptr);
  EXPECT_EQ(*target.get("dev", "right_trigger"), Signal::make_float(0.25f));
  // btn_west is a catalogue pin, so this write leaves the generations equal. The second check
  // therefore covers a clone with matching tables, where the first had to replace the table grown
  // by "late".
  target.set("dev", "btn_west", Signal::make_bool(true));
  target.clone_from(source);
  check();
}

TEST(BankIdCache, FollowsTheBusAndTheKey) {
  BusMap bus;
  BankIdCache cache;
  // A miss must not be remembered past a change of the tables: the write below creates the bank,
  // and the same cache has to find it then.
  EXPECT_EQ(cache.find(bus, "a"), std::nullopt);
  bus.set("a", "p", Signal::make_int(1));  // a new bank: a new generation
  EXPECT_EQ(cache.find(bus, "a"), bus.find_bank("a"));
  bus.set("b", "p", Signal::make_int(2));
  // Same generation, another key (as after a node's binding changed).
  EXPECT_EQ(cache.find(bus, "b"), bus.find_bank("b"));
  ASSERT_NE(cache.bank(bus, "a"), nullptr);
  EXPECT_EQ(*cache.bank(bus, "a")->get(*bus.find_pin("p")), Signal::make_int(1));
  BusMap other;  // a bus of other tables: ids are found again
  // "x" comes first so that "a" gets bank id 1 here while it is 0 in the first bus; an id kept
  // from there would point at "x".
  other.set("x", "q", Signal::make_int(3));
  other.set("a", "q", Signal::make_int(4));
  EXPECT_EQ(cache.find(other, "a"), other.find_bank("a"));
}

TEST(PinIdCache, FollowsTheBusTables) {
  // A dynamic pin has an id of the bus's own, which the cache must find again when the tables
  // change or another bus is asked.
  static constexpr std::array<std::string_view, 2> kNames = {"custom_a", "custom_b"};
  BusMap bus;
  PinIdCache cache;
  // The result has one entry per name, in the order of kNames, and a name the bus does not know is
  // an empty entry at its place.
  EXPECT_EQ(cache.resolve(bus, kNames)[0], std::nullopt);
  bus.set("dev", "custom_a", Signal::make_int(1));  // a new pin: a new generation
  EXPECT_EQ(cache.resolve(bus, kNames)[0], bus.find_pin("custom_a"));
  EXPECT_EQ(cache.resolve(bus, kNames)[1], std::nullopt);
  bus.set("dev", "custom_b", Signal::make_int(2));
  EXPECT_EQ(cache.resolve(bus, kNames)[1], bus.find_pin("custom_b"));
  BusMap other;  // other tables, where the same names have other ids
  // The names are written in the opposite order, so custom_b is 215 and custom_a is 216, the
  // reverse of the first bus. Stale ids would still find values, but 3 and 4 would come out
  // swapped.
  other.set("dev", "custom_b", Signal::make_int(3));
  other.set("dev", "custom_a", Signal::make_int(4));
  const auto ids = cache.resolve(other, kNames);
  ASSERT_TRUE(ids[0] && ids[1]);
  const SignalBank& dev = other.bank_at(*other.find_bank("dev"));
  EXPECT_EQ(*dev.get(*ids[0]), Signal::make_int(4));
  EXPECT_EQ(*dev.get(*ids[1]), Signal::make_int(3));
}

TEST(BusMap, CloneOfAnEmptyBusIsEmpty) {
  BusMap source;
  BusMap target;
  // The target has content first, so cloning an empty bus must drop its bank and names and take
  // generation 0 with them.
  target.set("a", "p", Signal::make_int(1));
  target.clone_from(source);
  EXPECT_EQ(target.bank_count(), 0u);
  EXPECT_EQ(target.generation(), 0u);
  EXPECT_EQ(target.get("a", "p"), nullptr);
}

TEST(BusMap, MovedFromBusStartsOverAsNew) {
  BusMap source;
  source.set("dev", "custom", Signal::make_float(1));
  BusMap moved = std::move(source);
  EXPECT_EQ(*moved.get("dev", "custom"), Signal::make_float(1));
  // The moved-from bus is used on purpose: it has to behave as a new bus, with generation 0 and no
  // banks, and accept content again.
  EXPECT_EQ(source.generation(), 0u);
  EXPECT_EQ(source.bank_count(), 0u);
  // The moved-from bus must not pretend to share the tables it gave away.
  source.clone_from(moved);
  // Had the source kept its old generation, the clone would take the tables as already shared and
  // copy contents alone, and "dev" could not be found by name.
  EXPECT_EQ(*source.get("dev", "custom"), Signal::make_float(1));
  BusMap other;
  other.set("x", "y", Signal::make_int(1));
  // Move assignment goes into a bus that already holds a pin, which must vanish along with its
  // names.
  other = std::move(moved);
  EXPECT_EQ(other.get("x", "y"), nullptr);
  EXPECT_EQ(*other.get("dev", "custom"), Signal::make_float(1));
  EXPECT_EQ(moved.generation(), 0u);
}

TEST(BusMap, MovedFromBankIsEmptyAndTakesWrites) {
  BusMap bus;
  bus.set("dev", "btn_south", Signal::make_bool(true));
  bus.set("dev", "custom", Signal::make_float(1));
  SignalBank source = bus.bank("dev")->clone();
  // The first pass moves by construction, the second by assignment. Each pass ends by moving the
  // bank back, which also replaces the single write made into the source, so both start with the
  // same two pins.
  for (const bool assign : {false, true}) {
    SignalBank moved;
    if (assign) {
      // Gives the target a pin of its own before the assignment; the list must then hold the two
      // moved pins and not three.
      moved.set(0, Signal::make_int(2));
      moved = std::move(source);
    } else {
      moved = SignalBank(std::move(source));
    }
    const PinId custom = *bus.find_pin("custom");
    EXPECT_EQ(*moved.get(custom), Signal::make_float(1));
    EXPECT_EQ(moved.touched_list().size(), 2u);
    EXPECT_TRUE(source.slots().empty());
    EXPECT_TRUE(source.touched_list().empty());
    EXPECT_EQ(source.set_count(), 0u);
    EXPECT_EQ(source.get(custom), nullptr);
    // Writing to the moved-from bank shows that its size went to 0 with its storage. With the old
    // size kept, set() would skip the growing path and write into slots that are gone.
    source.set(custom, Signal::make_float(3));
    EXPECT_EQ(*source.get(custom), Signal::make_float(3));
    EXPECT_EQ(source.touched_list().size(), 1u);
    source = std::move(moved);
  }
}

// --- bank copies --------------------------------------------------------------------------------

TEST(BusMap, FillStaticPinsNeverOverwrites) {
  BusMap src;
  src.set("s", "btn_south", Signal::make_bool(true));
  src.set("s", "btn_east", Signal::make_bool(true));
  src.set("s", "imu_tilt_up", Signal::make_float(1));  // not a device pin: never filled
  BusMap bus;
  bus.set("d", "btn_south", Signal::make_bool(false));
  bus.fill_static_pins("d", src.bank_slots("s"));
  // A stored false is a value, so it holds against the incoming true; filling is decided by
  // whether the slot is empty, not by what it contains.
  EXPECT_EQ(*bus.get("d", "btn_south"), Signal::make_bool(false));
  EXPECT_EQ(*bus.get("d", "btn_east"), Signal::make_bool(true));
  EXPECT_EQ(bus.get("d", "imu_tilt_up"), nullptr);
  // With no slots the bank is still created.
  bus.fill_static_pins("e", {});
  EXPECT_NE(bus.bank("e"), nullptr);
}

TEST(BusMap, MergeBankPrefersSourceThenFallback) {
  BusMap fb;
  fb.set("f", "btn_south", Signal::make_bool(true));
  fb.set("f", "btn_east", Signal::make_bool(true));
  fb.set("f", "left_stick", Signal::make_vec2(1, 0));
  BusMap bus;
  // The source holds false where the fallback holds true, so the merged value shows which one won.
  // A missing value falls through to the fallback, but a false one does not.
  bus.set("src", "btn_south", Signal::make_bool(false));
  bus.set("src", "__consumed__:btn_south", Signal::make_int(1));  // not a device pin
  bus.set("dst", "left_stick", Signal::make_vec2(0, 1));
  bus.set("dst", "btn_north", Signal::make_bool(true));
  bus.merge_bank("dst", "src", fb.bank_slots("f"));
  EXPECT_EQ(*bus.get("dst", "btn_south"), Signal::make_bool(false));  // source wins
  EXPECT_EQ(*bus.get("dst", "btn_east"), Signal::make_bool(true));    // fallback fills
  EXPECT_EQ(*bus.get("dst", "left_stick"), Signal::make_vec2(1, 0));  // overwrites target
  EXPECT_EQ(*bus.get("dst", "btn_north"), Signal::make_bool(true));   // untouched
  EXPECT_EQ(bus.get("dst", "__consumed__:btn_south"), nullptr);
}

TEST(BusMap, MergeBankWithEmptyOrMissingSourceUsesFallbackOnly) {
  BusMap fb;
  fb.set("f", "btn_south", Signal::make_bool(true));
  for (const char* source : {"", "missing"}) {
    SCOPED_TRACE(source);
    BusMap bus;
    // A bank keyed by the empty string exists, yet an empty source key means "no source".
    bus.set("", "btn_south", Signal::make_bool(false));
    bus.merge_bank("dst", source, fb.bank_slots("f"));
    // The bank keyed by the empty string holds false and the fallback true, so reading true proves
    // that bank was not used as the source.
    EXPECT_EQ(*bus.get("dst", "btn_south"), Signal::make_bool(true));
  }
}

// Into an empty target the merge writes in pin-id order, whatever order the source was written
// in; a taken slot (touched, now empty) falls to the fallback; pins past the first 64 ids merge
// as the others do.
TEST(BusMap, MergeBankWritesPinsInIdOrder) {
  std::vector<std::string_view> names;
  for (const auto& pin : device_pins()) names.push_back(pin.name);
  // Guards names[70] below, which stands for a pin beyond the first 64 ids.
  ASSERT_GT(names.size(), 70u);
  BusMap fb;
  fb.set("f", names[70], Signal::make_float(7));
  fb.set("f", names[2], Signal::make_float(2));
  fb.set("f", names[1], Signal::make_float(1));
  BusMap bus;
  bus.set("src", names.back(), Signal::make_int(9));
  bus.set("src", names[1], Signal::make_float(-1));
  bus.set("src", names[2], Signal::make_float(-2));
  bus.take("src", names[2]);
  bus.set("src", "dyn", Signal::make_float(5));  // not a device pin
  bus.merge_bank("dst", "src", fb.bank_slots("f"));
  std::vector<std::pair<std::string, Signal>> merged;
  for (const auto& pin : bus.iter_bank("dst")) merged.emplace_back(pin.name, pin.signal);
  // The source was written in the order last, 1, 2, yet the result follows ids. Pin 1 is the
  // source's -1 over the fallback's 1; pin 2 was taken from the source, so the fallback's 2 shows;
  // pin 70 exists in the fallback alone; the last one comes from the source. "dyn" is left out.
  const std::vector<std::pair<std::string, Signal>> expected = {
      {std::string(names[1]), Signal::make_float(-1)},
      {std::string(names[2]), Signal::make_float(2)},
      {std::string(names[70]), Signal::make_float(7)},
      {std::string(names.back()), Signal::make_int(9)}};
  EXPECT_EQ(merged, expected);
}

// The merge by bank ids, into a target that already has a slot for every pin it receives (grown
// by earlier ticks) or not (new), and with the source or the fallback being the target itself:
// the source's value first, else the fallback's, in pin-id order.
TEST(BusMap, MergeBankByIdsIntoNewAndGrownTargets) {
  std::vector<std::string_view> names;
  for (const auto& pin : device_pins()) names.push_back(pin.name);
  ASSERT_GT(names.size(), 70u);
  using Pins = std::vector<std::pair<std::string, Signal>>;
  const auto pin = [&](std::size_t i, Signal v) { return std::pair(std::string(names[i]), v); };
  const std::size_t last = names.size() - 1;
  // Says where the source bank comes from: another bank of the same bus, the target itself, or
  // nowhere.
  enum class Source { Other, Target, None };
  struct Case {
    const char* label;
    Source source;
    bool fallback_is_target;
    Pins expected;
  };
  // Each case runs into a new target and into a grown one, with the same result.
  const Case cases[] = {
      {"source and fallback",
       Source::Other,
       false,
       {pin(3, Signal::make_float(3)), pin(1, Signal::make_float(-1)),
        pin(2, Signal::make_float(2)), pin(70, Signal::make_float(7)),
        pin(last, Signal::make_int(9))}},
      {"source is the target",
       Source::Target,
       false,
       {pin(3, Signal::make_float(3)), pin(1, Signal::make_float(1)), pin(2, Signal::make_float(2)),
        pin(70, Signal::make_float(7))}},
      {"fallback is the target",
       Source::Other,
       true,
       {pin(3, Signal::make_float(3)), pin(1, Signal::make_float(-1)),
        pin(last, Signal::make_int(9))}},
      {"no source",
       Source::None,
       false,
       {pin(3, Signal::make_float(3)), pin(1, Signal::make_float(1)), pin(2, Signal::make_float(2)),
        pin(70, Signal::make_float(7))}},
  };
  for (const Case& c : cases) {
    for (const bool grown : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (grown ? ", grown target" : ", new target"));
      BusMap fb;
      fb.set("f", names[70], Signal::make_float(7));
      fb.set("f", names[2], Signal::make_float(2));
      fb.set("f", names[1], Signal::make_float(1));
      BusMap bus;
      if (grown) {
        // A dynamic pin lengthens the target's slots past every device pin; a clear keeps them.
        bus.set("dst", "dyn", Signal::make_float(0));
        // The clear removes the value but keeps the slot length, so the target starts this case
        // empty yet with room for each device pin. The expected results are the same as for a new
        // target.
        bus.clear();
      }
      // This pin is in the target before the merge, so it leads each expected list although pins 1
      // and 2 have lower ids: new pins are appended to the touched list in id order behind it.
      bus.set("dst", names[3], Signal::make_float(3));
      bus.set("src", names[last], Signal::make_int(9));
      bus.set("src", names[1], Signal::make_float(-1));
      bus.set("src", names[2], Signal::make_float(-2));
      bus.take("src", names[2]);  // touched, now empty: falls to the fallback
      const BankId dst = bus.bank_index("dst");
      const std::optional<BankId> source = c.source == Source::Other    ? bus.find_bank("src")
                                           : c.source == Source::Target ? std::optional(dst)
                                                                        : std::nullopt;
      // The pointer into the bus is taken after its banks have been created, because adding a bank
      // could move the bank storage and leave it dangling. When the target is its own fallback,
      // pin 2 has no value anywhere and is absent from the result.
      const SignalBank* fallback = c.fallback_is_target ? &bus.bank_at(dst) : fb.bank("f");
      bus.merge_bank(dst, source, fallback);
      Pins merged;
      for (const auto& p : bus.iter_bank("dst")) merged.emplace_back(p.name, p.signal);
      EXPECT_EQ(merged, c.expected);
    }
  }
}

// A rewrite in place either ends as a clear and the same writes would (same values, lists,
// marks, counts and catalogue bits) or says it cannot, whatever differs from the last writes.
TEST(BusMap, RewriteInPlaceMatchesClearAndWriteOrRefuses) {
  struct Write {
    const char* bank;
    const char* pin;
    Signal value;
  };
  // Leaves "pad" with the list btn_south, dyn, left_stick and "pad2" with left_trigger alone. The
  // rewrite cases are judged against these two lists, each on its own.
  const std::vector<Write> last = {{"pad", "btn_south", Signal::make_bool(true)},
                                   {"pad", "dyn", Signal::make_int(3)},
                                   {"pad2", "left_trigger", Signal::make_float(0.5f)},
                                   {"pad", "left_stick", Signal::make_vec2(0.1f, 0.2f)}};
  struct Case {
    const char* name;
    std::vector<Write> now;
    bool take_first;  // a pin taken out after the last writes
    bool holds;
  };
  // Positions are kept per bank, so interleaving the banks otherwise still holds. Starting with
  // dyn fails because btn_south is first in the list; a second btn_south fails because dyn is
  // next; a fourth pin finds the three places used up; a pin fewer passes each rewrite and is
  // refused by end_rewrite(). An empty value holds, as clearing and writing it would also list and
  // count the pin.
  const Case cases[] = {
      {"same pins, new values",
       {{"pad", "btn_south", Signal::make_bool(false)},
        {"pad", "dyn", Signal::make_int(4)},
        {"pad2", "left_trigger", Signal::make_float(0.7f)},
        {"pad", "left_stick", Signal::make_vec2(0.3f, 0.4f)}},
       false,
       true},
      {"an empty value",
       {{"pad", "btn_south", Signal()},
        {"pad", "dyn", Signal::make_int(4)},
        {"pad2", "left_trigger", Signal::make_float(0.7f)},
        {"pad", "left_stick", Signal::make_vec2(0.3f, 0.4f)}},
       false,
       true},
      {"banks interleaved otherwise",
       {{"pad2", "left_trigger", Signal::make_float(0.7f)},
        {"pad", "btn_south", Signal::make_bool(false)},
        {"pad", "dyn", Signal::make_int(4)},
        {"pad", "left_stick", Signal::make_vec2(0.3f, 0.4f)}},
       false,
       true},
      {"pins of a bank in another order",
       {{"pad", "dyn", Signal::make_int(4)},
        {"pad", "btn_south", Signal::make_bool(false)},
        {"pad2", "left_trigger", Signal::make_float(0.7f)},
        {"pad", "left_stick", Signal::make_vec2(0.3f, 0.4f)}},
       false,
       false},
      {"a pin fewer",
       {{"pad", "btn_south", Signal::make_bool(false)},
        {"pad", "dyn", Signal::make_int(4)},
        {"pad2", "left_trigger", Signal::make_float(0.7f)}},
       false,
       false},
      {"a pin more",
       {{"pad", "btn_south", Signal::make_bool(false)},
        {"pad", "dyn", Signal::make_int(4)},
        {"pad2", "left_trigger", Signal::make_float(0.7f)},
        {"pad", "left_stick", Signal::make_vec2(0.3f, 0.4f)},
        {"pad", "btn_east", Signal::make_bool(true)}},
       false,
       false},
      {"a pin written twice",
       {{"pad", "btn_south", Signal::make_bool(false)},
        {"pad", "btn_south", Signal::make_bool(true)},
        {"pad", "dyn", Signal::make_int(4)},
        {"pad2", "left_trigger", Signal::make_float(0.7f)},
        {"pad", "left_stick", Signal::make_vec2(0.3f, 0.4f)}},
       false,
       false},
      {"a pin taken since", {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto write_all = [](BusMap& bus, const std::vector<Write>& writes) {
      for (const Write& w : writes) bus.set(w.bank, w.pin, w.value);
    };
    BusMap bus;
    write_all(bus, last);
    // After the take "pad" lists three pins with a set count of 2. Overwriting the slots would
    // restore the values but not the count, so this case must be refused even though the very same
    // writes follow.
    if (c.take_first) bus.take("pad", "btn_south");
    const std::vector<Write>& now = c.take_first ? last : c.now;
    // The reference: cleared and written anew.
    BusMap expected = bus;
    expected.clear();
    write_all(expected, now);

    bool held = bus.begin_rewrite();
    for (const Write& w : now) {
      const auto id = bus.resolve_pin(w.bank, w.pin);
      // Once one step is refused the rest are skipped by the short circuit, so held ends true just
      // when the start, each pin and the end all agreed.
      held = held && id && bus.rewrite(id->first, id->second, w.value);
    }
    held = held && bus.end_rewrite();
    EXPECT_EQ(held, c.holds);
    // A refused rewrite may have changed some values already, so there is nothing to compare; a
    // writer would clear the bus and write as usual.
    if (!held) continue;
    // The reference began as a copy of this bus, so bank ids and slot lengths correspond and the
    // banks can be compared index by index.
    ASSERT_EQ(bus.bank_count(), expected.bank_count());
    for (core::BankId b = 0; b < bus.bank_count(); ++b) {
      const SignalBank& got = bus.bank_at(b);
      const SignalBank& want = expected.bank_at(b);
      ASSERT_EQ(got.slots().size(), want.slots().size());
      for (std::size_t i = 0; i < got.slots().size(); ++i) {
        EXPECT_EQ(got.slots()[i].kind(), want.slots()[i].kind()) << i;
        if (got.slots()[i].has_value()) {
          EXPECT_EQ(got.slots()[i], want.slots()[i]) << i;
        }
      }
      EXPECT_TRUE(std::ranges::equal(got.touched(), want.touched()));
      EXPECT_TRUE(std::ranges::equal(got.touched_list(), want.touched_list()));
      EXPECT_EQ(got.set_count(), want.set_count());
      EXPECT_EQ(got.touched_low_bits(), want.touched_low_bits());
    }
  }
}

// The catalogue bits follow the touched list through writes, takes, clears and clones.
TEST(SignalBank, TouchedLowBitsFollowTheTouchedList) {
  // Rebuilds the bits from the list, independently of the bank: btn_south, id 23, is bit 23 of
  // word 0, and id 214 is bit 214 - 192 = 22 of word 3. The limit is 256 and not the end of the
  // catalogue at 215, so the lowest dynamic ids have a bit too.
  const auto bits_of_list = [](const SignalBank& b) {
    std::array<std::uint64_t, SignalBank::kLowIds / 64> bits{};
    for (const PinId id : b.touched_list()) {
      if (id < SignalBank::kLowIds) bits[id >> 6] |= std::uint64_t{1} << (id & 63);
    }
    return bits;
  };
  BusMap bus;
  BusMap copy;
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    const SignalBank& b = *bus.bank("dev");
    EXPECT_EQ(b.touched_low_bits(), bits_of_list(b));
    // The same copy is cloned into at each stage, so bits from an earlier stage must be replaced
    // and not added to.
    copy.clone_from(bus);
    EXPECT_EQ(copy.bank("dev")->touched_low_bits(), b.touched_low_bits());
  };
  bus.set("dev", "btn_south", Signal::make_bool(true));
  bus.set("dev", "right_trigger", Signal::make_float(1));
  bus.set("dev", "dynamic_pin", Signal::make_int(2));  // past the catalogue: no bit
  bus.set("dev", "__consumed__:btn_south", Signal::make_int(1));
  check("written");
  // The taken pin stays in the list, so its bit has to stay as well; the bits tell what was
  // written, not what still has a value.
  bus.take("dev", "btn_south");
  check("taken: still touched");
  bus.clear();
  check("cleared");
  bus.set("dev", "left_stick", Signal::make_vec2(0, 0));
  check("written again");
}

TEST(BusMap, CopyDynamicPinsAndCopyWritten) {
  BusMap bus;
  bus.set("s", "btn_south", Signal::make_bool(true));
  bus.set("s", "touchpad_left", Signal::make_bool(true));  // catalogue id 96
  bus.set("s", "dyn", Signal::make_float(2));
  bus.set("s", "hole", Signal());
  // What is copied is wider than the dynamic ids: touchpad_left is in the catalogue but is not a
  // device pin, so it goes along, while btn_south stays behind. "hole" is listed but empty and is
  // passed over.
  bus.copy_dynamic_pins("s", "t");
  EXPECT_EQ(bus.get("t", "btn_south"), nullptr);
  EXPECT_EQ(*bus.get("t", "touchpad_left"), Signal::make_bool(true));
  EXPECT_EQ(*bus.get("t", "dyn"), Signal::make_float(2));
  EXPECT_EQ(pin_names(bus.iter_bank("t")), (std::vector<std::string>{"touchpad_left", "dyn"}));

  bus.copy_written("s", "u");
  EXPECT_EQ(pin_names(bus.iter_bank("u")),
            (std::vector<std::string>{"btn_south", "touchpad_left", "dyn"}));

  // Missing source: nothing happens, not even the target bank.
  bus.copy_written("missing", "v");
  EXPECT_EQ(bus.bank("v"), nullptr);
  // Copying a bank onto itself changes nothing.
  bus.copy_written("s", "s");
  // The 4 comes from the setup: three values and the empty write to "hole". A copy onto itself
  // finds filled slots and skips the empty one, so it must add nothing.
  EXPECT_EQ(bus.bank("s")->set_count(), 4u);
}

}  // namespace
}  // namespace tavix::core
