#include "engine/dualsense_speaker_test.h"

#include <zlib.h>

#include <fmt/format.h>

#include "pivora/platform/timers.h"

namespace pivora::engine {

std::array<std::uint8_t, kSpeakerTestReportSize> speaker_test_report(bool setup, bool on,
                                                                     bool bluetooth) {
  std::array<std::uint8_t, kSpeakerTestReportSize> r{};
  r[0] = 0x80;
  r[1] = 0x06;
  if (setup) {
    r[2] = 0x04;
    r[5] = 0x08;
  } else {
    r[2] = 0x02;
    r[3] = on ? 0x01 : 0x00;
    r[4] = 0x01;
  }
  if (bluetooth) {
    // The controller checks the set-feature header byte with the report.
    const std::uint8_t header = 0x53;
    uLong crc = crc32(0L, &header, 1);
    crc = crc32(crc, r.data(), 60);
    for (int i = 0; i < 4; ++i) r[60 + i] = static_cast<std::uint8_t>((crc >> (8 * i)) & 0xFF);
  }
  return r;
}

bool SpeakerTestChannel::send(std::uint8_t request) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_closed_) return false;
    requests_.push_back(request);
  }
  ready_.notify_one();
  return true;
}

std::optional<std::uint8_t> SpeakerTestChannel::receive_latest() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !requests_.empty() || sender_closed_; });
  if (requests_.empty()) return std::nullopt;
  const std::uint8_t latest = requests_.back();
  requests_.clear();
  return latest;
}

void SpeakerTestChannel::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
  }
  ready_.notify_all();
}

void SpeakerTestChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  requests_.clear();
}

std::expected<void, codec::Error> run_speaker_test_worker(SpeakerTestChannel& channel,
                                                          const std::string& path,
                                                          bool is_bluetooth,
                                                          const tavix::devices::sdl::Api& sdl) {
  auto* device = sdl.SDL_hid_open_path(path.c_str());
  if (device == nullptr) {
    channel.close_receiver();
    return std::unexpected(codec::Error("Cannot open selected DualSense for speaker test"));
  }
  std::optional<codec::Error> error;
  auto send = [&](bool setup, bool state) {
    const auto report = speaker_test_report(setup, state, is_bluetooth);
    const int sent = sdl.SDL_hid_send_feature_report(device, report.data(), report.size());
    if (sent == static_cast<int>(report.size())) return true;
    error = codec::Error(fmt::format("DualSense speaker test feature write failed ({})", sent));
    return false;
  };

  bool on = false;
  while (const auto request = channel.receive_latest()) {
    const bool want = *request == 1;
    if (want == on) continue;
    if (want) {
      if (!send(true, true)) break;
      on = true;
      if (!send(false, true)) break;
    } else {
      if (!send(false, false)) break;
      on = false;
    }
  }
  channel.close_receiver();
  // Never leave the speaker playing: a failure here replaces the one that ended the loop.
  if (on) (void)send(false, false);
  sdl.SDL_hid_close(device);
  if (error) return std::unexpected(std::move(*error));
  return {};
}

std::expected<std::unique_ptr<SpeakerTestWorker>, codec::Error> SpeakerTestWorker::start(
    std::string path, bool is_bluetooth, const tavix::devices::sdl::Api& sdl) {
  auto channel = std::make_shared<SpeakerTestChannel>();
  auto outcome = std::make_shared<Outcome>();
  std::thread thread;
  try {
    thread = std::thread([channel, outcome, path = std::move(path), is_bluetooth, &sdl] {
      try {
        platform::set_thread_name("dualsense-speaker-test");
        auto result = run_speaker_test_worker(*channel, path, is_bluetooth, sdl);
        if (!result) outcome->error = std::move(result.error());
      } catch (...) {
        channel->close_receiver();
        outcome->unexpected = true;
      }
      outcome->finished = true;
    });
  } catch (const std::exception& e) {
    codec::Error error("Start DualSense speaker test worker");
    error.causes.push_back(e.what());
    return std::unexpected(std::move(error));
  }
  return std::make_unique<SpeakerTestWorker>(std::move(channel), std::move(outcome),
                                             std::move(thread));
}

SpeakerTestWorker::~SpeakerTestWorker() {
  channel_->close_sender();
  if (thread_.joinable()) thread_.detach();
}

std::expected<void, codec::Error> SpeakerTestWorker::join() {
  if (thread_.joinable()) thread_.join();
  if (outcome_->unexpected) return std::unexpected(codec::Error("Speaker test worker stopped"));
  if (outcome_->error) return std::unexpected(*outcome_->error);
  return {};
}

std::expected<void, codec::Error> SpeakerTestWorker::send(std::uint8_t request) {
  if (!channel_->send(request)) {
    return std::unexpected(codec::Error("DualSense speaker test worker unavailable"));
  }
  return {};
}

}  // namespace pivora::engine
