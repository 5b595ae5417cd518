/*
 * Exercises the two kinds of named mutex with real lock files. Each test first sets up a
 * ScratchDir and a RuntimeDir on it, and the lock files are then expected in its "pivora" folder.
 * create_named_mutex locks a "mutex-" file and reports whether the name was already held, while
 * acquire_named_mutex waits on a separate "owner-" file. Each call opens the file anew and flock
 * belongs to that opening, so two handles in one process compete just as two processes would.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "pivora/platform/processes.h"
#include "pivora/platform/shared_objects.h"
#include "platform/testing/runtime_dir.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::platform {
namespace {

TEST(NamedMutex, ExistsWhileTheFirstHandleIsOpen) {
  testing::ScratchDir dir("mutex");
  testing::RuntimeDir runtime(dir.path());
  auto first = create_named_mutex("Local\\PivoraOutput");
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->already_existed);
  auto second = create_named_mutex("Local\\PivoraOutput");
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(second->already_existed);
  // Another name is another object.
  auto other = create_named_mutex("Local\\PivoraUI");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->already_existed);
  // The second handle does not hold the lock, so dropping it frees nothing; the name becomes free
  // with the first handle.
  second->handle.reset();
  first->handle.reset();
  auto again = create_named_mutex("Local\\PivoraOutput");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->already_existed);
  // The name cannot reach outside the directory.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "pivora" / "mutex-Local_PivoraOutput.lock"));
  // Slashes turn into underscores while dots are kept, so "../../x" becomes ".._.._x", a single
  // file name.
  auto sneaky = create_named_mutex("../../x");
  ASSERT_TRUE(sneaky);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "pivora" / "mutex-.._.._x.lock"));
}

TEST(NamedMutex, OwnedWithATimedWait) {
  using namespace std::chrono_literals;
  testing::ScratchDir dir("mutex_owner");
  testing::RuntimeDir runtime(dir.path());
  constexpr char kName[] = "Local\\Pivora.HidHide.MappingLease";
  auto first = acquire_named_mutex(kName, 0ms);
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(first->handle);
  // Holding the name open and owning it are apart: the name is still created afresh.
  auto created = create_named_mutex(kName);
  // Succeeds afresh because the two functions lock different files for the same name.
  ASSERT_TRUE(created);
  EXPECT_FALSE(created->already_existed);
  const auto start = std::chrono::steady_clock::now();
  auto busy = acquire_named_mutex(kName, 50ms);
  ASSERT_TRUE(busy);
  // Running out of time is not an error: the result has a value, but its handle is empty.
  EXPECT_FALSE(busy->handle);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  // Let go during the wait: acquired.
  std::thread release([&] {
    std::this_thread::sleep_for(30ms);
    first->handle.reset();
  });
  // The five seconds are just an upper limit; the wait ends soon after the thread lets go. The
  // join comes before the assertion because leaving the test with a joinable thread would end the
  // program.
  auto second = acquire_named_mutex(kName, 5000ms);
  release.join();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->handle);
}

TEST(NamedMutex, AHolderKilledWhileOwningFreesIt) {
  using namespace std::chrono_literals;
  testing::ScratchDir dir("mutex_abandoned");
  testing::RuntimeDir runtime(dir.path());
  constexpr char kName[] = "Local\\Pivora.HidHide.MappingLease";
  const auto file = dir.path() / "pivora" / "owner-Local_Pivora.HidHide.MappingLease.lock";
  ASSERT_TRUE(acquire_named_mutex(kName, 0ms));  // makes the directory; dropped at once
  // The shell opens the lock file as descriptor 9 and locks it, then prints "held" so that the
  // test knows when the lock is taken. The final exec replaces the shell with sleep; otherwise
  // sleep would be a child with its own copy of the descriptor, and killing the shell would not
  // free the lock.
  auto holder = spawn_piped("/bin/sh", {"-c", "exec 9>'" + file.string() +
                                                  "'; flock 9; echo held; exec sleep 30"});
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_EQ((*holder)->read_line(ChildProcess::Stream::output, 10s).text, "held");
  auto busy = acquire_named_mutex(kName, 20ms);
  ASSERT_TRUE(busy);
  EXPECT_FALSE(busy->handle);
  (*holder)->terminate(true);
  auto taken = acquire_named_mutex(kName, 5000ms);
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->handle);
}

TEST(NamedMutex, RefusesADirectoryOthersMayEnter) {
  testing::ScratchDir dir("mutex");
  testing::RuntimeDir runtime(dir.path());
  std::filesystem::create_directory(dir.path() / "pivora");
  ::chmod((dir.path() / "pivora").c_str(), 0777);
  auto opened = create_named_mutex("Local\\PivoraOutput");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("not a private directory"), std::string::npos) << opened.error();
  auto owned = acquire_named_mutex("Local\\PivoraOutput", std::chrono::milliseconds(0));
  ASSERT_FALSE(owned);
  // The directory is checked before a lock is tried, so the failure belongs to the create step and
  // not to the wait.
  EXPECT_EQ(owned.error().step, MutexError::Step::create);
}

}  // namespace
}  // namespace pivora::platform
