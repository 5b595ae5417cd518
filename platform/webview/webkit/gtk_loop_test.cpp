#include "platform/webview/webkit/gtk_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pivora::platform::webkit {
namespace {

// Before the shell's loop starts, the loop's context is free, and GLib's own invoke ran work
// posted from another thread on that thread, beside the GTK thread building the windows.
TEST(GtkLoop, WorkFromAnotherThreadWaitsForTheLoopToStart) {
  gtk_thread() = std::this_thread::get_id();
  loop_pending() = true;
  std::atomic<bool> ran = false;
  std::thread::id ran_on;
  std::thread other([&] {
    post_to_loop([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  other.join();
  EXPECT_FALSE(ran.load()) << "run on the posting thread";
  // The loop starts: the job runs on the GTK thread. Work posted there runs at once, as before.
  loop_pending() = false;
  while (!ran.load()) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  bool at_once = false;
  post_to_loop([&] { at_once = true; });
  EXPECT_TRUE(at_once);
  gtk_thread() = std::thread::id{};
}

}  // namespace
}  // namespace pivora::platform::webkit
