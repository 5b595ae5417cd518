#include "pivora/platform/named_pipes.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/testing/scratch_dir.h"

namespace pivora::platform {
namespace {

TEST(NamedPipes, AdminPipeIsHeldUntilClosed) {
  testing::ScratchDir dir("named_pipes");
  auto pipes = open_named_pipes(dir.path());
  const std::string name = "ProtectedPrefix\\Administrators\\HIDMaestro.Index.3";
  EXPECT_FALSE(pipes->pipe_exists(name));
  auto held = pipes->create_admin_pipe(name, "O:BA");
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(pipes->pipe_exists(name));
  EXPECT_TRUE(pipes->pipe_exists("protectedprefix\\administrators\\hidmaestro.index.3"));
  // Another opener of the namespace (another process) cannot take the name.
  EXPECT_EQ(open_named_pipes(dir.path())->create_admin_pipe(name, "O:BA").error(), 5u);
  held->reset();
  EXPECT_FALSE(pipes->pipe_exists(name));
  EXPECT_TRUE(pipes->create_admin_pipe(name, "O:BA").has_value());
  // Other data directories are other machines.
  testing::ScratchDir other("named_pipes_other");
  EXPECT_FALSE(open_named_pipes(other.path())->pipe_exists(name));
}

TEST(NamedPipes, StreamPipe) {
  testing::ScratchDir dir("named_pipes");
  auto pipes = open_named_pipes(dir.path());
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

}  // namespace
}  // namespace pivora::platform
