/*
 * Checks how the reader cuts a stream of bytes into request heads: which heads it hands on, when
 * it waits and when it gives up. The helper plays the connection: it takes heads until none is
 * ready, then copies the next piece into the reader's free space and commits it. The tests then
 * compare the collected requests, the failure flag and the reader's buffer figures. The last test
 * needs no reader and checks the lookups on a request alone.
 */
#include "desktop/overlay/obs_head_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pivora::desktop::overlay {
namespace {

using Step = ObsHeadReader::Step;

// Feeds `bytes` in pieces of `piece` bytes and collects every head handed on.
struct Fed {
  std::vector<ObsRequest> requests;
  // Requests collected before a failure are kept, so a test can expect both.
  bool failed = false;
};
Fed feed(ObsHeadReader& reader, std::string_view bytes, std::size_t piece = 1 << 20) {
  Fed out;
  std::size_t at = 0;
  for (;;) {
    ObsRequest request;
    // The reader is drained before more bytes go in, because one piece may complete several heads.
    const Step step = reader.next(request);
    if (step == Step::request) {
      out.requests.push_back(std::move(request));
      continue;
    }
    if (step == Step::failed) {
      out.failed = true;
      return out;
    }
    // Reached only when the reader wants more bytes; returning here with failed unset means it is
    // still waiting.
    if (at == bytes.size()) return out;
    const auto space = reader.space();
    // A piece is cut to the free space, so the default of 1 MiB means as much as the reader takes.
    // With no space n would be 0 and the loop would not advance, so a full reader has to report
    // failure.
    const std::size_t n = std::min({piece, space.size(), bytes.size() - at});
    std::memcpy(space.data(), bytes.data() + at, n);
    reader.commit(n);
    at += n;
  }
}

TEST(ObsHeadReader, HandsOnEachHeadWhetherItArrivesWholeOrByteByByte) {
  const std::string two =
      "GET /overlay/frame?t=5 HTTP/1.1\r\nHost: 127.0.0.1:39741\r\nX-Pivora-Overlay: 1\r\n\r\n"
      "GET /overlay HTTP/1.1\r\nHOST: a\r\n\r\n";
  // Pieces of 1 and 7 bytes split names, values and line ends; the full size offers both heads at
  // once.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, two.size()}) {
    ObsHeadReader reader;
    const Fed fed = feed(reader, two, piece);
    ASSERT_FALSE(fed.failed) << piece;
    ASSERT_EQ(fed.requests.size(), 2u) << piece;
    const ObsRequest& first = fed.requests[0];
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.target, "/overlay/frame?t=5");
    EXPECT_EQ(obs_request_path(first), "/overlay/frame");
    // The input spells this name X-Pivora-Overlay and the second host HOST; lookups use lower
    // case.
    EXPECT_EQ(first.single_header("x-pivora-overlay"), "1");
    EXPECT_EQ(first.single_header("host"), "127.0.0.1:39741");
    EXPECT_TRUE(first.keep_alive);
    EXPECT_EQ(fed.requests[1].single_header("host"), "a");
    EXPECT_EQ(reader.held(), 0u);
  }
}

// The first head of each input is handed on with keep_alive false. The bytes after it must not be
// parsed as a request: after Content-Length: 5 they begin with helloGET.
TEST(ObsHeadReader, EndsTheConnectionAfterARequestThatCannotBeFollowed) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"length",
       "POST /overlay HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhelloGET / HTTP/1.1\r\n\r\n"},
      {"chunked",
       "GET / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"close", "GET / HTTP/1.1\r\nConnection: close\r\n\r\nGET / HTTP/1.1\r\n\r\n"},
      {"upgrade",
       "GET / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\nGET / HTTP/1.1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    ObsHeadReader reader;
    const Fed fed = feed(reader, c.bytes);
    ASSERT_EQ(fed.requests.size(), 1u) << c.name;
    EXPECT_FALSE(fed.requests[0].keep_alive) << c.name;
    EXPECT_TRUE(fed.failed) << c.name;
    EXPECT_TRUE(reader.space().empty()) << c.name;
  }
}

TEST(ObsHeadReader, RefusesThePrefaceBrokenBytesAndHeadsLargerThanItsBuffer) {
  const std::string big_head = "GET / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"http/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"},
      {"garbage", "\x16\x03\x01\x02\x00 hello"},
      {"bad version", "GET / HTTP/9.x\r\n\r\n"},
      // Only HTTP/1.1 is served.
      {"HTTP/1.0", "GET /overlay HTTP/1.0\r\nHost: h\r\n\r\n"},
      {"HTTP/9.9", "GET /overlay HTTP/9.9\r\nHost: h\r\n\r\n"},
      {"HTTP/2.0 request line", "GET /overlay HTTP/2.0\r\nHost: h\r\n\r\n"},
      {"HTTP/1.10", "GET /overlay HTTP/1.10\r\nHost: h\r\n\r\n"},
      {"misspelt version", "GET /assets/app.js H\r\n\r\n"},
      {"no version", "GET /overlay\r\n\r\n"},
      {"unknown method", "GOT / HTTP/1.1\r\n\r\n"},
      {"two lengths", "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"},
      {"oversize head", big_head},
  };
  for (const auto& c : cases) {
    ObsHeadReader reader;
    // The big head has 19 + 20000 + 4 = 20023 bytes and needs many pieces; the other inputs fit in
    // one.
    const Fed fed = feed(reader, c.bytes, 1000);
    EXPECT_TRUE(fed.requests.empty()) << c.name;
    EXPECT_TRUE(fed.failed) << c.name;
    EXPECT_LE(reader.held(), ObsHeadReader::kMaxBuffer) << c.name;
  }
}

TEST(ObsHeadReader, WaitsWhileTheBytesMayStillBecomeThePrefaceOrAHead) {
  ObsHeadReader reader;
  // The text stops before the .0 of the preface, too early to refuse it.
  EXPECT_FALSE(feed(reader, "PRI * HTTP/2").failed);
  ObsHeadReader partial;
  const Fed fed = feed(partial, "GET /overlay HTTP/1.1\r\nHost: x");
  EXPECT_FALSE(fed.failed);
  EXPECT_TRUE(fed.requests.empty());
}

TEST(ObsHeadReader, GrowsItsBufferOnceForALargeHeadThatStillFits) {
  ObsHeadReader reader;
  EXPECT_EQ(reader.capacity(), ObsHeadReader::kInitialBuffer);
  // This head has 12023 bytes, beyond the initial buffer but within the largest.
  const std::string head = "GET / HTTP/1.1\r\nX: " + std::string(12000, 'a') + "\r\n\r\n";
  const Fed fed = feed(reader, head, 4096);
  ASSERT_EQ(fed.requests.size(), 1u);
  EXPECT_EQ(reader.capacity(), ObsHeadReader::kMaxBuffer);
  EXPECT_EQ(fed.requests[0].single_header("x")->size(), 12000u);
}

TEST(ObsRequest, PathsAndRepeatedHeaders) {
  const struct {
    const char* target;
    const char* path;
  } paths[] = {
      {"/overlay/frame?t=5", "/overlay/frame"},
      {"", "/"},
      {"/?x", "/"},
      {"http://127.0.0.1:39741/overlay?x", "/overlay"},
      {"http://127.0.0.1:39741", "/"},
      {"*", "*"},
  };
  for (const auto& p : paths) {
    ObsRequest request;
    request.target = p.target;
    EXPECT_EQ(obs_request_path(request), p.path) << p.target;
  }
  ObsRequest request;
  request.headers = {{"host", "a"}, {"origin", "o"}, {"host", "a"}};
  // Two equal values still count as repeated, so only has_header tells this case from a missing
  // header.
  EXPECT_EQ(request.single_header("host"), std::nullopt);
  EXPECT_TRUE(request.has_header("host"));
  EXPECT_EQ(request.single_header("origin"), "o");
  EXPECT_EQ(request.single_header("referer"), std::nullopt);
}

}  // namespace
}  // namespace pivora::desktop::overlay
