// Work handed to the GTK main loop from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <glib.h>

namespace pivora::platform::webkit {

// The thread that runs GTK for the shell, and whether the shell's loop is still to start.
inline std::atomic<std::thread::id>& gtk_thread() {
  static std::atomic<std::thread::id> id;
  return id;
}
inline std::atomic<bool>& loop_pending() {
  static std::atomic<bool> pending{false};
  return pending;
}

// Runs `job` on the GTK main loop, once, in the order posted. Until the shell's loop starts, work
// from another thread is always queued for it: GLib's own invoke runs a job on the posting thread
// when it finds the loop's context free, and before the loop starts the GTK thread is building
// the windows, so GTK would be called from two threads at once.
inline void post_to_loop(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  const auto run = [](gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  };
  const auto drop = [](gpointer data) { delete static_cast<std::function<void()>*>(data); };
  if (!loop_pending().load() || std::this_thread::get_id() == gtk_thread().load()) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run, heap, drop);
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run, heap, drop);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace pivora::platform::webkit
