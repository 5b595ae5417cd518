/*
 * Drives read_ipc_command over streams held in memory. One test reads whole inputs to a list of
 * outcomes, in several chunk sizes; the others look at how many bytes were taken and at the cause
 * attached to a bad line. Together they hold the reader to the size limit and to leaving later
 * lines untouched.
 */
#include "protocol/framing.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace pivora::protocol {
namespace {

constexpr std::string_view kStop = R"({"id":1,"type":"stop"})";

// A line of exactly `size` bytes, its line feed included: a stop request padded with blanks.
std::string padded_line(std::size_t size) {
  // The request has 22 bytes, so size must be at least 23 or the subtraction below wraps. For the
  // limit of 524,288 it adds 524,265 blanks.
  std::string line(kStop);
  line.append(size - line.size() - 1, ' ');
  line += '\n';
  return line;
}

// What a whole stream reads to: one entry per call until the first end or failure.
std::vector<std::string> read_all(const std::string& input, std::size_t chunk) {
  MemoryStream stream(input, chunk);
  std::vector<std::string> out;
  for (;;) {
    auto result = read_ipc_command(stream);
    if (!result) {
      // Records the outer message alone; the cause is left to the last test.
      out.push_back(result.error().message);
      break;
    }
    if (!*result) {
      out.push_back("end");
      break;
    }
    out.push_back(fmt::format("request {} {}", (*result)->id, command_name((*result)->command)));
  }
  return out;
}

// Expected lists end in "end" or in one failure, since reading stops there: the good request after
// the over-long line or the blank line must not appear.
TEST(Framing, LinesReadToRequestsEndOrTheFirstFailure) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<std::string> expected;
  };
  const std::string ok = "request 1 stop";
  const std::vector<Case> cases = {
      {"empty input", "", {"end"}},
      {"one line", std::string(kStop) + "\n", {ok, "end"}},
      {"CRLF and blanks around", " \t" + std::string(kStop) + " \r\n", {ok, "end"}},
      {"exactly the limit", padded_line(kLineLimit), {ok, "end"}},
      {"one byte over",
       padded_line(kLineLimit + 1) + std::string(kStop) + "\n",
       {"IPC message exceeds size limit"}},
      {"no final line feed", std::string(kStop), {"Incomplete IPC message"}},
      {"after a good line, no final line feed",
       std::string(kStop) + "\n" + std::string(kStop),
       {ok, "Incomplete IPC message"}},
      {"blank line stops reading", "\n" + std::string(kStop) + "\n", {"Invalid IPC message"}},
      {"blanks only", "  \r\n", {"Invalid IPC message"}},
      {"two values", std::string(kStop) + std::string(kStop) + "\n", {"Invalid IPC message"}},
      {"an array", "[1]\n", {"Invalid IPC message"}},
      {"a string", "\"stop\"\n", {"Invalid IPC message"}},
      {"a number", "7\n", {"Invalid IPC message"}},
  };
  for (const Case& c : cases) {
    // Chunks of 1 and 7 bytes split a line across several fills, while 65,536 puts two short lines
    // into one fill. The outcome must be the same.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
      if (chunk == 1 && c.input.size() > 4096) continue;  // byte at a time is slow on big lines
      EXPECT_EQ(read_all(c.input, chunk), c.expected) << c.name << " chunk " << chunk;
    }
  }
}

TEST(Framing, TakesAtMostOneByteOverTheLimitAndNothingAfterAFailure) {
  std::string input(kLineLimit * 2, 'x');
  // With the default chunk of 8,192 bytes, 64 fills reach the limit exactly, and a single byte of
  // the next fill is taken.
  MemoryStream stream(input);
  auto result = read_ipc_command(stream);
  ASSERT_FALSE(result);
  EXPECT_EQ(stream.position(), kLineLimit + 1);

  // The first line is well-formed JSON but has no "type". Its 8 characters and line feed make the
  // 9 bytes expected below, so the stop request behind it is still unread.
  MemoryStream bad(std::string("{\"id\":1}\n") + std::string(kStop) + "\n");
  auto first = read_ipc_command(bad);
  ASSERT_FALSE(first);
  EXPECT_EQ(bad.position(), 9u);
}

TEST(Framing, InvalidLineCarriesTheFaultWithItsPosition) {
  MemoryStream stream("{\"id\":1,\"type\":\"Start\"}\n");
  auto result = read_ipc_command(stream);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Invalid IPC message");
  // Checked with ASSERT because the lines below index the first cause.
  ASSERT_EQ(result.error().causes.size(), 1u);
  EXPECT_TRUE(result.error().causes[0].starts_with("unknown variant `Start`"))
      << result.error().causes[0];
  // Columns count from 1: the first 15 bytes are {"id":1,"type": and the faulty value opens at
  // column 16.
  EXPECT_TRUE(result.error().causes[0].ends_with(" at line 1 column 16"))
      << result.error().causes[0];
}

}  // namespace
}  // namespace pivora::protocol
