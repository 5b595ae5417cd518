// The clipboard of the display GTK opened (the WebKit shell's), else the stand-in. GTK's
// clipboard has no open and close: this backend counts them only so that it refuses what
// Windows refuses on a clipboard that is not open. Every GTK call runs on the GTK loop.
#include <future>
#include <string>

#include <gtk/gtk.h>

#include "codec/utf16.h"
#include "pivora/platform/clipboard.h"
#include "platform/sim/clipboard_sim.h"

namespace pivora::platform {
namespace {

template <class F>
auto on_gtk_loop(F job) -> decltype(job()) {
  if (g_main_context_is_owner(g_main_context_default())) return job();
  std::packaged_task<decltype(job())()> task(std::move(job));
  auto result = task.get_future();
  auto* heap = new std::function<void()>([&task] { task(); });
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return result.get();
}

class DisplayClipboard final : public Clipboard {
 public:
  bool open() override {
    if (open_) return false;
    open_ = true;
    return true;
  }
  bool empty() override {
    if (!open_) return false;
    on_gtk_loop([] { gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)); });
    return true;
  }
  bool set_text(std::span<const char16_t> units) override {
    if (!open_) return false;
    auto text = codec::utf8_from_utf16(units);
    if (!text) return false;
    on_gtk_loop([&] {
      GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(board, text->data(), static_cast<gint>(text->size()));
      gtk_clipboard_store(board);
    });
    return true;
  }
  std::optional<std::vector<char16_t>> text() override {
    if (!open_) return std::nullopt;
    return on_gtk_loop([]() -> std::optional<std::vector<char16_t>> {
      gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      if (text == nullptr) return std::nullopt;
      std::vector<char16_t> units;
      codec::append_utf16(units, text);
      units.push_back(0);
      g_free(text);
      return units;
    });
  }
  void close() override { open_ = false; }

 private:
  bool open_ = false;
};

}  // namespace

std::unique_ptr<Clipboard> open_clipboard(const Context& platform) {
  if (gdk_display_get_default() != nullptr) return std::make_unique<DisplayClipboard>();
  return sim::sim_clipboard(platform.data_dir());
}

}  // namespace pivora::platform
