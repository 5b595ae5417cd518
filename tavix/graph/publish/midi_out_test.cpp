#include "tavix/graph/publish/midi_out.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tavix/graph/testing/signals.h"

namespace tavix::graph {
namespace {

using core::BusMap;
using core::Signal;
using testing::B;
using testing::F;
using testing::got;

bool marked(const BusMap& bus, std::string_view bank, std::string_view pin) {
  return got(bus, bank, std::string("__midi_out__:") + std::string(pin)) == B(true);
}

TEST(WriteMidiOutput, PinsPerKindAndState) {
  struct Expect {
    std::string_view pin;
    Signal value;
  };
  struct Case {
    const char* what;
    std::string_view pin;
    OutputState state;
    float value;
    std::vector<Expect> want;
  };
  const MidiVelocity vel{0.5f, 0.8f, 0.1f};
  const std::vector<Case> cases = {
      {"note off", "midi:note:1:60", OutputState::Off, 0, {{"midi:note:1:60", B(false)}}},
      {"note on",
       "midi:note:1:60",
       OutputState::On,
       0,
       {{"midi:note:1:60", B(true)}, {"midi:vel:1:60", F(0.5f)}}},
      {"analog note, small",
       "midi:note:1:60",
       OutputState::Analog,
       0.004f,
       {{"midi:note:1:60", B(true)},
        {"midi:vel:1:60", F(1.0f / 127.0f)},
        {"midi:pat:1:60", F(0.004f)}}},
      {"analog note, zero",
       "midi:note:1:60",
       OutputState::Analog,
       0.0f,
       {{"midi:note:1:60", B(false)}, {"midi:pat:1:60", F(0.0f)}}},
      {"controller on", "midi:cc:2:7", OutputState::On, 0, {{"midi:cc:2:7", F(0.8f)}}},
      {"controller off", "midi:cc:2:7", OutputState::Off, 0, {{"midi:cc:2:7", F(0.1f)}}},
      {"controller analog below 0",
       "midi:cc:2:7",
       OutputState::Analog,
       -2.0f,
       {{"midi:cc:2:7", F(0.0f)}}},
      {"pitch bend analog below -1",
       "midi:pb:3",
       OutputState::Analog,
       -2.0f,
       {{"midi:pb:3", F(-1.0f)}}},
      {"program change analog",
       "midi:pc:1:5",
       OutputState::Analog,
       0.2f,
       {{"midi:pc:1:5", B(true)}}},
      {"velocity pin off", "midi:vel:1:60", OutputState::Off, 0, {{"midi:vel:1:60", B(false)}}},
  };
  // By the names, and through the ids of the outputs read before: one record of ids for every
  // case, each case at its own position, written twice on a bus whose tables change between.
  MidiOutputIds ids;
  for (const bool by_ids : {false, true}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(std::string(c.what) + (by_ids ? " by ids" : " by names"));
      const MidiOutput output = MidiOutput::of(c.pin);
      BusMap bus;
      for (const char* other : {"", "other"}) {
        bus.clear();
        if (*other != 0) bus.pin_index(other);
        if (by_ids) {
          ids.write(i, output, bus.bank_index("out"), c.state, c.value, vel, bus);
        } else {
          write_midi_output("out", c.pin, c.state, c.value, vel, bus);
        }
        std::size_t written = 0;
        for (const core::BusPin& p : bus.iter_bank("out")) {
          if (!p.name.starts_with("__midi_out__:")) ++written;
        }
        EXPECT_EQ(written, c.want.size());
        for (const Expect& e : c.want) {
          EXPECT_TRUE(testing::SignalNear(got(bus, "out", e.pin), e.value)) << e.pin;
          EXPECT_TRUE(marked(bus, "out", e.pin)) << e.pin;
        }
      }
    }
  }
}

TEST(WriteMidiOutput, NonMidiNamesWriteAndMarkNothing) {
  BusMap bus;
  for (const char* name : {"btn_south", "midi:bogus"}) {
    const MidiOutput output = MidiOutput::of(name);
    EXPECT_FALSE(output.valid) << name;
    const core::BankId out = bus.bank_index("ids");
    MidiOutputIds ids;
    ids.write(0, output, out, OutputState::On, 1.0f, MidiVelocity{}, bus);
    EXPECT_EQ(bus.bank_at(out).touched_list().size(), 0u) << name;
  }
  write_midi_output("out", "btn_south", OutputState::On, 1.0f, MidiVelocity{}, bus);
  write_midi_output("out", "midi:bogus", OutputState::On, 1.0f, MidiVelocity{}, bus);
  mark_midi_output("out", "midi", bus);
  EXPECT_EQ(bus.bank("out"), nullptr);
  set_output_pin("out", "btn_south", B(true), bus);
  EXPECT_EQ(got(bus, "out", "btn_south"), B(true));
  EXPECT_FALSE(marked(bus, "out", "btn_south"));
}

// By the bank keys, and from the banks found before: the same frame.
TEST(CollectMidiInputs, PrimaryWinsOverSecondary) {
  for (const bool by_banks : {false, true}) {
    SCOPED_TRACE(by_banks ? "by banks" : "by keys");
    BusMap upstream;
    BusMap devices;
    upstream.set("collector:1", "midi:cc:1:7", F(0.2f));
    upstream.set("collector:1", "btn_south", B(true));
    devices.set("midi_in:k", "midi:cc:1:7", F(0.9f));
    devices.set("midi_in:k", "midi:note:1:60", B(true));
    devices.set("midi_in:k", "midi:note:1:61", B(true));
    core::PinFrame frame;
    frame.ensure_slots();
    frame.set_str("midi:note:1:60", B(false));
    if (by_banks) {
      collect_midi_inputs(upstream.bank("collector:1"), upstream, devices.bank("midi_in:k"),
                          devices, frame);
    } else {
      collect_midi_inputs("collector:1", "midi_in:k", upstream, devices, frame);
    }
    EXPECT_EQ(*frame.get("midi:cc:1:7"), F(0.2f));
    EXPECT_EQ(*frame.get("midi:note:1:60"), B(false));  // already held by the frame
    EXPECT_EQ(*frame.get("midi:note:1:61"), B(true));
    EXPECT_EQ(frame.get("btn_south"), nullptr);
  }
}

TEST(CollectMidiSinkPins, MarkedPinsAndThru) {
  BusMap working;
  BusMap node_bus;
  working.set("midi_in:k", "midi:note:1:64", B(true));
  working.set("midi_in:k", "midi:cc:1:7", F(0.9f));
  node_bus.set("remap:1", "midi:cc:1:7", F(0.2f));
  set_output_pin("remap:1", "midi:cc:1:8", F(0.4f), node_bus);

  const auto names = [](const std::vector<std::pair<std::string, Signal>>& pins) {
    std::vector<std::string> out;
    for (const auto& [n, v] : pins) out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
  };
  // Without thru only what a module produced (marked) goes out.
  EXPECT_EQ(names(collect_midi_sink_pins("remap:1", true, "midi_in:k", false, working, node_bus)),
            (std::vector<std::string>{"midi:cc:1:8"}));
  // With thru: everything MIDI on the source path, then the incoming device MIDI.
  const auto thru = collect_midi_sink_pins("remap:1", true, "midi_in:k", true, working, node_bus);
  EXPECT_EQ(names(thru),
            (std::vector<std::string>{"midi:cc:1:7", "midi:cc:1:8", "midi:note:1:64"}));
  for (const auto& [n, v] : thru) {
    if (n == "midi:cc:1:7") {
      EXPECT_EQ(v, F(0.2f));
    }
  }
  // A device source with thru passes the device; without thru nothing.
  EXPECT_EQ(
      names(collect_midi_sink_pins("midi_in:k", false, std::nullopt, true, working, node_bus)),
      (std::vector<std::string>{"midi:cc:1:7", "midi:note:1:64"}));
  EXPECT_TRUE(
      collect_midi_sink_pins("midi_in:k", false, std::nullopt, false, working, node_bus).empty());
}

// The pins collected by ids, as (name, value) in the order sent.
std::vector<std::pair<std::string, Signal>> sent(MidiSinkPins& pins, const BusMap& node_bus,
                                                 const BusMap& working, bool thru) {
  const auto source = node_bus.find_bank("remap:1");
  const auto device = working.find_bank("midi_in:k");
  std::vector<std::pair<std::string, Signal>> out;
  for (const MidiSinkPin& p :
       pins.collect(source ? &node_bus.bank_at(*source) : nullptr, node_bus, thru,
                    thru && device ? &working.bank_at(*device) : nullptr, working)) {
    const BusMap& bus = p.from_source ? node_bus : working;
    out.emplace_back(std::string(bus.pin_name(p.id)), p.signal);
  }
  return out;
}

TEST(MidiSinkPins, SendsWhatTheNamedCollectionSendsAndFollowsNewNames) {
  BusMap working;
  BusMap node_bus;
  working.set("midi_in:k", "midi:note:1:64", B(true));
  working.set("midi_in:k", "midi:cc:1:7", F(0.9f));
  working.set("midi_in:k", "btn_south", B(true));
  node_bus.set("remap:1", "midi:cc:1:7", F(0.2f));
  node_bus.set("remap:1", "lx", F(0.5f));
  set_output_pin("remap:1", "midi:cc:1:8", F(0.4f), node_bus);

  MidiSinkPins pins;
  using Sent = std::vector<std::pair<std::string, Signal>>;
  // Without thru only the marked pin; with thru the source's MIDI in its order, then the
  // device's that the source lacks (its "midi:cc:1:7" keeps the source's value).
  EXPECT_EQ(sent(pins, node_bus, working, false), (Sent{{"midi:cc:1:8", F(0.4f)}}));
  const Sent thru{{"midi:cc:1:7", F(0.2f)}, {"midi:cc:1:8", F(0.4f)}, {"midi:note:1:64", B(true)}};
  EXPECT_EQ(sent(pins, node_bus, working, true), thru);
  // The same again from the kept ids.
  EXPECT_EQ(sent(pins, node_bus, working, true), thru);

  // A pin new to the source between ticks (renewing its tables) is found; a marker that reads
  // false lets nothing out.
  set_output_pin("remap:1", "midi:note:1:60", B(true), node_bus);
  node_bus.set("remap:1", "__midi_out__:midi:cc:1:8", B(false));
  EXPECT_EQ(sent(pins, node_bus, working, false), (Sent{{"midi:note:1:60", B(true)}}));
  // The device's note, now also on the source's bus but without a value in its bank, still
  // passes.
  node_bus.pin_index("midi:note:1:64");
  const Sent after = sent(pins, node_bus, working, true);
  EXPECT_EQ(after.back(), (std::pair<std::string, Signal>{"midi:note:1:64", B(true)}));
}

TEST(CollectExtraInputs, OnlyRawDevicesAndOnlyMissingNames) {
  BusMap bus;
  bus.set("sdl:raw:3", "extra:a", F(1.0f));
  bus.set("sdl:raw:3", "extra:b", F(2.0f));
  bus.set("sdl:raw:3", "btn_south", B(true));
  bus.set("pad", "extra:c", F(3.0f));
  // By the device keys, and from the banks found before with the kind decided beforehand.
  for (const bool by_banks : {false, true}) {
    SCOPED_TRACE(by_banks ? "by banks" : "by keys");
    core::PinFrame frame;
    frame.ensure_slots();
    frame.set_str("extra:b", F(9.0f));
    std::vector<std::string> names;
    if (by_banks) {
      std::vector<core::PinId> ids;
      collect_extra_inputs(bus.bank("sdl:raw:3"), true, bus, frame, ids);
      collect_extra_inputs(bus.bank("pad"), false, bus, frame, ids);
      collect_extra_inputs(nullptr, true, bus, frame, ids);
      for (const core::PinId id : ids) names.emplace_back(bus.pin_name(id));
    } else {
      collect_extra_inputs("sdl:raw:3", bus, frame, names);
      collect_extra_inputs("pad", bus, frame, names);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"extra:a"}));
    EXPECT_EQ(*frame.get("extra:a"), F(1.0f));
    EXPECT_EQ(*frame.get("extra:b"), F(9.0f));
    EXPECT_EQ(frame.get("extra:c"), nullptr);
    EXPECT_EQ(frame.get("btn_south"), nullptr);
  }
}

}  // namespace
}  // namespace tavix::graph
