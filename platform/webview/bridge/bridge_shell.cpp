// The loopback bridge: the shell's windows as pages that a browser loads from 127.0.0.1.
//
// Every window has a 32-byte random token; its pages live below "/<token hex>/", and every
// request must name a live token, so the label of a call comes from its token and never from
// the page. Calls ("/<token>/__pivora/invoke", "op", "focus") and event streams ("events", and
// "control" for the main window) are POST requests that must also carry Origin = the bridge's
// origin and Host = its address, which a page of another site, or of another name for this
// address, cannot send. Nothing answers a preflight and no response carries CORS headers.
// A refused request touches nothing and gets 403.
//
// Connections are bounded so that no peer can starve a window's own page: one that has not yet
// sent a request naming a live token waits among at most kMaxWaiting others, and the oldest is
// dropped for a newer one; one that has counts against its window, at most kMaxPerWindow, and
// the window's oldest idle connection makes way for a new one. A connection that sends no
// complete request within kHeadTimeout of opening or of its last answer is closed.
//
// A browser keeps a page's stored state (theme, folds, what it has shown once) per origin, so the
// bridge listens on the port it used last time ("bridge.json" in the data directory) when it is
// free. A configured window keeps its token for the user's session, in a file only the user can
// read in the runtime directory, so that a tab left open when the program ended works again
// with the next run on that port. Windows made at run time get a fresh token each.
#include "platform/webview/bridge/bridge_shell.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>

#include <list>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include "platform/posix/runtime_directory.h"
#include "platform/webview/bridge/http.h"
#include "platform/webview/shell_core.h"
#include "platform/webview/task_runtime.h"
#include "platform/webview/webview_sim.h"

namespace pivora::platform::bridge {
namespace {

using asio::ip::tcp;
using nlohmann::json;
using Token = std::array<std::uint8_t, 32>;

// A path below a window's token that starts with this is a call, the rest is a page:
// "__pivora/invoke" makes route_call see the name "invoke".
constexpr std::string_view kCallPrefix = "__pivora/";
// Bounds what queue_item holds for a window without an event stream; from then on each new item
// pushes out the oldest.
constexpr std::size_t kMaxPendingItems = 10000;
// 16 MiB, or 16,777,216 bytes. Exchange::push tests it before it adds its chunk, so a queue just
// below the limit may go over it by one chunk; the next push then ends the connection.
constexpr std::size_t kMaxQueuedBytes = 16u << 20;
constexpr std::size_t kMaxWaiting = 128;
constexpr std::size_t kMaxPerWindow = 16;
constexpr auto kHeadTimeout = std::chrono::seconds(5);
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

std::string hex_of(const Token& token) {
  // 32 bytes make 64 digits, and sodium_bin2hex also writes a closing zero, so the buffer has 65
  // characters; pop_back takes the zero off again.
  std::string out(token.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), token.data(), token.size());
  out.pop_back();
  return out;
}

// Accepts exactly 64 lower-case digits, the one spelling that hex_of writes. sodium_hex2bin would
// take upper case too, so the loop has to refuse it first.
std::optional<Token> token_of(std::string_view hex) {
  Token token{};
  if (hex.size() != token.size() * 2) return std::nullopt;
  for (const char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  std::size_t written = 0;
  if (sodium_hex2bin(token.data(), token.size(), hex.data(), hex.size(), nullptr, &written,
                     nullptr) != 0 ||
      written != token.size()) {
    return std::nullopt;
  }
  return token;
}

// Writes `text` to `path` through a file beside it that only the user can read, then renames.
bool write_private(const std::filesystem::path& path, std::string_view text) {
  // The temporary file lies in the same directory, so the rename replaces the old file in one step
  // and a reader finds either the old text or the new one.
  const std::string temporary = path.string() + ".new";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write counts as a failure; the texts written here are a single line, so there is no
  // loop for the rest.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close stands first in the condition so that it runs even when the write failed; the other way
  // round the descriptor would stay open.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

// The file's text when it is a regular file of this user that nobody else can read or write.
std::optional<std::string> read_private(const std::filesystem::path& path) {
  // The checks below use the opened descriptor and not the path, so the file that is checked is
  // the file that is read. A symbolic link as the last part of the path makes the open fail.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  // 077 covers every permission of group and others: mode 0600 passes, 0640 does not, since 0640 &
  // 077 is 040. The size limit bounds the buffer allocated below.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
      (info.st_mode & 077) == 0 && info.st_size < 4096) {
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    if (::read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
      text = std::move(bytes);
    }
  }
  ::close(fd);
  return text;
}

bool is_html(const ServedPage& page) {
  // A prefix test, because the type may carry parameters, as in "text/html; charset=utf-8".
  return page.content_type.starts_with("text/html");
}

// The page global goes first into the page's head, ahead of every script of the page.
std::string with_page_global(std::string html, std::string_view script_url) {
  const std::string tag = "<script src=\"" + std::string(script_url) + "\"></script>";
  std::size_t at = std::string::npos;
  // The character after the name must be '>' or a space, which keeps "<header>" from matching.
  // When i + 5 equals the size, html[i + 5] is the string's closing zero, so the read stays in
  // bounds and simply does not match.
  for (std::size_t i = 0; i + 5 <= html.size(); ++i) {
    if (html[i] == '<' &&
        (html.compare(i + 1, 4, "head") == 0 || html.compare(i + 1, 4, "HEAD") == 0) &&
        (html[i + 5] == '>' || html[i + 5] == ' ')) {
      // Searching from the start of the tag skips its attributes. In "<html><head>X" the tag
      // starts at 6 and its '>' is at 11, so the script goes in at 12, before the X.
      at = html.find('>', i);
      break;
    }
  }
  // A page without a head tag gets the script ahead of all its text.
  if (at == std::string::npos) return tag + html;
  html.insert(at + 1, tag);
  return html;
}

class BridgeWindow;
class SocketExchange;

// Where a routed request's answer goes.
class Responder {
 public:
  virtual ~Responder() = default;
  // The connection now speaks for `window`; false when the window has no room for it.
  virtual bool admit(const std::shared_ptr<BridgeWindow>&) { return true; }
  // A request is answered either by one respond or by one open_stream with its pushes. Until
  // respond comes, Exchange stays busy and routes no further request of that connection.
  virtual void respond(HttpResponse response) = 0;
  // Writes the head of an endless response; each later `push` is one chunk.
  virtual void open_stream(std::string_view content_type) = 0;
  // False once the stream is gone. queue_item then keeps the item for the next stream, and
  // announce_all forgets the listener.
  virtual bool push(std::string_view data) = 0;
  virtual void end_stream() = 0;
  // Runs `job` on the loop thread while the connection lives.
  virtual void later(std::function<void()> job) = 0;
};
using ResponderPtr = std::shared_ptr<Responder>;

class BridgeShell;

// A window without a native surface: position, size and theme are only remembered values, guarded
// by lock_, and the flags are atomic, so other threads may call the accessors. show, focus and
// destroy post their work to the loop thread, which owns the stream, the pending items and the
// instance. spec_ and the token do not change after construction and are read without the lock.
class BridgeWindow final : public ShellWindow {
 public:
  // Members are initialised in the order they are declared. visible_ comes before spec_ and can
  // still read the parameter; position_, size_ and theme_ come after it and must read the member,
  // because the parameter has been moved from by then.
  BridgeWindow(BridgeShell& shell, std::string label, WebViewWindowSpec spec, Token token, bool web)
      : visible_(spec.visible),
        shell_(shell),
        label_(std::move(label)),
        spec_(std::move(spec)),
        token_(token),
        token_hex_(hex_of(token)),
        web_(web),
        position_(spec_.position.value_or(LogicalPosition{})),
        size_(spec_.size),
        theme_(spec_.theme) {}

  const std::string& label() const override { return label_; }
  LogicalPosition position() override {
    std::lock_guard hold(lock_);
    return position_;
  }
  LogicalSize inner_size() override {
    std::lock_guard hold(lock_);
    return size_;
  }
  void set_position(LogicalPosition position) override {
    std::lock_guard hold(lock_);
    position_ = position;
  }
  void set_size(LogicalSize size) override {
    std::lock_guard hold(lock_);
    // Each side is raised to the minimum by itself: with a minimum of 400 x 300, a request for 200
    // x 500 gives 400 x 500. The first size from the spec is taken as it is.
    if (spec_.min_size) {
      size.width = std::max(size.width, spec_.min_size->width);
      size.height = std::max(size.height, spec_.min_size->height);
    }
    size_ = size;
  }
  void show() override;
  void focus() override;
  bool is_focused() override { return focused_.load(); }
  // Closing does not ask the page; it ends the window just as destroy does.
  void close() override { destroy(); }
  void destroy() override;
  void set_theme(std::optional<Theme> theme) override {
    std::lock_guard hold(lock_);
    theme_ = theme;
  }
  Theme theme() override {
    std::lock_guard hold(lock_);
    // Without a chosen theme the window counts as light.
    return theme_.value_or(Theme::light);
  }
  std::uintptr_t native_handle() override { return 0; }

  const Token& token() const { return token_; }
  const std::string& token_hex() const { return token_hex_; }
  const WebViewWindowSpec& spec() const { return spec_; }
  // False for a window made by create_native_window: it has a token like the others, but route
  // serves no page for it and its announcements carry no address.
  bool web() const { return web_; }
  bool visible() const { return visible_.load(); }
  webview::PageChannel& channel() { return channel_; }
  // What the window's page last reported through the "focus" call. It is changed with exchange, so
  // that an event goes out only when the value really changes.
  std::atomic<bool> focused_{false};
  std::atomic<bool> visible_;
  // Set once, by end_window. Work posted before the window ended tests it, so that nothing is
  // queued or announced for the window afterwards.
  std::atomic<bool> destroyed_{false};

  // Loop thread only.
  ResponderPtr events;
  // Items that found no open event stream, oldest first; the next "events" request sends them
  // before anything newer.
  std::deque<std::string> pending;
  // The value the page sends as "instance" with its calls; a different one means that a new page
  // has taken the window over.
  std::string instance;

 private:
  BridgeShell& shell_;
  std::string label_;
  WebViewWindowSpec spec_;
  Token token_;
  std::string token_hex_;
  bool web_;
  webview::PageChannel channel_;
  std::mutex lock_;
  LogicalPosition position_;
  LogicalSize size_;
  std::optional<Theme> theme_;
};

// The thread that calls run is the loop thread. It alone touches connections_, controls_, exiting_
// and the windows' streams, which therefore need no lock; windows_ has one, because other threads
// look windows up too. Methods that may be called from elsewhere post to io_ whatever touches
// loop-thread state.
class BridgeShell final : public Shell {
 public:
  // spec_ is declared first, so dialogs_ reads the data directory from the member; the parameter
  // has been moved from by then.
  BridgeShell(ShellSpec spec, std::ostream* announce)
      : spec_(std::move(spec)),
        announce_(announce ? announce : &std::cout),
        acceptor_(io_),
        work_(asio::make_work_guard(io_)),
        runtime_(webview::make_task_runtime()),
        dialogs_(sim::sim_dialogs(spec_.data_dir)) {}

  ~BridgeShell() override {
    // The runtime goes while the windows, the loop and the locks still exist. Left to the members'
    // own order of destruction, windows_ and dialogs_ would go before it.
    io_.stop();
    runtime_.reset();
  }

  // Must succeed before run: the token files, the window addresses and the Host and Origin checks
  // are all built from the port fixed here.
  std::expected<void, std::string> listen() {
    const auto remembered = remembered_port();
    asio::error_code ec;
    if (remembered) ec = listen_on(*remembered);
    // Port 0 lets the system choose a free port. It is used when no port is remembered and also
    // when the remembered one cannot be taken.
    if (!remembered || ec) ec = listen_on(0);
    if (ec) return std::unexpected("the bridge cannot listen on 127.0.0.1: " + ec.message());
    // Children started later must not keep the port.
    ::fcntl(acceptor_.native_handle(), F_SETFD, FD_CLOEXEC);
    // Read back from the socket, because after listen_on(0) only the system knows the number.
    port_ = acceptor_.local_endpoint().port();
    authority_ = "127.0.0.1:" + std::to_string(port_);
    origin_ = "http://" + authority_;
    // An empty optional differs from every port, so the file is written on the first run as well
    // as when the port had to change, and left alone when the remembered port was free.
    if (port_ != remembered && !spec_.data_dir.empty()) {
      std::error_code made;
      std::filesystem::create_directories(spec_.data_dir, made);
      std::ofstream(spec_.data_dir / kPortFile) << json{{"port", port_}}.dump() << "\n";
    }
    return {};
  }

  static constexpr std::string_view kPortFile = "bridge.json";

  std::optional<std::uint16_t> remembered_port() const {
    if (spec_.data_dir.empty()) return std::nullopt;
    std::ifstream in(spec_.data_dir / kPortFile);
    // With exceptions turned off, a missing or damaged file gives a discarded value, which is not
    // an object, and so counts as no remembered port.
    const json stored = json::parse(in, nullptr, false);
    if (!stored.is_object() || !stored.contains("port") || !stored["port"].is_number_unsigned()) {
      return std::nullopt;
    }
    const auto port = stored["port"].get<std::uint64_t>();
    // Checked at 64 bits, before the cast: 65536 would otherwise become 0.
    if (port == 0 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
  }

  // Address reuse lets the port be taken again while the last run's closed connections linger;
  // it never lets two listeners share it.
  asio::error_code listen_on(std::uint16_t port) {
    asio::error_code ec, ignored;
    // A failed attempt can leave the acceptor open, and opening an open acceptor is an error, so
    // the second attempt has to start from a closed one.
    if (acceptor_.is_open()) acceptor_.close(ignored);
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor_.open(endpoint.protocol(), ec);
    // The option only helps when it is set before bind. Each step runs only if the one before it
    // succeeded, so ec keeps the first failure.
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
  }

  // The session's file of a configured window's token on this port ("bridge-<port>-<label>"),
  // which names the port again inside: runs over other data directories keep tokens of their own.
  std::optional<std::filesystem::path> token_file(std::string_view label) const {
    // Only labels from the spec get a file; for any other window the empty result makes
    // window_token draw a fresh token.
    const bool configured = std::ranges::any_of(
        spec_.windows, [&](const WebViewWindowSpec& w) { return w.label == label; });
    if (!configured) return std::nullopt;
    auto dir = posix::runtime_directory();
    if (!dir) return std::nullopt;
    std::string name = "bridge-" + std::to_string(port_) + "-";
    // Other characters become '_', so a label with a slash cannot lead to another directory: "a/b"
    // on port 49152 gives "bridge-49152-a_b.token".
    for (const char c : label) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return std::filesystem::path(*dir) / (name + ".token");
  }

  // The file holds the port, a space, 64 digits and a line end. If anything in it does not fit, a
  // new token is drawn and stored over it; if storing fails, the token still serves for this run.
  Token window_token(std::string_view label) const {
    const auto file = token_file(label);
    const std::string port = std::to_string(port_) + " ";
    if (file) {
      if (auto text = read_private(*file); text && text->starts_with(port)) {
        std::string_view hex(*text);
        hex.remove_prefix(port.size());
        if (hex.ends_with('\n')) hex.remove_suffix(1);
        if (auto token = token_of(hex)) return *token;
      }
    }
    Token token{};
    // Needs sodium_init to have run, which make_bridge sees to before it builds the shell.
    randombytes_buf(token.data(), token.size());
    if (file) write_private(*file, port + hex_of(token) + "\n");
    return token;
  }

  int run() override {
    accept();
    bool setup_failed = false;
    asio::post(io_, [this, &setup_failed] {
      // The configured windows exist before set-up runs: work that set-up hands to other threads
      // looks them up. Nothing of a page is served before set-up has ended, since requests are
      // served on this thread, and the address is printed only then.
      std::shared_ptr<ShellWindow> first;
      // Every window is added before set-up is called, and the first one is kept for the address
      // printed at the end.
      for (const auto& window : spec_.windows) {
        auto made = create_window(window);
        if (!made) {
          std::cerr << made.error() << "\n";
          // exit only posts its work, so this handler has to return by itself to skip set-up and
          // the printed address.
          exit(1);
          return;
        }
        if (!first) first = *made;
      }
      if (spec_.setup) {
        if (auto done = spec_.setup(*this); !done) {
          std::cerr << "set-up failed: " << done.error() << "\n";
          setup_failed = true;
          exit(1);
          return;
        }
      }
      // Goes out only when there is a configured window. endl flushes, so a program reading the
      // output gets the address at once.
      if (first) *announce_ << address_of(static_cast<BridgeWindow&>(*first)) << std::endl;
    });
    // Returns after exit has stopped the loop; until then work_ keeps it running even when there
    // is nothing to do.
    io_.run();
    return exit_status_.load();
  }

  // May be called from any thread and returns before anything has ended. The first call decides
  // the status; later ones find exiting_ set and do nothing.
  void exit(int status) override {
    asio::post(io_, [this, status] {
      if (exiting_) return;
      exiting_ = true;
      exit_status_ = status;
      // The hook runs before the windows are ended, so it can still find them and send to them.
      if (spec_.exit) spec_.exit(*this, status);
      std::vector<std::shared_ptr<BridgeWindow>> all;
      {
        std::lock_guard hold(windows_lock_);
        // end_window locks windows_lock_ and erases from windows_, so the loop below works on a
        // copy and without the lock; holding it would deadlock.
        all = windows_;
      }
      for (auto& w : all) end_window(w);
      acceptor_.close();
      work_.reset();
      io_.stop();
    });
  }

  void run_on_loop(std::function<void()> job) override { asio::post(io_, std::move(job)); }
  TaskRuntime& runtime() override { return *runtime_; }

  void emit(std::string_view event, std::string_view payload) override {
    for (auto& w : live_windows()) send_event(w, event, payload);
  }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    if (auto w = find_label(label)) send_event(w, event, payload);
  }
  bool send_channel(std::string_view label, std::uint64_t id, std::string_view message) override {
    auto w = find_label(label);
    if (!w) return false;
    // True means that the message was queued for a window that exists, not that its page has
    // received it.
    queue_item(w, w->channel().channel_item(id, message));
    return true;
  }

  std::expected<std::shared_ptr<ShellWindow>, std::string> create_window(
      const WebViewWindowSpec& spec) override {
    return add_window(spec.label, spec, true);
  }
  std::expected<std::shared_ptr<ShellWindow>, std::string> create_native_window(
      const NativeWindowSpec& spec) override {
    // The description is carried over into the web form without a page, and the last argument of
    // add_window marks the window as not web.
    WebViewWindowSpec web;
    web.label = spec.label;
    web.title = spec.title;
    web.size = spec.size;
    web.min_size = spec.min_size;
    web.position = spec.position;
    web.minimizable = spec.minimizable;
    web.maximizable = spec.maximizable;
    web.always_on_top = spec.always_on_top;
    web.skip_taskbar = spec.skip_taskbar;
    web.visible = spec.visible;
    web.focused = spec.focused;
    web.theme = spec.theme;
    return add_window(spec.label, web, false);
  }
  std::shared_ptr<ShellWindow> window(std::string_view label) override { return find_label(label); }
  std::vector<Monitor> monitors() override { return sim::sim_monitors(spec_.data_dir); }
  std::expected<void, std::string> open_location(std::string_view location) override {
    sim::sim_open_location(spec_.data_dir, location);
    return {};
  }

  // --- requests -------------------------------------------------------------------------

  void route(const HttpRequest& request, const ResponderPtr& out) {
    // A preflight means a page of another origin asks: nothing here is for it.
    if (request.method == "OPTIONS") return out->respond(plain_response(403, "forbidden"));
    const auto host = request.single_header("host");
    if (!host || *host != authority_) return out->respond(plain_response(403, "forbidden"));
    std::string_view path(request.target);
    path = path.substr(0, path.find_first_of("?#"));
    if (!path.starts_with('/')) return out->respond(plain_response(403, "forbidden"));
    path.remove_prefix(1);
    // For "/<64 digits>/app/x.js" the slash is at 64 and the rest is "app/x.js". Without a second
    // slash the whole path is the token and the rest is empty, which asks for the page "/".
    const auto slash = path.find('/');
    const auto token = token_of(path.substr(0, slash));
    auto window = token ? find_token(*token) : nullptr;
    if (!window) return out->respond(plain_response(403, "forbidden"));
    // Admission comes after the token lookup, so a request with an unknown token takes up none of
    // a window's room.
    if (!out->admit(window)) {
      HttpResponse busy = plain_response(503, "too many connections");
      busy.close = true;
      return out->respond(std::move(busy));
    }
    const std::string_view rest = slash == std::string_view::npos ? "" : path.substr(slash + 1);

    if (rest.starts_with(kCallPrefix)) {
      const auto name = rest.substr(kCallPrefix.size());
      // The page loads this through a script tag, which is a GET, so it is answered ahead of the
      // POST and Origin checks that the calls below must pass.
      if (name == "global.js") {
        if (request.method != "GET") return out->respond(plain_response(405, "GET only"));
        HttpResponse r;
        r.content_type = "text/javascript; charset=utf-8";
        r.body = global_script(*window);
        return out->respond(std::move(r));
      }
      if (request.method != "POST") return out->respond(plain_response(405, "POST only"));
      const auto origin = request.single_header("origin");
      if (!origin || *origin != origin_) return out->respond(plain_response(403, "forbidden"));
      return route_call(window, name, request.body, out);
    }

    // HEAD goes the same way as GET, with the same status and type; only the body is left out at
    // the end.
    if (!window->web() || (request.method != "GET" && request.method != "HEAD")) {
      return out->respond(plain_response(405, "GET only"));
    }
    auto page = spec_.pages ? spec_.pages(std::string("/") + std::string(rest)) : std::nullopt;
    if (!page) return out->respond(plain_response(404, "not found"));
    HttpResponse r;
    r.content_type = page->content_type;
    if (is_html(*page)) {
      // The script's address carries the window's token, so the text served differs from window to
      // window even for the same page.
      page->body = with_page_global(std::move(page->body),
                                    "/" + window->token_hex() + "/__pivora/global.js");
      if (!page->policy.empty()) r.headers.emplace_back("Content-Security-Policy", page->policy);
    }
    if (request.method == "GET") r.body = std::move(page->body);
    out->respond(std::move(r));
  }

 private:
  friend class BridgeWindow;
  friend std::string bridge::window_address(Shell&, std::string_view);

  std::string address_of_label(std::string_view label) {
    auto w = find_label(label);
    return w ? address_of(*w) : std::string();
  }

  std::string address_of(const BridgeWindow& w) const {
    return origin_ + "/" + w.token_hex() + "/" + w.spec().page;
  }

  std::string global_script(const BridgeWindow& w) const {
    const json transport = {{"transport", "bridge"}, {"base", "/" + w.token_hex() + "/__pivora/"}};
    return webview::page_global_script(transport.dump(), w.spec().start_script);
  }

  // Notices that a window's page was loaded anew. With the instance going from "a" to "b" the
  // channel is reset and a held focus is reported as lost; "a" again changes nothing. The first
  // instance does not reset the channel, so what was sent before the page came up is kept. A call
  // without a text instance is passed over.
  void new_instance(const std::shared_ptr<BridgeWindow>& w, const json& body) {
    const auto it = body.find("instance");
    if (it == body.end() || !it->is_string()) return;
    if (w->instance == it->get<std::string>()) return;
    if (!w->instance.empty()) w->channel().reset();
    w->instance = it->get<std::string>();
    // The window's focus is what its page reports; a new page has reported nothing yet.
    if (w->focused_.exchange(false)) window_event(w->label(), WindowEventKind::focus_lost);
  }

  void route_call(const std::shared_ptr<BridgeWindow>& w, std::string_view name,
                  const std::string& body, const ResponderPtr& out) {
    const json parsed = json::parse(body, nullptr, false);
    if (!parsed.is_object()) return out->respond(plain_response(400, "a JSON object expected"));
    // Comes before the call itself is handled, so that a new page's first call already works with
    // a reset channel.
    new_instance(w, parsed);
    if (name == "invoke" || name == "op") {
      const webview::OpTarget target{&spec_, &w->channel(), w.get(), dialogs_.get()};
      // The answer may come after the window has ended. The weak pointer does not keep the window
      // alive for it, and a sequence number of 0 stands in when it is gone; the connection is held
      // by out until it is answered.
      std::weak_ptr<BridgeWindow> weak = w;
      webview::run_page_call(*this, name, body, w->label(), target,
                             [weak, out](bool ok, std::string text) {
                               auto window = weak.lock();
                               const auto seq = window ? window->channel().last_seq() : 0;
                               // The callback may run on another thread, while a connection's
                               // state belongs to the loop thread, so the response is handed over
                               // there.
                               out->later([out, answer = webview::answer_text(ok, text, seq)] {
                                 HttpResponse r;
                                 r.content_type = "application/json";
                                 r.body = answer;
                                 out->respond(std::move(r));
                               });
                             });
      return;
    }
    if (name == "events") {
      // A window has one event stream, and the newest request gets it. The held items go out
      // first; since queue_item's work also runs on this thread, no newer item can slip in
      // between.
      if (w->events) w->events->end_stream();
      w->events = out;
      out->open_stream("application/x-ndjson");
      while (!w->pending.empty()) {
        out->push(w->pending.front() + "\n");
        w->pending.pop_front();
      }
      return;
    }
    if (name == "control") {
      // Only the main window's page may follow the other windows.
      if (w->label() != main_label()) return out->respond(plain_response(403, "forbidden"));
      out->open_stream("application/x-ndjson");
      // The listener first gets a line for each existing window and then joins controls_.
      // Announcements are sent from this same thread, so none can fall between the two steps.
      for (auto& other : live_windows()) out->push(announcement("created", *other) + "\n");
      controls_.push_back(out);
      return;
    }
    if (name == "focus") {
      const auto focused = parsed.find("focused");
      if (focused == parsed.end() || !focused->is_boolean()) {
        return out->respond(plain_response(400, "focused must be true or false"));
      }
      const bool now = focused->get<bool>();
      // Reporting the same state twice raises one event.
      if (w->focused_.exchange(now) != now) {
        window_event(w->label(), now ? WindowEventKind::focused : WindowEventKind::focus_lost);
      }
      HttpResponse r;
      r.content_type = "application/json";
      r.body = "null";
      return out->respond(std::move(r));
    }
    out->respond(plain_response(404, "not found"));
  }

  // --- windows --------------------------------------------------------------------------

  std::string main_label() const {
    // The first configured window is the main one; with none configured, the label "main" takes
    // that part.
    return spec_.windows.empty() ? std::string("main") : spec_.windows.front().label;
  }

  std::expected<std::shared_ptr<ShellWindow>, std::string> add_window(const std::string& label,
                                                                      const WebViewWindowSpec& spec,
                                                                      bool web) {
    if (label.empty()) return std::unexpected(std::string("a window needs a label"));
    const Token token = window_token(label);
    auto w = std::make_shared<BridgeWindow>(*this, label, spec, token, web);
    {
      // The search for the label and the insertion share one lock, so two threads cannot both add
      // a window with the same label.
      std::lock_guard hold(windows_lock_);
      for (const auto& other : windows_) {
        if (other->label() == label) {
          return std::unexpected("a window labelled " + label + " already exists");
        }
      }
      windows_.push_back(w);
    }
    asio::post(io_, [this, w] {
      // The window may have been ended before this runs; announcing it then would put "created"
      // after "destroyed".
      if (!w->destroyed_) announce_all(announcement("created", *w));
    });
    return w;
  }

  std::string announcement(std::string_view kind, const BridgeWindow& w) const {
    // A native window gives a line such as {"kind":"created","label":"tray","visible":false}; a
    // web window's line has its address as well.
    json line = {{"kind", kind}, {"label", w.label()}, {"visible", w.visible()}};
    if (w.web()) line["address"] = address_of(w);
    return line.dump();
  }

  void announce_all(const std::string& line) {
    // A listener whose push fails is dropped here, so closed control streams leave the list at the
    // next announcement.
    std::erase_if(controls_, [&](const ResponderPtr& c) { return !c->push(line + "\n"); });
  }

  void window_event(const std::string& label, WindowEventKind kind) {
    if (spec_.window_event) spec_.window_event(*this, WindowEvent{label, kind});
  }

  std::vector<std::shared_ptr<BridgeWindow>> live_windows() {
    // Returns a copy, so that callers can send to the windows without holding the lock, which is
    // not recursive.
    std::lock_guard hold(windows_lock_);
    return windows_;
  }

  std::shared_ptr<BridgeWindow> find_label(std::string_view label) {
    std::lock_guard hold(windows_lock_);
    for (auto& w : windows_) {
      if (w->label() == label) return w;
    }
    return nullptr;
  }

  // Compares the token with every live window's, each in constant time.
  std::shared_ptr<BridgeWindow> find_token(const Token& token) {
    std::lock_guard hold(windows_lock_);
    std::shared_ptr<BridgeWindow> found;
    for (auto& w : windows_) {
      // The loop goes on after a match, so the time taken does not show which window the token
      // belongs to.
      if (sodium_memcmp(w->token().data(), token.data(), token.size()) == 0) found = w;
    }
    return found;
  }

  void send_event(const std::shared_ptr<BridgeWindow>& w, std::string_view event,
                  std::string_view payload) {
    if (auto item = w->channel().event_item(event, payload)) queue_item(w, std::move(*item));
  }

  void queue_item(const std::shared_ptr<BridgeWindow>& w, std::string item) {
    // Posted because the stream and the pending items belong to the loop thread. Items one thread
    // queues keep their order.
    asio::post(io_, [w, item = std::move(item)]() mutable {
      if (w->destroyed_) return;
      // A push that fails means the stream has closed: it is let go, and the item is kept for the
      // next one instead of being lost.
      if (w->events && w->events->push(item + "\n")) return;
      w->events.reset();
      if (w->pending.size() >= kMaxPendingItems) w->pending.pop_front();
      w->pending.push_back(std::move(item));
    });
  }

  // Loop thread.
  void end_window(const std::shared_ptr<BridgeWindow>& w) {
    // The window may be asked to end several times before the first request is carried out;
    // exchange lets only the first one through.
    if (w->destroyed_.exchange(true)) return;
    bool last = false;
    {
      std::lock_guard hold(windows_lock_);
      std::erase(windows_, w);
      // True when a web window ends and no other web window is left. With web window A and native
      // window B, ending A ends the program although B is still there; ending B never does.
      last = std::ranges::none_of(windows_, [](const auto& o) { return o->web(); }) && w->web();
    }
    if (w->events) w->events->end_stream();
    w->events.reset();
    w->pending.clear();
    announce_all(announcement("destroyed", *w));
    // The listeners are closed only after the main window's own "destroyed" line has been pushed,
    // so they still receive it.
    if (w->label() == main_label()) {
      for (auto& c : controls_) c->end_stream();
      controls_.clear();
    }
    // Called without the lock held, so the handler may look up or create windows.
    window_event(w->label(), WindowEventKind::destroyed);
    // During exit the status is already settled, so the last window no longer asks for 0.
    if (last && !exiting_) exit(0);
  }

  void accept();
  friend class SocketExchange;
  void opened(const std::shared_ptr<SocketExchange>& connection);
  bool admit(const std::shared_ptr<SocketExchange>& connection,
             const std::shared_ptr<BridgeWindow>& window);

  ShellSpec spec_;
  std::ostream* announce_;
  // Declared ahead of the acceptor, the work guard and the retry timer, which are all built on it.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::unique_ptr<TaskRuntime> runtime_;
  std::unique_ptr<webview::Dialogs> dialogs_;
  std::uint16_t port_ = 0;
  std::string authority_;
  std::string origin_;
  std::mutex windows_lock_;
  std::vector<std::shared_ptr<BridgeWindow>> windows_;
  std::vector<ResponderPtr> controls_;  // loop thread
  // Loop thread: every open connection, oldest first.
  std::list<std::weak_ptr<SocketExchange>> connections_;
  asio::steady_timer accept_retry_{io_};
  std::atomic<int> exit_status_{0};
  bool exiting_ = false;  // loop thread
};

void BridgeWindow::show() {
  // The lookup happens on the calling thread, and self keeps the window alive until the posted
  // work has run. A window already out of the list gives null and nothing is done; one already
  // visible is not announced again.
  asio::post(shell_.io_, [this, self = shell_.find_label(label_)] {
    if (!self || destroyed_ || visible_.exchange(true)) return;
    shell_.announce_all(shell_.announcement("shown", *this));
  });
}

void BridgeWindow::focus() {
  // Posted first, so that "shown" reaches the listeners before "focus". Nothing here sets
  // focused_: it changes when the window's page reports it.
  show();
  asio::post(shell_.io_, [this, self = shell_.find_label(label_)] {
    if (!self || destroyed_) return;
    shell_.announce_all(shell_.announcement("focus", *this));
  });
}

void BridgeWindow::destroy() {
  // Holding self keeps the window alive for end_window even after it has been erased from the
  // list.
  auto self = shell_.find_label(label_);
  if (!self) return;
  asio::post(shell_.io_, [this, self] { shell_.end_window(self); });
}

// --- connections ----------------------------------------------------------------------------

// One connection's requests, answered one at a time in order.
class Exchange : public Responder, public std::enable_shared_from_this<Exchange> {
 public:
  explicit Exchange(BridgeShell& shell) : shell_(shell) {}

  // Takes bytes as they arrive: part of a request, one or several. The parser collects complete
  // requests and pump routes them.
  void received(std::string_view bytes) {
    if (closed_) return;
    if (!parser_.feed(bytes)) {
      // Answer what came before the bad bytes, then refuse them.
      bad_input_ = true;
    }
    pump();
  }

  void respond(HttpResponse response) override {
    if (closed_) return;
    // Cleared before pump is called, which would otherwise route nothing. With two requests
    // received at once, answering the first routes the second from inside this call.
    busy_ = false;
    if (!keep_alive_) response.close = true;
    write(serialize(response));
    if (response.close) {
      finish();
      return;
    }
    pump();
    if (idle()) awaiting_request();
  }
  // Between requests: nothing being answered, no stream open, nothing parsed waiting.
  bool idle() const { return !closed_ && !busy_ && !streaming_ && parser_.ready_count() == 0; }
  void open_stream(std::string_view content_type) override {
    if (closed_) return;
    // busy_ stays set as well, so requests that arrive behind a stream are not routed; the
    // connection serves nothing else until it closes.
    streaming_ = true;
    write(stream_head(content_type));
  }
  bool push(std::string_view data) override {
    if (closed_ || !streaming_) return false;
    // A reader that falls this far behind loses its connection, so that the queue cannot grow
    // without bound.
    if (queued_bytes() > kMaxQueuedBytes) {
      finish();
      return false;
    }
    write(chunk(data));
    return true;
  }
  void end_stream() override {
    if (closed_ || !streaming_) return;
    write(std::string(kLastChunk));
    // A connection that carried a stream is closed after it and not used for another request.
    finish();
  }

 protected:
  virtual void write(std::string bytes) = 0;
  virtual std::size_t queued_bytes() const = 0;
  // Closes once everything written has gone.
  virtual void finish() { closed_ = true; }
  // The connection waits for its next request from now on.
  virtual void awaiting_request() {}
  // No more input is handled and no answer accepted. Bytes written earlier may still be on their
  // way out.
  bool closed_ = false;

 private:
  void pump() {
    auto& ready = parser_.ready();
    // Stops while an answer is outstanding; respond calls pump again, so the answers leave in the
    // order of the requests.
    while (!closed_ && !busy_ && !streaming_ && !ready.empty()) {
      // Taken off the queue before routing, because route may answer at once, and respond then
      // comes back into pump and takes the next one.
      HttpRequest request = std::move(ready.front());
      ready.pop_front();
      busy_ = true;
      keep_alive_ = request.keep_alive;
      // The shared pointer lets an answer that comes later still find the connection, so an
      // Exchange has to be made with make_shared.
      shell_.route(request, shared_from_this());
    }
    // Bad input is refused only once every complete request before it has been answered. After two
    // good requests and then garbage, the peer gets two answers, then the 400, then the close.
    if (!closed_ && !busy_ && !streaming_ && ready.empty() && bad_input_) {
      keep_alive_ = false;
      HttpResponse r = plain_response(400, "bad request");
      r.close = true;
      busy_ = true;
      respond(std::move(r));
    }
  }

  BridgeShell& shell_;
  RequestParser parser_;
  bool busy_ = false;
  bool streaming_ = false;
  bool keep_alive_ = true;
  bool bad_input_ = false;
};

class SocketExchange final : public Exchange {
 public:
  SocketExchange(BridgeShell& shell, asio::io_context& io, tcp::socket socket)
      : Exchange(shell), shell_(shell), io_(io), socket_(std::move(socket)), head_timer_(io) {}

  void start() {
    // Armed before the first read, so a peer that connects and stays silent is closed too.
    awaiting_request();
    read();
  }

  void later(std::function<void()> job) override {
    asio::post(io_, [self = shared_from_this(), job = std::move(job)] { job(); });
  }

  bool admit(const std::shared_ptr<BridgeWindow>& window) override {
    return shell_.admit(std::static_pointer_cast<SocketExchange>(shared_from_this()), window);
  }

  void drop() {
    // Several paths can end up here, such as a read error, a write error and the timer; only the
    // first does anything. Closing the socket makes the pending read end with an error, which
    // releases its hold on this object.
    if (dropped_) return;
    dropped_ = true;
    closed_ = true;
    head_timer_.cancel();
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  bool dropped() const { return dropped_; }
  // The window whose token the connection's requests named; none before the first such request.
  std::weak_ptr<BridgeWindow> window;
  bool admitted = false;

 private:
  void awaiting_request() override {
    // Setting a new time cancels the earlier wait, whose handler then sees an error and returns.
    // Arriving bytes do not restart the timer, and a half-received request still counts as idle,
    // so sending it slowly gains no time. A connection that is being answered or streaming at
    // expiry is left open.
    head_timer_.expires_after(kHeadTimeout);
    // The timer holds the connection only weakly, so a waiting timer does not keep a finished one
    // alive.
    head_timer_.async_wait([weak = std::weak_ptr<SocketExchange>(
                                std::static_pointer_cast<SocketExchange>(shared_from_this()))](
                               const asio::error_code& ec) {
      auto self = weak.lock();
      if (ec || !self || !self->idle()) return;
      self->drop();
    });
  }

  void read() {
    // Reading goes on while an answer or stream is under way, which is how a peer that closes its
    // end is noticed. The handler's shared pointer keeps the connection alive between reads.
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = std::static_pointer_cast<SocketExchange>(shared_from_this())](
                                const asio::error_code& ec, std::size_t n) {
                              if (ec) return self->drop();
                              self->received(std::string_view(self->buffer_.data(), n));
                              if (!self->dropped_) self->read();
                            });
  }

  void write(std::string bytes) override {
    queued_ += bytes.size();
    outbox_.push_back(std::move(bytes));
    // Only one write runs at a time, as two on one socket could mix their bytes. Adding to the
    // deque does not move its front, which the running write still reads.
    if (!writing_) send_next();
  }
  std::size_t queued_bytes() const override { return queued_; }

  void send_next() {
    if (outbox_.empty()) {
      writing_ = false;
      // The second half of finish: the connection closes when the last queued bytes have been
      // sent.
      if (closed_) drop();
      return;
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(outbox_.front()),
                      [self = std::static_pointer_cast<SocketExchange>(shared_from_this())](
                          const asio::error_code& ec, std::size_t) {
                        // Subtracted before the string is removed and also after an error, so
                        // queued_ matches what the outbox holds.
                        self->queued_ -= self->outbox_.front().size();
                        self->outbox_.pop_front();
                        if (ec) return self->drop();
                        self->send_next();
                      });
  }

  void finish() override {
    closed_ = true;
    // With a write under way, closing is left to send_next, so the last answer is not cut off.
    if (!writing_) drop();
  }

  BridgeShell& shell_;
  asio::io_context& io_;
  tcp::socket socket_;
  asio::steady_timer head_timer_;
  std::array<char, 16384> buffer_{};
  std::deque<std::string> outbox_;
  std::size_t queued_ = 0;
  bool writing_ = false;
  bool dropped_ = false;
};

void BridgeShell::accept() {
  acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
    if (ec) {
      // Closing the acceptor at exit ends the accept loop here, and no new accept is started.
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      // Out of descriptors, most likely: try again shortly rather than spin.
      accept_retry_.expires_after(kAcceptRetry);
      accept_retry_.async_wait([this](const asio::error_code& waited) {
        if (!waited && acceptor_.is_open()) accept();
      });
      return;
    }
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    auto connection = std::make_shared<SocketExchange>(*this, io_, std::move(socket));
    // Room is made before the connection starts to read, so the limit holds from its first moment.
    opened(connection);
    connection->start();
    accept();
  });
}

void BridgeShell::opened(const std::shared_ptr<SocketExchange>& connection) {
  std::size_t waiting = 0;
  // The pass that counts also removes the entries of connections that have gone.
  for (auto it = connections_.begin(); it != connections_.end();) {
    auto other = it->lock();
    if (!other || other->dropped()) {
      it = connections_.erase(it);
      continue;
    }
    if (!other->admitted) ++waiting;
    ++it;
  }
  // Added after the count: with 128 others waiting, this one is the 129th and the oldest of them
  // is dropped. As the newest it stands last, so the search below reaches an older one first.
  connections_.push_back(connection);
  // The oldest of those that named no window yet makes way.
  if (waiting < kMaxWaiting) return;
  for (auto& entry : connections_) {
    auto other = entry.lock();
    if (other && !other->admitted && !other->dropped()) {
      other->drop();
      return;
    }
  }
}

bool BridgeShell::admit(const std::shared_ptr<SocketExchange>& connection,
                        const std::shared_ptr<BridgeWindow>& window) {
  // Further requests for the same window cost no search. A connection that names another window
  // goes through the count again and then belongs to that one.
  if (connection->admitted && connection->window.lock() == window) return true;
  std::size_t used = 0;
  std::shared_ptr<SocketExchange> oldest_idle;
  for (auto& entry : connections_) {
    auto other = entry.lock();
    if (!other || other == connection || other->dropped() || !other->admitted ||
        other->window.lock() != window) {
      continue;
    }
    ++used;
    if (!oldest_idle && other->idle()) oldest_idle = other;
  }
  // The count leaves out this connection, so 16 others mean that it would be the 17th. If none of
  // them is idle it is refused, and route answers 503.
  if (used >= kMaxPerWindow) {
    if (!oldest_idle) return false;
    oldest_idle->drop();
  }
  connection->admitted = true;
  connection->window = window;
  return true;
}

// Runs the same request handling without a socket: answers collect in output and posted jobs run
// in place. It keeps the default admit, so the limits on connections do not apply to it.
class MemoryExchange final : public Exchange {
 public:
  using Exchange::Exchange;
  void later(std::function<void()> job) override { job(); }
  std::string output;

 private:
  void write(std::string bytes) override { output += bytes; }
  std::size_t queued_bytes() const override { return output.size(); }
};

}  // namespace

std::string window_address(Shell& shell, std::string_view label) {
  // The cast is unchecked, so the shell must be one that make_bridge made. An unknown label gives
  // an empty text.
  return static_cast<BridgeShell&>(shell).address_of_label(label);
}

std::expected<std::unique_ptr<Shell>, std::string> make_bridge(ShellSpec spec,
                                                               std::ostream* announce) {
  // Has to come before any token is drawn or compared. It gives 1 when the library was started
  // earlier, so only a negative result is a failure.
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium cannot start"));
  auto shell = std::make_unique<BridgeShell>(std::move(spec), announce);
  // The shell is handed out only once it holds its port; the configured windows are made later, in
  // run.
  if (auto listening = shell->listen(); !listening) return std::unexpected(listening.error());
  return shell;
}

std::string serve_connection_bytes(Shell& shell, std::string_view bytes) {
  auto exchange = std::make_shared<MemoryExchange>(static_cast<BridgeShell&>(shell));
  exchange->received(bytes);
  // Holds what was answered by the time received returned; an answer that comes later from another
  // thread is not part of it.
  return exchange->output;
}

}  // namespace pivora::platform::bridge

namespace pivora::platform {
std::expected<std::unique_ptr<Shell>, std::string> open_bridge_shell(ShellSpec spec,
                                                                     std::ostream* announce) {
  return bridge::make_bridge(std::move(spec), announce);
}
}  // namespace pivora::platform
