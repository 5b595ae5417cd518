// Work handed to the GTK main loop from any thread.
#pragma once

#include <functional>

#include <glib.h>

namespace pivora::platform::webkit {

// Runs `job` on the GTK main loop, once, in the order posted.
inline void post_to_loop(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace pivora::platform::webkit
