// The configuration notice as a GTK popup beside the WebKit windows: an override-redirect window
// kept above the others that never accepts the focus, has an empty input shape (clicks reach what
// lies below), per-pixel alpha for its rounded corners and the window's opacity for the fade. Its
// GTK calls run on the shell's loop; text is measured on the caller's thread with a font map of
// its own, in the same font the popup draws with.
#include "platform/webview/webkit/notice_popup.h"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/webview/webkit/gtk_loop.h"

namespace pivora::platform::webkit {
namespace {

void post(std::function<void()> job) {
  post_to_loop(std::move(job));
}

// The desktop's interface font family: GTK's own setting; fontconfig falls back per character,
// so Chinese text finds a CJK face whatever the family covers.
std::string interface_family() {
  std::string family = "Sans";
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return family;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-font-name", &name, nullptr);
  if (name != nullptr) {
    PangoFontDescription* desc = pango_font_description_from_string(name);
    if (const char* f = pango_font_description_get_family(desc); f != nullptr && *f != '\0') {
      family = f;
    }
    pango_font_description_free(desc);
    g_free(name);
  }
  return family;
}

PangoFontDescription* notice_font(const std::string& family, double px) {
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, family.c_str());
  pango_font_description_set_weight(desc, static_cast<PangoWeight>(600));
  pango_font_description_set_absolute_size(desc, px * PANGO_SCALE);
  return desc;
}

// What the popup draws; touched on the loop only.
struct Drawn {
  std::string family;
  std::string text;
  double width = 1;
  double height = 1;
  double font_px = 14;
  double inset = 12;
  double corner = 12;
};

gboolean draw_notice(GtkWidget*, cairo_t* cr, gpointer data) {
  const Drawn& d = *static_cast<const Drawn*>(data);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // A rounded rectangle whose corners are quarter ellipses `corner` wide and high.
  const double r = std::min({d.corner / 2, d.width / 2, d.height / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, d.width - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, d.width - r, d.height - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, d.height - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 24 / 255.0, 29 / 255.0, 35 / 255.0);
  cairo_fill(cr);

  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = notice_font(d.family, d.font_px);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_width(layout,
                         static_cast<int>(std::max(0.0, d.width - 2 * d.inset) * PANGO_SCALE));
  pango_layout_set_text(layout, d.text.c_str(), static_cast<int>(d.text.size()));
  int text_w = 0;
  int text_h = 0;
  pango_layout_get_pixel_size(layout, &text_w, &text_h);
  cairo_set_source_rgb(cr, 241 / 255.0, 247 / 255.0, 250 / 255.0);
  cairo_move_to(cr, d.inset, (d.height - text_h) / 2);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  return TRUE;
}

// The popup's window and what it draws: the loop's alone, shared with every job posted there so
// that a job still queued when the surface goes finds them alive.
struct LoopSide {
  GtkWidget* window = nullptr;
  Drawn drawn;

  void ensure_window() {
    if (window != nullptr) return;
    window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_title(GTK_WINDOW(window), "Pivora 配置提示");
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_widget_set_app_paintable(window, TRUE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, rgba);
    }
    g_signal_connect(window, "draw", G_CALLBACK(draw_notice), &drawn);
    // No input region: every click goes to the window below.
    gtk_widget_realize(window);
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(window, none);
    cairo_region_destroy(none);
  }
};

class GtkNoticePopup final : public NoticeSurface {
 public:
  explicit GtkNoticePopup(Shell& shell)
      : shell_(shell),
        family_(g_main_context_is_owner(g_main_context_default()) ? interface_family() : "Sans"),
        loop_(std::make_shared<LoopSide>()) {
    loop_->drawn.family = family_;
  }

  ~GtkNoticePopup() override {
    post([loop = loop_] {
      if (loop->window != nullptr) gtk_widget_destroy(loop->window);
      loop->window = nullptr;
    });
  }

  std::optional<NoticeMonitor> foreground_monitor() override {
    // The primary monitor stands for the one the foreground window is on.
    const std::vector<Monitor> monitors = shell_.monitors();
    const Monitor* chosen = nullptr;
    for (const Monitor& m : monitors) {
      if (chosen == nullptr || m.primary) chosen = &m;
      if (m.primary) break;
    }
    if (chosen == nullptr) return std::nullopt;
    const double s = chosen->scale_factor > 0 ? chosen->scale_factor : 1.0;
    {
      std::lock_guard hold(lock_);
      scale_ = s;
    }
    const auto& w = chosen->work_area;
    auto px = [&](double v) { return static_cast<std::int32_t>(std::lround(v * s)); };
    return NoticeMonitor{{px(w.position.x), px(w.position.y), px(w.size.width), px(w.size.height)},
                         static_cast<std::uint32_t>(std::lround(96 * s))};
  }

  std::optional<std::int32_t> text_width(std::string_view text, std::int32_t font_px) override {
    const double s = scale();
    // A font map of this thread's own: Pango's are not shared between threads.
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = notice_font(family_, font_px / s);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(map);
    return static_cast<std::int32_t>(std::lround(w * s));
  }

  void show(const NoticeLook& look) override {
    post([loop = loop_, look, s = scale()] {
      loop->ensure_window();
      Drawn& d = loop->drawn;
      d.text = look.text;
      d.width = look.rect.width / s;
      d.height = look.rect.height / s;
      d.font_px = look.font_px / s;
      d.inset = look.inset / s;
      d.corner = look.corner / s;
      const int w = std::max(1, static_cast<int>(std::lround(d.width)));
      const int h = std::max(1, static_cast<int>(std::lround(d.height)));
      gtk_widget_set_size_request(loop->window, w, h);
      gtk_window_resize(GTK_WINDOW(loop->window), w, h);
      gtk_window_move(GTK_WINDOW(loop->window), static_cast<int>(std::lround(look.rect.x / s)),
                      static_cast<int>(std::lround(look.rect.y / s)));
      gtk_widget_set_opacity(loop->window, look.alpha / 255.0);
      gtk_widget_show(loop->window);
      gtk_widget_queue_draw(loop->window);
    });
  }

  void set_alpha(std::uint8_t alpha) override {
    post([loop = loop_, alpha] {
      if (loop->window != nullptr) gtk_widget_set_opacity(loop->window, alpha / 255.0);
    });
  }

  void hide() override {
    post([loop = loop_] {
      if (loop->window != nullptr) gtk_widget_hide(loop->window);
    });
  }

 private:
  double scale() {
    std::lock_guard hold(lock_);
    return scale_;
  }

  Shell& shell_;
  const std::string family_;
  std::shared_ptr<LoopSide> loop_;
  std::mutex lock_;
  double scale_ = 1.0;
};

}  // namespace

std::unique_ptr<NoticeSurface> open_gtk_notice_popup(Shell& shell) {
  return std::make_unique<GtkNoticePopup>(shell);
}

}  // namespace pivora::platform::webkit
