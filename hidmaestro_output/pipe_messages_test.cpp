#include "helper_pipe/helper_pipe.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "hidmaestro_output/messages.h"

namespace pivora::hidmaestro_output {
namespace {

using hidmaestro_output::Reply;

struct Ends {
  helper_pipe::HelperPipe pipe;
  std::unique_ptr<platform::SessionPipe> peer;
};

Ends connected() {
  auto pair = platform::session_pipe_pair();
  EXPECT_TRUE(pair.has_value());
  return Ends{helper_pipe::HelperPipe(std::move(pair->first)), std::move(pair->second)};
}

void write_raw(platform::SessionPipe& end, std::string_view bytes) {
  auto n = end.write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  ASSERT_TRUE(n.has_value());
  ASSERT_EQ(*n, bytes.size());
}

// What a receive gave: the message's own text, "nothing", or "error: " and its text.
std::string receive(helper_pipe::HelperPipe& pipe) {
  auto got = pipe.try_receive<Reply>();
  if (!got) return "error: " + got.error();
  if (!*got) return "nothing";
  return hidmaestro_output::encode_message(**got);
}

const std::string kOk = R"({"type":"ok"})";

TEST(HelperPipe, Receiving) {
  struct Step {
    enum Op { write, close, receive } op;
    std::string text;  // written bytes, or the expected outcome (a prefix for errors)
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::string error_line = R"({"type":"error","message":"x"})";
  const std::string pad_2500(2500 - 1 - 27, 'p');
  const std::string long_error = R"({"type":"error","message":")" + pad_2500 + "\"}\n";
  const std::vector<Case> cases = {
      {"two lines in one read",
       {{Step::write, kOk + "\n" + error_line + "\n"},
        {Step::receive, kOk},
        {Step::receive, error_line},
        {Step::receive, "nothing"}}},
      {"a line in two pieces",
       {{Step::write, R"({"type":"o)"},
        {Step::receive, "nothing"},
        {Step::write, "k\"}\n"},
        {Step::receive, kOk}}},
      {"carriage return and line feed", {{Step::write, kOk + "\r\n"}, {Step::receive, kOk}}},
      {"white space around the value", {{Step::write, " \t" + kOk + " \n"}, {Step::receive, kOk}}},
      {"bad lines, then a good one",
       {{Step::write, "\n" + kOk + "x\n[1]\n" + kOk + "\n"},
        {Step::receive, "error: EOF while parsing a value at line 2 column 1"},
        {Step::receive, "error: trailing characters at line 1 column 14"},
        {Step::receive, "error: invalid type: sequence, expected internally tagged enum Reply"},
        {Step::receive, kOk}}},
      {"4,000 bytes pending and 100 more",
       {{Step::write, std::string(4000, ' ')},
        {Step::receive, "nothing"},
        {Step::write, std::string(100, ' ')},
        {Step::receive, "error: Output message too large"}}},
      {"two whole lines over the limit together",
       {{Step::write, long_error + long_error},
        {Step::receive, "error: Output message too large"}}},
      {"the longest line, 4,096 bytes",
       {{Step::write, R"({"type":"error","message":")" + std::string(4095 - 29, 'm') + "\"}\n"},
        {Step::receive, R"({"type":"error","message":")" + std::string(4095 - 29, 'm') + "\"}"}}},
      {"one byte longer",
       {{Step::write, R"({"type":"error","message":")" + std::string(4096 - 29, 'm') + "\"}\n"},
        {Step::receive, "error: Output message too large"}}},
      {"pending lines after the peer has closed, then the error",
       {{Step::write, kOk + "\n" + error_line + "\n" + kOk + "\n"},
        {Step::receive, kOk},
        {Step::close, ""},
        {Step::receive, error_line},
        {Step::receive, kOk},
        {Step::receive, "error: The pipe has been ended. (os error 109)"},
        {Step::receive, "error: The pipe has been ended. (os error 109)"}}},
      {"bytes still waiting after the peer has closed",
       {{Step::write, kOk},
        {Step::close, ""},
        {Step::receive, "nothing"},
        {Step::receive, "error: The pipe has been ended. (os error 109)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ends ends = connected();
    for (const Step& step : c.steps) {
      switch (step.op) {
        case Step::write:
          write_raw(*ends.peer, step.text);
          break;
        case Step::close:
          ends.peer.reset();
          break;
        case Step::receive: {
          const std::string got = receive(ends.pipe);
          if (step.text.starts_with("error: ")) {
            EXPECT_TRUE(got.starts_with(step.text)) << got;
          } else {
            EXPECT_EQ(got, step.text);
          }
          break;
        }
      }
    }
  }
}

TEST(HelperPipe, RefusedReadLeavesPending) {
  Ends ends = connected();
  write_raw(*ends.peer, std::string(4000, ' '));
  EXPECT_EQ(receive(ends.pipe), "nothing");
  write_raw(*ends.peer, std::string(100, ' '));
  EXPECT_EQ(receive(ends.pipe), "error: Output message too large");
  EXPECT_EQ(ends.pipe.pending_size(), 4000u);
  EXPECT_EQ(ends.pipe.pipe().peek_count().value(), 100u);
}

TEST(HelperPipe, LinesThatCameTogetherAreNotReadAgain) {
  Ends ends = connected();
  write_raw(*ends.peer, kOk + "\n" + kOk + "\n");
  EXPECT_EQ(receive(ends.pipe), kOk);
  EXPECT_EQ(ends.pipe.pipe().peek_count().value(), 0u);
  EXPECT_EQ(ends.pipe.pending_size(), kOk.size() + 1);
  EXPECT_EQ(receive(ends.pipe), kOk);
}

TEST(HelperPipe, SendingAtTheLimit) {
  Ends ends = connected();
  helper_pipe::HelperPipe peer(std::move(ends.peer));
  const std::string fits(4095 - 29, 'm');
  ASSERT_TRUE(ends.pipe.send(Reply{hidmaestro_output::Error{fits}}).has_value());
  EXPECT_EQ(peer.pipe().peek_count().value(), 4096u);
  auto got = peer.try_receive<Reply>();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(std::get<hidmaestro_output::Error>(**got).message, fits);

  auto refused = ends.pipe.send(Reply{hidmaestro_output::Error{fits + "m"}});
  EXPECT_EQ(refused.error(), "Output message too large");
  EXPECT_EQ(peer.pipe().peek_count().value(), 0u);
  // The pipe stays usable.
  ASSERT_TRUE(ends.pipe.send(Reply{hidmaestro_output::Ok{}}).has_value());
  EXPECT_EQ(receive(peer), kOk);
}

TEST(HelperPipe, SendOnAFullPipeFails) {
  Ends ends = connected();
  const std::string text(4000, 'x');
  std::string failure;
  for (int i = 0; i < 10000 && failure.empty(); ++i) {
    if (auto sent = ends.pipe.send_text(text); !sent) failure = sent.error();
  }
  EXPECT_EQ(failure, "failed to write whole buffer");
  ends.peer.reset();
  EXPECT_TRUE(ends.pipe.send_text("{}").error().starts_with("The pipe has been ended."));
}

TEST(HelperPipe, PipeNames) {
  const std::string token = "0123456789abcdef0123456789ABCDEF";
  EXPECT_EQ(helper_pipe::output_pipe_name(token).value(),
            "\\\\.\\pipe\\Pivora.HidMaestro." + token);
  for (std::string_view bad :
       {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdefa",
        "0123456789abcdef0123456789abcdeg", "../../../../etc/passwd/aaaaaaaa"}) {
    EXPECT_EQ(helper_pipe::output_pipe_name(bad).error(), "Invalid output session token") << bad;
  }
}

}  // namespace
}  // namespace pivora::hidmaestro_output
