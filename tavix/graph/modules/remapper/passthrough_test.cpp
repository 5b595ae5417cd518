/*
 * Checks that the remapper's pass-through copies an input frame into the bank "remap:1", with
 * consumed pins at their zero and marked by "__consumed__:" pins. The first three tests each build
 * a frame by hand, run it through one helper that starts from an empty bus, and read single pins
 * back. The last test drives two long-lived buses through the same ticks, one written by pin names
 * and one by kept ids, and compares their MIDI pins in order. Its ticks build on each other: the
 * device, the consumed lists and the kept ids carry over, so their order matters.
 */
#include "tavix/graph/modules/remapper/passthrough.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::PinFrame;
using core::Signal;
using testing::B;
using testing::F;
using testing::got;
using testing::I;
using testing::Q;
using testing::V;

struct Copy {
  BusMap bus;
  Signal out(std::string_view pin) const { return got(bus, "remap:1", pin); }
};

Copy copy(const PinFrame& frame, std::vector<std::string> digital,
          std::vector<std::string> analog = {}) {
  Copy c;
  write_passthrough_pins("remap:1", frame, digital, analog, c.bus);
  return c;
}

TEST(Passthrough, ConsumedDirectionClearsItsHalfOfTheAxes) {
  PinFrame frame;
  frame.set_str("left_stick_x", F(0.3f));
  frame.set_str("left_stick_y", F(0.9f));
  frame.set_str("left_stick", V(0.3f, 0.9f));
  frame.set_str("left_stick_up", B(true));
  const Copy up = copy(frame, {"left_stick_up"});
  EXPECT_EQ(up.out("left_stick_y"), F(0.0f));
  EXPECT_EQ(up.out("left_stick"), V(0.3f, 0.0f));
  EXPECT_EQ(up.out("left_stick_up"), B(false));
  EXPECT_EQ(up.out("__consumed__:left_stick_y"), I(1));
  EXPECT_EQ(up.out("__consumed__:left_stick"), I(1));

  // Only the axis and vector change here; left_stick_up is still true in the frame, so the results
  // below must come from the sign of y and not from that flag.
  frame.set_str("left_stick_y", F(-0.9f));
  frame.set_str("left_stick", V(0.3f, -0.9f));
  const Copy down = copy(frame, {"left_stick_up"});
  EXPECT_EQ(down.out("left_stick_y"), F(-0.9f)) << "the other half passes";
  EXPECT_EQ(down.out("left_stick"), V(0.3f, -0.9f));
  // The frame holds no left_stick_down, so this true can only be derived from the copied y of
  // -0.9.
  EXPECT_EQ(down.out("left_stick_down"), B(true)) << "directions follow the copied axes";
}

TEST(Passthrough, ZeroValuesOfConsumedPins) {
  PinFrame frame;
  frame.set_str("orientation", Q(0.0f, 0.0f, 0.7f, 0.7f));
  frame.set_str("midi:note:1:60", B(true));
  frame.set_str("midi:cc:1:7", F(0.5f));
  frame.set_str("midi:cc:1:8", F(0.25f));
  frame.set_str("btn_south", B(true));
  const Copy c = copy(frame, {"btn_east", "orientation", "midi:note:1:60"}, {"midi:cc:1:7"});
  EXPECT_EQ(c.out("btn_east"), B(false)) << "written although the device never reported it";
  EXPECT_EQ(c.out("orientation"), Signal::empty()) << "an orientation has no zero";
  EXPECT_EQ(c.out("midi:note:1:60"), B(false));
  EXPECT_EQ(c.out("midi:cc:1:7"), F(0.0f));
  EXPECT_EQ(c.out("midi:cc:1:8"), F(0.25f));
  EXPECT_EQ(c.out("btn_south"), B(true));
  EXPECT_EQ(c.out("__consumed__:midi:cc:1:7"), I(1));
}

TEST(Passthrough, WholeStickConsumedLosesBothHalves) {
  PinFrame frame;
  frame.set_str("right_stick_x", F(-0.4f));
  frame.set_str("right_stick_y", F(0.6f));
  frame.set_str("right_stick", V(-0.4f, 0.6f));
  // The four directions are listed beside the stick because the remapper adds them itself when an
  // entry consumes a whole stick.
  const Copy c = copy(frame, {"right_stick", "right_stick_up", "right_stick_down",
                              "right_stick_left", "right_stick_right"});
  EXPECT_EQ(c.out("right_stick"), V(0.0f, 0.0f));
  EXPECT_EQ(c.out("right_stick_x"), F(0.0f));
  EXPECT_EQ(c.out("right_stick_y"), F(0.0f));
  EXPECT_EQ(c.out("right_stick_up"), B(false));
}

// The MIDI pins of a bank as (name, value), in the order the bank was written (the order a MIDI
// sink sends them in).
std::vector<std::pair<std::string, Signal>> midi_in_order(const BusMap& bus) {
  std::vector<std::pair<std::string, Signal>> out;
  for (const core::BusPin& pin : bus.iter_bank("remap:1")) {
    // The prefix test also leaves out markers, whose names start with "__consumed__:" even when
    // they mark a MIDI pin.
    if (pin.name.starts_with("midi:")) out.emplace_back(pin.name, pin.signal);
  }
  return out;
}

// The MIDI pass-through by kept ids writes the pins the pass-through by names writes, in the
// same order, tick after tick: while the banks' pins change, a new pin renews the tables, the
// consumed lists change, and a step after the frame was built puts a pin of its own into it.
TEST(MidiPassthroughIds, WritesWhatTheNamesWriteInTheFramesOrder) {
  // The node's bus for each path; the collector bank is written into both every tick.
  BusMap kept_bus;
  BusMap named_bus;
  // midi:cc:1:7 is also on the device with another value, so the two sources overlap in one name.
  std::vector<std::pair<std::string, Signal>> collector_pins = {
      {"midi:cc:1:7", F(0.25f)}, {"midi:note:3:50", B(true)}, {"extra:knob", F(0.75f)}};
  BusMap device_bus;
  device_bus.set("pad", "btn_south", B(true));
  for (const char* name : {"midi:note:1:60", "midi:note:1:62", "midi:cc:1:7", "midi:pb:1",
                           "midi:note:2:36", "midi:cc:2:10", "midi:cc:1:1"}) {
    device_bus.set("pad", name, F(0.5f));
  }
  MidiPassthroughIds ids;
  PassthroughClaims claims;
  std::vector<std::string> digital;
  std::vector<std::string> analog;
  // Stands for the content of the consumed lists in the id path, so it has to change whenever
  // digital or analog does.
  std::uint32_t key = 1;
  const auto tick = [&](const char* what, const char* added_later = nullptr) {
    for (BusMap* bus : {&kept_bus, &named_bus}) {
      bus->clear();
      for (const auto& [name, value] : collector_pins) bus->set("collector:1", name, value);
    }
    const core::SignalBank& device = device_bus.bank_at(*device_bus.find_bank("pad"));
    PinFrame frame = PinFrame::from_banks({}, device.slots());
    frame.ensure_slots();
    {
      // The bank reference stays inside this block: asking for "remap:1" below may make a bank and
      // move the others.
      const core::SignalBank& collector = kept_bus.bank_at(*kept_bus.find_bank("collector:1"));
      // The remapper's build_frame keeps the same order: begin, collect the MIDI pins, put in and
      // note the other dynamic pins, then built.
      ids.begin(kept_bus, device_bus);
      ids.collect(&collector, kept_bus, &device, device_bus, frame);
      const core::PinId extra = *kept_bus.find_pin("extra:knob");
      frame.set_str("extra:knob", *collector.get(extra));
      // False says the id belongs to the node's bus; the remapper passes true for a raw device's
      // extra pins, whose ids are on the working bus.
      ids.note(extra, false);
      ids.built(frame);
    }
    // Comes after built, so the ids have no note of this pin and the copy must still write it.
    if (added_later != nullptr) frame.set_str(added_later, B(true));
    claims.build(digital, analog);
    copy_passthrough_pins(named_bus.bank_index("remap:1"), frame, claims, digital, analog,
                          named_bus);
    const std::uint32_t consumed_key[1] = {key};
    copy_passthrough_pins(kept_bus.bank_index("remap:1"), frame, claims, digital, analog, kept_bus,
                          ids, consumed_key);
    const auto want = midi_in_order(named_bus);
    EXPECT_EQ(midi_in_order(kept_bus), want) << what;
    // The one dynamic pin that is not MIDI is extra:knob. On the first tick seven device names and
    // two collector names share one, giving 8 MIDI pins out of 9 dynamic ones. This also keeps two
    // empty results from passing as equal.
    EXPECT_EQ(want.size(), frame.dynamic().size() - 1) << what;
  };
  tick("first");
  tick("again, from the kept places");
  // The same names with new values, one of them turning from float to bool: kept places must not
  // bring back old signals.
  device_bus.set("pad", "midi:note:1:62", B(true));
  collector_pins[0].second = F(0.125f);
  tick("values changed");
  device_bus.set("pad", "midi:note:1:64", B(true));
  tick("a new pin on the device");
  tick("and kept");
  digital = {"midi:note:1:60"};
  analog = {"midi:cc:2:10"};
  // Moves together with the two lists above; the next tick but one repeats the key to use what was
  // kept for it.
  ++key;
  tick("consumed pins at their zero");
  tick("and kept");
  EXPECT_EQ(got(kept_bus, "remap:1", "midi:cc:2:10"), F(0.0f));
  tick("a pin put into the frame after it was built", "midi:note:9:9");
  // The frame is built anew each tick, so midi:note:9:9 is gone and must leave no trace in the
  // kept order.
  tick("and the frame as built again");
}

}  // namespace
}  // namespace tavix::graph
