#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "pivora/platform/processes.h"
#include "platform/testing/eventually.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;
using Kind = ChildProcess::Line::Kind;
using Stream = ChildProcess::Stream;

std::unique_ptr<ChildProcess> shell(const std::string& script, SpawnOptions options = {}) {
  auto child = spawn_piped("/bin/sh", {"-c", script}, options);
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error());
  return child ? std::move(*child) : nullptr;
}

TEST(SpawnPiped, StreamsInOutAndExitStatus) {
  platform::testing::ScratchDir dir("spawn");
  auto child =
      shell("read line; echo \"got $line $GREETING\"; echo oops >&2; pwd; printf tail; exit 3",
            {{{"GREETING", "hello"}}, dir.path()});
  ASSERT_TRUE(child);
  EXPECT_GT(child->id(), 0u);
  ASSERT_TRUE(child->write_input("one\n"));
  auto line = child->read_line(Stream::output, 5s);
  EXPECT_EQ(line.kind, Kind::line);
  EXPECT_EQ(line.text, "got one hello");
  line = child->read_line(Stream::output, 5s);
  EXPECT_EQ(line.text, std::filesystem::canonical(dir.path()).string());
  line = child->read_line(Stream::output, 5s);
  EXPECT_EQ(line.kind, Kind::ended);
  EXPECT_EQ(line.text, "tail");
  EXPECT_EQ(child->read_line(Stream::errors, 5s).text, "oops");
  EXPECT_EQ(child->wait(5s), 3);
  EXPECT_EQ(child->exit_code(), 3);
}

// A child gets its standard streams and nothing else, even of this process's descriptors that are
// not marked close-on-exec.
TEST(SpawnPiped, OnlyTheStandardStreamsReachTheChild) {
  int open_here[2];
  ASSERT_EQ(::pipe(open_here), 0);  // without close-on-exec
  const std::string fd = std::to_string(open_here[1]);
  auto child = shell("[ -e /proc/$$/fd/" + fd + " ] && echo open || echo closed; " +
                     "[ -e /proc/$$/fd/1 ] && echo output");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->read_line(Stream::output, 5s).text, "closed");
  EXPECT_EQ(child->read_line(Stream::output, 5s).text, "output");
  EXPECT_EQ(child->wait(5s), 0);
  ::close(open_here[0]);
  ::close(open_here[1]);
}

TEST(SpawnPiped, ClosedInputTimeoutsAndTermination) {
  auto cat = shell("cat");
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->read_line(Stream::output, 20ms).kind, Kind::timed_out);
  EXPECT_FALSE(cat->exit_code());
  cat->close_input();
  EXPECT_EQ(cat->read_line(Stream::output, 5s).kind, Kind::ended);
  EXPECT_EQ(cat->wait(5s), 0);
  EXPECT_FALSE(cat->write_input("late\n"));

  auto sleeper = shell("exec sleep 30");
  ASSERT_TRUE(sleeper);
  EXPECT_FALSE(sleeper->wait(10ms));
  sleeper->terminate(false);
  EXPECT_EQ(sleeper->wait(5s), 128 + 15);

  // A child that stopped reading: the write fails instead of killing this process.
  auto quitter = shell("exec true");
  ASSERT_TRUE(quitter);
  ASSERT_TRUE(quitter->wait(5s));
  EXPECT_FALSE(quitter->write_input(std::string(1 << 17, 'x')));
}

TEST(SpawnPiped, MissingProgramAndRunningChildOnDrop) {
  const auto missing = spawn_piped("/nonexistent/program", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("/nonexistent/program"), std::string::npos);
  auto sleeper = shell("exec sleep 30");
  ASSERT_TRUE(sleeper);
  const auto start = std::chrono::steady_clock::now();
  sleeper.reset();  // killed and reaped, not left running
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// The fifth field of /proc/PID/stat: the process group.
long process_group_of(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string state;
  long parent = 0, group = 0;
  fields >> state >> parent >> group;
  return group;
}

TEST(SpawnPiped, OwnProcessGroupAndInheritedErrors) {
  SpawnOptions own;
  own.new_process_group = true;
  own.inherit_errors = true;
  auto plain = shell("read x");
  auto leader = shell("read x", own);
  ASSERT_TRUE(plain && leader);
  EXPECT_EQ(process_group_of(plain->id()), ::getpgrp());
  EXPECT_EQ(process_group_of(leader->id()), static_cast<long>(leader->id()));
  // No pipe for standard error: its stream has ended from the start.
  EXPECT_EQ(leader->read_line(Stream::errors, 5s).kind, Kind::ended);
  leader->close_input();
  EXPECT_TRUE(leader->wait(5s));
}

TEST(SpawnPiped, DetachedChildRunsOnAndIsReaped) {
  platform::testing::ScratchDir dir("detach");
  const auto mark = dir.path() / "done";
  // The child sees its input end, then finishes its work after its handle is gone.
  auto child = shell("read x; sleep 0.2; echo done > '" + mark.string() + "'");
  ASSERT_TRUE(child);
  const std::uint32_t pid = child->id();
  child->detach();
  EXPECT_FALSE(child->write_input("late\n"));
  child.reset();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(mark) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(std::filesystem::exists(mark));
  // Reaped: no zombie stays behind.
  while (::kill(static_cast<pid_t>(pid), 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
}

TEST(CurrentExecutable, IsThisTestProgram) {
  const auto self = current_executable();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->filename(), "pivora_platform_test");
}

TEST(OpenProcess, WatchesItsEnd) {
  auto self = open_process(current_process_id());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ((*self)->id(), current_process_id());
  EXPECT_FALSE((*self)->has_exited());
  auto child = shell("read line");
  ASSERT_TRUE(child);
  auto watched = open_process(child->id());
  ASSERT_TRUE(watched.has_value());
  EXPECT_FALSE((*watched)->has_exited());
  child->close_input();
  ASSERT_TRUE(child->wait(5s).has_value());
  // Reaped or not, the handle sees the end.
  EXPECT_TRUE((*watched)->has_exited());
  EXPECT_FALSE(open_process(0).has_value());
}

// A request to end reaches the watcher though a thread that was started before the watch, as a
// library's may be, does not block it: the process goes on and ends its own way.
TEST(WatchStopRequests, ARequestLandingOnAnEarlierThreadIsPassedOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::promise<void> never;
        std::thread earlier([future = never.get_future()] { future.wait(); });
        earlier.detach();
        std::mutex mutex;
        std::condition_variable changed;
        int requests = 0;
        const bool watching = watch_stop_requests([&] {
                                std::lock_guard lock(mutex);
                                ++requests;
                                changed.notify_all();
                              }).has_value();
        if (!watching) std::_Exit(3);
        for (const int request : {SIGTERM, SIGINT}) {
          std::unique_lock lock(mutex);
          const int before = requests;
          lock.unlock();
          ::kill(::getpid(), request);
          lock.lock();
          if (!changed.wait_for(lock, 30s, [&] { return requests > before; })) std::_Exit(2);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SpawnDetached, RunsWithoutStreamsInItsOwnGroupAndIsReaped) {
  platform::testing::ScratchDir dir("detached");
  const auto mark = dir.path() / "streams";
  // Standard input reads as empty at once; output goes nowhere; the child leads its own group.
  auto child =
      spawn_detached("/bin/sh", {"-c", "cat; echo out; echo $$ $(cut -d' ' -f5 /proc/$$/stat) > '" +
                                           mark.string() + "'; exec sleep 0.3"});
  ASSERT_TRUE(child.has_value()) << child.error();
  const auto pid = static_cast<pid_t>((*child)->id());
  auto watched = open_process((*child)->id());
  ASSERT_TRUE(watched.has_value()) << watched.error();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!(*child)->has_exited() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE((*child)->has_exited());
  EXPECT_TRUE((*watched)->has_exited());
  // Seeing the end reaped it: no zombie keeps the id.
  EXPECT_NE(::kill(pid, 0), 0);
  std::ifstream in(mark);
  long own = 0, group = 0;
  in >> own >> group;
  EXPECT_EQ(own, pid);
  EXPECT_EQ(group, pid);
  EXPECT_FALSE(spawn_detached(dir.path() / "missing", {}).has_value());
}

TEST(SpawnDetached, AHandleDroppedFirstLeavesTheChildRunningAndReapedLater) {
  platform::testing::ScratchDir dir("detached_drop");
  const auto mark = dir.path() / "done";
  pid_t pid = 0;
  {
    auto child = spawn_detached("/bin/sh", {"-c", "sleep 0.2; : > '" + mark.string() + "'"});
    ASSERT_TRUE(child.has_value()) << child.error();
    pid = static_cast<pid_t>((*child)->id());
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_TRUE(std::filesystem::exists(mark));
}

TEST(ProcessImagePath, DeviceFormWhileRunningRefusedOnceEnded) {
  auto self = open_process(current_process_id());
  ASSERT_TRUE(self.has_value());
  const auto exe = current_executable();
  ASSERT_TRUE(exe);
  std::string expected = "\\Device" + exe->string();
  std::replace(expected.begin(), expected.end(), '/', '\\');
  EXPECT_EQ(process_image_path(**self), expected);
  auto child = spawn_detached("/bin/sh", {"-c", "exec sleep 0.2"});
  ASSERT_TRUE(child.has_value());
  const auto image = process_image_path(**child);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_TRUE(image->starts_with("\\Device\\")) << *image;
  EXPECT_EQ(image->find('/'), std::string::npos) << *image;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!(*child)->has_exited() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(process_image_path(**child).has_value());
}

// Reads a pipe end to its end.
std::string read_all(PipeReader& reader) {
  std::string out;
  char buffer[256];
  for (;;) {
    auto n = reader.read(buffer, sizeof buffer);
    if (!n || *n == 0) return out;
    out.append(buffer, *n);
  }
}

TEST(SpawnPipedFrom, RunsTheOpenFileEvenAfterItsPathIsReplaced) {
  platform::testing::ScratchDir dir("spawn_from");
  const auto program = dir.path() / "program";
  std::filesystem::copy_file("/bin/cat", program);
  auto file = open_program_file(program);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file.value()->size());
  EXPECT_EQ(*file.value()->size(), std::filesystem::file_size("/bin/cat"));
  // Another program moved over the path after the check must not be what runs.
  std::filesystem::copy_file("/bin/true", dir.path() / "other");
  std::filesystem::rename(dir.path() / "other", program);

  auto child = spawn_piped_from(**file, program, {}, {{{"UNUSED", "1"}}, dir.path()});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->input->write_all("verified bytes\n"));
  child->input->close();
  EXPECT_EQ(read_all(*child->output), "verified bytes\n");
  EXPECT_EQ(read_all(*child->errors), "");
  child->process->kill_and_wait();
  EXPECT_TRUE(child->process->has_exited());
}

TEST(SpawnPipedFrom, KillEndsAChildThatIgnoresItsInput) {
  auto file = open_program_file("/bin/sleep");
  ASSERT_TRUE(file) << file.error();
  auto child = spawn_piped_from(**file, "sleep", {"60"});
  ASSERT_TRUE(child) << child.error();
  EXPECT_FALSE(child->process->has_exited());
  child->process->kill_and_wait();
  EXPECT_TRUE(child->process->has_exited());
  EXPECT_EQ(read_all(*child->output), "");
}

TEST(SpawnPipedFrom, AFileThatCannotRunGivesTheSystemsText) {
  platform::testing::ScratchDir dir("spawn_from");
  const auto text = dir.path() / "notes.txt";
  std::ofstream(text) << "not a program\n";
  auto file = open_program_file(text);
  ASSERT_TRUE(file) << file.error();
  auto child = spawn_piped_from(**file, text, {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), std::strerror(EACCES));
  EXPECT_EQ(open_program_file(dir.path() / "missing").error(), std::strerror(ENOENT));
}

TEST(SpawnDetachedFrom, StartsTheOpenFileWithItsArgumentsWithoutStreams) {
  platform::testing::ScratchDir dir("spawn_detached_from");
  auto file = open_program_file("/bin/sh");
  ASSERT_TRUE(file) << file.error();
  const auto marker = dir.path() / "started";
  auto started = spawn_detached_from(**file, "sh",
                                     {"-c", "echo \"$0\" > \"$1\"", "argument", marker.string()});
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(platform::testing::eventually([&] {
    std::ifstream in(marker);
    std::string line;
    return std::getline(in, line) && line == "argument";
  }));
  const auto text = dir.path() / "notes.txt";
  std::ofstream(text) << "not a program\n";
  auto not_program = open_program_file(text);
  ASSERT_TRUE(not_program);
  EXPECT_EQ(spawn_detached_from(**not_program, text, {}).error(), std::strerror(EACCES));
}

}  // namespace
}  // namespace pivora::platform
