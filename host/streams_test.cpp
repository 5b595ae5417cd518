/*
 * Runs the real thread bodies against pipes, queues, a recording sink and files in a temporary
 * directory. The tests pin down how each thread ends and what its neighbours then see: a single
 * closing item from the reader, a set stop flag and a closed queue from the writer, a prompt
 * return from the watcher. Ends are triggered by dropping a queue's sender, closing a pipe or
 * closing the target, and a join placed before its trigger would hang.
 */
#include "host/streams.h"

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <thread>

#include "pivora/platform/pipes.h"
#include "records/profile_file.h"

namespace pivora::host {
namespace {

using namespace std::chrono_literals;

// Both ends of one pipe: the stream is shared because the reader thread takes a shared pointer,
// while the test alone owns the writer.
struct PipePair {
  std::shared_ptr<protocol::ByteStream> stream;
  std::unique_ptr<platform::PipeWriter> writer;
};

PipePair make_pipe() {
  auto pipe = platform::open_pipe();
  // Does not stop the helper on failure, so the dereference below relies on the pipe having
  // opened.
  EXPECT_TRUE(pipe.has_value());
  return {std::make_shared<PipeByteStream>(std::move(pipe->read_end)), std::move(pipe->write_end)};
}

// The inbound items a reader produces for the bytes written to its pipe before it is closed.
std::vector<Inbound> read_all(const std::string& bytes) {
  auto [stream, writer] = make_pipe();
  // The sender moves into the thread, so the receive loop below ends by itself once the reader has
  // returned and its sender is gone.
  auto [sender, receiver] = make_channel<Inbound>(kInboundQueueCapacity);
  std::thread reader(ipc_reader_thread, stream, std::move(sender));
  // For texts above 65536 bytes a failed write is tolerated, since the reader may give up on an
  // oversized line before taking all of it.
  EXPECT_TRUE(writer->write_all(bytes).has_value() || bytes.size() > 65536);
  // Gives the reader its end of input; without it, a reader that has taken every whole line would
  // wait for more.
  writer->close();
  std::vector<Inbound> items;
  while (auto item = receiver.receive()) items.push_back(std::move(*item));
  reader.join();
  return items;
}

// Several cases put a valid request after the bad line. It must not be counted, which shows that
// reading stops at the first bad line instead of skipping it. The incomplete last line is valid
// JSON but lacks its newline, so it is not accepted as a request either.
TEST(ReaderThread, EndsWithOneDesktopClosedForEveryWayTheInputEnds) {
  const std::string shutdown = "{\"id\":7,\"type\":\"shutdown\"}\n";
  struct Case {
    const char* what;
    std::string bytes;
    // Requests expected before the closing item: "broken JSON" has one valid line ahead of the bad
    // one and so yields 1 + 1 = 2 items.
    std::size_t requests;
  } cases[] = {
      {"end of input", shutdown, 1},
      {"broken JSON", shutdown + "{\"id\":8,\n" + shutdown, 1},
      {"no id", "{\"type\":\"stop\"}\n" + shutdown, 0},
      {"incomplete last line", shutdown + "{\"id\":9,\"type\":\"stop\"}", 1},
      {"oversized line", std::string(protocol::kLineLimit + 10, ' ') + "\n" + shutdown, 0},
  };
  for (const auto& c : cases) {
    const auto items = read_all(c.bytes);
    // An exact count, so a second closing item would fail here. It is an ASSERT because the lines
    // below index into the list.
    ASSERT_EQ(items.size(), c.requests + 1) << c.what;
    for (std::size_t i = 0; i < c.requests; ++i) {
      ASSERT_TRUE(std::holds_alternative<protocol::Request>(items[i].item)) << c.what;
      EXPECT_EQ(std::get<protocol::Request>(items[i].item).id, 7u);
    }
    EXPECT_TRUE(std::holds_alternative<DesktopClosed>(items.back().item)) << c.what;
  }
}

// Keeps each write_all call as a separate entry, so a test can tell one whole write from several
// partial ones. The mutex is there because the writer thread and the test thread both use the
// sink.
class RecordingSink final : public protocol::ByteSink {
 public:
  std::expected<void, codec::Error> write_all(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    // Tested before recording, so a failed write leaves no entry.
    if (fail_) return std::unexpected(codec::Error("Broken pipe"));
    writes_.emplace_back(bytes);
    return {};
  }
  // Returns a copy made under the lock, which stays valid whatever the writer does next.
  std::vector<std::string> writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  void fail() {
    std::lock_guard lock(mutex_);
    fail_ = true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> writes_;
  bool fail_ = false;
};

TEST(WriterThread, WritesEachEventAsOneWholeLineAndSetsTheStopFlagAtTheEnd) {
  auto sink = std::make_shared<RecordingSink>();
  auto [events, receiver] = make_channel<protocol::Event>(kEventQueueCapacity);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The null box store also covers running without handing records back.
  std::thread writer(ipc_writer_thread, sink, std::move(receiver), stop, nullptr);
  ASSERT_TRUE(events.send(protocol::Hello{protocol::kProtocolVersion, "0.19.12"}));
  ASSERT_TRUE(events.send(protocol::Reply{5, true, std::nullopt, std::nullopt}));
  // Drops the only sender. The writer still drains the two queued events and then ends; without
  // this the join would never return.
  events.reset();
  writer.join();
  EXPECT_TRUE(stop->load());
  // Two entries for two events: each line left together with its newline in a single write.
  EXPECT_EQ(sink->writes(), (std::vector<std::string>{
                                "{\"type\":\"hello\",\"protocol\":33,\"version\":\"0.19.12\"}\n",
                                "{\"type\":\"reply\",\"id\":5,\"ok\":true,\"error\":null}\n"}));
}

TEST(WriterThread, AFailedWriteEndsTheWriterAndTheQueueTurnsEveryoneAway) {
  auto sink = std::make_shared<RecordingSink>();
  // Set before the thread starts, so the very first event makes the writer fail.
  sink->fail();
  auto [events, receiver] = make_channel<protocol::Event>(kEventQueueCapacity);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread writer(ipc_writer_thread, sink, std::move(receiver), stop, nullptr);
  // Accepted for certain, because the writer cannot end before it has received something to write.
  ASSERT_TRUE(events.send(protocol::Log{"one"}));
  writer.join();
  EXPECT_TRUE(stop->load());
  // The sender is still open here, so the refusal comes from the receiver the writer dropped on
  // its way out.
  EXPECT_FALSE(queue_event(events, protocol::Log{"two"}).has_value());
}

// The receiver is held but never read, so exactly the queue's capacity of 128 events fits and the
// next one is refused.
TEST(EventQueue, AFullQueueDropsStatusesAndFailsOtherEvents) {
  auto [events, receiver] = make_channel<protocol::Event>(kEventQueueCapacity);
  for (std::size_t i = 0; i < kEventQueueCapacity; ++i) {
    ASSERT_TRUE(queue_event(events, protocol::Log{"x"}).has_value());
  }
  EXPECT_EQ(events.try_send(protocol::StatusEvent{std::make_unique<protocol::Status>()}),
            TrySend::full);
  // The same full queue, seen through queue_event: what try_send reports as `full` becomes an
  // error with the text shown to the user.
  const auto reply = queue_event(events, protocol::Reply{1, true, std::nullopt, std::nullopt});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "界面通信队列不可用，已停止输出");
  receiver.reset();
  // With the receiver gone the answer changes from full to closed, although nothing was taken out.
  EXPECT_EQ(events.try_send(protocol::Log{"y"}), TrySend::closed);
}

// The test's name and a random number keep repeated or parallel runs out of each other's
// directories.
std::filesystem::path fresh_dir() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = std::filesystem::temp_directory_path() /
             ("pivora_host_" + std::string(test->name()) + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Saved whole, so that no poll sees a half-written file.
void write_file(const std::filesystem::path& path, const std::string& text) {
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_TRUE(records::write_file_atomic(path, text).has_value());
}

// Waits for the next watcher item, at most `limit`.
std::optional<ProfileChanged> next_change(InboundReceiver& receiver,
                                          std::chrono::milliseconds limit = 2000ms) {
  // Polls against a steady clock, so a change of the system time cannot stretch or cut the wait.
  // An empty result means nothing came within the limit, which the tests also use to show that no
  // report was made.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (auto item = receiver.try_receive()) {
      return std::move(std::get<ProfileChanged>(item->item));
    }
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

// Walks one file through new, repeated, oversized, malformed and restored contents under a single
// watcher. The order matters, because each step is judged against the content reported last.
TEST(ProfileWatcher, ReportsEachNewContentOnceAndEachNewTargetAfresh) {
  const auto dir = fresh_dir();
  const auto file = dir / "profile.toml";
  const std::string first = "schema_version = 1\nname = \"一\"\n";
  const std::string second = "schema_version = 1\nname = \"二\"\n";
  write_file(file, first);

  auto [sender, receiver] = make_channel<Inbound>(kInboundQueueCapacity);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto target = std::make_shared<ProfileWatchTarget>();
  // With a pause of 5 ms, the 50 and 60 ms waits below leave room for several polls, so silence
  // there means the content was judged unchanged.
  std::thread watcher(profile_watcher_thread, std::move(sender), stop, target, 5ms);

  EXPECT_FALSE(next_change(receiver, 50ms)) << "nothing is watched yet";
  target->set(file);
  auto change = next_change(receiver);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->path, file);
  ASSERT_TRUE(change->result->has_value());
  EXPECT_EQ((*change->result)->name, "一");

  write_file(file, first);  // the same save again
  EXPECT_FALSE(next_change(receiver, 60ms));

  write_file(file, second);
  change = next_change(receiver);
  ASSERT_TRUE(change);
  EXPECT_EQ((*change->result)->name, "二");

  // The filler is 600 * 1024 = 614400 characters inside a TOML comment, above the 512 KB limit of
  // 524288 bytes. Only the size can cause the failure, not the syntax.
  write_file(file, second + "#" + std::string(600 * 1024, 'x') + "\n");
  change = next_change(receiver);
  ASSERT_TRUE(change);
  ASSERT_FALSE(change->result->has_value());
  EXPECT_EQ(change->result->error(), "File exceeds 512 KB");
  EXPECT_FALSE(next_change(receiver, 60ms)) << "the same failure is told once";

  // This text is read without trouble and fails in parsing, yet reaches the receiver through the
  // same error side of the result.
  write_file(file, "schema_version = 1\nname = = 3\n");
  change = next_change(receiver);
  ASSERT_TRUE(change);
  ASSERT_FALSE(change->result->has_value());

  // Content that was already reported earlier is told again, since the watcher remembers only its
  // last report.
  write_file(file, second);
  change = next_change(receiver);
  ASSERT_TRUE(change);
  EXPECT_EQ((*change->result)->name, "二");

  // A cleared and set again target delivers the same content once more.
  target->set(std::nullopt);
  // The two sets may both fall between two polls, so path and text look unchanged. The generation,
  // however, has gone from 1 to 3, and that alone makes the watcher report again.
  target->set(file);
  change = next_change(receiver);
  ASSERT_TRUE(change);
  EXPECT_EQ((*change->result)->name, "二");

  stop->store(true);
  // Joined before the directory is removed, so no poll runs against the deleted file.
  watcher.join();
  std::filesystem::remove_all(dir);
}

// The engine joins its watcher on the way out: closing the target ends a pause of any length.
TEST(ProfileWatcher, ClosingTheTargetEndsTheWatcherAtOnce) {
  auto [sender, receiver] = make_channel<Inbound>(kInboundQueueCapacity);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto target = std::make_shared<ProfileWatchTarget>();
  // Shared with the thread, which is detached and may outlive this test if the watcher fails to
  // end.
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> done = ended->get_future();
  // Detached rather than joined: if closing did not work, a join would block for the whole hour,
  // while the bounded wait below fails after 20 seconds.
  std::thread([sender = std::move(sender), stop, target, ended]() mutable {
    profile_watcher_thread(std::move(sender), stop, target, std::chrono::hours(1));
    ended->set_value();
  }).detach();
  // The first poll has nothing to watch; the watcher then pauses for an hour.
  target->close();
  // Holds even if the target was closed before the watcher reached its pause, because the closed
  // state stays set and is checked before waiting.
  EXPECT_EQ(done.wait_for(20s), std::future_status::ready) << "the watcher kept pausing";
  EXPECT_FALSE(target->pause(1h)) << "a closed target does not pause";
}

}  // namespace
}  // namespace pivora::host
