// `pivora` as `make run` starts it (its data directory, the demo's scripted controller), on the
// loopback bridge with the real `tessel` beside it: the first run lays out the profiles, the
// engine runs with "--sdl" and the absolute data directory, a page at the printed address gets
// the engine's events, a second start ends at once with one line on standard error, a request to
// end stops both programs, the controller overlay chosen in the settings is there after every
// start, the output helper ends with its mapping and no child is left unwaited for, and without
// `tessel` the missing-file text is shown.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "host/testing/tessel_harness.h"
#include "platform/testing/eventually.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::e2e {
namespace {

using namespace std::chrono_literals;
using platform::testing::eventually;

// Generous: every wait is for an event, and this only ends one that never comes. Beside the
// browser files and busy loops on two cores, a driver installation took over a minute.
constexpr auto kWait = 180s;
// The line a second start prints (the program's own constant, written out: this is what the
// user sees).
constexpr std::string_view kAlreadyRunning =
    "pivora: Pivora is already running in this session; this start ends here.";

// The environment `make run` gives the program, over this test's own data directory.
TesselOptions run_options(const std::filesystem::path& program,
                          const std::filesystem::path& data_dir) {
  TesselOptions o;
  o.program = program;
  o.data_dir = data_dir;
  o.stub_script = std::filesystem::path(PIVORA_SOURCE_DIR) / "host/demo/demo_session.jsonl";
  o.environment = {{"PIVORA_SHELL", "bridge"},
                   {"LSAN_OPTIONS", std::string("use_tls=0:print_suppressions=0:suppressions=") +
                                        PIVORA_LSAN_SUPPRESSIONS}};
  return o;
}

// The address line the bridge prints: "http://127.0.0.1:PORT/TOKEN/index.html".
struct PageAddress {
  int port = 0;
  std::string token;
  std::string page;
};

std::optional<PageAddress> read_address(Tessel& program) {
  static const std::regex shape(R"(http://127\.0\.0\.1:(\d+)/([0-9a-f]+)/(\S+))");
  const auto line =
      program.wait_for([](const nlohmann::json& e) { return e.contains("unparsed"); }, kWait);
  if (!line) return std::nullopt;
  std::smatch m;
  const std::string text = (*line)["unparsed"];
  if (!std::regex_match(text, m, shape)) return std::nullopt;
  return PageAddress{std::stoi(m[1]), m[2], m[3]};
}

// One HTTP/1.1 exchange with the bridge as a page's browser makes it, read until `done` holds
// for what came back or the connection ends.
std::string exchange(const PageAddress& at, const std::string& method, const std::string& path,
                     const std::string& body, const std::function<bool(const std::string&)>& done,
                     std::chrono::milliseconds limit = kWait) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(at.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string received;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(at.port);
    std::ostringstream request;
    request << method << " /" << at.token << "/" << path << " HTTP/1.1\r\n"
            << "Host: 127.0.0.1:" << at.port << "\r\nOrigin: " << origin
            << "\r\nContent-Type: application/json\r\nContent-Length: " << body.size()
            << "\r\nConnection: close\r\n\r\n"
            << body;
    const std::string bytes = request.str();
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(bytes.size())) {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      char buffer[4096];
      while (!done(received) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  return received;
}

std::string request(const PageAddress& at, const std::string& method, const std::string& path,
                    const std::string& body = {}) {
  return exchange(at, method, path, body, [](const std::string&) { return false; });
}

// The children of a process, as /proc tells them: (pid, command name).
std::vector<std::pair<pid_t, std::string>> children_of(pid_t parent) {
  std::vector<std::pair<pid_t, std::string>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) found.emplace_back(pid, line.substr(open + 1, close - open - 1));
  }
  return found;
}

std::vector<std::string> nul_separated(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> parts;
  for (std::string part; std::getline(in, part, '\0');) parts.push_back(part);
  return parts;
}

// The engine below the desktop program once it runs: a child named `tessel` whose argument and
// environment blocks are there. A process in the middle of its exec already bears the new
// program's name while both still read empty (the kernel sets them up after the name), which a
// loaded machine leaves long enough to be seen.
pid_t started_engine(pid_t desktop) {
  for (const auto& [pid, name] : children_of(desktop)) {
    const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
    if (name == "tessel" && !nul_separated(proc / "cmdline").empty() &&
        !nul_separated(proc / "environ").empty()) {
      return pid;
    }
  }
  return 0;
}

bool gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class PivoraProgram : public ::testing::Test {
 protected:
  platform::testing::ScratchDir dir_{"pivora_e2e"};
  std::filesystem::path data() const { return dir_.path() / "data"; }
};

TEST_F(PivoraProgram, RunsTheEngineServesThePageAndEndsBothOnRequest) {
  const std::filesystem::path program = PIVORA_PROGRAM_PATH;
  const std::filesystem::path resources = program.parent_path() / "resources";
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
    std::filesystem::remove_all(data());
    auto pivora = Tessel::start(run_options(program, data()));
    ASSERT_TRUE(pivora) << pivora.error();
    const auto address = read_address(*pivora);
    ASSERT_TRUE(address) << pivora->errors(1s);

    // The first run laid out the profiles before the window came up.
    for (const char* id : {"gyro", "keyboard", "gamepad", "cursor", "blank"}) {
      EXPECT_TRUE(std::filesystem::exists(data() / "profiles" / (std::string(id) + ".toml"))) << id;
    }

    // The engine: `tessel` from "resources" with the SDL3 library beside it, and the data
    // directory as an absolute path.
    pid_t engine = 0;
    ASSERT_TRUE(eventually(
        [&] { return (engine = started_engine(static_cast<pid_t>(pivora->pid()))) != 0; }, kWait));
    const auto proc = std::filesystem::path("/proc") / std::to_string(engine);
    EXPECT_EQ(nul_separated(proc / "cmdline"),
              (std::vector<std::string>{(resources / "tessel").string(), "--sdl",
                                        (resources / "libSDL3.so.0").string()}));
    const auto environment = nul_separated(proc / "environ");
    EXPECT_NE(
        std::find(environment.begin(), environment.end(), "PIVORA_DATA_DIR=" + data().string()),
        environment.end());
    EXPECT_TRUE(data().is_absolute());

    // A page at the printed address: its HTML, then the engine's status as events.
    const auto page = request(*address, "GET", address->page);
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page.substr(0, 200);
    const auto listened =
        request(*address, "POST", "__pivora/op",
                R"({"instance":"e2e","op":"event.listen","args":{"event":"engine-status"}})");
    EXPECT_NE(listened.find(R"("ok":true)"), std::string::npos) << listened;
    const auto events = exchange(
        *address, "POST", "__pivora/events", R"({"instance":"e2e"})", [](const std::string& got) {
          return got.find(R"("event":"engine-status")") != std::string::npos;
        });
    EXPECT_NE(events.find(R"("event":"engine-status")"), std::string::npos) << events;

    // A second start in the same session ends at once, leaving the first alone, and says why in
    // one line: on a terminal a silent end looks like a crash.
    const auto second = run_tessel(run_options(program, data()), kWait);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->status, 0);
    EXPECT_EQ(second->out, "");
    EXPECT_EQ(second->err, std::string(kAlreadyRunning) + "\n");
    EXPECT_FALSE(gone(engine));

    // The request to end stops the loop, then the engine.
    ASSERT_EQ(::kill(static_cast<pid_t>(pivora->pid()), signal), 0);
    EXPECT_EQ(pivora->wait_exit(kWait), 0) << pivora->errors(1s);
    EXPECT_TRUE(eventually([&] { return gone(engine); }, kWait));
  }
}

// The overlay task of set-up looks the main window up: it must exist by then on every start, not
// only when the loop happened to create it first.
TEST_F(PivoraProgram, TheOverlayChosenInTheSettingsIsThereAfterEveryStart) {
  std::filesystem::create_directories(data());
  std::ofstream(data() / "settings.json") << R"({"controller_overlay":{"enabled":true}})";
  for (int start = 0; start < 8; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    auto pivora = Tessel::start(run_options(PIVORA_PROGRAM_PATH, data()));
    ASSERT_TRUE(pivora) << pivora.error();
    const auto address = read_address(*pivora);
    ASSERT_TRUE(address) << pivora->errors(1s);
    const auto windows = exchange(
        *address, "POST", "__pivora/control", R"({"instance":"e2e"})", [](const std::string& got) {
          return got.find(R"("label":"controller-overlay")") != std::string::npos;
        });
    EXPECT_NE(windows.find(R"("kind":"created","label":"controller-overlay")"), std::string::npos)
        << windows;
    ASSERT_EQ(::kill(static_cast<pid_t>(pivora->pid()), SIGTERM), 0);
    EXPECT_EQ(pivora->wait_exit(kWait), 0) << pivora->errors(1s);
  }
}

// Reads standard error to its end, so a long report cannot block the program's exit, and checks
// that the program ended with status 0 and the leak checker of a sanitizer build found nothing.
void ends_cleanly(Tessel& program) {
  const auto errors = program.errors(kWait);
  EXPECT_EQ(program.wait_exit(kWait), 0) << errors;
  EXPECT_EQ(errors.find("LeakSanitizer"), std::string::npos) << errors;
}

// The commands' state goes with the program: after a page's snapshot and settings save, every
// object is released at exit, with the leak checker on.
TEST_F(PivoraProgram, ASnapshotAndASettingsSaveLeaveNothingBehindAtExit) {
  auto options = run_options(PIVORA_PROGRAM_PATH, data());
  options.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0");
  auto pivora = Tessel::start(options);
  ASSERT_TRUE(pivora) << pivora.error();
  const auto address = read_address(*pivora);
  ASSERT_TRUE(address) << pivora->errors(1s);
  for (const std::string body :
       {R"({"instance":"e2e","command":"snapshot","args":{}})",
        R"({"instance":"e2e","command":"save_settings","args":{"settings":)"
        R"({"controller_overlay":{"width":240}}}})"}) {
    const auto reply =
        exchange(*address, "POST", "__pivora/invoke", body,
                 [](const std::string& got) { return got.find(R"("seq")") != std::string::npos; });
    EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos) << body << "\n" << reply;
  }
  ASSERT_EQ(::kill(static_cast<pid_t>(pivora->pid()), SIGTERM), 0);
  ends_cleanly(*pivora);
}

// Connections that never finish a request, held open by a thread of the test and opened again
// (up to a thousand a second) when the program closes them: half send nothing, half stop in the
// middle of a request.
class Flood {
 public:
  Flood(int port, std::size_t count) : port_(port), fds_(count, -1) {
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::size_t opened() const { return opened_.load(); }

 private:
  int connect_one(std::size_t index) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (index % 2 == 1) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      const std::string half =
          "POST /" + std::string(64, 'a') +
          "/__pivora/invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
          "\r\nContent-Le";
      (void)::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
    }
    return fd;
  }
  void run() {
    std::vector<pollfd> polled(fds_.size());
    bool first = true;
    while (!stop_) {
      // The first round opens them all; later ones open again at most kReopen of those the
      // program closed, a peer that keeps coming back rather than a storm of connects.
      std::size_t reopened = 0;
      for (std::size_t i = 0; i < fds_.size() && !stop_ && (first || reopened < kReopen); ++i) {
        if (fds_[i] >= 0) continue;
        fds_[i] = connect_one(i);
        if (fds_[i] >= 0) ++opened_;
        ++reopened;
      }
      first = false;
      for (std::size_t i = 0; i < fds_.size(); ++i) polled[i] = {fds_[i], POLLIN, 0};
      ::poll(polled.data(), polled.size(), 100);
      char sink[256];
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (polled[i].revents == 0) continue;
        if (::recv(fds_[i], sink, sizeof sink, 0) > 0) continue;
        ::close(fds_[i]);
        fds_[i] = -1;
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  static constexpr std::size_t kReopen = 100;
  int port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> opened_{0};
  std::thread thread_;
};

std::size_t open_descriptors(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// Thousands of peers that connect and never finish a request, beside the page's own calls: the
// program runs under the descriptor limit of a desktop session, every call and save of the page
// is answered without waiting for the flood's peers to time out, and the program's descriptors
// stay bounded. How quickly the calls are answered is measured in bench/bridge_flood.py.
TEST_F(PivoraProgram, IdleAndHalfSentConnectionsNeverKeepThePageFromBeingServed) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max != RLIM_INFINITY && original.rlim_max < 4096) {
    GTEST_SKIP() << "the flood needs 4096 descriptors";
  }
  // The soft limit of a desktop session, and one far below what the page server alone may hold
  // under a flood: the program lifts its own limit at start, so neither starves it.
  const auto serve_under_flood = [&](rlim_t soft_limit) {
    rlimit desktop = original;
    desktop.rlim_cur = soft_limit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &desktop), 0);
    auto pivora = Tessel::start(run_options(PIVORA_PROGRAM_PATH, data()));
    rlimit flood_limit = original;
    flood_limit.rlim_cur = std::max<rlim_t>(original.rlim_cur, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &flood_limit), 0);
    ASSERT_TRUE(pivora) << pivora.error();
    const auto address = read_address(*pivora);
    ASSERT_TRUE(address) << pivora->errors(1s);
    const auto pid = static_cast<pid_t>(pivora->pid());
    const auto calm = open_descriptors(pid);

    // The snapshots' times apart from the saves': a save waits for the disk as well, which a
    // busy machine can hold up for seconds whatever the page server does.
    std::vector<std::chrono::milliseconds> latencies, save_latencies;
    std::size_t answered = 0, saved = 0, most_descriptors = 0;
    constexpr int kCalls = 40;
    {
      Flood flood(address->port, 2000);
      ASSERT_TRUE(eventually([&] { return flood.opened() >= 2000; }, kWait));
      for (int call = 0; call < kCalls; ++call) {
        const bool save = call % 8 == 7;
        const std::string body =
            save ? R"({"instance":"e2e","command":"save_settings","args":{"settings":)"
                   R"({"controller_overlay":{"width":)" +
                       std::to_string(200 + call) + "}}}}"
                 : R"({"instance":"e2e","command":"snapshot","args":{}})";
        const auto start = std::chrono::steady_clock::now();
        const auto reply = exchange(
            *address, "POST", "__pivora/invoke", body,
            [](const std::string& got) { return got.find(R"("seq")") != std::string::npos; });
        (save ? save_latencies : latencies)
            .push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start));
        if (reply.find(R"("ok":true)") != std::string::npos) {
          ++answered;
          if (save) ++saved;
        }
        most_descriptors = std::max(most_descriptors, open_descriptors(pid));
        std::this_thread::sleep_for(50ms);
      }
      std::cout << "flood: " << flood.opened() << " connections opened\n";
    }
    std::ranges::sort(latencies);
    std::ranges::sort(save_latencies);
    std::cout << "calls answered " << answered << "/" << kCalls << ", saves " << saved << "/"
              << kCalls / 8 << ", snapshot median " << latencies[latencies.size() / 2].count()
              << " ms, max " << latencies.back().count() << " ms, save max "
              << save_latencies.back().count() << " ms, descriptors " << calm << " calm, at most "
              << most_descriptors << " under the flood\n";
    EXPECT_EQ(answered, static_cast<std::size_t>(kCalls)) << pivora->errors(1s);
    EXPECT_EQ(saved, static_cast<std::size_t>(kCalls / 8));
    EXPECT_LT(most_descriptors, calm + 300);
    // A lone peer that stops in the middle of its request is closed a few seconds later. That is
    // also what a call held up behind the flood waits for: the program to give up on peers ahead
    // of it, call after call. A loaded machine slows some calls by seconds too, but leaves the
    // typical one far quicker than that.
    {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<std::uint16_t>(address->port));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
      const std::string half = "GET /" + address->token + "/index.html HTTP/1.1\r\nHo";
      ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), ssize_t(half.size()));
      const auto sent = std::chrono::steady_clock::now();
      pollfd p{fd, POLLIN, 0};
      char byte = 0;
      EXPECT_EQ(::poll(&p, 1, 30000), 1);
      EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
      const auto closed_after = std::chrono::steady_clock::now() - sent;
      std::cout << "a half-sent request was closed after "
                << std::chrono::duration_cast<std::chrono::milliseconds>(closed_after).count()
                << " ms\n";
      EXPECT_GT(closed_after, 3s);
      EXPECT_LT(latencies[latencies.size() / 2], closed_after / 2)
          << "the snapshots waited for the peers' time-outs";
      ::close(fd);
    }
    std::ifstream settings(data() / "settings.json");
    const std::string text((std::istreambuf_iterator<char>(settings)), {});
    EXPECT_NE(text.find(R"("width": 239)"), std::string::npos) << text;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ends_cleanly(*pivora);
  };
  for (const rlim_t soft_limit : {rlim_t{1024}, rlim_t{64}}) {
    SCOPED_TRACE("descriptor limit " + std::to_string(soft_limit));
    serve_under_flood(soft_limit);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
  }
}

// A command of the page, answered: the body of the bridge's reply ({"ok", "value" or "error"}).
nlohmann::json invoke(const PageAddress& at, std::string_view command, const nlohmann::json& args) {
  const nlohmann::json body = {{"instance", "e2e"}, {"command", command}, {"args", args}};
  const auto reply =
      exchange(at, "POST", "__pivora/invoke", body.dump(), [](const std::string& got) {
        const auto head = got.find("\r\n\r\n");
        return head != std::string::npos &&
               nlohmann::json::accept(got.begin() + static_cast<std::ptrdiff_t>(head) + 4,
                                      got.end());
      });
  const auto head = reply.find("\r\n\r\n");
  if (head == std::string::npos) return {{"ok", false}, {"error", "no reply: " + reply}};
  return nlohmann::json::parse(reply.substr(head + 4), nullptr, false);
}

// A process's state letter ('Z' for a child that ended and was never waited for) and command
// line, as /proc tells them; none once it is gone.
std::optional<char> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return std::nullopt;
  return line[line.rfind(')') + 2];
}

// The processes below `parent`, with their state letters: "1234 tessel Z".
std::vector<std::string> processes_below(pid_t parent) {
  std::vector<std::string> found;
  for (const auto& [pid, name] : children_of(parent)) {
    found.push_back(std::to_string(pid) + " " + name + " " + process_state(pid).value_or('?'));
    for (auto& below : processes_below(pid)) found.push_back(std::move(below));
  }
  return found;
}

// The engine's output helper lives only as long as the mapping it serves: once "停止映射" has
// been answered it is gone, and removing HIDMaestro then succeeds. The helpers the desktop
// program starts for the driver's installation and removal, and the engine's output helper, are
// all waited for: none stays behind as a zombie.
TEST_F(PivoraProgram, TheOutputHelperEndsWithItsMappingAndNoChildStaysBehind) {
  std::filesystem::create_directories(data());
  // The mapping needs only HIDMaestro's keyboard and mouse, no hiding.
  std::ofstream(data() / "settings.json") << R"({"auto_hide":false})";
  auto pivora = Tessel::start(run_options(PIVORA_PROGRAM_PATH, data()));
  ASSERT_TRUE(pivora) << pivora.error();
  const auto address = read_address(*pivora);
  ASSERT_TRUE(address) << pivora->errors(1s);
  const auto desktop = static_cast<pid_t>(pivora->pid());
  const auto call = [&](std::string_view command,
                        const nlohmann::json& args = nlohmann::json::object()) {
    return invoke(*address, command, args);
  };
  const nlohmann::json done = {{"cancelled", false}, {"rebootRequired", false}, {"exitCode", 0}};
  pid_t engine = 0;
  ASSERT_TRUE(eventually([&] { return (engine = started_engine(desktop)) != 0; }, kWait));
  // Once the helpers have ended, the engine is all that is left below the program, and nothing
  // below the engine.
  const auto idle = std::vector<std::string>{std::to_string(engine) + " tessel S"};
  const auto only_the_engine = [&] {
    auto below = processes_below(desktop);
    for (auto& line : below) {
      if (line.starts_with(std::to_string(engine) + " ") && !line.ends_with(" Z")) {
        line = idle[0];  // running or sleeping alike
      }
    }
    return below == idle;
  };

  auto installed = call("install_component", {{"kind", "hidmaestro"}});
  ASSERT_EQ(installed["value"], done) << installed.dump();
  EXPECT_TRUE(eventually(only_the_engine, kWait))
      << ::testing::PrintToString(processes_below(desktop));

  ASSERT_EQ(call("engine_action", {{"action", "scan"}})["ok"], true);
  std::string device;
  ASSERT_TRUE(eventually(
      [&] {
        const auto devices = call("snapshot")["value"]["devices"];
        if (!devices.is_array() || devices.empty()) return false;
        device = devices[0]["path"];
        return true;
      },
      kWait));
  const auto started =
      call("start_mapping",
           {{"id", "keyboard"}, {"devicePath", device}, {"emit", true}, {"remember", nullptr}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  std::string state;
  ASSERT_TRUE(eventually(
      [&] {
        state = call("snapshot")["value"]["status"]["state"];
        return state == "running" || state == "faulted";
      },
      kWait));
  ASSERT_EQ(state, "running") << call("snapshot")["value"]["status"].dump();
  pid_t helper = 0;
  for (const auto& [pid, name] : children_of(engine)) {
    const auto line = nul_separated("/proc/" + std::to_string(pid) + "/cmdline");
    if (line.size() > 1 && line[1] == "--hidmaestro-output") helper = pid;
  }
  ASSERT_NE(helper, 0) << ::testing::PrintToString(processes_below(desktop));

  // The stop is answered once the helper has ended and been waited for.
  ASSERT_EQ(call("engine_action", {{"action", "stop"}})["ok"], true);
  EXPECT_TRUE(gone(helper)) << "the output helper is still there: state "
                            << process_state(helper).value_or('?');
  auto removed = call("uninstall_component", {{"kind", "hidmaestro"}, {"method", "direct"}});
  EXPECT_EQ(removed["value"], done) << removed.dump();
  EXPECT_EQ(call("component_status")["value"]["hidmaestro"]["status"], "missing");
  installed = call("install_component", {{"kind", "hidmaestro"}});
  EXPECT_EQ(installed["value"], done) << installed.dump();
  EXPECT_TRUE(eventually(only_the_engine, kWait))
      << ::testing::PrintToString(processes_below(desktop));

  ASSERT_EQ(::kill(desktop, SIGTERM), 0);
  EXPECT_EQ(pivora->wait_exit(kWait), 0) << pivora->errors(1s);
}

TEST_F(PivoraProgram, WithoutTheEngineTheWindowStillOpensWithTheMissingFileText) {
  // The program alone in a folder: no "resources" beside it.
  const auto alone = dir_.path() / "bin" / "pivora";
  std::filesystem::create_directories(alone.parent_path());
  std::filesystem::copy_file(PIVORA_PROGRAM_PATH, alone);
  auto pivora = Tessel::start(run_options(alone, data()));
  ASSERT_TRUE(pivora) << pivora.error();
  ASSERT_TRUE(read_address(*pivora)) << pivora->errors(1s);
  EXPECT_TRUE(children_of(static_cast<pid_t>(pivora->pid())).empty());
  ASSERT_EQ(::kill(static_cast<pid_t>(pivora->pid()), SIGTERM), 0);
  EXPECT_EQ(pivora->wait_exit(kWait), 0);
  EXPECT_NE(pivora->errors(1s).find("pivora: 引擎或 SDL3.dll 缺失，请重新构建或安装"),
            std::string::npos);
}

}  // namespace
}  // namespace pivora::e2e
