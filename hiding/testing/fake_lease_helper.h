// A lease helper played by a test over an unnamed session pipe: it reads the engine's requests
// and answers each after its delay whenever the test lets it step (from the engine side's
// sleeps, or between passes of the runtime).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "hiding/hiding_session.h"
#include "hiding/lease_messages.h"
#include "pivora/platform/named_pipes.h"
#include "pivora/platform/timers.h"

namespace pivora::hiding::testing {

// The instance the default answer to an Acquire reports hidden.
inline constexpr char kFakeTarget[] = "HID\\VID_054C&PID_0CE6&MI_03\\7&1";

class FakeProcess final : public platform::ProcessHandle {
 public:
  explicit FakeProcess(std::shared_ptr<bool> gone) : gone_(std::move(gone)) {}
  std::uint32_t id() const override { return 4242; }
  bool has_exited() override { return *gone_; }

 private:
  std::shared_ptr<bool> gone_;
};

// A lease helper played by the test: it answers the requests it reads, each after its delay,
// whenever the engine's side sleeps (the clock moves only then).
class FakeHelper {
 public:
  struct Answer {
    std::optional<Reply> reply;  // none: never answered
    std::chrono::milliseconds delay{0};
  };

  explicit FakeHelper(platform::MonotonicClock& clock) : clock_(clock) {}

  HelperConnection connect() {
    auto pair = platform::session_pipe_pair();
    EXPECT_TRUE(pair.has_value());
    end_ = std::make_unique<helper_pipe::HelperPipe>(std::move(pair->second));
    gone_ = std::make_shared<bool>(false);
    ++started;
    // Its first message comes unasked.
    EXPECT_TRUE(end_->send(first.value_or(Reply(State{status}))));
    return HelperConnection{std::make_unique<helper_pipe::HelperPipe>(std::move(pair->first)),
                            std::make_unique<FakeProcess>(gone_)};
  }

  // Reads what came and sends what is due.
  void step() {
    if (!end_) return;
    for (;;) {
      auto got = end_->try_receive<Control>();
      if (!got || !*got) break;
      received.push_back(**got);
      // The engine closes its end right after a Shutdown.
      if (std::holds_alternative<Shutdown>(**got)) continue;
      Answer a = answer(**got);
      if (a.reply) due_.push_back({clock_.now() + a.delay, *a.reply});
    }
    while (!due_.empty() && due_.front().first <= clock_.now()) {
      EXPECT_TRUE(end_->send(due_.front().second));
      due_.pop_front();
    }
  }

  // What the helper answers to a request; by default its current status.
  std::function<Answer(const Control&)> answer = [this](const Control& c) {
    if (std::holds_alternative<Acquire>(c)) status = {true, true, {kFakeTarget}, std::nullopt};
    if (std::holds_alternative<Release>(c) || std::holds_alternative<Recover>(c)) status = {};
    return Answer{Reply(State{status}), std::chrono::milliseconds(0)};
  };

  records::VisibilityStatus status;
  std::optional<Reply> first;  // the first message when not the status
  std::vector<Control> received;
  int started = 0;
  // The helper last started exits.
  void exit() { *gone_ = true; }

 private:
  platform::MonotonicClock& clock_;
  std::unique_ptr<helper_pipe::HelperPipe> end_;
  std::shared_ptr<bool> gone_ = std::make_shared<bool>(false);
  std::deque<std::pair<platform::MonoInstant, Reply>> due_;
};

}  // namespace pivora::hiding::testing
