/*
 * Exercises the bridge shell, the simulated desktop services and a few shared shell pieces. Most
 * bridge tests build a BridgeFixture, which makes a shell with one main window, splits that
 * window's address into authority and token path, and passes raw HTTP text directly to the shell.
 * The fixture's callbacks record what reached the program, so a test can check both the response
 * and the absence of side effects. The run tests build their own shells instead, because they
 * depend on set-up and on what one run leaves for the next.
 */
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/scratch_dir.h"
#include "platform/webview/bridge/bridge_shell.h"
#include "platform/webview/bridge/http.h"
#include "platform/webview/shell_core.h"
#include "platform/webview/webview_sim.h"

namespace pivora::platform {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Waits for a condition that other threads make true, without sleeping on the happy path.
class Signal {
 public:
  // The change is made under the lock that wait() holds while it tests its condition, so a wake-up
  // cannot slip in between a waiter's check and its sleep.
  void notify(std::function<void()> change) {
    std::lock_guard hold(lock_);
    change();
    cv_.notify_all();
  }
  bool wait(const std::function<bool()>& ready) {
    std::unique_lock hold(lock_);
    // The condition is tested again after every wake-up, and its last result is returned after 30
    // seconds, so a missing event fails the test and does not hang it.
    return cv_.wait_for(hold, std::chrono::seconds(30), ready);
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
};

// A bridge with a main window and a counter of everything that reached the program.
struct BridgeFixture {
  // The callbacks capture this, so the fixture has to stay where it was built for as long as the
  // shell lives.
  BridgeFixture() {
    data_dir = scratch.path();
    ShellSpec spec;
    spec.data_dir = data_dir;
    // Echoes the requested path inside a page with an empty head, which leaves a known place to
    // look for the script the bridge inserts.
    spec.pages = [](std::string_view path) -> std::optional<ServedPage> {
      return ServedPage{"<html><head></head><body>" + std::string(path) + "</body></html>",
                        "text/html; charset=utf-8", "default-src 'self'"};
    };
    // Grants three operations to "main" alone; other operations, and other windows, are refused.
    // The operations test relies on window.close being outside this list.
    spec.granted = [](std::string_view op, std::string_view label) {
      return label == "main" && (op == kOpListen || op == kOpOpenDialog || op == kOpSaveDialog);
    };
    // Counts the call and sends its arguments back, so calls shows exactly how many requests got
    // as far as the program.
    spec.invoke = [this](Shell&, Invocation call, Reply reply) {
      ++calls;
      reply.resolve(call.args.get().dump());
    };
    // Recorded through the signal because events can arrive on the loop thread while the test
    // thread waits for them.
    spec.window_event = [this](Shell&, const WindowEvent& e) {
      signal.notify([&] { events.push_back(e.label + ":" + std::to_string(int(e.kind))); });
    };
    spec.path_chosen = [this](const std::filesystem::path& p, ChosenKind kind) {
      chosen.push_back(p.string() + (kind == ChosenKind::open ? " open" : " save"));
    };
    auto made = bridge::make_bridge(std::move(spec), &announced);
    EXPECT_TRUE(made.has_value());
    shell = std::move(*made);
    WebViewWindowSpec main;
    main.label = "main";
    EXPECT_TRUE(shell->create_window(main).has_value());
    address = bridge::window_address(*shell, "main");
    const auto scheme_end = address.find("//") + 2;
    authority = address.substr(scheme_end, address.find('/', scheme_end) - scheme_end);
    token_path = address.substr(0, address.rfind('/') + 1).substr(scheme_end + authority.size());
  }
  // The loop is told to exit before the join, which would otherwise wait on a run() that nobody
  // ends. The shell is then reset by hand: signal, events and chosen are declared after it and
  // would be destroyed first, while its callbacks still refer to them.
  ~BridgeFixture() {
    if (loop.joinable()) {
      shell->exit(0);
      loop.join();
    }
    shell.reset();
  }

  // Left to the tests that need it; the others send their requests from the test thread with no
  // loop running.
  void run_loop() {
    loop = std::thread([this] { shell->run(); });
  }

  // Adds only Content-Length by itself. Host and Origin come from the caller, so that a test can
  // omit, falsify or repeat them.
  std::string request(std::string_view method, std::string_view target,
                      std::vector<std::string> headers, std::string_view body = "") {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    for (const auto& h : headers) text += h + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    text += body;
    return bridge::serve_connection_bytes(*shell, text);
  }
  std::string host() const { return "Host: " + authority; }
  std::string origin() const { return "Origin: http://" + authority; }

  testing::ScratchDir scratch{"bridge"};
  std::filesystem::path data_dir;
  std::ostringstream announced;
  std::unique_ptr<Shell> shell;
  std::string address, authority, token_path;
  std::atomic<int> calls{0};
  Signal signal;
  std::vector<std::string> events;
  std::vector<std::string> chosen;
  std::thread loop;
};

// "HTTP/1.1 " is 9 characters long, so the code sits at positions 9 to 11: "HTTP/1.1 403
// Forbidden" gives 403. A response with no such status line gives 0, which matches none of the
// expected codes.
int status_of(const std::string& response) {
  if (!response.starts_with("HTTP/1.1 ")) return 0;
  return std::stoi(response.substr(9, 3));
}

TEST(BridgeSecurity, RefusesEveryRequestWithoutItsCredentialsAndTouchesNothing) {
  BridgeFixture f;
  const std::string call = f.token_path + "__pivora/invoke";
  const std::string body = R"({"command":"anything","args":{}})";
  // As long as a real token, so the refusal cannot be put down to a wrong length.
  const std::string unknown_token = "/" + std::string(64, 'a') + "/__pivora/invoke";
  struct Row {
    const char* what;
    std::string method;
    std::string target;
    std::vector<std::string> headers;
  };
  const std::vector<Row> rows = {
      {"no token", "GET", "/index.html", {f.host()}},
      {"no token on a call", "POST", "/__pivora/invoke", {f.host(), f.origin()}},
      {"unknown token", "POST", unknown_token, {f.host(), f.origin()}},
      {"token in upper case",
       "POST",
       "/" +
           [&] {
             // Skips the leading slash and takes the 64 token characters; the row shows that the
             // token is compared with regard to case.
             std::string t = f.token_path.substr(1, 64);
             for (auto& c : t) c = static_cast<char>(std::toupper(c));
             return t;
           }() +
           "/__pivora/invoke",
       {f.host(), f.origin()}},
      {"foreign origin", "POST", call, {f.host(), "Origin: http://evil.example"}},
      {"origin of another port", "POST", call, {f.host(), "Origin: http://127.0.0.1:1"}},
      {"origin named localhost",
       "POST",
       call,
       {f.host(), "Origin: http://localhost:" + f.authority.substr(10)}},
      {"missing origin", "POST", call, {f.host()}},
      {"null origin", "POST", call, {f.host(), "Origin: null"}},
      {"two origins", "POST", call, {f.host(), f.origin(), f.origin()}},
      {"wrong host", "POST", call, {"Host: evil.example", f.origin()}},
      {"rebound host", "POST", call, {"Host: localhost:" + f.authority.substr(10), f.origin()}},
      {"missing host", "POST", call, {f.origin()}},
      {"page with a wrong host", "GET", f.token_path + "index.html", {"Host: evil.example"}},
      {"preflight", "OPTIONS", call, {f.host(), f.origin(), "Access-Control-Request-Method: POST"}},
      {"events from a foreign origin",
       "POST",
       f.token_path + "__pivora/events",
       {f.host(), "Origin: http://evil.example"}},
      {"focus from a foreign origin",
       "POST",
       f.token_path + "__pivora/focus",
       {f.host(), "Origin: http://evil.example"}},
  };
  for (const auto& row : rows) {
    const auto response = f.request(row.method, row.target, row.headers,
                                    row.method == "POST" ? body : std::string_view());
    EXPECT_EQ(status_of(response), 403) << row.what << "\n" << response;
    // An Access-Control-Allow header would tell a browser that a page of another origin may read
    // the answer, so it must be absent from refusals as well.
    EXPECT_THAT(response, ::testing::Not(HasSubstr("Access-Control-Allow"))) << row.what;
  }
  // Checked before the accepted call below, which raises the counter to 1.
  EXPECT_EQ(f.calls.load(), 0);
  EXPECT_TRUE(f.events.empty());

  // The same call with its credentials reaches the program, so the refusals above are real.
  const auto accepted = f.request("POST", call, {f.host(), f.origin()}, body);
  EXPECT_EQ(status_of(accepted), 200) << accepted;
  EXPECT_EQ(f.calls.load(), 1);
  EXPECT_THAT(accepted, ::testing::Not(HasSubstr("Access-Control-Allow")));
}

TEST(BridgeSecurity, AWindowsTokenDiesWithIt) {
  BridgeFixture f;
  WebViewWindowSpec second;
  second.label = "binding-window";
  ASSERT_TRUE(f.shell->create_window(second).has_value());
  const auto address = bridge::window_address(*f.shell, "binding-window");
  const auto target = address.substr(address.find('/', 7));
  const auto call = target.substr(0, target.rfind('/') + 1) + "__pivora/invoke";
  // Shows that the token works while the window lives; without this the 403s further down would
  // prove nothing.
  EXPECT_EQ(status_of(f.request("POST", call, {f.host(), f.origin()}, "{}")), 200);
  const int before = f.calls.load();

  f.run_loop();
  f.shell->window("binding-window")->destroy();
  // The condition reads events under the lock that the fixture's callback takes to add to them,
  // since the loop now runs on another thread.
  ASSERT_TRUE(f.signal.wait([&] {
    return std::ranges::find(f.events,
                             "binding-window:" + std::to_string(int(WindowEventKind::destroyed))) !=
           f.events.end();
  }));
  // Tries both the call and the page itself, each with the method it would normally use.
  for (const auto& path : {call, target}) {
    EXPECT_EQ(status_of(f.request(path.ends_with("invoke") ? "POST" : "GET", path,
                                  {f.host(), f.origin()}, R"({"command":"x","args":{}})")),
              403)
        << path;
  }
  EXPECT_EQ(f.calls.load(), before);
  EXPECT_EQ(f.shell->window("binding-window"), nullptr);
}

// A window's focus is what its page reports: another page loaded in the window has told nothing
// yet, so the window has lost the focus until that page says it has it.
TEST(BridgeRequests, AWindowsFocusFollowsWhatItsCurrentPageReports) {
  BridgeFixture f;
  auto& main = *f.shell->window("main");
  const std::string focus = f.token_path + "__pivora/focus";
  // The instance names the page that is reporting, which lets the test play two pages loaded one
  // after the other in the same window.
  const auto report = [&](std::string_view instance, bool focused) {
    const std::string body = std::string(R"({"instance":")") + std::string(instance) +
                             R"(","focused":)" + (focused ? "true" : "false") + "}";
    return status_of(f.request("POST", focus, {f.host(), f.origin()}, body));
  };
  EXPECT_FALSE(main.is_focused());
  EXPECT_EQ(report("first", true), 200);
  EXPECT_TRUE(main.is_focused());
  // A repeated report changes nothing: the event list at the end holds one focused entry for the
  // two reports from "first".
  EXPECT_EQ(report("first", true), 200);
  // The "second" page only makes a call and says nothing about focus, yet its new instance name is
  // enough to take the focus away from the window.
  EXPECT_EQ(status_of(f.request("POST", f.token_path + "__pivora/invoke", {f.host(), f.origin()},
                                R"({"instance":"second","command":"anything","args":{}})")),
            200);
  EXPECT_FALSE(main.is_focused());
  EXPECT_EQ(report("second", true), 200);
  EXPECT_TRUE(main.is_focused());
  const auto kind = [](WindowEventKind k) { return "main:" + std::to_string(int(k)); };
  // Compares the whole list, so an extra or reordered event fails as surely as a missing one.
  EXPECT_EQ(f.events, (std::vector<std::string>{kind(WindowEventKind::focused),
                                                kind(WindowEventKind::focus_lost),
                                                kind(WindowEventKind::focused)}));
}

TEST(BridgeRequests, PagesCarryTheirPolicyThePageGlobalFirstAndNoCrossOriginHeaders) {
  BridgeFixture f;
  const auto page = f.request("GET", f.token_path + "index.html", {f.host()});
  EXPECT_EQ(status_of(page), 200) << page;
  EXPECT_THAT(page, HasSubstr("Content-Security-Policy: default-src 'self'\r\n"));
  EXPECT_THAT(page, HasSubstr("Referrer-Policy: no-referrer\r\n"));
  // The fixture's head is empty, so this exact text proves that the script tag stands directly
  // after the opening head tag.
  EXPECT_THAT(page, HasSubstr("<head><script src=\"" + f.token_path +
                              "__pivora/global.js\"></script></head>"));
  const auto script = f.request("GET", f.token_path + "__pivora/global.js", {f.host()});
  EXPECT_EQ(status_of(script), 200);
  // The base contains the window's token path, so addresses the page builds on it carry the token.
  EXPECT_THAT(script, HasSubstr(R"("base":")" + f.token_path + R"(__pivora/")"));
  EXPECT_THAT(script, HasSubstr("window.__PIVORA__"));
}

TEST(BridgeRequests, BadBytesAre400AndClose) {
  BridgeFixture f;
  // None of these has a valid token, yet the expected answer is 400 and not 403: malformed text is
  // turned away before credentials are considered.
  const std::string inputs[] = {
      "GARBAGE\r\n\r\n",
      "GET / HTTP/9\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n",
      "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: upgrade\r\n\r\n",
  };
  for (const auto& bytes : inputs) {
    const auto out = bridge::serve_connection_bytes(*f.shell, bytes);
    EXPECT_EQ(status_of(out), 400) << bytes << "\n" << out;
    EXPECT_THAT(out, HasSubstr("Connection: close"));
  }
  EXPECT_EQ(f.calls.load(), 0);
}

// Set-up hands work to other threads that look the configured windows up (the overlay task
// needs "main"), so they exist when it runs; a failed set-up leaves none behind.
TEST(BridgeRun, SetupFindsTheConfiguredWindowsAndTheAddressFollowsIt) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "set-up fails" : "set-up succeeds");
    testing::ScratchDir scratch{"bridge-run"};
    ShellSpec spec;
    spec.data_dir = scratch.path();
    WebViewWindowSpec main;
    main.label = "main";
    spec.windows.push_back(main);
    bool saw_main = false;
    spec.setup = [&](Shell& shell) -> std::expected<void, std::string> {
      saw_main = shell.window("main") != nullptr;
      if (fails) return std::unexpected(std::string("no data directory"));
      // Exit is requested from within set-up, and run() must still honour it and return 0 instead
      // of waiting in the loop.
      shell.exit(0);
      return {};
    };
    std::ostringstream announced;
    auto shell = bridge::make_bridge(std::move(spec), &announced);
    ASSERT_TRUE(shell.has_value());
    EXPECT_EQ((*shell)->run(), fails ? 1 : 0);
    EXPECT_TRUE(saw_main);
    // Holds on both paths: the window is gone once run() has returned, whether set-up succeeded or
    // failed.
    EXPECT_EQ((*shell)->window("main"), nullptr);
    if (fails) {
      // The address is announced only after set-up succeeds, so a failed run leaves the stream
      // empty.
      EXPECT_EQ(announced.str(), "");
    } else {
      EXPECT_THAT(announced.str(), StartsWith("http://127.0.0.1:"));
    }
  }
}

// A browser keeps a page's stored state per origin: the main window's address (port and token)
// stays from one run to the next while its port is free, and moves on when it is not.
TEST(BridgeRun, TheMainAddressStaysFromRunToRunWhileItsPortIsFree) {
  // One data directory serves all the runs below; a fresh one for each run would hide what is
  // carried over between them.
  testing::ScratchDir scratch{"bridge-address"};
  const auto address_of_run = [&](bool keep, std::unique_ptr<Shell>* kept = nullptr) {
    ShellSpec spec;
    spec.data_dir = scratch.path();
    WebViewWindowSpec main;
    main.label = "main";
    spec.windows.push_back(main);
    spec.setup = [](Shell& shell) -> std::expected<void, std::string> {
      shell.exit(0);
      return {};
    };
    std::ostringstream announced;
    auto shell = bridge::make_bridge(std::move(spec), &announced);
    EXPECT_TRUE(shell.has_value());
    if (!shell) return std::string();
    if (keep) {
      // Listening, not run: its port stays taken.
      std::string address = announced.str();
      *kept = std::move(*shell);
      return address;
    }
    (*shell)->run();
    // The shell is destroyed on return, so its port is free again when the next run starts.
    return announced.str();
  };
  const auto first = address_of_run(false);
  ASSERT_THAT(first, StartsWith("http://127.0.0.1:"));
  EXPECT_EQ(address_of_run(false), first);

  // Holding a shell that is never run occupies the remembered port and forces the next run onto
  // another.
  std::unique_ptr<Shell> holder;
  (void)address_of_run(true, &holder);
  const auto moved = address_of_run(false);
  const auto port_of = [](const std::string& a) { return a.substr(0, a.find('/', 7)); };
  const auto token_of = [](const std::string& a) { return a.substr(a.find('/', 7), 66); };
  EXPECT_NE(port_of(moved), port_of(first));
  EXPECT_NE(token_of(moved), token_of(first)) << "a token belongs to its port";
  // Frees the first port again. The next run still uses the second, so it is the latest address
  // that is remembered, not the earliest.
  holder.reset();
  EXPECT_EQ(address_of_run(false), moved) << "the new port is the one kept";

  // Only the user can read the token.
  std::filesystem::path token_file;
  const auto runtime = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "pivora";
  for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
    if (entry.path().filename() == "bridge-" + port_of(moved).substr(17) + "-main.token") {
      token_file = entry.path();
    }
  }
  ASSERT_FALSE(token_file.empty());
  // The mask drops the set-id and sticky bits, and what remains must be exactly 0600.
  EXPECT_EQ(std::filesystem::status(token_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(BridgeOperations, GrantsDialogsAndChosenPaths) {
  BridgeFixture f;
  std::filesystem::create_directories(f.data_dir / "platform-sim");
  // Three answers for four valid dialogs, so the last one meets an empty queue. The temporary
  // stream closes at the end of the statement, which puts the file on disk before the first
  // request.
  std::ofstream(f.data_dir / "platform-sim" / "dialog-answers.json")
      << R"({"answers": [["/home/u/in.toml"], null, ["/home/u/out.json"]]})";
  const auto op = [&](std::string_view body) {
    // The JSON begins after the blank line that ends the headers; the 4 skips its two line breaks.
    const auto out = f.request("POST", f.token_path + "__pivora/op", {f.host(), f.origin()}, body);
    return json::parse(out.substr(out.find("\r\n\r\n") + 4));
  };
  struct Row {
    const char* body;
    json expected;
  };
  // Order matters here, because the dialogs draw on one shared queue from the front.
  const Row rows[] = {
      {R"({"op":"dialog.open","args":{"title":"导入"}})",
       {{"ok", true}, {"value", "/home/u/in.toml"}, {"seq", 0}}},
      // The user cancels: nothing is chosen.
      {R"({"op":"dialog.save","args":{}})", {{"ok", true}, {"value", nullptr}, {"seq", 0}}},
      {R"({"op":"dialog.save","args":{"filters":[{"name":"JSON","extensions":["json"]}]}})",
       {{"ok", true}, {"value", "/home/u/out.json"}, {"seq", 0}}},
      // The queue is empty: cancelled.
      {R"({"op":"dialog.open","args":{"multiple":true}})",
       {{"ok", true}, {"value", nullptr}, {"seq", 0}}},
      {R"({"op":"dialog.open","args":{"multiple":"yes"}})",
       {{"ok", false},
        {"error", "invalid arguments for dialog.open: multiple must be true or false"},
        {"seq", 0}}},
      {R"({"op":"window.set_theme","args":{"theme":"dark"}})",
       {{"ok", false},
        {"error", "shell operation window.set_theme is not allowed in this window"},
        {"seq", 0}}},
      {R"({"op":"window.close","args":{}})",
       {{"ok", false},
        {"error", "shell operation window.close is not allowed in this window"},
        {"seq", 0}}},
      {R"({"op":"event.listen","args":{"event":"engine-status"}})",
       {{"ok", true}, {"value", 1}, {"seq", 0}}},
  };
  for (const auto& row : rows) EXPECT_EQ(op(row.body), row.expected) << row.body;
  // Only real choices are reported, each with its kind; cancelled and refused dialogs add nothing.
  EXPECT_EQ(f.chosen, (std::vector<std::string>{"/home/u/in.toml open", "/home/u/out.json save"}));
  // Shell operations are handled by the shell itself and do not reach the program's invoke
  // callback.
  EXPECT_EQ(f.calls.load(), 0);
}

TEST(ShellPieces, ReplySlotsAnswerOnceAndNeverStaySilent) {
  // Each block ends a reply's life, so an answer given on destruction shows up here. The first
  // reply adds a single entry despite a late reject and its destruction; the dropped one answers
  // with an error.
  std::vector<std::pair<bool, std::string>> answers;
  const auto sink = [&](bool ok, std::string text) { answers.emplace_back(ok, text); };
  {
    Reply reply("first_wins", sink);
    reply.resolve("42");
    reply.reject("late");
  }
  { Reply dropped("forgotten", sink); }
  {
    Reply unknown("no_such_command", sink);
    unknown.not_found();
  }
  EXPECT_EQ(answers, (std::vector<std::pair<bool, std::string>>{
                         {true, "42"},
                         {false, R"("command forgotten gave no reply")"},
                         {false, R"("command no_such_command not found")"}}));
}

// Values are kept by type: the second int is refused and the first stays, and a type that was not
// stored gives null.
TEST(ShellPieces, ManagedStateKeepsTheFirstValueOfAType) {
  BridgeFixture f;
  EXPECT_TRUE(f.shell->manage(std::make_shared<int>(1)));
  EXPECT_FALSE(f.shell->manage(std::make_shared<int>(2)));
  EXPECT_EQ(*f.shell->state<int>(), 1);
  EXPECT_EQ(f.shell->state<double>(), nullptr);
}

TEST(ShellPieces, ThreadsGetTheStackTheyAskFor) {
  std::size_t stack = 0;
  auto thread = start_thread("stack-check", 8u << 20, [&] {
    pthread_attr_t attr;
    // Reads the attributes of the running thread, so the size checked is what the thread really
    // received, not what was requested.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(thread.has_value());
  // The join also makes the thread's write to stack visible before it is read here.
  thread->join();
  EXPECT_GE(stack, 8u << 20);
  // One byte is below the smallest stack the system accepts; the request must fail, not fall back
  // to a default size.
  EXPECT_FALSE(start_thread("too-small", 1, [] {}).has_value());
}

TEST(ShellPieces, ThePageGlobalComesBeforeTheStartScript) {
  const auto script = webview::page_global_script(R"({"transport":"bridge","base":"/t/"})",
                                                  "window.__PIVORA_BINDING_WINDOW__ = true;");
  const auto config = script.find(R"(const config = {"transport":"bridge","base":"/t/"};)");
  const auto flag = script.find("window.__PIVORA_BINDING_WINDOW__ = true;");
  ASSERT_NE(config, std::string::npos);
  ASSERT_NE(flag, std::string::npos);
  // The start script may use the page global, so the configuration has to come earlier in the
  // text.
  EXPECT_LT(config, flag);
}

TEST(SimDesktop, MonitorsDialogAnswersAndOpenedLocations) {
  testing::ScratchDir scratch("sim");
  const auto& dir = scratch.path();
  // Nothing has been written yet, so this is the built-in monitor.
  EXPECT_EQ(sim::sim_monitors(dir),
            (std::vector<Monitor>{
                {"DISPLAY1", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0, true}}));
  std::filesystem::create_directories(dir / "platform-sim");
  // Monitor B leaves out work_area, scale and primary to exercise the fallbacks; its work area
  // must equal its bounds.
  std::ofstream(dir / "platform-sim" / "monitors.json")
      << R"({"monitors": [{"name": "A", "x": 0, "y": 0, "width": 2560, "height": 1440,
            "work_area": {"x": 0, "y": 0, "width": 2560, "height": 1400}, "scale": 1.5,
            "primary": true}, {"name": "B", "x": 2560, "y": 0, "width": 1280,
            "height": 1024}]})";
  const auto monitors = sim::sim_monitors(dir);
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].work_area.size, (LogicalSize{2560, 1400}));
  EXPECT_EQ(monitors[0].scale_factor, 1.5);
  EXPECT_EQ(monitors[1].work_area, monitors[1].bounds);

  // Two calls, to show that the second adds a line and does not overwrite the first.
  sim::sim_open_location(dir, "/data/profiles");
  sim::sim_open_location(dir, "https://example.invalid/releases");
  std::ifstream log(dir / "platform-sim" / "opened-locations.jsonl");
  std::string a, b;
  std::getline(log, a);
  std::getline(log, b);
  // The quotes belong to the line, because each location is stored as a JSON string.
  EXPECT_EQ(a, R"("/data/profiles")");
  EXPECT_EQ(b, R"("https://example.invalid/releases")");
}

TEST(ShellPieces, AnIconThatIsNoIconFailsWithAReason) {
  const std::uint8_t junk[] = {1, 2, 3, 4};
  const auto decoded = decode_icon(junk, 32);
  ASSERT_FALSE(decoded.has_value());
  // A failure has to carry a text, since an empty reason would tell the caller nothing.
  EXPECT_FALSE(decoded.error().empty());
}

}  // namespace
}  // namespace pivora::platform
