// The native panel as GTK widgets inside one of the WebKit shell's plain windows: a fixed
// container holding labels, an entry and buttons at the owner's physical rectangles (divided by
// the window's scale factor), styled by a CSS provider per control. The window accepts the focus
// only after the entry was clicked, so clicking a button leaves the game in front. Buttons do
// nothing by themselves: their mouse presses and releases go to the handler.
//
// The foreground is X11's _NET_ACTIVE_WINDOW where the window manager keeps it; without one (a
// bare virtual display) a stand-in game window is in front until the panel is activated.
#include "platform/webview/webkit/panel_gtk.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <cmath>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace pivora::platform::webkit {
namespace {

constexpr DesktopWindow kStandInGame = 0x1000;

class GtkPanel;

// Runs `job` on the GTK loop later, in the order posted, also when posted from the loop itself:
// a message must never run inside the call that posted it (the poster may hold the link's lock).
void defer_to_loop(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// Posts from any thread; closed when the window goes.
class GtkMailbox final : public PanelMailbox {
 public:
  explicit GtkMailbox(std::weak_ptr<GtkPanel> panel) : panel_(std::move(panel)) {}
  bool post(PanelMessage message) override;
  void close() {
    std::lock_guard hold(lock_);
    closed_ = true;
  }

 private:
  std::mutex lock_;
  bool closed_ = false;
  std::weak_ptr<GtkPanel> panel_;
};

struct ControlWidget {
  PanelControlKind kind = PanelControlKind::label;
  GtkWidget* widget = nullptr;  // what is placed in the container
  GtkWidget* label = nullptr;   // the label that shows the text (a button's child)
  GtkCssProvider* css = nullptr;
  PanelFont font = 0;
  PixelRect rect;
};

class GtkPanel final : public PanelSurface, public std::enable_shared_from_this<GtkPanel> {
 public:
  explicit GtkPanel(GtkWindow* window) : window_(window) {}

  ~GtkPanel() override {
    for (auto& c : controls_) {
      if (c.css != nullptr) g_object_unref(c.css);
    }
    if (window_css_ != nullptr) g_object_unref(window_css_);
  }

  // Replaces the window's content by the container; fails when the window has gone.
  bool install() {
    if (window_ == nullptr) return false;
    if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(window_))) gtk_widget_destroy(old);
    // A layout asks for no size of its own: the controls never grow the window.
    fixed_ = gtk_layout_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(window_), fixed_);
    gtk_widget_show(fixed_);
    gtk_window_set_accept_focus(window_, FALSE);
    gtk_window_set_focus_on_map(window_, FALSE);
    return true;
  }

  std::expected<PanelControl, std::uint32_t> create(PanelControlKind kind) override {
    if (window_ == nullptr || fixed_ == nullptr) return std::unexpected(1400u);
    ControlWidget c;
    c.kind = kind;
    switch (kind) {
      case PanelControlKind::label:
      case PanelControlKind::label_ellipsis: {
        c.widget = c.label = gtk_label_new("");
        gtk_label_set_xalign(GTK_LABEL(c.label), 0);
        gtk_label_set_yalign(GTK_LABEL(c.label), 0);
        // Text that does not fit its rectangle ends in an ellipsis rather than growing it.
        gtk_label_set_ellipsize(GTK_LABEL(c.label), PANGO_ELLIPSIZE_END);
        if (kind == PanelControlKind::label_ellipsis) {
          gtk_label_set_single_line_mode(GTK_LABEL(c.label), TRUE);
        } else {
          gtk_label_set_line_wrap(GTK_LABEL(c.label), TRUE);
          gtk_label_set_line_wrap_mode(GTK_LABEL(c.label), PANGO_WRAP_WORD_CHAR);
        }
        break;
      }
      case PanelControlKind::entry:
        c.widget = gtk_entry_new();
        gtk_entry_set_width_chars(GTK_ENTRY(c.widget), 1);
        g_signal_connect(c.widget, "button-press-event", G_CALLBACK(&GtkPanel::on_entry_press),
                         this);
        break;
      case PanelControlKind::button: {
        c.widget = gtk_button_new();
        c.label = gtk_label_new("");
        gtk_label_set_line_wrap(GTK_LABEL(c.label), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(c.label), PANGO_WRAP_WORD_CHAR);
        gtk_label_set_ellipsize(GTK_LABEL(c.label), PANGO_ELLIPSIZE_END);
        gtk_label_set_justify(GTK_LABEL(c.label), GTK_JUSTIFY_CENTER);
        gtk_container_add(GTK_CONTAINER(c.widget), c.label);
        gtk_widget_set_can_focus(c.widget, FALSE);
        gtk_widget_set_focus_on_click(c.widget, FALSE);
        g_signal_connect(c.widget, "button-press-event", G_CALLBACK(&GtkPanel::on_button_press),
                         this);
        g_signal_connect(c.widget, "button-release-event", G_CALLBACK(&GtkPanel::on_button_release),
                         this);
        g_signal_connect(c.widget, "grab-broken-event", G_CALLBACK(&GtkPanel::on_grab_broken),
                         this);
        break;
      }
    }
    c.css = gtk_css_provider_new();
    style(c.widget, c.css);
    if (c.label != nullptr && c.label != c.widget) style(c.label, c.css);
    // The shell's show of the whole window leaves each control as the owner set it.
    gtk_widget_set_no_show_all(c.widget, TRUE);
    gtk_layout_put(GTK_LAYOUT(fixed_), c.widget, 0, 0);
    gtk_widget_set_size_request(c.widget, 0, 0);
    if (kind == PanelControlKind::label || kind == PanelControlKind::label_ellipsis) {
      gtk_widget_show(c.widget);
    } else if (c.label != nullptr) {
      gtk_widget_show(c.label);
    }
    controls_.push_back(c);
    restyle(controls_.size() - 1);
    return static_cast<PanelControl>(controls_.size() - 1);
  }

  void set_text(PanelControl control, std::string_view utf8) override {
    if (!valid(control)) return;
    std::string text;
    text.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
      text.push_back(utf8[i]);
    }
    ControlWidget& c = controls_[control];
    if (c.kind == PanelControlKind::entry) {
      gtk_entry_set_text(GTK_ENTRY(c.widget), text.c_str());
    } else {
      gtk_label_set_text(GTK_LABEL(c.label), text.c_str());
    }
  }

  std::string text(PanelControl control) override {
    if (!valid(control) || controls_[control].kind != PanelControlKind::entry) return {};
    return gtk_entry_get_text(GTK_ENTRY(controls_[control].widget));
  }

  void move(PanelControl control, const PixelRect& rect) override {
    if (!valid(control)) return;
    ControlWidget& c = controls_[control];
    c.rect = rect;
    const double s = scale();
    gtk_layout_move(GTK_LAYOUT(fixed_), c.widget, static_cast<int>(std::lround(rect.x / s)),
                    static_cast<int>(std::lround(rect.y / s)));
    const int w = static_cast<int>(std::lround(rect.width / s));
    const int h = static_cast<int>(std::lround(rect.height / s));
    gtk_widget_set_size_request(c.widget, w, h);
    fit_lines(c, h);
    gtk_widget_queue_draw(c.widget);
  }

  PanelSize control_size(PanelControl control) override {
    if (!valid(control)) return {};
    return {controls_[control].rect.width, controls_[control].rect.height};
  }

  void set_shown(PanelControl control, bool shown) override {
    if (!valid(control)) return;
    if (shown) {
      gtk_widget_show(controls_[control].widget);
    } else {
      gtk_widget_hide(controls_[control].widget);
    }
  }

  void set_enabled(PanelControl control, bool enabled) override {
    if (valid(control)) gtk_widget_set_sensitive(controls_[control].widget, enabled);
  }
  bool enabled(PanelControl control) override {
    return valid(control) && gtk_widget_get_sensitive(controls_[control].widget);
  }

  void set_pressed(PanelControl control, bool pressed) override {
    if (!valid(control)) return;
    if (pressed) {
      gtk_widget_set_state_flags(controls_[control].widget, GTK_STATE_FLAG_ACTIVE, FALSE);
    } else {
      gtk_widget_unset_state_flags(controls_[control].widget, GTK_STATE_FLAG_ACTIVE);
    }
  }

  bool take_capture(PanelControl control) override {
    if (!valid(control)) return false;
    if (capture_ && *capture_ != control) release_capture();
    capture_ = control;
    gtk_grab_add(controls_[control].widget);
    return true;
  }
  bool has_capture(PanelControl control) override { return capture_ == control; }
  void release_capture() override {
    if (!capture_) return;
    const PanelControl old = *capture_;
    capture_.reset();
    if (valid(old)) gtk_grab_remove(controls_[old].widget);
    if (handler_) handler_->capture_lost(old);
  }

  PanelFont make_font(const PanelFontSpec& spec) override {
    fonts_.emplace_back(next_font_, spec);
    return next_font_++;
  }
  void set_font(PanelControl control, PanelFont font) override {
    if (!valid(control)) return;
    controls_[control].font = font;
    restyle(control);
  }
  void delete_font(PanelFont font) override {
    std::erase_if(fonts_, [&](const auto& f) { return f.first == font; });
  }

  bool set_colours(PanelRgb background, PanelRgb text) override {
    if (window_ == nullptr) return false;
    background_ = background;
    text_ = text;
    if (window_css_ == nullptr) {
      window_css_ = gtk_css_provider_new();
      style(GTK_WIDGET(window_), window_css_);
      if (fixed_ != nullptr) style(fixed_, window_css_);
    }
    const std::string css = fmt::format("* {{ background-color: rgb({},{},{}); }}", background.r,
                                        background.g, background.b);
    gtk_css_provider_load_from_data(window_css_, css.c_str(), -1, nullptr);
    for (std::size_t i = 0; i < controls_.size(); ++i) restyle(i);
    return true;
  }

  std::uint32_t dpi() override { return static_cast<std::uint32_t>(std::lround(96 * scale())); }

  PanelSize client_size() override {
    if (window_ == nullptr) return {};
    int w = 0;
    int h = 0;
    gtk_window_get_size(window_, &w, &h);
    const double s = scale();
    return {static_cast<std::int32_t>(std::lround(w * s)),
            static_cast<std::int32_t>(std::lround(h * s))};
  }

  DesktopWindow foreground_window() override {
#ifdef GDK_WINDOWING_X11
    if (Display* d = x_display(); d != nullptr && window_manager_tracks_foreground(d)) {
      return active_window(d);
    }
#endif
    if (window_ != nullptr && gtk_window_is_active(window_)) return own_window();
    return stand_in_foreground_;
  }

  DesktopWindow own_window() override {
    if (window_ == nullptr) return 0;
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) return GDK_WINDOW_XID(gdk);
#endif
    return reinterpret_cast<std::uintptr_t>(window_);
  }

  bool is_window(DesktopWindow window) override {
    if (window == 0) return false;
#ifdef GDK_WINDOWING_X11
    if (Display* d = x_display(); d != nullptr && window_manager_tracks_foreground(d)) {
      GdkDisplay* gd = gdk_display_get_default();
      gdk_x11_display_error_trap_push(gd);
      XWindowAttributes attributes;
      const Status ok = XGetWindowAttributes(d, static_cast<Window>(window), &attributes);
      const bool failed = gdk_x11_display_error_trap_pop(gd) != 0;
      return ok != 0 && !failed;
    }
#endif
    return window == kStandInGame || window == own_window();
  }

  bool is_program_window(DesktopWindow window) override {
    if (window == 0) return false;
    if (window == own_window()) return true;
    bool found = false;
    GList* all = gtk_window_list_toplevels();
    for (GList* i = all; i != nullptr; i = i->next) {
      GtkWidget* w = GTK_WIDGET(i->data);
      if (GdkWindow* gdk = gtk_widget_get_window(w)) {
#ifdef GDK_WINDOWING_X11
        if (GDK_IS_X11_WINDOW(gdk) && GDK_WINDOW_XID(gdk) == window) found = true;
#endif
      }
    }
    g_list_free(all);
    return found;
  }

  bool bring_to_foreground(DesktopWindow window) override {
    if (!is_window(window)) return false;
    // Clicks go to the game again.
    if (window_ != nullptr && window != own_window()) gtk_window_set_accept_focus(window_, FALSE);
#ifdef GDK_WINDOWING_X11
    if (Display* d = x_display(); d != nullptr && window_manager_tracks_foreground(d)) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = static_cast<Window>(window);
      e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = 2;  // a request on the user's behalf
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
                 &e);
      XFlush(d);
      return true;
    }
#endif
    stand_in_foreground_ = window;
    return true;
  }

  std::shared_ptr<PanelMailbox> mailbox() override {
    if (!mailbox_) mailbox_ = std::make_shared<GtkMailbox>(weak_from_this());
    return mailbox_;
  }

  bool attach(std::unique_ptr<PanelHandler> handler) override {
    if (window_ == nullptr) return false;
    handler_ = std::move(handler);
    // The window keeps the panel (and so the handler) until it is destroyed.
    g_object_set_data_full(G_OBJECT(window_), "pivora-panel",
                           new std::shared_ptr<GtkPanel>(shared_from_this()),
                           [](gpointer p) { delete static_cast<std::shared_ptr<GtkPanel>*>(p); });
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkPanel::on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkPanel::on_configure), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(&GtkPanel::on_scale), this);
    return true;
  }

  void deliver(PanelMessage message) {
    if (handler_) handler_->message(message);
  }

 private:
  bool valid(PanelControl control) const {
    return control < controls_.size();
  }

  double scale() const {
    if (window_ == nullptr) return 1;
    const int s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    return s > 0 ? s : 1;
  }

  static void style(GtkWidget* widget, GtkCssProvider* css) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  // A wrapping text shows as many lines as its height holds, the last one ending in an ellipsis.
  void fit_lines(ControlWidget& c, int height) {
    if (c.label == nullptr || c.kind == PanelControlKind::label_ellipsis) return;
    PangoContext* context = gtk_widget_get_pango_context(c.label);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, nullptr, nullptr);
    const int line =
        (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)) /
        PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    gtk_label_set_lines(GTK_LABEL(c.label), std::max(1, line > 0 ? height / line : 1));
  }

  void restyle(std::size_t i) {
    ControlWidget& c = controls_[i];
    std::string css = "* {";
    for (const auto& [id, spec] : fonts_) {
      if (id != c.font) continue;
      css += fmt::format(" font-family: \"{}\"; font-size: {:.2f}px; font-weight: {};", spec.family,
                         spec.height_px / scale(), spec.weight);
    }
    if (c.kind != PanelControlKind::button) {
      css += fmt::format(" color: rgb({},{},{});", text_.r, text_.g, text_.b);
      if (c.kind == PanelControlKind::entry) {
        css += fmt::format(" background-color: rgb({},{},{}); min-height: 0;", background_.r,
                           background_.g, background_.b);
      }
    } else {
      css += " min-height: 0; padding: 0 4px;";
    }
    css += " }";
    gtk_css_provider_load_from_data(c.css, css.c_str(), -1, nullptr);
  }

  std::optional<PanelControl> find(GtkWidget* widget) const {
    for (std::size_t i = 0; i < controls_.size(); ++i) {
      if (controls_[i].widget == widget) return static_cast<PanelControl>(i);
    }
    return std::nullopt;
  }

  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    if (event->button != 1) return TRUE;
    const auto control = self->find(widget);
    if (control && self->handler_ && event->type != GDK_3BUTTON_PRESS) {
      self->handler_->button_down(*control);
    }
    return TRUE;
  }

  static gboolean on_button_release(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    if (event->button != 1) return TRUE;
    const auto control = self->find(widget);
    if (control && self->handler_ && self->has_capture(*control)) {
      self->handler_->button_up(*control, static_cast<std::int32_t>(std::floor(event->x)),
                                static_cast<std::int32_t>(std::floor(event->y)));
    }
    return TRUE;
  }

  static gboolean on_grab_broken(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    if (const auto control = self->find(widget); control && self->has_capture(*control)) {
      self->release_capture();
    }
    return FALSE;
  }

  static gboolean on_entry_press(GtkWidget*, GdkEventButton*, gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    if (self->handler_) self->handler_->entry_activating();
    if (self->window_ != nullptr) {
      gtk_window_set_accept_focus(self->window_, TRUE);
      gtk_window_present(self->window_);
    }
    return FALSE;  // the entry takes the focus as usual
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    if (event->width != self->last_width_ || event->height != self->last_height_) {
      self->last_width_ = event->width;
      self->last_height_ = event->height;
      self->resize_later();
    }
    return FALSE;
  }

  static void on_scale(GObject*, GParamSpec*, gpointer data) {
    static_cast<GtkPanel*>(data)->resize_later();
  }

  // After the window's own handling has taken the new size.
  void resize_later() {
    defer_to_loop([weak = weak_from_this()] {
      if (auto self = weak.lock(); self && self->handler_) self->handler_->resized();
    });
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkPanel*>(data);
    if (self->mailbox_) self->mailbox_->close();
    if (auto h = std::move(self->handler_)) h->destroyed();
    self->window_ = nullptr;
    self->fixed_ = nullptr;
  }

#ifdef GDK_WINDOWING_X11
  static Display* x_display() {
    GdkDisplay* gd = gdk_display_get_default();
    if (gd == nullptr || !GDK_IS_X11_DISPLAY(gd)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(gd);
  }

  // Whether the window manager names the active window on the root window.
  static bool window_manager_tracks_foreground(Display*) {
    return gdk_x11_screen_supports_net_wm_hint(
               gdk_screen_get_default(), gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")) !=
           FALSE;
  }

  static DesktopWindow active_window(Display* d) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    DesktopWindow result = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0,
                           1, False, XA_WINDOW, &type, &format, &items, &after,
                           &value) == Success &&
        value != nullptr) {
      if (type == XA_WINDOW && format == 32 && items == 1) {
        result = *reinterpret_cast<unsigned long*>(value);
      }
      XFree(value);
    }
    return result;
  }
#endif

  GtkWindow* window_;
  GtkWidget* fixed_ = nullptr;
  GtkCssProvider* window_css_ = nullptr;
  std::vector<ControlWidget> controls_;
  std::vector<std::pair<PanelFont, PanelFontSpec>> fonts_;
  PanelFont next_font_ = 1;
  PanelRgb background_{255, 255, 255};
  PanelRgb text_{0, 0, 0};
  std::optional<PanelControl> capture_;
  DesktopWindow stand_in_foreground_ = kStandInGame;
  std::unique_ptr<PanelHandler> handler_;
  std::shared_ptr<GtkMailbox> mailbox_;
  int last_width_ = -1;
  int last_height_ = -1;
};

bool GtkMailbox::post(PanelMessage message) {
  std::lock_guard hold(lock_);
  if (closed_) return false;
  defer_to_loop([panel = panel_, message] {
    if (auto p = panel.lock()) p->deliver(message);
  });
  return true;
}

}  // namespace

std::expected<std::shared_ptr<PanelSurface>, std::string> open_gtk_panel(GtkWindow* window) {
  if (window == nullptr) return std::unexpected(std::string("the window has gone"));
  auto panel = std::make_shared<GtkPanel>(window);
  if (!panel->install()) return std::unexpected(std::string("the window has gone"));
  return panel;
}

}  // namespace pivora::platform::webkit
