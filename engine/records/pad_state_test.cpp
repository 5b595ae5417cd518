/*
 * Compares the JSON of three pad snapshots with complete expected strings, so a renamed, missing
 * or reordered key fails. Each snapshot is serialized by a helper into a string that already has
 * content, which would expose a serializer that overwrites its target.
 */
#include "engine/records/pad_state.h"

#include <string>

#include <gtest/gtest.h>

namespace pivora::engine {
namespace {

std::string json_of(const PadState& pad) {
  std::string out = "prefix:";
  pad.serialize_json(out);
  return out;
}

TEST(PadStateJson, EveryKeyInOrder) {
  PadState second_contact;
  // Only the second slot is filled, giving [null,[120,-7]]: an absent first contact keeps its
  // place, so the second does not move up.
  second_contact.touches[1] = std::array<std::int16_t, 2>{120, -7};

  PadState extremes;
  // Both ends of the integer ranges: 65535 would turn negative if the buttons went through a
  // signed 16-bit type, and -32768 would print as 32768 if an axis were read as unsigned.
  extremes.buttons = 65535;
  extremes.touchpad_click = true;
  extremes.mic_mute = true;
  extremes.touches = {std::array<std::int16_t, 2>{-32768, 32767},
                      std::array<std::int16_t, 2>{32767, -32768}};
  extremes.left_trigger_pressed = true;
  extremes.right_trigger_pressed = true;
  // An 8-bit value has to print as the digits 255, not as one character.
  extremes.left_trigger = 255;
  extremes.right_trigger = 255;
  extremes.left_x = -32768;
  extremes.left_y = 32767;
  extremes.right_x = 32767;
  extremes.right_y = -32768;

  const struct {
    PadState pad;
    const char* json;
  } cases[] = {
      {PadState{}, R"({"buttons":0,"touchpad_click":false,"mic_mute":false,"touches":[null,null],)"
                   R"("left_trigger_pressed":false,"right_trigger_pressed":false,"left_trigger":0,)"
                   R"("right_trigger":0,"left_x":0,"left_y":0,"right_x":0,"right_y":0})"},
      {second_contact,
       R"({"buttons":0,"touchpad_click":false,"mic_mute":false,"touches":[null,[120,-7]],)"
       R"("left_trigger_pressed":false,"right_trigger_pressed":false,"left_trigger":0,)"
       R"("right_trigger":0,"left_x":0,"left_y":0,"right_x":0,"right_y":0})"},
      {extremes, R"({"buttons":65535,"touchpad_click":true,"mic_mute":true,)"
                 R"("touches":[[-32768,32767],[32767,-32768]],"left_trigger_pressed":true,)"
                 R"("right_trigger_pressed":true,"left_trigger":255,"right_trigger":255,)"
                 R"("left_x":-32768,"left_y":32767,"right_x":32767,"right_y":-32768})"},
  };
  for (const auto& c : cases) {
    // Appended after what the message stream already holds.
    EXPECT_EQ(json_of(c.pad), std::string("prefix:") + c.json);
  }
}

}  // namespace
}  // namespace pivora::engine
