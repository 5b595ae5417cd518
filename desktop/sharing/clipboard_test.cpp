// Text through the clipboard stand-in: the conversions both ways and each of its knobs.
#include "desktop/sharing/clipboard.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/sim/clipboard_sim.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::desktop::sharing {
namespace {

using platform::sim::put_sim_clipboard_units;
using platform::sim::sim_clipboard_units;
using Units = std::vector<char16_t>;

class ClipboardTest : public ::testing::Test {
 protected:
  void knobs(const nlohmann::json& state) {
    std::filesystem::create_directories(dir_.path() / "platform-sim");
    std::ofstream(platform::sim::clipboard_state_path(dir_.path())) << state.dump();
  }
  nlohmann::json state() const {
    std::ifstream in(platform::sim::clipboard_state_path(dir_.path()));
    return nlohmann::json::parse(in);
  }
  std::optional<Units> units() const { return sim_clipboard_units(dir_.path()); }

  // Must stay declared before clipboard_, whose initialiser uses its path; members are initialised
  // in declaration order.
  platform::testing::ScratchDir dir_{"clipboard"};
  std::unique_ptr<platform::Clipboard> clipboard_ = platform::sim::sim_clipboard(dir_.path());
};

TEST_F(ClipboardTest, TextGoesAsUtf16AndComesBack) {
  const std::string text = "PV1.配置 🎮\"x\"\n";
  ASSERT_TRUE(write_clipboard(*clipboard_, text));
  // The emoji is U+1F3AE: less 0x10000 it is 0xF3AE, whose upper ten bits 0x3C give 0xD83C and
  // lower ten 0x3AE give 0xDFAE.
  const Units expected{u'P',   u'V',   u'1', u'.', u'配', u'置', u' ',
                       0xD83C, 0xDFAE, u'"', u'x', u'"',  u'\n', 0};
  EXPECT_EQ(units(), expected);
  EXPECT_EQ(read_clipboard(*clipboard_), text);
  // The clipboard is closed after each call, so the next one opens it again.
  ASSERT_TRUE(write_clipboard(*clipboard_, ""));
  // Empty text still puts a closing zero on the clipboard, which is why reading it back succeeds.
  EXPECT_EQ(units(), Units{0});
  EXPECT_EQ(read_clipboard(*clipboard_), "");
}

TEST_F(ClipboardTest, ReadingConvertsTheWholeBlockUpToItsFirstZero) {
  struct Case {
    Units block;
    std::expected<std::string, std::string> text;
  };
  // The first expected text is split in two literals because a "b" right after \xBD would be taken
  // as another hex digit.
  const Case cases[] = {
      {{u'a', 0xD800, u'b', 0xDC00, 0},
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},                          // unpaired
      {{0xDBFF, 0xDFFF, 0}, "\xF4\x8F\xBF\xBF"},  // a pair
      {{u'a', 0, u'b', 0}, "a"},
      {{u'a', u'b'}, "ab"},  // no closing zero
      {{0}, ""},
      {{}, std::unexpected(std::string(kClipboardReadFailed))},
  };
  for (const Case& c : cases) {
    put_sim_clipboard_units(dir_.path(), c.block);
    EXPECT_EQ(read_clipboard(*clipboard_), c.text);
  }
}

TEST_F(ClipboardTest, AClipboardHeldElsewhereIsTriedElevenTimes) {
  // The units spell "old". Ten refused opens leave just the eleventh try to succeed.
  knobs({{"text", {111, 108, 100, 0}}, {"held_for_opens", 10}});
  ASSERT_TRUE(write_clipboard(*clipboard_, "new"));
  EXPECT_EQ(state()["held_for_opens"], 0);
  EXPECT_EQ(read_clipboard(*clipboard_), "new");

  knobs({{"text", {111, 108, 100, 0}}, {"held_for_opens", 11}});
  EXPECT_EQ(write_clipboard(*clipboard_, "new"), std::unexpected(kClipboardWriteFailed));
  // Zero left means all eleven tries were used; a twelfth would have opened the clipboard and the
  // write would not have failed.
  EXPECT_EQ(state()["held_for_opens"], 0);
  // The old text survives because a failed open returns before the clipboard is emptied.
  EXPECT_EQ(units(), (Units{u'o', u'l', u'd', 0}));

  // The holds are set anew, as the write above used them up.
  knobs({{"text", {111, 108, 100, 0}}, {"held_for_opens", 11}});
  EXPECT_EQ(read_clipboard(*clipboard_), std::unexpected(kClipboardReadFailed));
}

TEST_F(ClipboardTest, AnImageIsNoText) {
  knobs({{"image", true}});
  EXPECT_EQ(read_clipboard(*clipboard_), std::unexpected(kClipboardReadFailed));
}

TEST_F(ClipboardTest, ASetThatFailsLeavesTheClipboardEmpty) {
  // Text and image are both present at first, so the checks below show that emptying removes both
  // formats.
  knobs({{"text", {111, 0}}, {"image", true}, {"set_fails_after_empty", true}});
  EXPECT_EQ(write_clipboard(*clipboard_, "new"), std::unexpected(kClipboardWriteFailed));
  EXPECT_EQ(units(), std::nullopt);
  EXPECT_FALSE(state().contains("image"));
  // Closed despite the failure.
  EXPECT_EQ(read_clipboard(*clipboard_), std::unexpected(kClipboardReadFailed));
  EXPECT_TRUE(clipboard_->open());
}

}  // namespace
}  // namespace pivora::desktop::sharing
