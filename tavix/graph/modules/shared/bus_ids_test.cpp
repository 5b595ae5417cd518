#include "tavix/graph/modules/shared/bus_ids.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::Signal;
using testing::B;
using testing::F;
using testing::V;

TEST(BusIds, IdsFollowTheBusAsOtherWritersAddToIt) {
  BusMap bus;
  bus.set("own", "dyn:a", F(1.0f));
  BusIds ids;
  ASSERT_EQ(ids.find_bank(bus, 0, "own"), bus.find_bank("own"));
  ASSERT_EQ(ids.find_pin(bus, 0, "dyn:a"), bus.find_pin("dyn:a"));
  // Missing texts read as nothing, until some other writer makes them.
  EXPECT_EQ(ids.find_bank(bus, 1, "later"), std::nullopt);
  EXPECT_EQ(ids.find_pin(bus, 1, "dyn:b"), std::nullopt);
  bus.set("later", "dyn:b", F(2.0f));
  EXPECT_EQ(ids.find_bank(bus, 1, "later"), bus.find_bank("later"));
  EXPECT_EQ(ids.find_pin(bus, 1, "dyn:b"), bus.find_pin("dyn:b"));
  EXPECT_EQ(*bus.bank_at(*ids.find_bank(bus, 1, "later")).get(*ids.find_pin(bus, 1, "dyn:b")),
            F(2.0f));
}

TEST(BusIds, MakingATextKeepsTheOthersRight) {
  BusMap bus;
  bus.bank_index("other");
  BusIds ids;
  EXPECT_EQ(ids.find_bank(bus, 1, "late"), std::nullopt);
  const core::BankId own = ids.bank(bus, 0, "own");
  EXPECT_EQ(bus.find_bank("own"), own);
  const core::PinId pin = ids.pin(bus, 0, "dyn:x");
  EXPECT_EQ(bus.find_pin("dyn:x"), pin);
  // The text found missing before the node made its own is still missing, and is found once
  // made elsewhere.
  EXPECT_EQ(ids.find_bank(bus, 1, "late"), std::nullopt);
  const core::BankId late = bus.bank_index("late");
  EXPECT_EQ(ids.find_bank(bus, 1, "late"), late);
  EXPECT_EQ(ids.bank(bus, 0, "own"), own);
  // A catalogue name has its catalogue id.
  EXPECT_EQ(ids.pin(bus, 2, "btn_south"), *core::pin_catalog().index_of("btn_south"));
}

TEST(BusIds, IdsAreFoundAgainAfterTheBusResetsItself) {
  BusMap bus;
  bus.set("own", "dyn:a", B(true));
  BusIds ids;
  ASSERT_EQ(ids.find_bank(bus, 0, "own"), core::BankId{0});
  ASSERT_TRUE(ids.find_pin(bus, 0, "dyn:a").has_value());
  // Past its bank limit a clear resets the bus: the same texts get other ids.
  for (std::size_t i = 0; i <= core::kMaxBanksBeforeReset; ++i) {
    bus.bank_index("filler:" + std::to_string(i));
  }
  bus.clear();
  bus.set("first", "dyn:b", B(true));
  bus.set("own", "dyn:a", B(false));
  EXPECT_EQ(ids.find_bank(bus, 0, "own"), bus.find_bank("own"));
  EXPECT_NE(ids.find_bank(bus, 0, "own"), core::BankId{0});
  EXPECT_EQ(ids.find_pin(bus, 0, "dyn:a"), bus.find_pin("dyn:a"));
  EXPECT_EQ(*bus.bank_at(*ids.find_bank(bus, 0, "own")).get(*ids.find_pin(bus, 0, "dyn:a")),
            B(false));
}

// A new bus has no tables yet: what is found missing on it stays missing only until a writer
// makes it, and a bus emptied back to new forgets what its tables held.
TEST(BusIds, ANewBusKeepsItsMissingTextsUntilItGainsThem) {
  BusMap bus;
  BusIds ids;
  for (int tick = 0; tick < 2; ++tick) {
    EXPECT_EQ(ids.find_bank(bus, 0, "own"), std::nullopt);
    EXPECT_EQ(ids.find_pin(bus, 0, "dyn:a"), std::nullopt);
    EXPECT_EQ(ids.find_pin(bus, 1, "btn_south"), core::pin_catalog().index_of("btn_south"));
  }
  bus.set("first", "dyn:b", B(true));
  bus.set("own", "dyn:a", B(true));
  EXPECT_EQ(ids.find_bank(bus, 0, "own"), bus.find_bank("own"));
  EXPECT_EQ(ids.find_pin(bus, 0, "dyn:a"), bus.find_pin("dyn:a"));
  bus = BusMap{};
  EXPECT_EQ(ids.find_bank(bus, 0, "own"), std::nullopt);
  EXPECT_EQ(ids.find_pin(bus, 0, "dyn:a"), std::nullopt);
}

// A pin passed from one bus to another under the other's id for its text, found again when
// either bus's tables change; catalogue ids are the same on both.
TEST(PinIdMap, FollowsTheTextAcrossBusesAndTheirTables) {
  BusMap source;
  BusMap target;
  target.set("own", "dyn:first", B(true));  // the target's ids differ from the source's
  source.set("raw", "extra:a", F(1.0f));
  source.set("raw", "extra:b", F(2.0f));
  const core::PinId a = *source.find_pin("extra:a");
  const core::PinId b = *source.find_pin("extra:b");
  PinIdMap map;
  const core::PinId ta = map.to(target, source, a);
  EXPECT_EQ(target.find_pin("extra:a"), ta);
  // Making the second text on the target keeps the first one's id right.
  const core::PinId tb = map.to(target, source, b);
  EXPECT_EQ(target.find_pin("extra:b"), tb);
  EXPECT_EQ(map.to(target, source, a), ta);
  const core::PinId south = *core::pin_catalog().index_of("btn_south");
  EXPECT_EQ(map.to(target, source, south), south);

  // The source resets its tables: the same id now names another text.
  for (std::size_t i = 0; i <= core::kMaxBanksBeforeReset; ++i) {
    source.bank_index("filler:" + std::to_string(i));
  }
  source.clear();
  source.set("raw", "extra:b", F(3.0f));
  const core::PinId b_again = *source.find_pin("extra:b");
  EXPECT_EQ(map.to(target, source, b_again), target.find_pin("extra:b"));
}

TEST(ModuleBusIds, ANewPreparationForgetsTheIds) {
  BusMap bus;
  bus.bank_index("a");
  bus.bank_index("b");
  ModuleBusIds ids;
  EXPECT_EQ(ids.begin(1).node.find_bank(bus, 0, "a"), bus.find_bank("a"));
  EXPECT_EQ(ids.begin(1).node.find_bank(bus, 0, "a"), bus.find_bank("a"));
  // Prepared again, the node names another text at the same position.
  EXPECT_EQ(ids.begin(2).node.find_bank(bus, 0, "b"), bus.find_bank("b"));
}

struct StrongerCase {
  const char* name;
  Signal stored;  // empty: nothing stored
  Signal written;
  Signal expected;
};

TEST(WriteIfStronger, KeepsTheStrongerSignal) {
  const float nan = std::nanf("");
  const std::vector<StrongerCase> cases = {
      {"nothing stored", Signal::empty(), F(0.2f), F(0.2f)},
      {"weaker stored", F(0.2f), F(0.5f), F(0.5f)},
      {"stronger stored", F(0.7f), F(0.5f), F(0.7f)},
      {"a tie keeps the stored", B(true), F(1.0f), B(true)},
      {"a tie keeps the stored (sign)", F(-0.5f), F(0.5f), F(-0.5f)},
      {"true over false", B(false), B(true), B(true)},
      {"a vector by its length", V(0.6f, 0.8f), F(0.9f), V(0.6f, 0.8f)},
      {"a longer vector wins", F(0.9f), V(0.6f, 0.8f), V(0.6f, 0.8f)},
      {"a NaN stored is replaced", F(nan), F(0.1f), F(0.1f)},
  };
  for (const StrongerCase& c : cases) {
    core::SignalBank bank;
    if (!c.stored.is_empty()) bank.set(3, c.stored);
    write_if_stronger(bank, 3, c.written);
    ASSERT_NE(bank.get(3), nullptr) << c.name;
    EXPECT_EQ(*bank.get(3), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tavix::graph
