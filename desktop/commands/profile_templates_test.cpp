/*
 * Holds the profile templates against profiles written out by hand, and the English action names
 * against a second copy of the table. Small builders assemble the expected profiles, setting only
 * the values a template is meant to set and leaving the rest at the format's defaults. The tests
 * look up each text by key, parse and check it through the engine, and compare the whole result.
 * The renaming tests reuse the same list of templates to check which keys take English names.
 */
#include "desktop/commands/profile_templates.h"

#include <gtest/gtest.h>

#include "desktop/store/templates.h"
#include "engine/engine.h"

namespace pivora::desktop::commands {
namespace {

using records::Action;
using records::GamepadTarget;
using records::GyroOutput;
using records::Profile;
using records::Trigger;

// A threshold that is not given leaves the default of Action in place instead of writing zero, so
// an action whose text has no threshold still compares equal.
Action action(const char* name, const char* input, const char* output,
              std::optional<float> threshold = std::nullopt, Trigger trigger = Trigger::down) {
  Action a;
  a.name = name;
  a.input = input;
  a.output = output;
  if (threshold) a.threshold = *threshold;
  a.trigger = trigger;
  return a;
}

// The four movement actions that the adventure, shooter and keyboard templates share. They come
// first in each list, in this order, which the comparison depends on.
std::vector<Action> movement() {
  return {action("前进", "left_stick_up", "key:W", 0.25f),
          action("后退", "left_stick_down", "key:S", 0.25f),
          action("左移", "left_stick_left", "key:A", 0.25f),
          action("右移", "left_stick_right", "key:D", 0.25f)};
}

// Sets the values common to every template but "gyro": the name, the virtual pad and a stick
// deadzone of 0.12.
Profile base(const char* name, GamepadTarget pad = GamepadTarget::none) {
  Profile p;
  p.name = name;
  p.virtual_gamepad = pad;
  p.stick_deadzone = 0.12f;
  // The format's default for a profile that names a pad and binds nothing.
  if (pad != GamepadTarget::none) p.gamepad_bindings = records::default_gamepad_bindings(pad);
  return p;
}

// The mouse settings shared by "shooter", "keyboard" and "gyro". The gyro acts through the left
// trigger, which the first two also bind to aiming.
void gyro_mouse(Profile& p) {
  p.gyro.enabled = true;
  p.gyro.output = GyroOutput::mouse;
  p.gyro.activation = "left_trigger";
  p.gyro.counts_per_degree = 40.0f;
  p.gyro.sensitivity = 1.0f;
  p.gyro.timestamp_source = records::TimestampSource::host;
}

void append(std::vector<Action>& to, std::vector<Action> more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Every key a text sets, every other key at the format's default.
std::vector<std::pair<const char*, Profile>> expected_templates() {
  // The enumerator ends in an underscore because short is a keyword; the alias keeps the rows
  // below on one line.
  constexpr auto S = Trigger::short_;
  std::vector<std::pair<const char*, Profile>> out;

  out.emplace_back("blank", base("空白配置"));

  Profile cursor = base("光标操作");
  cursor.stick_mouse.enabled = true;
  cursor.stick_mouse.stick = "left";
  cursor.stick_mouse.speed = 1000.0f;
  cursor.stick_mouse.deadzone = 0.15f;
  cursor.stick_mouse.exponent = 1.6f;
  cursor.actions = {action("确认", "south", "mouse:left"), action("右键", "east", "mouse:right"),
                    action("返回", "back", "key:ESC")};
  out.emplace_back("cursor", cursor);

  Profile gyro_gamepad = base("手柄与体感", GamepadTarget::xbox_360);
  gyro_gamepad.gyro.enabled = true;
  gyro_gamepad.gyro.output = GyroOutput::right_stick;
  gyro_gamepad.gyro.activation = "left_trigger";
  gyro_gamepad.gyro.stick_full_scale_dps = 360.0f;
  out.emplace_back("gyro-gamepad", gyro_gamepad);

  out.emplace_back("gamepad", base("虚拟 Xbox 360", GamepadTarget::xbox_360));

  Profile adventure = base("动作与探索");
  adventure.stick_mouse.enabled = true;
  adventure.stick_mouse.stick = "right";
  adventure.actions = movement();
  // Where a row passes {} before S, it is an empty threshold that only serves to reach the trigger
  // argument, so the default threshold stays.
  append(adventure.actions,
         {action("主攻击", "right_trigger", "mouse:left", 0.2f),
          action("防御或瞄准", "left_trigger", "mouse:right", 0.2f),
          action("跳跃", "south", "key:SPACE"), action("闪避", "east", "key:ALT", {}, S),
          action("交互", "west", "key:E"), action("切换道具", "north", "key:Q", {}, S),
          action("使用道具", "right_shoulder", "key:F", {}, S),
          action("地图", "back", "key:M", {}, S), action("菜单", "start", "key:ESC", {}, S)});
  out.emplace_back("adventure", adventure);

  Profile shooter = base("射击与体感");
  gyro_mouse(shooter);
  shooter.actions = movement();
  append(shooter.actions,
         {action("瞄准", "left_trigger", "mouse:right", 0.2f),
          action("开火", "right_trigger", "mouse:left", 0.2f),
          action("换弹", "right_shoulder", "key:R", {}, S), action("交互", "west", "key:E"),
          action("跳跃", "south", "key:SPACE", {}, S), action("蹲下", "east", "key:CTRL"),
          action("冲刺", "left_stick_click", "key:SHIFT"),
          action("切换武器", "north", "key:1", {}, S), action("菜单", "start", "key:ESC", {}, S)});
  out.emplace_back("shooter", shooter);

  Profile keyboard = base("键鼠与体感");
  gyro_mouse(keyboard);
  keyboard.actions = movement();
  append(keyboard.actions,
         {action("跳跃", "south", "key:SPACE"), action("交互", "west", "key:F"),
          action("蹲下", "east", "key:CTRL"), action("切换武器", "north", "key:1"),
          action("开火", "right_trigger", "mouse:left", 0.2f),
          action("瞄准", "left_trigger", "mouse:right", 0.2f), action("菜单", "start", "key:ESC")});
  out.emplace_back("keyboard", keyboard);

  // Built without base, so the stick deadzone stays at the format's default here instead of 0.12.
  Profile gyro;
  gyro.name = "体感鼠标";
  gyro_mouse(gyro);
  gyro.gyro.activation_threshold = 0.2f;
  gyro.gyro.vertical_ratio = 1.0f;
  gyro.gyro.invert_y = false;
  out.emplace_back("gyro", gyro);
  return out;
}

TEST(ProfileTemplates, EachTextReadsAsItsProfileAndBuildsAnEngine) {
  const auto expected = expected_templates();
  // The loop below visits only the expected keys. Without this count, a template added to the
  // store but not to the list would go unchecked.
  ASSERT_EQ(expected.size(), store::profile_templates().size());
  for (const auto& [key, profile] : expected) {
    SCOPED_TRACE(key);
    const auto text = profile_template_text(key);
    ASSERT_TRUE(text.has_value());
    const auto read = engine::parse_and_check_profile(*text);
    ASSERT_TRUE(read.has_value()) << read.error().render();
    EXPECT_EQ(read->schema_version, 1u);
    // Whole profiles are compared, so a value the text sets beyond the expected ones fails as well
    // as a missing one.
    EXPECT_EQ(*read, profile);
  }
}

TEST(ProfileTemplates, TheFiveBuiltInTextsAreTheSameCopies) {
  for (const store::ProfileTemplate& builtin : store::builtin_templates()) {
    SCOPED_TRACE(builtin.id);
    const auto text = profile_template_text(builtin.id);
    ASSERT_TRUE(text.has_value());
    // Both sides are character pointers, so this compares addresses: the lookup must return the
    // very same storage, and an equal copy elsewhere would fail.
    EXPECT_EQ(text->data(), builtin.text.data());
  }
}

TEST(ProfileTemplates, KeysAreComparedByteForByte) {
  // Each key is close to a real one. "gyro-" also shows that the beginning of "gyro-gamepad" is
  // not enough.
  for (const char* key :
       {"Gyro", "gyro ", " gyro", "GYRO-GAMEPAD", "gyro_gamepad", "gyro-", "Shooter", ""}) {
    EXPECT_EQ(profile_template_text(key), std::nullopt) << '"' << key << '"';
  }
  EXPECT_TRUE(profile_template_text("gyro-gamepad").has_value());
}

TEST(ProfileTemplates, EnglishActionNames) {
  // The pairs are written out again instead of being taken from the table under test, so a change
  // on one side alone fails.
  const std::pair<const char*, const char*> table[] = {
      {"前进", "Move forward"},
      {"后退", "Move back"},
      {"左移", "Move left"},
      {"右移", "Move right"},
      {"瞄准", "Aim"},
      {"开火", "Fire"},
      {"换弹", "Reload"},
      {"交互", "Interact"},
      {"跳跃", "Jump"},
      {"地图", "Map"},
      {"蹲下", "Crouch"},
      {"冲刺", "Sprint"},
      {"切换武器", "Switch weapon"},
      {"菜单", "Menu"},
      {"主攻击", "Primary attack"},
      {"防御或瞄准", "Guard or aim"},
      {"闪避", "Dodge"},
      {"切换道具", "Cycle items"},
      {"使用道具", "Use item"},
  };
  for (const auto& [chinese, english] : table) {
    EXPECT_EQ(english_action_name(chinese), english) << chinese;
  }
  // The first is an action of the cursor template that the table lacks. "Aim" is a value and not a
  // key, so the lookup goes one way only, and a trailing space is enough to miss.
  for (const char* other : {"确认", "Aim", "瞄准 ", ""}) {
    EXPECT_EQ(english_action_name(other), std::nullopt) << other;
  }
}

TEST(ProfileTemplates, OnlyTheShooterAndAdventureActionsTakeEnglishNames) {
  for (const auto& [key, profile] : expected_templates()) {
    // The keys are plain character pointers. Without the string_view, == would compare addresses
    // and not text.
    const bool english = std::string_view(key) == "shooter" || std::string_view(key) == "adventure";
    EXPECT_EQ(template_has_english_action_names(key), english) << key;
  }
  EXPECT_FALSE(template_has_english_action_names("Shooter"));

  Profile shooter = engine::parse_and_check_profile(*profile_template_text("shooter")).value();
  use_english_action_names(shooter);
  EXPECT_EQ(shooter.name, "射击与体感");
  // Thirteen is the four movement actions plus nine more. The test stops here on a wrong count
  // because the lines below index into the list.
  ASSERT_EQ(shooter.actions.size(), 13u);
  EXPECT_EQ(shooter.actions.front().name, "Move forward");
  EXPECT_EQ(shooter.actions.back().name, "Menu");
  // Index 6 is the reload action: four for movement, then aim and fire at 4 and 5. Its output is
  // unchanged, so only names were replaced.
  EXPECT_EQ(shooter.actions[6].output, "key:R");

  // A name the table lacks stays as it is, and so does the profile's name when it is one.
  Profile cursor = engine::parse_and_check_profile(*profile_template_text("cursor")).value();
  // The profile takes a name the table does translate, so a renaming that reached beyond the
  // actions would show up here.
  cursor.name = "菜单";
  use_english_action_names(cursor);
  EXPECT_EQ(cursor.name, "菜单");
  EXPECT_EQ(cursor.actions.front().name, "确认");
}

}  // namespace
}  // namespace pivora::desktop::commands
