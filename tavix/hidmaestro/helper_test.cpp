#include "tavix/hidmaestro/helper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/testing/scratch_dir.h"

namespace tavix::hidmaestro {
namespace {

namespace platform = pivora::platform;
namespace hh = helper;
using namespace std::chrono_literals;

TEST(HelperMessages, RequestLines) {
  struct Case {
    HelperRequest request;
    std::string_view line;
  };
  const Case cases[] = {
      {hh::Ping{}, "{\"cmd\":\"ping\"}\n"},
      {hh::Hello{780, false}, "{\"cmd\":\"hello\",\"parent_pid\":780,\"persist\":false}\n"},
      {hh::Destroy{"SWD\\HIDMAESTRO\\PV1"},
       "{\"cmd\":\"destroy\",\"instance_id\":\"SWD\\\\HIDMAESTRO\\\\PV1\"}\n"},
      {hh::AssignXInputSlot{"pad", std::nullopt, std::nullopt, 2},
       "{\"cmd\":\"assign_x_input_slot\",\"device_id\":\"pad\",\"vid\":null,\"pid\":null,"
       "\"slot\":2}\n"},
      {hh::AssignXInputSlot{"pad", 0x045E, 0x028E, 18446744073709551615ull},
       "{\"cmd\":\"assign_x_input_slot\",\"device_id\":\"pad\",\"vid\":1118,\"pid\":654,"
       "\"slot\":18446744073709551615}\n"},
      {hh::HidHideApply{{}, {}, true, {}, {}},
       "{\"cmd\":\"hid_hide_apply\",\"blacklist\":[],\"whitelist\":[],\"active\":true,"
       "\"keep_on_exit\":[],\"release\":[]}\n"},
      {hh::Create{"pivora.pad", "{\"a\":\"\x01\t\"}", 4294967295u},
       "{\"cmd\":\"create\",\"device_id\":\"pivora.pad\",\"profile_json\":"
       "\"{\\\"a\\\":\\\"\\u0001\\t\\\"}\",\"index_hint\":4294967295}\n"},
      {hh::RearriveXInput{"\xE4\xB8\xAD"},
       "{\"cmd\":\"rearrive_x_input\",\"device_id\":\"\xE4\xB8\xAD\"}\n"},
      {hh::Shutdown{}, "{\"cmd\":\"shutdown\"}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_helper_request(c.request), c.line);
  EXPECT_EQ(encode_helper_request(hh::Ping{}).size(), 15u);
}

TEST(HelperMessages, ReplyRules) {
  struct Good {
    std::string_view text;
    Response response;
  };
  const Good good[] = {
      {R"({"result":"ok"})", hh::Ok{}},
      {R"({"detail":null,"result":"ok"})", hh::Ok{}},
      {R"({"result":"ok","detail":"done","extra":[1,{"x":2}]})", hh::Ok{"done"}},
      {R"({"result":"status","version":"1.2","driver_installed":true})", hh::Status{true, "1.2"}},
      {R"({"result":"created","instance_id":"ROOT\\X\\1","index":4294967295})",
       hh::Created{"ROOT\\X\\1", 4294967295u}},
      {R"({"result":"devices","devices":[{"instance_id":"a","index":1,"vid":2,"pid":3},)"
       R"(["b",4,5,6,"pad"],["c",7,8,9]]})",
       hh::Devices{{{"a", 1, 2, 3, ""}, {"b", 4, 5, 6, "pad"}, {"c", 7, 8, 9, ""}}}},
      {R"({"result":"hid_hide_state","present":true,"active":false,"hidden":["a"]})",
       hh::HidHideState{true, false, {"a"}}},
      {R"({"result":"error","message":"shutting down"})", hh::Error{"shutting down"}},
      {R"(["created","ROOT\\X\\1",3])", hh::Created{"ROOT\\X\\1", 3}},
      {R"(["ok",null])", hh::Ok{}},
  };
  for (const Good& g : good) {
    const auto r = decode_response(g.text);
    ASSERT_TRUE(r.has_value()) << g.text << ": " << r.error();
    EXPECT_EQ(*r, g.response) << g.text;
  }
  const std::string_view bad[] = {
      R"({"result":"created","instance_id":"x","index":4294967296})",
      R"({"result":"created","instance_id":"x","index":-1})",
      R"({"result":"created","instance_id":"x","index":1.0})",
      R"({"result":"devices","devices":[{"instance_id":"a","index":1,"pid":3}]})",
      R"({"result":"error"})",
      R"({"result":"ok","result":"ok"})",
      R"({"detail":"x"})",
      R"({"result":"status","driver_installed":1,"version":"1"})",
      R"({"result":"ok","detail":"a","detail":"b"})",
      R"({"result":"ok"} x)",
      R"(["created","x"])",
      R"(["created","x",1,2])",
      R"("ok")",
      "",
  };
  for (std::string_view text : bad) EXPECT_FALSE(decode_response(text).has_value()) << text;
  const auto unknown = decode_response(R"({"result":"fine"})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().find("`fine`"), std::string::npos) << unknown.error();
  for (const char* name : {"ok", "status", "created", "devices", "hid_hide_state", "error"}) {
    EXPECT_NE(unknown.error().find(std::string("`") + name + "`"), std::string::npos) << name;
  }
  EXPECT_NE(decode_response(R"({"result":"error"})").error().find("message"), std::string::npos);
}

// A helper in this process: serves the pipe, logs every request line and answers through a
// handler (no answer: the connection is closed instead).
class FakeHelper {
 public:
  using Handler = std::function<std::optional<std::string>(const std::string& line, int conn)>;
  FakeHelper(platform::NamedPipes& pipes, Handler handler) : handler_(std::move(handler)) {
    auto listener = pipes.listen(kHelperPipe);
    EXPECT_TRUE(listener.has_value());
    listener_ = std::move(*listener);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeHelper() {
    stop_ = true;
    // Wake the accept with one last connection.
    if (pipes_for_stop_ != nullptr) (void)pipes_for_stop_->connect(kHelperPipe);
    thread_.join();
  }
  void stopper(platform::NamedPipes& pipes) { pipes_for_stop_ = &pipes; }
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }

 private:
  void serve() {
    int conn_number = 0;
    while (!stop_) {
      auto conn = listener_->accept();
      if (!conn || stop_) return;
      const int number = conn_number++;
      std::string pending;
      std::uint8_t buf[4096];
      while (true) {
        const auto n = (*conn)->read(buf);
        if (!n || *n == 0) break;
        pending.append(reinterpret_cast<const char*>(buf), *n);
        bool closed = false;
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
          const std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          {
            std::lock_guard lock(mu_);
            log_.push_back(std::to_string(number) + " " + line);
          }
          const auto reply = handler_(line, number);
          if (!reply) {
            closed = true;
            break;
          }
          (void)(*conn)->write(
              std::span(reinterpret_cast<const std::uint8_t*>(reply->data()), reply->size()));
        }
        if (closed) break;
      }
    }
  }

  Handler handler_;
  std::unique_ptr<platform::PipeListener> listener_;
  platform::NamedPipes* pipes_for_stop_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

class FakeClock final : public platform::MonotonicClock {
 public:
  platform::MonoInstant now() override { return t; }
  platform::MonoInstant t{};
};

class HelperPipe : public ::testing::Test {
 protected:
  HelperEnvironment env(std::filesystem::path exe = "/nonexistent/tessel") {
    return HelperEnvironment{
        *pipes_, *processes_,
        clock_,  [this](std::chrono::milliseconds d) { clock_.t += d; },
        780,     [exe]() -> std::expected<std::filesystem::path, std::string> {
                               return exe; }};
  }
  std::unique_ptr<FakeHelper> helper(FakeHelper::Handler handler) {
    auto h = std::make_unique<FakeHelper>(*pipes_, std::move(handler));
    h->stopper(*pipes_);
    return h;
  }
  static std::string ok() { return "{\"result\":\"ok\"}\n"; }
  static std::string status() {
    return "{\"result\":\"status\",\"driver_installed\":true,\"version\":\"1\"}\n";
  }
  static bool is(const std::string& line, std::string_view cmd) {
    return line.find("\"cmd\":\"" + std::string(cmd) + "\"") != std::string::npos;
  }

  platform::testing::ScratchDir dir_{"helper"};
  std::unique_ptr<platform::NamedPipes> pipes_ = platform::open_named_pipes(dir_.context());
  std::unique_ptr<platform::Processes> processes_ = platform::open_processes(dir_.context());
  FakeClock clock_;
};

TEST_F(HelperPipe, ExchangeReadsOneLine) {
  const std::string big = "{\"result\":\"ok\",\"detail\":\"" + std::string(20000, 'x') + "\"}";
  auto h = helper([&](const std::string& line, int) -> std::optional<std::string> {
    if (is(line, "ping")) return ok() + status();  // two lines in one chunk
    if (is(line, "list_devices")) return " " + big + "\r\n";
    if (is(line, "shutdown")) return std::string("\xFF\n");
    return std::nullopt;
  });
  auto pipe = pipes_->connect(kHelperPipe);
  ASSERT_TRUE(pipe.has_value());
  EXPECT_EQ(helper_exchange(**pipe, hh::Ping{}), Response{hh::Ok{}});
  EXPECT_EQ(helper_exchange(**pipe, hh::ListDevices{}), Response{hh::Ok{std::string(20000, 'x')}});
  EXPECT_EQ(helper_exchange(**pipe, hh::Shutdown{}).error().display(),
            "stream did not contain valid UTF-8");
  // The helper closes the pipe before answering.
  const auto closed = helper_exchange(**pipe, hh::EnsureDriver{});
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().display().starts_with("bad response: ")) << closed.error().display();
}

TEST_F(HelperPipe, DestroySequences) {
  int hello_refusals = 0;
  std::string destroy_reply = ok();
  auto h = helper([&](const std::string& line, int) -> std::optional<std::string> {
    if (is(line, "ping")) return status();
    if (is(line, "hello")) {
      if (hello_refusals > 0) {
        --hello_refusals;
        return std::string("{\"result\":\"error\",\"message\":\"not now\"}\n");
      }
      return ok();
    }
    if (is(line, "destroy")) return destroy_reply;
    return std::nullopt;
  });
  // The fake serves one connection at a time: the first client is gone before the second.
  auto client = std::make_unique<HelperClient>(env());
  ASSERT_TRUE(destroy_via_helper(*client, "ROOT\\HIDClass\\PV1").has_value());
  ASSERT_TRUE(destroy_via_helper(*client, "ROOT\\HIDClass\\PV2").has_value());
  EXPECT_EQ(h->log(), (std::vector<std::string>{
                          "0 {\"cmd\":\"ping\"}",
                          "0 {\"cmd\":\"hello\",\"parent_pid\":780,\"persist\":false}",
                          "0 {\"cmd\":\"destroy\",\"instance_id\":\"ROOT\\\\HIDClass\\\\PV1\"}",
                          "0 {\"cmd\":\"ping\"}",
                          "0 {\"cmd\":\"destroy\",\"instance_id\":\"ROOT\\\\HIDClass\\\\PV2\"}",
                      }));

  destroy_reply = "{\"result\":\"created\",\"instance_id\":\"x\",\"index\":1}\n";
  EXPECT_EQ(destroy_via_helper(*client, "X").error().display(),
            "helper error: unexpected response to Destroy");
  destroy_reply = "{\"result\":\"error\",\"message\":\"no such device\"}\n";
  EXPECT_EQ(destroy_via_helper(*client, "X").error().display(), "helper error: no such device");
  client.reset();

  // A refused hello leaves the connection ungreeted: the next request greets again.
  HelperClient second(env());
  hello_refusals = 1;
  EXPECT_EQ(destroy_via_helper(second, "X").error().display(), "helper error: not now");
  destroy_reply = ok();
  const auto before = h->log().size();
  ASSERT_TRUE(destroy_via_helper(second, "Y").has_value());
  const auto log = h->log();
  ASSERT_EQ(log.size(), before + 3);
  EXPECT_TRUE(is(log[before], "ping"));
  EXPECT_TRUE(is(log[before + 1], "hello"));
  EXPECT_TRUE(is(log[before + 2], "destroy"));
}

TEST_F(HelperPipe, ShuttingDownAndBrokenPipesAreRetriedOnce) {
  int shutting_down = 1;
  int hangups = 0;
  auto h = helper([&](const std::string& line, int) -> std::optional<std::string> {
    if (is(line, "ping")) return status();
    if (is(line, "hello")) return ok();
    if (is(line, "destroy")) {
      if (hangups > 0) {
        --hangups;
        return std::nullopt;
      }
      if (shutting_down > 0) {
        --shutting_down;
        return std::string("{\"result\":\"error\",\"message\":\"helper shutting down\"}\n");
      }
      return ok();
    }
    return std::nullopt;
  });
  HelperClient client(env());
  ASSERT_TRUE(destroy_via_helper(client, "A").has_value());
  int destroys = 0;
  for (const auto& line : h->log()) destroys += is(line, "destroy") ? 1 : 0;
  EXPECT_EQ(destroys, 2);
  EXPECT_EQ(h->log().back().substr(0, 2), "1 ");  // on a new connection

  shutting_down = 2;
  EXPECT_EQ(destroy_via_helper(client, "B").error().display(),
            "helper error: helper shutting down");

  hangups = 1;
  ASSERT_TRUE(destroy_via_helper(client, "C").has_value());
  hangups = 2;
  const auto failed = destroy_via_helper(client, "D");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().display().starts_with("helper io error: "))
      << failed.error().display();
}

TEST_F(HelperPipe, AHelperThatIsNotOursIsNotUsed) {
  // A running pipe whose server answers the probe with "ok" is closed and a new helper started;
  // here the start is declined.
  auto h = helper([&](const std::string&, int) -> std::optional<std::string> { return ok(); });
  std::ofstream(dir_.path() / "platform-sim" / "faults.json") << R"({"elevation_declined": true})";
  HelperClient client(env("/bin/true"));
  EXPECT_EQ(destroy_via_helper(client, "X").error().display(),
            "spawn elevated helper failed: The operation was canceled by the user. (os error "
            "1223)");
  EXPECT_EQ(h->log(), std::vector<std::string>{"0 {\"cmd\":\"ping\"}"});
}

class HelperProcess : public HelperPipe {
 protected:
  void SetUp() override { ::setenv("PIVORA_DATA_DIR", dir_.path().c_str(), 1); }
  void TearDown() override {
    ::unsetenv("PIVORA_DATA_DIR");
    ::unsetenv("PIVORA_TEST_HELPER_SILENT");
  }
  std::string helper_log() {
    std::ifstream in(dir_.path() / "helper-log.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(HelperProcess, StartsTheHelperElevatedAndGreetsIt) {
  // Real time passes while the started helper comes up.
  HelperClient client(
      HelperEnvironment{*pipes_, *processes_, platform::system_monotonic_clock(),
                        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }, 780,
                        []() -> std::expected<std::filesystem::path, std::string> {
                          return std::filesystem::path(PIVORA_HIDMAESTRO_PEER);
                        }});
  ASSERT_TRUE(destroy_via_helper(client, "ROOT\\HIDClass\\PV1").has_value());
  EXPECT_EQ(helper_log(),
            "started: --hidmaestro-helper --parent-pid 780 (elevated)\n"
            "{\"cmd\":\"hello\",\"parent_pid\":780,\"persist\":false}\n"
            "{\"cmd\":\"destroy\",\"instance_id\":\"ROOT\\\\HIDClass\\\\PV1\"}\n");
}

TEST_F(HelperProcess, AHelperThatNeverServesTimesOut) {
  ::setenv("PIVORA_TEST_HELPER_SILENT", "1", 1);
  HelperClient client(env(PIVORA_HIDMAESTRO_PEER));
  const auto start = clock_.t;
  EXPECT_EQ(destroy_via_helper(client, "X").error().display(),
            "connect to helper failed: The system cannot find the file specified. (os error 2)");
  EXPECT_GE(clock_.t - start, 61500ms);
}

}  // namespace
}  // namespace tavix::hidmaestro
