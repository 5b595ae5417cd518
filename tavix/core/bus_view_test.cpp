/*
 * Pins down what the views promise, partly at compile time and partly by running them on a real
 * bus. Two traits probe which calls compile: a view must offer no lookup by text, and the read
 * view no write. The tests then take ids from a bus, write through a view and read the result back
 * through the bus's own names, so an id and its name must reach the same slot.
 */
#include "tavix/core/bus_view.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tavix::core {
namespace {

// A step handed a view cannot look a name up: none of the bus's name-taking members is there.
template <class Bus>
constexpr bool takes_names = requires(Bus b, std::string_view s, Signal v) {
  // Each call has a requires of its own because one holds only if everything in it compiles;
  // joined by ||, a single lookup by text is enough to make the whole true.
  b.find_pin(s);
}
|| requires(Bus b, std::string_view s) {
  b.find_bank(s);
}
|| requires(Bus b, std::string_view s) {
  b.resolve_pin(s, s);
}
|| requires(Bus b, std::string_view s) {
  b.get(s, s);
}
|| requires(Bus b, std::string_view s) {
  b.bank(s);
}
|| requires(Bus b, std::string_view s) {
  b.bank_slots(s);
}
|| requires(Bus b, std::string_view s) {
  b.iter_bank(s);
}
|| requires(Bus b, std::string_view s) {
  b.bank_index(s);
}
|| requires(Bus b, std::string_view s) {
  b.pin_index(s);
}
|| requires(Bus b, std::string_view s, Signal v) {
  b.set(s, s, v);
}
|| requires(Bus b, std::string_view s, Signal v) {
  b.accumulate(s, s, v);
}
|| requires(Bus b, std::string_view s) {
  b.copy_written(s, s);
};
// A misspelt call would also count as absent, so the trait is first shown to come out true for the
// bus itself.
static_assert(takes_names<BusMap&>, "the check must see the bus's own name lookups");
static_assert(!takes_names<BusView>);
static_assert(!takes_names<MutableBusView>);
// A read view never writes.
template <class Bus>
constexpr bool writes = requires(Bus b, Signal v) {
  b.set(BankId{}, PinId{}, v);
}
|| requires(Bus b, Signal v) {
  // The read view does have bank_at, but it returns a const bank, on which set does not compile.
  b.bank_at(BankId{}).set(PinId{}, v);
};
static_assert(writes<MutableBusView>, "the check must see a write");
static_assert(!writes<BusView>);
// Passing a view costs what passing the bus's reference did.
static_assert(sizeof(BusView) == sizeof(void*) && sizeof(MutableBusView) == sizeof(void*));

TEST(BusView, ReadsAndWritesTheBusByIds) {
  BusMap bus;
  const MutableBusView view = bus;
  const BankId bank = BusNameResolver::bank_index(view, "pad");
  const PinId pin = BusNameResolver::pin_index(view, "my_pin");
  EXPECT_EQ(bank, *bus.find_bank("pad"));
  EXPECT_EQ(pin, *bus.find_pin("my_pin"));
  EXPECT_EQ(view.generation(), bus.generation());

  view.set(bank, pin, Signal::make_float(0.5f));
  // The slot already holds 0.5, so this adds: 0.5 + 0.25 = 0.75, exact in binary, which lets the
  // checks compare with ==.
  view.accumulate(bank, pin, Signal::make_float(0.25f));
  ASSERT_NE(bus.get("pad", "my_pin"), nullptr);
  EXPECT_EQ(bus.get("pad", "my_pin")->float_value(), 0.75f);

  const BusView read = view;
  ASSERT_NE(read.get(bank, pin), nullptr);
  EXPECT_EQ(read.get(bank, pin)->float_value(), 0.75f);
  EXPECT_EQ(read.bank_name(bank), "pad");
  EXPECT_EQ(read.pin_name(pin), "my_pin");
  // A bank past the bus's banks or a pin past the bank's slots reads as nothing.
  EXPECT_EQ(read.get(bank + 1, pin), nullptr);
  EXPECT_EQ(read.get(bank, pin + 100), nullptr);

  // The resolver finds without making.
  EXPECT_EQ(BusNameResolver::find_bank(read, "other"), std::nullopt);
  EXPECT_EQ(BusNameResolver::find_pin(read, "other_pin"), std::nullopt);
  // Still only "pad": bank_index would have made "other" a second bank.
  EXPECT_EQ(bus.bank_count(), 1u);
  EXPECT_EQ(&BusNameResolver::whole(read), &bus);
}

TEST(BusView, BankCopiesByIds) {
  BusMap bus;
  const MutableBusView view = bus;
  const BankId from = bus.bank_index("from");
  const BankId to = bus.bank_index("to");
  const PinId dynamic = bus.pin_index("extra_pin");
  bus.set("from", "btn_south", Signal::make_bool(true));
  bus.set("from", "extra_pin", Signal::make_int(3));
  view.copy_dynamic_pins(from, to);
  // The copy skips ids below kDevicePinCount, which leaves btn_south behind and takes extra_pin.
  EXPECT_EQ(bus.get("to", "btn_south"), nullptr);
  ASSERT_NE(view.get(to, dynamic), nullptr);
  EXPECT_EQ(view.get(to, dynamic)->int_value(), 3);
  // Same copy with the lowest id at 0, so btn_south now goes over too.
  view.copy_written(from, to);
  EXPECT_NE(bus.get("to", "btn_south"), nullptr);
}

}  // namespace
}  // namespace tavix::core
