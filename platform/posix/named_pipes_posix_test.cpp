#include "pivora/platform/named_pipes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "pivora/platform/processes.h"
#include "platform/testing/runtime_dir.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::platform {
namespace {

TEST(NamedPipes, AdminPipeIsHeldUntilClosed) {
  testing::ScratchDir dir("named_pipes");
  auto pipes = open_named_pipes(dir.context());
  const std::string name = "ProtectedPrefix\\Administrators\\HIDMaestro.Index.3";
  EXPECT_FALSE(pipes->pipe_exists(name));
  auto held = pipes->create_admin_pipe(name, "O:BA");
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(pipes->pipe_exists(name));
  EXPECT_TRUE(pipes->pipe_exists("protectedprefix\\administrators\\hidmaestro.index.3"));
  // Another opener of the namespace (another process) cannot take the name.
  EXPECT_EQ(open_named_pipes(dir.context())->create_admin_pipe(name, "O:BA").error(), 5u);
  held->reset();
  EXPECT_FALSE(pipes->pipe_exists(name));
  EXPECT_TRUE(pipes->create_admin_pipe(name, "O:BA").has_value());
  // Other data directories are other machines.
  testing::ScratchDir other("named_pipes_other");
  EXPECT_FALSE(open_named_pipes(other.context())->pipe_exists(name));
}

TEST(NamedPipes, StreamPipe) {
  testing::ScratchDir dir("named_pipes");
  auto pipes = open_named_pipes(dir.context());
  EXPECT_EQ(pipes->connect("tavix-test").error(), 2u);
  auto listener = pipes->listen("tavix-test");
  ASSERT_TRUE(listener.has_value());
  EXPECT_TRUE(pipes->pipe_exists("tavix-test"));
  EXPECT_EQ(pipes->listen("tavix-test").error(), 5u);
  std::thread server([&] {
    auto s = (*listener)->accept();
    ASSERT_TRUE(s.has_value());
    std::uint8_t buf[16];
    auto n = (*s)->read(buf);
    ASSERT_TRUE(n.has_value());
    ASSERT_TRUE((*s)->write(std::span(buf, *n)).has_value());
  });
  auto client = pipes->connect("TAVIX-test");
  ASSERT_TRUE(client.has_value());
  const std::string hello = "hi\n";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(hello.data());
  ASSERT_EQ((*client)->write(std::span(bytes, hello.size())).value(), 3u);
  auto dup = (*client)->duplicate();
  ASSERT_TRUE(dup.has_value());
  std::uint8_t buf[16];
  EXPECT_EQ((*dup)->read(buf).value(), 3u);
  server.join();
  // The server's end is gone: the read ends.
  EXPECT_EQ((*dup)->read(buf).value_or(0), 0u);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string read_waiting(SessionPipe& end) {
  auto waiting = end.peek_count();
  if (!waiting) return "<error " + std::to_string(waiting.error()) + ">";
  std::string out(*waiting, '\0');
  auto n = end.read(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  if (!n) return "<read error>";
  out.resize(*n);
  return out;
}

TEST(SessionPipes, ServerAndClientKnowEachOther) {
  testing::ScratchDir dir("session_pipes");
  testing::RuntimeDir runtime(dir.path());
  const std::string name = "Pivora.HidMaestro.0123456789abcdef0123456789ABCDEF";
  EXPECT_EQ(open_session_pipe(name).error(), 2u);
  auto server = create_session_pipe("\\\\.\\pipe\\" + name);
  ASSERT_TRUE(server.has_value());
  // One server per name.
  EXPECT_EQ(create_session_pipe(name).error(), 5u);
  EXPECT_EQ((*server)->peek_count().error(), kErrorPipeNotConnected);
  EXPECT_EQ((*server)->connect().value(), false);

  auto client = open_session_pipe(name);
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ((*server)->connect().value(), true);
  EXPECT_EQ((*server)->connect().value(), true);
  EXPECT_EQ((*server)->client_process_id().value(), current_process_id());
  EXPECT_EQ((*client)->server_process_id().value(), current_process_id());
  // Its one client has come: nobody else reaches the name.
  EXPECT_EQ(open_session_pipe(name).error(), 2u);

  EXPECT_EQ((*server)->peek_count().value(), 0u);
  ASSERT_EQ((*client)->write(bytes_of("ping\n")).value(), 5u);
  EXPECT_EQ(read_waiting(**server), "ping\n");
  ASSERT_EQ((*server)->write(bytes_of("pong\n")).value(), 5u);
  EXPECT_EQ(read_waiting(**client), "pong\n");

  // What waits is still read after the peer has gone; then the peek fails.
  ASSERT_EQ((*client)->write(bytes_of("last")).value(), 4u);
  client->reset();
  EXPECT_EQ(read_waiting(**server), "last");
  EXPECT_EQ((*server)->peek_count().error(), kErrorBrokenPipe);
  EXPECT_EQ((*server)->peek_count().error(), kErrorBrokenPipe);
}

TEST(SessionPipes, ServerEndFullAndStaleName) {
  testing::ScratchDir dir("session_pipes");
  testing::RuntimeDir runtime(dir.path());
  auto server = create_session_pipe("Pivora.HidMaestro.full");
  ASSERT_TRUE(server.has_value());
  auto client = open_session_pipe("pivora.hidmaestro.FULL");
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE((*server)->connect().value());
  // The server's writes never wait: once the buffers are full it takes nothing.
  const std::string block(4096, 'x');
  std::size_t taken = 0;
  for (int i = 0; i < 1000; ++i) {
    auto n = (*server)->write(bytes_of(block));
    ASSERT_TRUE(n.has_value());
    taken += *n;
    if (*n == 0) break;
  }
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, 1000u * block.size());
  server->reset();
  // A socket file left by a server that ended without closing it is taken over.
  const pid_t child = ::fork();
  if (child == 0) {
    auto left = create_session_pipe("stale");
    ::_exit(left ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(open_session_pipe("stale").error(), 2u);
  EXPECT_TRUE(create_session_pipe("stale").has_value());
}

TEST(SessionPipes, RuntimeDirectoryWithALongPath) {
  testing::ScratchDir dir("session_pipes");
  const auto deep = dir.path() / std::string(90, 'd');
  std::filesystem::create_directories(deep);
  testing::RuntimeDir runtime(deep);
  const std::string name = "Pivora.HidMaestro.ffffffffffffffffffffffffffffffff";
  auto server = create_session_pipe(name);
  ASSERT_TRUE(server.has_value());
  const auto file = deep / "pivora" / "pipe-pivora.hidmaestro.ffffffffffffffffffffffffffffffff";
  EXPECT_TRUE(std::filesystem::exists(file));
  auto client = open_session_pipe(name);
  ASSERT_TRUE(client.has_value());
  EXPECT_TRUE((*server)->connect().value());
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(SessionPipes, PairPeeksAfterClose) {
  auto pair = session_pipe_pair();
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->first->peek_count().value(), 0u);
  ASSERT_EQ(pair->second->write(bytes_of("ab")).value(), 2u);
  EXPECT_EQ(pair->first->peek_count().value(), 2u);
  pair->second.reset();
  EXPECT_EQ(pair->first->peek_count().value(), 2u);
  EXPECT_EQ(read_waiting(*pair->first), "ab");
  EXPECT_EQ(pair->first->peek_count().error(), kErrorBrokenPipe);
}

}  // namespace
}  // namespace pivora::platform
