// Input conditioning: the source node's parameter object, the trigger stages with the
// held-after-reset rule, the split stick axes and the copy of every published pin.
#include "engine/controller_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tavix/core/pin_key.h"
#include "tavix/core/testing/alloc_counter.h"
#include "tavix/graph/publish/automap.h"

namespace pivora::engine {
namespace {

using tavix::core::Signal;

TEST(ControllerInput, ParameterObject) {
  struct Case {
    const char* name;
    bool mouse_on;
    const char* mouse_stick;
    std::optional<float> own_left;
    float deadzone, deadzone_r;
  };
  const std::vector<Case> cases = {
      {"mouse off", false, "left", std::nullopt, 0.12f, 0.12f},
      {"mouse on left", true, "left", std::nullopt, 0.15f, 0.12f},
      {"mouse on right", true, "right", std::nullopt, 0.12f, 0.15f},
      {"any other name drives the right stick", true, "Left", std::nullopt, 0.12f, 0.15f},
      {"own deadzone wins", true, "left", 0.3f, 0.3f, 0.12f},
  };
  for (const Case& c : cases) {
    Profile p;
    p.stick_mouse.enabled = c.mouse_on;
    p.stick_mouse.stick = c.mouse_stick;
    p.input.deadzone_left = c.own_left;
    p.input.lstick_overlap_degrees = 10.0f;
    const auto params = processed_input_params(p.input, p);
    EXPECT_EQ(params.at("deadzone").get<float>(), c.deadzone) << c.name;
    EXPECT_EQ(params.at("deadzone_r").get<float>(), c.deadzone_r) << c.name;
    for (const char* gone : {"deadzone_left", "deadzone_right", "lstick_overlap_degrees",
                             "rstick_overlap_degrees", "stick_rebound_ms"}) {
      EXPECT_FALSE(params.contains(gone)) << c.name << " " << gone;
    }
    EXPECT_EQ(params.at("stick_rebound_enabled"), false);
    EXPECT_EQ(params.at("lstick_radial").size(), 72u);
    EXPECT_TRUE(params.contains("trig_debounce_ms"));
  }
  Profile p;
  p.stick_rebound_ms = 60;
  const auto params = processed_input_params(p.input, p);
  EXPECT_EQ(params.at("stick_rebound_enabled"), true);
  EXPECT_EQ(params.at("stick_rebound_ms"), 60);
}

class ControllerInputTick : public ::testing::Test {
 protected:
  void SetUp() override { graph::install_publish_evaluators(); }
  void set(std::string_view pin, Signal s) {
    inputs.insert_or_assign(tavix::core::PinKey(kSelectedBank, pin), s);
  }
  const Signal* read(const ControllerInput& in, std::string_view pin) {
    const auto it = in.processed().find(tavix::core::PinKeyView{kSelectedBank, pin});
    return it == in.processed().end() || it->second.is_empty() ? nullptr : &it->second;
  }
  bool stage(const ControllerInput& in, std::string_view pin) {
    const Signal* s = read(in, pin);
    return s != nullptr && s->as_bool();
  }
  graph::InputSamples inputs;
};

TEST_F(ControllerInputTick, TriggerHeldAtBuildReadsZeroUntilReleased) {
  Profile p;
  p.trigger_stages.soft_threshold = 0.25f;
  ControllerInput in = ControllerInput::create(p);
  struct Step {
    float pull;
    bool reset;
    bool soft;
  };
  const std::vector<Step> steps = {
      {0.5f, true, false},
      {0.5f, false, false},
      {0.9f, false, false},
      {0.02f, false, false},
      {0.5f, false, true},
      {0.0f, false, false},
      // A reset while pulled starts the rule again.
      {0.6f, true, false},
      {0.6f, false, false},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    set("left_trigger", Signal::make_float(steps[i].pull));
    in.tick(inputs, 1.0f / 128.0f, steps[i].reset);
    EXPECT_EQ(stage(in, "left_trigger_soft"), steps[i].soft) << i;
    // The conditioned trigger pin itself is not held at 0.
    ASSERT_NE(read(in, "left_trigger"), nullptr);
    EXPECT_FLOAT_EQ(read(in, "left_trigger")->as_f32(), steps[i].pull) << i;
  }
}

// A processor refreshed only when the trigger pulls change or from the instant it tells sees the
// trigger stages that one refreshed every millisecond sees, and the refreshes it leaves out
// change no stage: in the modes that wait out the skip delay, with the hair trigger, with a
// delay the refreshes do not land on, and with none.
TEST_F(ControllerInputTick, TriggerStagesChangeOnlyFromTheInstantTheyTell) {
  using Kind = JsmTriggerMode::Kind;
  struct Case {
    const char* name;
    Kind left;
    Kind right;
    float threshold;
    float skip_ms;
  };
  const std::vector<Case> cases = {
      {"may skip and must skip with the soft button", Kind::may_skip, Kind::must_skip_r, 0.25f,
       40.0f},
      {"must skip and may skip with the soft button", Kind::must_skip, Kind::may_skip_r, 0.25f,
       40.0f},
      {"hair trigger", Kind::may_skip, Kind::no_skip, -1.0f, 30.0f},
      {"a delay between refreshes", Kind::may_skip, Kind::must_skip_r, 0.25f, 12.5f},
      {"no delay", Kind::must_skip, Kind::may_skip_r, 0.25f, 0.0f},
      {"a delay longer than a step may count", Kind::may_skip, Kind::must_skip_r, 0.25f, 150.0f},
  };
  constexpr std::array<float, 6> kPulls = {0.0f, 0.1f, 0.3f, 0.6f, 0.99f, 1.0f};
  constexpr std::array<std::string_view, 4> kStages = {"left_trigger_soft", "left_trigger_full",
                                                       "right_trigger_soft", "right_trigger_full"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    p.trigger_stages.left_mode = JsmTriggerMode::of(c.left);
    p.trigger_stages.right_mode = JsmTriggerMode::of(c.right);
    p.trigger_stages.soft_threshold = c.threshold;
    p.trigger_stages.skip_delay_ms = c.skip_ms;
    ControllerInput every = ControllerInput::create(p);
    ControllerInput told = ControllerInput::create(p);
    std::mt19937 rng(7);
    std::array<float, 2> pulls{};
    std::array<float, 2> told_pulls{};
    const auto stages_of = [&](const ControllerInput& in) {
      std::array<bool, 4> out{};
      for (std::size_t i = 0; i < kStages.size(); ++i) out[i] = stage(in, kStages[i]);
      return out;
    };
    int left_out = 0;
    std::uint64_t now = 1'000'000'000;
    for (int ms = 0; ms < 3000; ++ms, now += 1'000'000) {
      for (float& pull : pulls) {
        if (rng() % 25 == 0) pull = kPulls[rng() % kPulls.size()];
      }
      set("left_trigger", Signal::make_float(pulls[0]));
      set("right_trigger", Signal::make_float(pulls[1]));
      const bool reset = ms == 0;
      every.tick(inputs, 0, 0.001f, reset, {}, now);
      if (reset || pulls != told_pulls || now >= told.next_trigger_change_ns()) {
        told.tick(inputs, 0, 0.001f, reset, {}, now);
        told_pulls = pulls;
      } else {
        ++left_out;
      }
      ASSERT_EQ(stages_of(every), stages_of(told)) << ms << " ms";
    }
    EXPECT_GT(left_out, 1000) << "the comparison means something only if refreshes were left out";
  }
}

TEST_F(ControllerInputTick, APauseCountsAsOneStepToTheTriggerStages) {
  // A refresh counts at most 50 ms, however long the pause before it: a 150 ms skip delay
  // under way across a 200 ms pause still has 100 ms to wait.
  Profile p;
  p.trigger_stages.left_mode = JsmTriggerMode::of(JsmTriggerMode::Kind::may_skip);
  p.trigger_stages.soft_threshold = 0.25f;
  p.trigger_stages.skip_delay_ms = 150.0f;
  ControllerInput in = ControllerInput::create(p);
  // Released at the restart (one held then reads zero until let go), then pulled past soft.
  set("left_trigger", Signal::make_float(0.0f));
  std::uint64_t now = 1'000'000'000;
  in.tick(inputs, 0, 0.001f, true, {}, now);
  set("left_trigger", Signal::make_float(0.3f));
  now += 1'000'000;
  in.tick(inputs, 0, 0.001f, false, {}, now);
  now += 200'000'000;
  in.tick(inputs, 0, 0.05f, false, {}, now);
  EXPECT_FALSE(stage(in, "left_trigger_soft"));
  bool on = false;
  int waited_ms = 0;
  for (; waited_ms < 200 && !on; ++waited_ms) {
    now += 1'000'000;
    in.tick(inputs, 0, 0.001f, false, {}, now);
    on = stage(in, "left_trigger_soft");
  }
  EXPECT_TRUE(on);
  EXPECT_NEAR(waited_ms, 100, 2) << "ms after the pause";
}

TEST_F(ControllerInputTick, SticksPaddlesAndNoAllocation) {
  Profile p;
  p.stick_deadzone = 0.0f;
  ControllerInput in = ControllerInput::create(p);
  set("left_stick", Signal::make_vec2(0.5f, -0.25f));
  set("left_stick_x", Signal::make_float(0.9f));
  set("btn_rp1", Signal::make_bool(true));
  set("btn_lp2", Signal::make_bool(true));
  in.tick(inputs, 0.01f, true);
  const auto v = in.processed_vec2("left_stick");
  EXPECT_EQ(read(in, "left_stick_x")->as_f32(), v[0]);
  EXPECT_EQ(read(in, "left_stick_y")->as_f32(), v[1]);
  EXPECT_NEAR(v[0], 0.5f, 0.05f);
  // No right stick vector: its axes read 0 whatever was published.
  EXPECT_EQ(read(in, "right_stick_x")->as_f32(), 0.0f);
  EXPECT_EQ(in.processed_vec2("right_stick"), (std::array<float, 2>{0.0f, 0.0f}));
  // The paddles are not catalogue pins, and still reach the processed map.
  ASSERT_NE(read(in, "btn_rp1"), nullptr);
  EXPECT_TRUE(read(in, "btn_rp1")->as_bool());
  EXPECT_TRUE(read(in, "btn_lp2")->as_bool());

  auto run = [&] {
    for (int i = 0; i < 16; ++i) {
      set("left_stick", Signal::make_vec2(0.01f * static_cast<float>(i), 0.2f));
      set("left_trigger", Signal::make_float(static_cast<float>(i % 4) * 0.3f));
      in.tick(inputs, 0.01f, false);
    }
  };
  run();
  tavix::testing::AllocationCounter counter;
  run();
  EXPECT_EQ(counter.count(), 0u);
}

// A map with a layout number keeps its entries from refresh to refresh; every change between
// two refreshes (a value, a pin added, pins dropped and added back, a whole new map) must show
// in the next one exactly as in a processor that is given no number.
// A processor moved after its caches filled finds its own entries: the original gone, the moved
// one ticks on and publishes what a processor that ran every tick itself publishes.
TEST_F(ControllerInputTick, AMovedProcessorFindsItsOwnEntries) {
  Profile p;
  p.stick_deadzone = 0.0f;
  graph::InputSamples m;
  MapLayout layout;
  const auto put = [&](float v) {
    m.insert_or_assign(tavix::core::PinKey(kSelectedBank, "left_trigger"), Signal::make_float(v));
    m.insert_or_assign(tavix::core::PinKey(kSelectedBank, "left_stick"), Signal::make_vec2(v, -v));
  };
  for (const bool assign : {false, true}) {
    SCOPED_TRACE(assign);
    ControllerInput straight = ControllerInput::create(p);
    std::optional<ControllerInput> taken;
    {
      ControllerInput original = ControllerInput::create(p);
      for (const float v : {0.1f, 0.2f, 0.3f}) {
        put(v);
        original.tick(m, layout.of_growing(m), 0.001f, false);
        straight.tick(m, layout.of_growing(m), 0.001f, false);
      }
      if (assign) {
        taken.emplace(ControllerInput::create(p));
        *taken = std::move(original);
      } else {
        taken.emplace(std::move(original));
      }
    }
    for (const float v : {0.4f, 0.4f, 0.6f}) {
      put(v);
      taken->tick(m, layout.of_growing(m), 0.001f, false);
      straight.tick(m, layout.of_growing(m), 0.001f, false);
      EXPECT_TRUE(taken->processed() == straight.processed()) << v;
    }
  }
}

TEST_F(ControllerInputTick, NumberedMapFollowsEveryChange) {
  Profile p;
  p.stick_deadzone = 0.0f;
  using Change = void (*)(graph::InputSamples&, MapLayout&);
  const std::vector<std::pair<const char*, Change>> changes = {
      {"values in place",
       [](graph::InputSamples& m, MapLayout&) {
         m.find(tavix::core::PinKeyView{kSelectedBank, "left_trigger"})->second =
             Signal::make_float(0.7f);
         m.find(tavix::core::PinKeyView{kSelectedBank, "left_stick"})->second =
             Signal::make_vec2(0.6f, 0.1f);
       }},
      {"nothing", [](graph::InputSamples&, MapLayout&) {}},
      {"a pin added",
       [](graph::InputSamples& m, MapLayout& layout) {
         m.insert_or_assign(tavix::core::PinKey(kSelectedBank, "btn_south"),
                            Signal::make_bool(true));
         m.insert_or_assign(tavix::core::PinKey(kSelectedBank, "right_trigger"),
                            Signal::make_float(0.4f));
         layout.renew();
       }},
      {"pins dropped and added back",
       [](graph::InputSamples& m, MapLayout& layout) {
         m.erase(tavix::core::PinKey(kSelectedBank, "left_trigger"));
         m.erase(tavix::core::PinKey(kSelectedBank, "btn_south"));
         m.insert_or_assign(tavix::core::PinKey(kSelectedBank, "btn_east"),
                            Signal::make_bool(true));
         m.insert_or_assign(tavix::core::PinKey(kSelectedBank, "left_trigger"),
                            Signal::make_float(0.2f));
         layout.renew();
       }},
      {"a trigger dropped",
       [](graph::InputSamples& m, MapLayout& layout) {
         m.erase(tavix::core::PinKey(kSelectedBank, "right_trigger"));
         layout.renew();
       }},
      {"a whole new map",
       [](graph::InputSamples& m, MapLayout& layout) {
         graph::InputSamples fresh;
         fresh.insert_or_assign(tavix::core::PinKey(kSelectedBank, "right_stick"),
                                Signal::make_vec2(-0.5f, 0.5f));
         fresh.insert_or_assign(tavix::core::PinKey(kSelectedBank, "right_trigger"),
                                Signal::make_float(0.9f));
         m = std::move(fresh);
         layout.renew();
       }},
  };
  // Runs every change, with or without the number, and keeps what each refresh published.
  const auto run = [&](bool numbered) {
    ControllerInput in = ControllerInput::create(p);
    graph::InputSamples m;
    MapLayout layout;
    m.insert_or_assign(tavix::core::PinKey(kSelectedBank, "left_trigger"),
                       Signal::make_float(0.1f));
    m.insert_or_assign(tavix::core::PinKey(kSelectedBank, "left_stick"),
                       Signal::make_vec2(0.3f, 0.0f));
    std::vector<std::vector<std::pair<std::string, Signal>>> out;
    bool first = true;
    for (const auto& [name, change] : changes) {
      change(m, layout);
      for (int i = 0; i < 2; ++i) {
        in.tick(m, numbered ? layout.value() : 0, 0.01f, first);
        first = false;
        std::vector<std::pair<std::string, Signal>> pins;
        for (const auto& [key, value] : in.processed()) {
          if (!value.is_empty()) pins.emplace_back(key.pin, value);
        }
        std::sort(pins.begin(), pins.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        out.push_back(std::move(pins));
      }
    }
    return out;
  };
  const auto numbered = run(true);
  const auto plain = run(false);
  ASSERT_EQ(numbered.size(), plain.size());
  for (std::size_t i = 0; i < numbered.size(); ++i) {
    SCOPED_TRACE(changes[i / 2].first);
    ASSERT_EQ(numbered[i].size(), plain[i].size());
    for (std::size_t k = 0; k < numbered[i].size(); ++k) {
      EXPECT_EQ(numbered[i][k].first, plain[i][k].first);
      EXPECT_TRUE(numbered[i][k].second == plain[i][k].second) << numbered[i][k].first;
    }
  }
  // The changes did reach the output.
  const auto value = [&](std::size_t step, std::string_view pin) {
    for (const auto& [name, s] : numbered[step]) {
      if (name == pin) return s;
    }
    return Signal::empty();
  };
  EXPECT_FLOAT_EQ(value(0, "left_trigger").as_f32(), 0.7f);
  EXPECT_TRUE(value(4, "btn_south").as_bool());
  EXPECT_FALSE(value(6, "btn_south").as_bool());
  EXPECT_TRUE(value(6, "btn_east").as_bool());
  EXPECT_FLOAT_EQ(value(6, "left_trigger").as_f32(), 0.2f);
  EXPECT_FLOAT_EQ(value(10, "right_trigger").as_f32(), 0.9f);
}

// The same samples again over time: a processor that keeps its map's entries from refresh to
// refresh (and may spare the graph a tick on unchanged samples) publishes what one ticking its
// graph every time does, also while a stick rebound or the digital triggers step in time.
TEST_F(ControllerInputTick, UnchangedSamplesOverTime) {
  struct Sample {
    float stick_x;
    float trigger;
  };
  // A stick flicked back past the centre and left there; a trigger pulled, then let go.
  std::vector<Sample> samples = {{0.9f, 0.0f}};
  for (int i = 0; i < 8; ++i) samples.push_back({-0.2f, 0.0f});
  for (int i = 0; i < 2; ++i) samples.push_back({-0.2f, 0.6f});
  for (int i = 0; i < 8; ++i) samples.push_back({-0.2f, 0.0f});
  constexpr float kDt = 0.002f;
  struct Case {
    const char* name;
    bool rebound;
    bool digital;
  };
  for (const Case c : {Case{"plain", false, false}, Case{"stick rebound", true, false},
                       Case{"digital triggers", false, true}}) {
    SCOPED_TRACE(c.name);
    Profile p;
    if (c.rebound) p.stick_rebound_ms = 8;
    p.input.deadzone_left = 0.0f;
    p.input.digital_triggers = c.digital;
    p.input.trig_debounce_ms = 5.0f;
    ControllerInput kept = ControllerInput::create(p);
    ControllerInput every = ControllerInput::create(p);
    MapLayout layout;
    bool changed_alone = false;
    std::vector<std::pair<std::string, Signal>> last;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      set("left_stick", Signal::make_vec2(samples[i].stick_x, 0.0f));
      set("left_stick_x", Signal::make_float(samples[i].stick_x));
      set("left_stick_y", Signal::make_float(0.0f));
      set("left_trigger", Signal::make_float(samples[i].trigger));
      set("btn_south", Signal::make_bool(false));
      // Restarts now and then, on samples the last tick saw and on new ones: a restarted one
      // conditions as one built fresh and started on the same samples.
      const bool reset = i == 0 || i == 1 || i == 5 || i == 10;
      kept.tick(inputs, layout.of_growing(inputs), kDt, reset);
      every.tick(inputs, kDt, reset);
      std::optional<ControllerInput> fresh;
      if (reset) {
        fresh.emplace(ControllerInput::create(p));
        fresh->tick(inputs, kDt, true);
      }
      std::vector<std::pair<std::string, Signal>> now;
      for (const auto& [key, value] : every.processed()) {
        if (value.is_empty()) continue;
        now.emplace_back(key.pin, value);
        const Signal* got = read(kept, key.pin);
        ASSERT_NE(got, nullptr) << "step " << i << " " << key.pin;
        EXPECT_EQ(*got, value) << "step " << i << " " << key.pin;
        if (fresh) {
          const Signal* built = read(*fresh, key.pin);
          ASSERT_NE(built, nullptr) << "step " << i << " " << key.pin;
          EXPECT_EQ(*built, value) << "step " << i << " " << key.pin;
        }
      }
      if (fresh) {
        for (const auto& [key, value] : fresh->processed()) {
          if (!value.is_empty()) {
            EXPECT_NE(read(every, key.pin), nullptr) << i << " " << key.pin;
          }
        }
      }
      std::sort(now.begin(), now.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      if (i > 0 && samples[i].stick_x == samples[i - 1].stick_x &&
          samples[i].trigger == samples[i - 1].trigger && now != last) {
        changed_alone = true;
      }
      last = std::move(now);
    }
    // The time-stepping cases do change their outputs on unchanged samples.
    if (c.rebound || c.digital) {
      EXPECT_TRUE(changed_alone);
    }
  }
}

// A processor on the engine's numbered raw map, whose graph ticks only on the samples that
// changed where it can, publishes bit for bit what one ticking its graph in full on every
// refresh does, over an axis stream touching the deadzones, stick centres and radius tables,
// trigger ranges and stages, the stick rebound and the digital triggers.
TEST_F(ControllerInputTick, ChangedSamplesPublishAsFullTicks) {
  struct Case {
    const char* name;
    void (*setup)(Profile&);
    bool shortcut;  // expected to spare the graph most ticks
  };
  const std::vector<Case> cases = {
      {"defaults", [](Profile&) {}, true},
      {"stick deadzones",
       [](Profile& p) {
         p.stick_deadzone = 0.2f;
         p.input.deadzone_right = 0.05f;
       },
       true},
      {"centres and radius tables",
       [](Profile& p) {
         p.input.lstick_center = {0.04f, -0.03f};
         for (std::size_t i = 0; i < p.input.rstick_radial.size(); ++i) {
           p.input.rstick_radial[i] = 0.9f + 0.002f * static_cast<float>(i);
         }
       },
       true},
      {"trigger ranges and stages",
       [](Profile& p) {
         p.input.ltrig_min = 0.1f;
         p.input.ltrig_max = 0.8f;
         p.input.rtrig_min = 0.3f;
         p.input.rtrig_max = 0.3f;
         p.trigger_stages.soft_threshold = 0.4f;
         p.trigger_stages.skip_delay_ms = 5.0f;
       },
       true},
      {"trigger modes and the hair trigger",
       [](Profile& p) {
         p.trigger_stages.left_mode = JsmTriggerMode::of(JsmTriggerMode::Kind::must_skip);
         p.trigger_stages.right_mode = JsmTriggerMode::of(JsmTriggerMode::Kind::no_skip_exclusive);
         p.trigger_stages.soft_threshold = -1.0f;
         p.trigger_stages.skip_delay_ms = 4.0f;
       },
       true},
      {"a trigger sent to the pad",
       [](Profile& p) {
         p.trigger_stages.left_mode = JsmTriggerMode::pad_of(0);
         p.trigger_stages.right_mode = JsmTriggerMode::of(JsmTriggerMode::Kind::may_skip_r);
         p.trigger_stages.skip_delay_ms = 3.0f;
       },
       true},
      {"stick rebound", [](Profile& p) { p.stick_rebound_ms = 20; }, false},
      {"digital triggers",
       [](Profile& p) {
         p.input.digital_triggers = true;
         p.input.trig_debounce_ms = 3.0f;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p;
    c.setup(p);
    ControllerInput quick = ControllerInput::create(p);
    ControllerInput full = ControllerInput::create(p);
    // Told which entries were written, by the writer's own numbers, as the engine tells it.
    ControllerInput told = ControllerInput::create(p);
    inputs.clear();
    PinSlots slots;
    graph::ChangeSet<std::uint8_t> written;
    graph::ChangeSet<std::uint8_t> none;
    none.clear();
    const auto put = [&](std::string_view pin, Signal value) {
      static constexpr std::array<std::string_view, 12> kNumbered = {
          "left_stick_x", "left_stick_y",  "right_stick_x", "right_stick_y",
          "left_stick",   "right_stick",   "left_trigger",  "right_trigger",
          "btn_south",    "touch1_active", "btn_east",      "dpad_up"};
      const auto number = static_cast<std::size_t>(
          std::find(kNumbered.begin(), kNumbered.end(), pin) - kNumbered.begin());
      ASSERT_LT(number, kNumbered.size()) << pin;
      slots.at(inputs, number, pin) = value;
      written.add(static_cast<std::uint8_t>(number));
    };
    MapLayout layout;
    std::array<float, 4> axes{};
    std::uint64_t seed = 12345;
    const auto next = [&] {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<float>((seed >> 33) % 20001) / 10000.0f - 1.0f;
    };
    int spared = 0;
    for (int step = 0; step < 600; ++step) {
      // One axis an event, as the controller reports them, now and then a button or a trigger.
      const int axis = step % 4;
      axes[axis] = step % 7 == 0 ? 0.0f : next() * (step % 3 == 0 ? 0.15f : 1.0f);
      static constexpr std::string_view kAxes[4] = {"left_stick_x", "left_stick_y", "right_stick_x",
                                                    "right_stick_y"};
      put(kAxes[axis], Signal::make_float(axes[axis]));
      put("left_stick", Signal::make_vec2(axes[0], axes[1]));
      put("right_stick", Signal::make_vec2(axes[2], axes[3]));
      // Now and then a single axis reads apart from its stick's vector, as it does between the
      // writes of a map written pin by pin: the vector alone tells the stick.
      if (step % 19 == 3) {
        const int other = (axis + 1) % 4;
        put(kAxes[other], Signal::make_float(0.3f - axes[other]));
      }
      if (step % 5 == 0) put("left_trigger", Signal::make_float(next() * 0.6f + 0.5f));
      if (step % 11 == 0) put("right_trigger", Signal::make_float(next() * 0.6f + 0.5f));
      if (step % 13 == 0) put("btn_south", Signal::make_bool(step % 2 == 0));
      if (step % 17 == 0) put("touch1_active", Signal::make_bool(step % 3 == 0));
      // Pins met only later add entries ahead of the sticks' in the map's pin order, which
      // places the sticks' samples apart from where they were.
      if (step >= 120 && step % 7 == 1) put("btn_east", Signal::make_bool(step % 2 == 0));
      if (step == 333) put("dpad_up", Signal::make_bool(true));
      // Now and then the sticks written over and over, more writes than a change set names.
      if (step % 37 == 36) {
        for (int k = 0; k < 9; ++k) {
          put("left_stick", Signal::make_vec2(axes[0], axes[1]));
          put("right_stick", Signal::make_vec2(axes[2], axes[3]));
        }
      }
      const bool reset = step == 0 || step == 250;
      if (step == 400) {
        for (ControllerInput* in : {&quick, &told, &full}) in->reset();
      }
      const float dt = 0.001f * static_cast<float>(1 + step % 3);
      const std::uint64_t stamp = quick.evaluation().output_bus.stamp();
      quick.tick(inputs, layout.of_growing(inputs), dt, reset);
      if (quick.evaluation().output_bus.stamp() == stamp) ++spared;
      full.tick(inputs, dt, reset);
      told.tick(inputs, layout.of_growing(inputs), dt, reset, {&written, &slots});
      written.clear();
      // Read without taking the maps for writing.
      const auto same_pins_of = [&](ControllerInput& in) {
        const graph::InputSamples& got = std::as_const(in).processed();
        const graph::InputSamples& want = std::as_const(full).processed();
        for (const auto& [key, value] : want) {
          const auto it = got.find(key.view());
          const Signal v = it == got.end() ? Signal::empty() : it->second;
          ASSERT_TRUE(same_signal_bits(v, value)) << "step " << step << " " << key.pin;
        }
        for (const auto& [key, value] : got) {
          if (value.is_empty()) continue;
          ASSERT_TRUE(want.contains(key.view())) << "step " << step << " " << key.pin;
        }
        // The sticks as the processor reads them, against the entries read by name.
        for (const bool left : {true, false}) {
          const std::string_view pin = left ? "left_stick" : "right_stick";
          ASSERT_EQ(in.stick(left), full.processed_vec2(pin)) << "step " << step << " " << pin;
        }
      };
      const auto same_pins = [&] {
        ASSERT_NO_FATAL_FAILURE(same_pins_of(quick)) << "told nothing";
        ASSERT_NO_FATAL_FAILURE(same_pins_of(told)) << "told the writes";
      };
      ASSERT_NO_FATAL_FAILURE(same_pins());
      // The engine writes pins of its own, some of them published ones (a touchpad passed
      // through reads released), and now and then a stick's own entry.
      for (ControllerInput* in : {&quick, &told, &full}) {
        in->put_derived(0, "touch_swipe_up", Signal::make_bool(step % 2 == 0));
        if (step % 9 == 0) in->put_derived(5, "touch1_active", Signal::make_bool(false));
        if (step % 23 == 0) in->put_derived(6, "right_stick", Signal::make_vec2(0.5f, -0.25f));
      }
      ASSERT_NO_FATAL_FAILURE(same_pins());
      if (step % 4 == 1) {
        // Another refresh on the same samples, over what the engine wrote.
        quick.tick(inputs, layout.of_growing(inputs), dt, false);
        told.tick(inputs, layout.of_growing(inputs), dt, false, {&none, &slots});
        full.tick(inputs, dt, false);
        ASSERT_NO_FATAL_FAILURE(same_pins());
      }
      if (step % 50 == 49) {
        // Read again right after a restart.
        for (ControllerInput* in : {&quick, &told, &full}) in->reset();
        ASSERT_NO_FATAL_FAILURE(same_pins());
      }
    }
    if (c.shortcut) {
      EXPECT_GT(spared, 500);
    } else {
      EXPECT_EQ(spared, 0);
    }
  }
}

}  // namespace
}  // namespace pivora::engine
