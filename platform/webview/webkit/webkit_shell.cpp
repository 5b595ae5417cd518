// The WebKit backend: GTK windows with a WebKit web view each, on the GTK main loop.
//
// Pages come from the program's table through our own URI scheme, registered as secure, with the
// security policy as a response header. The page global and the window's start script are a
// user script that runs at document start, before any script of the page; calls come back
// through a script message handler that answers each call, and events go into the page by
// evaluating a delivery call. A web view never leaves our scheme (the development server
// aside), opens no other window and shows no script dialog.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/webview/shell_core.h"
#include "platform/webview/task_runtime.h"
#include "platform/webview/webkit/gtk_loop.h"
#include "platform/webview/webkit/notice_popup.h"
#include "platform/webview/webkit/panel_gtk.h"
#include "platform/webview/webkit/webkit_testing.h"

namespace pivora::platform {
namespace {

using nlohmann::json;

constexpr const char* kScheme = "pivora";
constexpr std::string_view kSchemeOrigin = "pivora://localhost/";
constexpr const char* kHandler = "pivora";
std::atomic<int> refused_count{0};

// Runs `job` on the GTK main loop.
void post(std::function<void()> job) {
  webkit::post_to_loop(std::move(job));
}

class WebKitShell;

// Runs `job` on the main loop and waits for its value; at once when already there.
template <class F>
auto on_loop(F job) -> decltype(job()) {
  if (g_main_context_is_owner(g_main_context_default())) return job();
  std::packaged_task<decltype(job())()> task(std::move(job));
  auto result = task.get_future();
  post([&task] { task(); });
  return result.get();
}

class WebKitWindow final : public ShellWindow {
 public:
  WebKitWindow(WebKitShell& shell, std::string label, bool web)
      : shell_(shell), label_(std::move(label)), web_(web) {}

  const std::string& label() const override { return label_; }
  LogicalPosition position() override {
    return on_loop([this] {
      int x = 0, y = 0;
      if (window_) gtk_window_get_position(window_, &x, &y);
      return LogicalPosition{double(x), double(y)};
    });
  }
  LogicalSize inner_size() override {
    return on_loop([this] {
      int w = 0, h = 0;
      if (window_) gtk_window_get_size(window_, &w, &h);
      return LogicalSize{double(w), double(h)};
    });
  }
  // The window manager's frame counts once the window has one; before it is realised the frame
  // is not known and the size is the content's.
  std::expected<LogicalSize, std::string> outer_size() override {
    return on_loop([this]() -> std::expected<LogicalSize, std::string> {
      if (!window_) return std::unexpected(std::string("the window is gone"));
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
      if (gdk == nullptr) {
        int w = 0, h = 0;
        gtk_window_get_size(window_, &w, &h);
        return LogicalSize{double(w), double(h)};
      }
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      return LogicalSize{double(frame.width), double(frame.height)};
    });
  }
  void set_position(LogicalPosition p) override {
    on_loop([this, p] {
      if (window_) gtk_window_move(window_, int(p.x), int(p.y));
    });
  }
  void set_size(LogicalSize s) override {
    on_loop([this, s] {
      if (window_) gtk_window_resize(window_, int(s.width), int(s.height));
    });
  }
  void show() override {
    on_loop([this] {
      if (window_) gtk_widget_show_all(GTK_WIDGET(window_));
    });
  }
  void focus() override {
    on_loop([this] {
      if (window_) gtk_window_present(window_);
    });
  }
  bool is_focused() override {
    return on_loop([this] { return window_ && gtk_window_is_active(window_); });
  }
  void close() override {
    on_loop([this] {
      if (window_) gtk_window_close(window_);
    });
  }
  void destroy() override {
    on_loop([this] {
      if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    });
  }
  void set_theme(std::optional<Theme> theme) override {
    on_loop([this, theme] {
      theme_ = theme;
      // GTK 3 keeps one preference for the whole screen; the last window to ask sets it.
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                   theme == Theme::dark ? TRUE : FALSE, nullptr);
    });
  }
  Theme theme() override {
    return on_loop([this] { return theme_.value_or(Theme::light); });
  }
  std::uintptr_t native_handle() override {
    return web_ ? 0 : reinterpret_cast<std::uintptr_t>(window_);
  }

  // Main loop only.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  webview::PageChannel channel;
  std::optional<Theme> theme_;

 private:
  WebKitShell& shell_;
  std::string label_;
  bool web_;
};

// File dialogs as the desktop draws them.
class GtkDialogs final : public webview::Dialogs {
 public:
  void ask(const ShellWindow* parent, webview::DialogRequest request,
           std::function<void(webview::DialogAnswer)> done) override {
    GtkWindow* owner = nullptr;
    if (const auto* w = dynamic_cast<const WebKitWindow*>(parent)) owner = w->window_;
    const bool open = request.kind == ChosenKind::open;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), owner,
        open ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, request.multiple);
    if (!open) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (!request.default_path.empty()) {
      if (open) {
        gtk_file_chooser_set_filename(fc, request.default_path.c_str());
      } else {
        gtk_file_chooser_set_current_name(fc, request.default_path.c_str());
      }
    }
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& e : f.extensions) {
        gtk_file_filter_add_pattern(filter, (e == "*" ? std::string("*") : "*." + e).c_str());
      }
      gtk_file_chooser_add_filter(fc, filter);
    }
    auto* callback = new std::function<void(webview::DialogAnswer)>(std::move(done));
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<std::function<void(webview::DialogAnswer)>> cb(
                           static_cast<std::function<void(webview::DialogAnswer)>*>(data));
                       webview::DialogAnswer answer;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         std::vector<std::filesystem::path> paths;
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* i = files; i; i = i->next) {
                           paths.emplace_back(static_cast<char*>(i->data));
                           g_free(i->data);
                         }
                         g_slist_free(files);
                         if (!paths.empty()) answer = std::move(paths);
                       }
                       (*cb)(std::move(answer));
                       g_object_unref(d);
                     }),
                     callback);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
};

class WebKitShell final : public Shell {
 public:
  explicit WebKitShell(ShellSpec spec)
      : spec_(std::move(spec)), runtime_(webview::make_task_runtime()) {}

  ~WebKitShell() override { runtime_.reset(); }

  std::expected<void, std::string> start() {
    context_ = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context_, kScheme, &WebKitShell::serve, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context_), kScheme);
    return {};
  }

  int run() override {
    // The configured windows exist before set-up runs: work that set-up hands to other threads
    // looks them up. Their pages load only once the loop runs, after set-up.
    bool failed = false;
    for (const auto& w : spec_.windows) {
      if (auto made = create_window(w); !made) {
        std::cerr << made.error() << "\n";
        failed = true;
        break;
      }
    }
    if (!failed && spec_.setup) {
      if (auto done = spec_.setup(*this); !done) {
        std::cerr << "set-up failed: " << done.error() << "\n";
        failed = true;
      }
    }
    if (failed) {
      // What other threads queued for the loop runs here, on this thread, instead (a bounded
      // number of rounds: a source that is always ready must not keep the failure from ending).
      webkit::loop_pending() = false;
      for (int round = 0; round < 1000 && g_main_context_iteration(nullptr, FALSE); ++round) {
      }
      exit_status_ = 1;
      finish();
      return 1;
    }
    webkit::loop_pending() = false;
    gtk_main();
    return exit_status_;
  }

  void exit(int status) override {
    post([this, status] {
      if (exiting_) return;
      exit_status_ = status;
      finish();
      gtk_main_quit();
    });
  }

  void run_on_loop(std::function<void()> job) override { post(std::move(job)); }
  TaskRuntime& runtime() override { return *runtime_; }

  void emit(std::string_view event, std::string_view payload) override {
    post([this, event = std::string(event), payload = std::string(payload)] {
      for (auto& [label, w] : windows_) deliver_event(*w, event, payload);
    });
  }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    post([this, label = std::string(label), event = std::string(event),
          payload = std::string(payload)] {
      if (auto it = windows_.find(label); it != windows_.end()) {
        deliver_event(*it->second, event, payload);
      }
    });
  }
  bool send_channel(std::string_view label, std::uint64_t id, std::string_view message) override {
    if (!window(label)) return false;
    post([this, label = std::string(label), id, message = std::string(message)] {
      if (auto it = windows_.find(label); it != windows_.end() && it->second->view_) {
        deliver(*it->second, it->second->channel.channel_item(id, message));
      }
    });
    return true;
  }

  std::expected<std::shared_ptr<ShellWindow>, std::string> create_window(
      const WebViewWindowSpec& spec) override {
    return on_loop([&]() -> std::expected<std::shared_ptr<ShellWindow>, std::string> {
      return make_web_window(spec);
    });
  }

  std::expected<std::shared_ptr<ShellWindow>, std::string> create_native_window(
      const NativeWindowSpec& spec) override {
    return on_loop([&]() -> std::expected<std::shared_ptr<ShellWindow>, std::string> {
      if (spec.label.empty() || windows_.contains(spec.label)) {
        return std::unexpected("a window labelled " + spec.label + " already exists");
      }
      auto w = std::make_shared<WebKitWindow>(*this, spec.label, false);
      w->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
      gtk_window_set_title(w->window_, spec.title.c_str());
      gtk_window_set_default_size(w->window_, int(spec.size.width), int(spec.size.height));
      if (spec.min_size) {
        GdkGeometry hints{};
        hints.min_width = int(spec.min_size->width);
        hints.min_height = int(spec.min_size->height);
        gtk_window_set_geometry_hints(w->window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
      }
      if (spec.position) gtk_window_move(w->window_, int(spec.position->x), int(spec.position->y));
      gtk_window_set_keep_above(w->window_, spec.always_on_top);
      gtk_window_set_skip_taskbar_hint(w->window_, spec.skip_taskbar);
      gtk_window_set_skip_pager_hint(w->window_, spec.skip_taskbar);
      gtk_window_set_focus_on_map(w->window_, spec.focused);
      if (!spec.minimizable && !spec.maximizable) {
        gtk_window_set_type_hint(w->window_, GDK_WINDOW_TYPE_HINT_UTILITY);
      }
      w->theme_ = spec.theme;
      gtk_container_add(GTK_CONTAINER(w->window_), gtk_drawing_area_new());
      connect_window(*w);
      windows_[spec.label] = w;
      if (spec.visible) gtk_widget_show_all(GTK_WIDGET(w->window_));
      return w;
    });
  }

  // The plain window with this native handle; loop only.
  GtkWindow* native_window(std::uintptr_t handle) const {
    for (const auto& [label, w] : windows_) {
      if (w->window_ != nullptr && w->native_handle() == handle && handle != 0) return w->window_;
    }
    return nullptr;
  }

  std::shared_ptr<ShellWindow> window(std::string_view label) override {
    return on_loop([&]() -> std::shared_ptr<ShellWindow> {
      const auto it = windows_.find(std::string(label));
      return it == windows_.end() ? nullptr : it->second;
    });
  }

  std::vector<Monitor> monitors() override {
    return on_loop([] {
      std::vector<Monitor> out;
      GdkDisplay* display = gdk_display_get_default();
      const int n = display ? gdk_display_get_n_monitors(display) : 0;
      for (int i = 0; i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        GdkRectangle g, wa;
        gdk_monitor_get_geometry(m, &g);
        gdk_monitor_get_workarea(m, &wa);
        const char* model = gdk_monitor_get_model(m);
        out.push_back({model ? model : "monitor " + std::to_string(i),
                       {{double(g.x), double(g.y)}, {double(g.width), double(g.height)}},
                       {{double(wa.x), double(wa.y)}, {double(wa.width), double(wa.height)}},
                       double(gdk_monitor_get_scale_factor(m)),
                       gdk_monitor_is_primary(m) != FALSE});
      }
      return out;
    });
  }

  std::expected<void, std::string> open_location(std::string_view location) override {
    std::string uri(location);
    if (!uri.starts_with("http://") && !uri.starts_with("https://")) {
      gchar* file_uri = g_filename_to_uri(uri.c_str(), nullptr, nullptr);
      if (!file_uri) return std::unexpected("cannot open " + uri + ": not an absolute path");
      uri = file_uri;
      g_free(file_uri);
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      std::string text = error ? error->message : "no handler";
      if (error) g_error_free(error);
      return std::unexpected("cannot open " + std::string(location) + ": " + text);
    }
    return {};
  }

  GtkWindow* gtk_window_of(std::string_view label) {
    const auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second->window_;
  }

  WebKitWebView* view_of(std::string_view label) {
    const auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second->view_;
  }

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<WebKitShell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto page = self->spec_.pages ? self->spec_.pages(path ? path : "/") : std::nullopt;
    if (!page) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* body = new std::string(std::move(page->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!page->policy.empty()) {
      soup_message_headers_append(headers, "Content-Security-Policy", page->policy.c_str());
    }
    soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  bool allowed_uri(std::string_view uri, std::string_view page) const {
    if (uri.starts_with(kSchemeOrigin)) return true;
    // The development server, when a window's page comes from it.
    if (page.starts_with("http://127.0.0.1:")) {
      const auto origin_end = page.find('/', 7);
      const auto origin = page.substr(0, origin_end);
      return uri == origin || uri.starts_with(std::string(origin) + "/");
    }
    return false;
  }

  std::expected<std::shared_ptr<ShellWindow>, std::string> make_web_window(
      const WebViewWindowSpec& spec) {
    if (spec.label.empty() || windows_.contains(spec.label)) {
      return std::unexpected("a window labelled " + spec.label + " already exists");
    }
    auto w = std::make_shared<WebKitWindow>(*this, spec.label, true);
    w->theme_ = spec.theme;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const json transport = {{"transport", "webkit"}};
    const std::string script = webview::page_global_script(transport.dump(), spec.start_script);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler,
                                                                           nullptr);
    auto* call = new CallContext{this, w};
    g_signal_connect_data(
        content, "script-message-with-reply-received::pivora", G_CALLBACK(&WebKitShell::on_call),
        call, [](gpointer p, GClosure*) { delete static_cast<CallContext*>(p); }, GConnectFlags(0));

    w->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(w->view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    auto* nav = new NavContext{this, spec.page};
    g_signal_connect_data(
        w->view_, "decide-policy", G_CALLBACK(&WebKitShell::on_decide), nav,
        [](gpointer p, GClosure*) { delete static_cast<NavContext*>(p); }, GConnectFlags(0));
    g_signal_connect(
        w->view_, "script-dialog",
        G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
          if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
            webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
          }
          return gboolean(TRUE);
        }),
        nullptr);
    g_signal_connect(w->view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    g_signal_connect(w->view_, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) {
                       webkit_permission_request_deny(r);
                       return gboolean(TRUE);
                     }),
                     nullptr);
    g_signal_connect(w->view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       // A new page starts without its predecessor's subscriptions.
                       if (event == WEBKIT_LOAD_COMMITTED) {
                         static_cast<WebKitWindow*>(data)->channel.reset();
                       }
                     }),
                     w.get());

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    w->window_ = window;
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, int(spec.size.width), int(spec.size.height));
    if (spec.min_size) {
      GdkGeometry hints{};
      hints.min_width = int(spec.min_size->width);
      hints.min_height = int(spec.min_size->height);
      gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (spec.position) gtk_window_move(window, int(spec.position->x), int(spec.position->y));
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_keep_above(window, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
    gtk_window_set_focus_on_map(window, spec.focused);
    // A tool window: window managers give it neither a minimise nor a maximise button.
    if (!spec.minimizable && !spec.maximizable) {
      gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    if (spec_.icon && spec_.icon->width > 0) set_icon(window, *spec_.icon);
    if (spec.transparent_click_through) {
      gtk_window_set_decorated(window, FALSE);
      gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)))) {
        gtk_widget_set_visual(GTK_WIDGET(window), rgba);
      }
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view_, &clear);
      g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                         cairo_region_t* none = cairo_region_create();
                         gdk_window_input_shape_combine_region(gtk_widget_get_window(widget), none,
                                                               0, 0);
                         cairo_region_destroy(none);
                       }),
                       nullptr);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(w->view_));
    connect_window(*w);
    windows_[spec.label] = w;
    if (spec.theme) w->set_theme(spec.theme);

    const std::string uri =
        spec.page.starts_with("http://") ? spec.page : std::string(kSchemeOrigin) + spec.page;
    webkit_web_view_load_uri(w->view_, uri.c_str());
    if (spec.visible) {
      gtk_widget_show_all(GTK_WIDGET(window));
    } else {
      gtk_widget_realize(GTK_WIDGET(window));
      gtk_widget_show(GTK_WIDGET(w->view_));
    }
    return w;
  }

  static void set_icon(GtkWindow* window, const RgbaImage& icon) {
    auto* copy = new std::vector<std::uint8_t>(icon.pixels);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4,
        [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, copy);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }

  void connect_window(WebKitWindow& w) {
    auto* ctx = new EventContext{this, w.label()};
    auto free_ctx = [](gpointer p, GClosure*) { delete static_cast<EventContext*>(p); };
    g_signal_connect_data(w.window_, "focus-in-event",
                          G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                            auto* c = static_cast<EventContext*>(data);
                            c->shell->window_event(c->label, WindowEventKind::focused);
                            return gboolean(FALSE);
                          }),
                          ctx, free_ctx, GConnectFlags(0));
    auto* ctx2 = new EventContext{this, w.label()};
    g_signal_connect_data(w.window_, "focus-out-event",
                          G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                            auto* c = static_cast<EventContext*>(data);
                            c->shell->window_event(c->label, WindowEventKind::focus_lost);
                            return gboolean(FALSE);
                          }),
                          ctx2, free_ctx, GConnectFlags(0));
    auto* ctx3 = new EventContext{this, w.label()};
    g_signal_connect_data(w.window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                            auto* c = static_cast<EventContext*>(data);
                            c->shell->window_gone(c->label);
                          }),
                          ctx3, free_ctx, GConnectFlags(0));
  }

  void window_event(const std::string& label, WindowEventKind kind) {
    if (spec_.window_event) spec_.window_event(*this, WindowEvent{label, kind});
  }

  void window_gone(const std::string& label) {
    const auto it = windows_.find(label);
    if (it == windows_.end()) return;
    auto w = it->second;
    windows_.erase(it);
    w->window_ = nullptr;
    w->view_ = nullptr;
    window_event(label, WindowEventKind::destroyed);
    if (windows_.empty() && !exiting_) exit(0);
  }

  void finish() {
    if (exiting_) return;
    exiting_ = true;
    if (spec_.exit) spec_.exit(*this, exit_status_);
    auto all = windows_;
    for (auto& [label, w] : all) {
      if (w->window_) gtk_widget_destroy(GTK_WIDGET(w->window_));
    }
  }

  void deliver_event(WebKitWindow& w, std::string_view event, std::string_view payload) {
    if (!w.view_) return;
    if (auto item = w.channel.event_item(event, payload)) deliver(w, *item);
  }

  static void deliver(WebKitWindow& w, const std::string& item) {
    const std::string script = "window.__PIVORA_DELIVER__(" + item + ");";
    webkit_web_view_evaluate_javascript(w.view_, script.c_str(), gssize(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  struct CallContext {
    WebKitShell* shell;
    std::weak_ptr<WebKitWindow> window;
  };
  struct NavContext {
    WebKitShell* shell;
    std::string page;
  };
  struct EventContext {
    WebKitShell* shell;
    std::string label;
  };

  static gboolean on_call(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
    auto* ctx = static_cast<CallContext*>(data);
    auto w = ctx->window.lock();
    if (!w || !jsc_value_is_string(value)) return FALSE;
    gchar* text = jsc_value_to_string(value);
    const json message = json::parse(text, nullptr, false);
    g_free(text);
    webkit_script_message_reply_ref(reply);
    // The answer is made in the context the message came in, which is kept until then.
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    auto answer = [reply, js, weak = ctx->window](bool ok, std::string json_text) {
      post([reply, js, weak, ok, json_text = std::move(json_text)] {
        auto window = weak.lock();
        const auto seq = window ? window->channel.last_seq() : 0;
        const std::string out = webview::answer_text(ok, json_text, seq);
        JSCValue* result = jsc_value_new_string(js, out.c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
        g_object_unref(js);
        webkit_script_message_reply_unref(reply);
      });
    };
    if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string()) {
      answer(false, webview::json_string("invalid call: not a call"));
      return TRUE;
    }
    const webview::OpTarget target{&ctx->shell->spec_, &w->channel, w.get(), &ctx->shell->dialogs_};
    webview::run_page_call(*ctx->shell, message["kind"].get<std::string>(),
                           message.value("body", json::object()).dump(), w->label(), target,
                           std::move(answer));
    return TRUE;
  }

  static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer data) {
    auto* ctx = static_cast<NavContext*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        !ctx->shell->allowed_uri(uri ? uri : "", ctx->page)) {
      ++refused_count;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  ShellSpec spec_;
  std::unique_ptr<TaskRuntime> runtime_;
  GtkDialogs dialogs_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::shared_ptr<WebKitWindow>> windows_;  // main loop
  int exit_status_ = 0;
  bool exiting_ = false;
};

}  // namespace

namespace webkit_testing {

void save_snapshot(Shell& shell, std::string_view label, const std::filesystem::path& png,
                   std::function<void(std::string, std::uint32_t)> done) {
  auto* webkit = dynamic_cast<WebKitShell*>(&shell);
  if (!webkit) return done("not a WebKit shell", 0);
  post([webkit, label = std::string(label), png, done = std::move(done)]() mutable {
    WebKitWebView* view = webkit->view_of(label);
    if (!view) return done("no window " + label, 0);
    struct Pending {
      std::filesystem::path png;
      std::function<void(std::string, std::uint32_t)> done;
    };
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!surface) {
            std::string text = error ? error->message : "no snapshot";
            if (error) g_error_free(error);
            return pending->done(text, 0);
          }
          const auto status = cairo_surface_write_to_png(surface, pending->png.c_str());
          std::uint32_t centre = 0;
          cairo_surface_flush(surface);
          if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32 ||
              cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24) {
            const int w = cairo_image_surface_get_width(surface);
            const int h = cairo_image_surface_get_height(surface);
            const auto* row =
                cairo_image_surface_get_data(surface) +
                static_cast<std::size_t>(h / 2) * cairo_image_surface_get_stride(surface);
            std::uint32_t pixel;
            std::memcpy(&pixel, row + static_cast<std::size_t>(w / 2) * 4, 4);
            centre = pixel & 0xFFFFFF;
          }
          cairo_surface_destroy(surface);
          pending->done(
              status == CAIRO_STATUS_SUCCESS ? std::string() : cairo_status_to_string(status),
              centre);
        },
        new Pending{png, std::move(done)});
  });
}

void save_window_snapshot(Shell& shell, std::string_view label, const std::filesystem::path& png,
                          std::function<void(std::string, std::uint32_t)> done) {
  auto* webkit = dynamic_cast<WebKitShell*>(&shell);
  if (!webkit) return done("not a WebKit shell", 0);
  post([webkit, label = std::string(label), png, done = std::move(done)]() mutable {
    GtkWindow* window = webkit->gtk_window_of(label);
    if (!window) return done("no window " + label, 0);
    struct Pending {
      GtkWidget* window;
      std::filesystem::path png;
      std::function<void(std::string, std::uint32_t)> done;
      gulong handler = 0;
    };
    auto* pending = new Pending{GTK_WIDGET(window), png, std::move(done)};
    // After the next frame has been drawn, read it back from the display.
    pending->handler = g_signal_connect_after(
        window, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t*, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          g_signal_handler_disconnect(w, p->handler);
          g_idle_add(
              +[](gpointer data) -> gboolean {
                std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                gdk_display_sync(gdk_display_get_default());
                GdkWindow* gdk = gtk_widget_get_window(p->window);
                GdkPixbuf* pixbuf = gdk == nullptr ? nullptr
                                                   : gdk_pixbuf_get_from_window(
                                                         gdk, 0, 0, gdk_window_get_width(gdk),
                                                         gdk_window_get_height(gdk));
                if (pixbuf == nullptr) {
                  p->done("no picture of the window", 0);
                  return G_SOURCE_REMOVE;
                }
                GError* error = nullptr;
                const bool saved =
                    gdk_pixbuf_save(pixbuf, p->png.c_str(), "png", &error, nullptr) != FALSE;
                std::string text = saved ? "" : (error ? error->message : "not saved");
                if (error) g_error_free(error);
                const guchar* px = gdk_pixbuf_get_pixels(pixbuf);
                const int channels = gdk_pixbuf_get_n_channels(pixbuf);
                const guchar* corner = px + 2 * gdk_pixbuf_get_rowstride(pixbuf) + 2 * channels;
                const std::uint32_t colour =
                    (std::uint32_t(corner[0]) << 16) | (std::uint32_t(corner[1]) << 8) | corner[2];
                g_object_unref(pixbuf);
                p->done(text, colour);
                return G_SOURCE_REMOVE;
              },
              p);
          return FALSE;
        }),
        pending);
    gtk_widget_queue_draw(GTK_WIDGET(window));
  });
}

void click_window(Shell& shell, std::string_view label, int x, int y) {
  auto* webkit = dynamic_cast<WebKitShell*>(&shell);
  if (!webkit) return;
  post([webkit, label = std::string(label), x, y] {
    GtkWindow* window = webkit->gtk_window_of(label);
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    GdkDisplay* display = gdk_display_get_default();
    if (!gdk || !GDK_IS_X11_DISPLAY(display)) return;
    // The pointer really moves and clicks, so the server routes the click to the control there.
    const int s = std::max(1, gdk_window_get_scale_factor(gdk));
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(gdk, &origin_x, &origin_y);
    Display* d = GDK_DISPLAY_XDISPLAY(display);
    XTestFakeMotionEvent(d, -1, (origin_x + x / s) * s, (origin_y + y / s) * s, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
  });
}

int refused_navigations() {
  return refused_count.load();
}

}  // namespace webkit_testing

std::expected<std::unique_ptr<Shell>, std::string> open_webkit_shell(ShellSpec spec) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("GTK finds no display"));
  }
  // This thread runs the shell's loop; work posted from others until then waits for it.
  webkit::gtk_thread() = std::this_thread::get_id();
  webkit::loop_pending() = true;
  auto shell = std::make_unique<WebKitShell>(std::move(spec));
  if (auto started = shell->start(); !started) {
    webkit::loop_pending() = false;
    return std::unexpected(started.error());
  }
  return shell;
}

}  // namespace pivora::platform

namespace pivora::platform {

std::unique_ptr<NoticeSurface> open_notice_surface(Shell& shell,
                                                   const std::filesystem::path& data_dir) {
  if (dynamic_cast<WebKitShell*>(&shell) != nullptr) return webkit::open_gtk_notice_popup(shell);
  return open_sim_notice_surface(data_dir);
}

std::expected<std::shared_ptr<PanelSurface>, std::string> open_panel_surface(
    Shell& shell, std::uintptr_t native_window) {
  if (auto* webkit = dynamic_cast<WebKitShell*>(&shell)) {
    return on_loop([&]() -> std::expected<std::shared_ptr<PanelSurface>, std::string> {
      return webkit::open_gtk_panel(webkit->native_window(native_window));
    });
  }
  return std::make_shared<RecordingPanel>(
      [&shell](std::function<void()> job) { shell.run_on_loop(std::move(job)); });
}

}  // namespace pivora::platform
