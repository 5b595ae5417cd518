#include "host/guardian.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "host/streams.h"
#include "host/testing/recording_child.h"
#include "host/testing/recording_sink.h"
#include "pivora/platform/pipes.h"
#include "pivora/platform/shared_objects.h"
#include "platform/testing/eventually.h"
#include "platform/testing/runtime_dir.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::host {
namespace {

using platform::ChildProcess;
using platform::MonoInstant;

using testing::RecordingChild;

struct LinkFixture {
  LinkFixture() {
    auto owned = std::make_unique<RecordingChild>();
    child = owned.get();
    link.emplace(std::move(owned), t0);
  }
  MonoInstant t0{std::chrono::seconds(100)};
  RecordingChild* child = nullptr;
  std::optional<GuardianLink> link;
};

TEST(GuardianLink, LeasesOnlyChangesAndBeatsEvery400ms) {
  LinkFixture f;
  auto& link = *f.link;
  ASSERT_TRUE(lease_if_changed(link, {"mouse:left", "key:SPACE"}, f.t0 + 10ms));
  ASSERT_TRUE(lease_if_changed(link, {"key:SPACE", "mouse:left"}, f.t0 + 20ms));
  EXPECT_EQ(f.child->lines,
            std::vector<std::string>{"{\"held\":[\"key:SPACE\",\"mouse:left\"]}\n"});
  EXPECT_EQ(link.last_lease(), f.t0 + 10ms);
  // The heartbeat: nothing before 400 ms since the last lease, the same set again at 400 ms.
  ASSERT_TRUE(refresh_lease(link, f.t0 + 409ms));
  EXPECT_EQ(f.child->lines.size(), 1u);
  ASSERT_TRUE(refresh_lease(link, f.t0 + 410ms));
  ASSERT_EQ(f.child->lines.size(), 2u);
  EXPECT_EQ(f.child->lines[1], f.child->lines[0]);
  EXPECT_EQ(link.last_lease(), f.t0 + 410ms);
  // An empty set is a lease too.
  ASSERT_TRUE(lease_if_changed(link, {}, f.t0 + 500ms));
  EXPECT_EQ(f.child->lines.back(), "{\"held\":[]}\n");
}

TEST(GuardianLink, FailedWritesKeepTheLastLease) {
  LinkFixture f;
  auto& link = *f.link;
  ASSERT_TRUE(send_lease(link, {"key:A"}, f.t0 + 1ms));
  f.child->broken = true;
  auto failed = send_lease(link, {"key:B"}, f.t0 + 2ms);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Broken pipe");
  EXPECT_EQ(link.held(), std::set<std::string>{"key:A"});
  EXPECT_EQ(link.last_lease(), f.t0 + 1ms);
  // A guardian that has ended is named as such, before any write is tried.
  f.child->broken = false;
  f.child->exited = 0;
  failed = refresh_lease(link, f.t0 + 1s);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, kGuardianStopped);
  EXPECT_EQ(f.child->lines.size(), 1u);
}

class MemorySink final : public protocol::ByteSink {
 public:
  std::expected<void, codec::Error> write_all(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  std::string text;
};

struct GuardianRun {
  std::expected<void, codec::Error> result;
  std::vector<std::string> released;
  bool opened = false;
  std::string output;
  std::chrono::steady_clock::duration took{};
};

class GuardianBody : public ::testing::Test {
 protected:
  // `failing` names never go up.
  GuardianRun run(std::shared_ptr<protocol::ByteStream> input,
                  std::vector<std::string> failing = {}, std::chrono::nanoseconds timeout = 10s) {
    GuardianRun out;
    auto sink = std::make_shared<MemorySink>();
    auto log = std::make_shared<testing::SinkLog>();
    for (const auto& name : failing) {
      log->failures["set_key " + name + " up"] = "cannot release " + name;
    }
    GuardianIo io;
    io.input = std::move(input);
    io.output = sink;
    io.open_output = [&out, log]() -> std::expected<std::unique_ptr<KeyMouseOutput>, codec::Error> {
      out.opened = true;
      return std::make_unique<testing::RecordingKeyMouse>(log);
    };
    io.lease_timeout = timeout;
    io.pass_pause = 1ms;
    const auto start = std::chrono::steady_clock::now();
    out.result = run_guardian(std::move(io));
    out.took = std::chrono::steady_clock::now() - start;
    out.output = sink->text;
    // "set_key key:A up" -> "key:A"; the guardian never presses anything.
    for (const auto& call : log->calls) {
      EXPECT_TRUE(call.starts_with("set_key ") && call.ends_with(" up")) << call;
      out.released.push_back(call.substr(8, call.size() - 11));
    }
    return out;
  }
  GuardianRun run(std::string text, std::vector<std::string> failing = {}) {
    return run(std::make_shared<protocol::MemoryStream>(std::move(text)), std::move(failing));
  }

  platform::testing::ScratchDir dir_{"guardian"};
  platform::testing::RuntimeDir runtime_{dir_.path()};
};

TEST_F(GuardianBody, ReleasesTheLastValidLeaseInReleaseOrder) {
  struct Case {
    const char* input;
    std::vector<std::string> released;
  };
  const Case cases[] = {
      // The engine went away holding a key and a button.
      {R"({"held":["mouse:left","key:SPACE"]})"
       "\n",
       {"key:SPACE", "mouse:left"}},
      // Modifiers go up last, so Ctrl+C never becomes a plain C.
      {R"({"held":["key:CTRL","key:C","key:SHIFT"]})"
       "\n",
       {"key:C", "key:CTRL", "key:SHIFT"}},
      // A later lease replaces the set.
      {"{\"held\":[\"key:A\"]}\n{\"held\":[\"key:B\"]}\n", {"key:B"}},
      // An empty lease, then the end of input: nothing to release.
      {"{\"held\":[]}\n", {}},
      // A line that cannot be read ends the reader; the last valid lease goes.
      {"{\"held\":[\"key:A\"]}\nnot json\n{\"held\":[\"key:B\"]}\n", {"key:A"}},
      // An incomplete last line likewise.
      {"{\"held\":[\"key:A\"]}\n{\"held\":[\"key:B\"]}", {"key:A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto r = run(c.input);
    EXPECT_TRUE(r.result) << r.result.error().render();
    EXPECT_EQ(r.released, c.released);
    EXPECT_EQ(r.opened, !c.released.empty());
    EXPECT_EQ(r.output, "ready\n");
  }
}

// A lease line source that stays open until the test closes it.
struct OpenPipe {
  OpenPipe() {
    auto pipe = platform::open_pipe();
    EXPECT_TRUE(pipe);
    stream = std::make_shared<PipeByteStream>(std::move(pipe->read_end));
    writer = std::move(pipe->write_end);
  }
  ~OpenPipe() { writer->close(); }
  std::shared_ptr<protocol::ByteStream> stream;
  std::unique_ptr<platform::PipeWriter> writer;
};

TEST_F(GuardianBody, InvalidNameReleasesThePreviousSetAtOnce) {
  OpenPipe pipe;
  ASSERT_TRUE(
      pipe.writer->write_all("{\"held\":[\"key:SPACE\",\"mouse:right\"]}\n"
                             "{\"held\":[\"key:SPACE\",\"pad:a\"]}\n"));
  const auto r = run(pipe.stream, {}, 20s);
  EXPECT_TRUE(r.result);
  EXPECT_EQ(r.released, (std::vector<std::string>{"key:SPACE", "mouse:right"}));
  EXPECT_LT(r.took, 10s);
}

TEST_F(GuardianBody, SilentEngineIsReleasedAfterTheLeaseTimeout) {
  OpenPipe pipe;
  ASSERT_TRUE(pipe.writer->write_all("{\"held\":[\"key:A\"]}\n"));
  const auto r = run(pipe.stream, {}, 150ms);
  EXPECT_TRUE(r.result);
  EXPECT_EQ(r.released, std::vector<std::string>{"key:A"});
  EXPECT_GE(r.took, 150ms);
}

TEST_F(GuardianBody, RetriesFailedReleasesThreeTimes) {
  const std::string lease = "{\"held\":[\"key:A\",\"key:B\",\"mouse:left\"]}\n";
  // Names that never go up are tried on each of three passes; the others once. The error is
  // the last pass's messages, joined.
  auto r = run(lease, {"key:B", "mouse:left"});
  EXPECT_EQ(r.released, (std::vector<std::string>{"key:A", "key:B", "mouse:left", "key:B",
                                                  "mouse:left", "key:B", "mouse:left"}));
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().message,
            "部分按键释放失败：cannot release key:B; cannot release mouse:left");
}

TEST_F(GuardianBody, OutputThatCannotOpenAndATakenMutex) {
  auto sink = std::make_shared<MemorySink>();
  GuardianIo io;
  io.input = std::make_shared<protocol::MemoryStream>("{\"held\":[\"key:A\"]}\n");
  io.output = sink;
  io.open_output = []() -> std::expected<std::unique_ptr<KeyMouseOutput>, codec::Error> {
    return std::unexpected(codec::Error("no keyboard"));
  };
  auto result = run_guardian(io);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "no keyboard");

  // Another guardian holds the mutex: this one never says it is ready.
  auto held = platform::create_named_mutex(kOutputMutexName);
  ASSERT_TRUE(held);
  sink->text.clear();
  result = run_guardian(io);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "另一个引擎仍持有输出控制权");
  EXPECT_EQ(sink->text, "");
}

// A stand-in guardian program: a shell script that answers with `line` and then reads on.
std::filesystem::path fake_guardian(const std::filesystem::path& dir, const std::string& line) {
  const auto path = dir / "fake_guardian.sh";
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' '" << line << "'\nexec cat >/dev/null\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(SpawnGuardian, ReadyLineIsTrimmedButExact) {
  platform::testing::ScratchDir dir("spawn_guardian");
  auto& clock = platform::system_monotonic_clock();
  auto accepted =
      spawn_guardian(fake_guardian(dir.path(), " ready "), clock, platform::testing::kEventLimit);
  ASSERT_TRUE(accepted) << accepted.error().render();
  EXPECT_TRUE(accepted->held().empty());
  for (const std::string line : {"READY", "ready!", ""}) {
    auto refused = spawn_guardian(fake_guardian(dir.path(), line), clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "输出保护无法启动，可能已有另一 Pivora 正在映射");
  }
  auto missing = spawn_guardian(dir.path() / "absent", clock);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "启动输出保护进程");
  EXPECT_EQ(missing.error().causes.size(), 1u);
}

TEST(SpawnGuardian, RealGuardianHoldsTheMutexUntilItsLinkIsDropped) {
  platform::testing::ScratchDir dir("spawn_guardian");
  platform::testing::RuntimeDir runtime(dir.path());
  auto& clock = platform::system_monotonic_clock();
  // A sanitizer build of the engine takes about a second to start on a busy machine: every
  // guardian here has as long as it needs to say whether it is ready, so that each outcome
  // below comes from the mutex, never from a slow start.
  using platform::testing::kEventLimit;
  std::optional<GuardianLink> first;
  {
    auto spawned = spawn_guardian(PIVORA_TESSEL_PATH, clock, kEventLimit);
    ASSERT_TRUE(spawned) << spawned.error().render();
    first.emplace(std::move(*spawned));
  }
  const auto pid = static_cast<pid_t>(first->child()->id());
  // Its own process group: Ctrl-C at the engine's terminal does not reach it.
  EXPECT_EQ(::getpgid(pid), pid);
  ASSERT_TRUE(send_lease(*first, {}, clock.now()));
  // A second guardian finds the mutex taken and exits before saying it is ready. The first is
  // kept leased meanwhile: starting a second program can take longer than the lease time-out
  // on a loaded machine, and a first guardian that gave up would free the mutex. The lease is
  // renewed every 200 ms, or at once when the second start has ended.
  std::mutex mu;
  std::condition_variable cv;
  bool spawning = true;
  std::thread keep_leased([&] {
    std::unique_lock lock(mu);
    while (spawning) {
      (void)send_lease(*first, {}, clock.now());
      cv.wait_for(lock, 200ms, [&] { return !spawning; });
    }
  });
  auto second = spawn_guardian(PIVORA_TESSEL_PATH, clock, kEventLimit);
  {
    std::lock_guard lock(mu);
    spawning = false;
  }
  cv.notify_all();
  keep_leased.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "输出保护无法启动，可能已有另一 Pivora 正在映射");
  // Dropped with an empty lease: the guardian ends by itself and is reaped.
  first.reset();
  EXPECT_TRUE(platform::testing::eventually([&] { return ::kill(pid, 0) != 0; }));
  auto again = spawn_guardian(PIVORA_TESSEL_PATH, clock, kEventLimit);
  EXPECT_TRUE(again) << again.error().render();
}

}  // namespace
}  // namespace pivora::host
