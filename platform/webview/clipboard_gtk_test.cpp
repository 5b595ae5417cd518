// The display's clipboard through GTK (skipped without a display; CTest runs it under a virtual
// one): text set from another thread comes back, and an open clipboard refuses a second open.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtk/gtk.h>

#include "pivora/platform/clipboard.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::platform {
namespace {

TEST(DisplayClipboard, TextSetFromAnotherThreadComesBack) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK finds no display";
  testing::ScratchDir dir("clipboard_gtk");
  auto clipboard = open_clipboard(Context(dir.path()));
  const std::u16string text = u"PV1.配置 \U0001F3AE";
  auto worker = std::async(std::launch::async, [&] {
    std::optional<std::vector<char16_t>> read;
    EXPECT_FALSE(clipboard->set_text(text));  // not open
    EXPECT_TRUE(clipboard->open());
    EXPECT_FALSE(clipboard->open());
    EXPECT_TRUE(clipboard->empty());
    EXPECT_TRUE(clipboard->set_text(text));
    read = clipboard->text();
    clipboard->close();
    return read;
  });
  // This thread runs the GTK loop the calls are carried to.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (worker.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < limit) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  std::vector<char16_t> expected(text.begin(), text.end());
  expected.push_back(0);
  EXPECT_EQ(worker.get(), expected);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "platform-sim" / "clipboard.json"));
}

}  // namespace
}  // namespace pivora::platform
