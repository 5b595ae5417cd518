/*
 * Drives the open, write, reset and close functions of the audio API against the simulated
 * service. A fixture test writes the endpoint list as JSON, opens an endpoint through the shared
 * system, and writes frames of four 16-bit samples. What arrived is judged by the returned frame
 * counts and codes, by the endpoint's own fields, or by reading back its .pcm file. Time moves
 * only when a test advances the fake clock, so the drained frame counts are exact. The last test
 * needs no fixture, as it only computes paths.
 */
#include "platform/sim/audio_sim.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "pivora/platform/audio.h"
#include "platform/sim/sim_state.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/scratch_dir.h"

namespace pivora::platform {
namespace {

using namespace std::chrono_literals;

// These ids must match the ones in the JSON texts letter for letter: open() compares against them
// and written() derives the file name from them.
constexpr char16_t kStereo[] = u"{0.0.0.00000000}.{stereo}";
constexpr char16_t kQuad[] = u"{0.0.0.00000000}.{quad}";

class AudioSim : public ::testing::Test {
 protected:
  void endpoints(std::string_view text) {
    std::filesystem::create_directories(sim::sim_dir(dir.path()));
    std::ofstream(sim::audio_endpoints_path(dir.path())) << text;
  }
  // An empty `only` accepts whichever id is offered, which leaves the choice to the order of the
  // list and the channel counts.
  OpenedEndpoint open(bool speaker, bool haptics, std::u16string_view only = {}) {
    return open_audio_endpoint(
        system, [&](std::u16string_view id) { return only.empty() || id == only; }, speaker,
        haptics);
  }
  std::vector<std::uint8_t> written(std::u16string_view id) {
    std::ifstream in(sim::written_frames_path(dir.path(), id), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The directory and the clock must be declared before `system`, which is built from both and
  // keeps a reference to the clock.
  testing::ScratchDir dir{"audio_sim"};
  testing::FakeClock clock;
  std::shared_ptr<AudioSystem> system = open_audio_system(dir.context(), &clock);
};

// Frames of four samples each, as the relay hands them over.
std::vector<std::uint8_t> frames(std::initializer_list<std::array<std::int16_t, 4>> list) {
  std::vector<std::uint8_t> out;
  for (const auto& f : list) {
    for (const std::int16_t s : f) {
      // Low byte first, as the .pcm files are compared: -200 is 0xFF38 and becomes 0x38, 0xFF.
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xFF));
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
  }
  return out;
}

std::vector<std::uint8_t> repeat(std::array<std::int16_t, 4> frame, std::size_t count) {
  std::vector<std::uint8_t> out;
  const auto one = frames({frame});
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), one.begin(), one.end());
  return out;
}

TEST_F(AudioSim, OpenTakesTheFirstAcceptedEndpointWithTheChannelsTheSwitchesNeed) {
  // The first four entries each rule themselves out for a four-channel open: an unreadable id, a
  // state that keeps it out of the enumeration, six channels, two channels.
  endpoints(R"({"endpoints": [
    {"failures": {"GetId": true}, "channels": 4},
    {"id": "{0.0.0.00000000}.{off}", "channels": 4, "state": "unplugged"},
    {"id": "{0.0.0.00000000}.{six}", "channels": 6},
    {"id": "{0.0.0.00000000}.{stereo}", "channels": 2, "buffer_frames": 480},
    {"id": "{0.0.0.00000000}.{quad}", "channels": 4}]})");
  {
    auto opened = open(true, true);
    ASSERT_EQ(opened.result, 0);
    EXPECT_EQ(opened.endpoint->channels, 4);
    EXPECT_EQ(opened.endpoint->buffer_frames, 960u);
    EXPECT_FALSE(opened.endpoint->started);
    close_endpoint(std::move(opened.endpoint));
  }
  {
    auto opened = open(true, false);
    ASSERT_EQ(opened.result, 0);
    EXPECT_EQ(opened.endpoint->channels, 2);
    EXPECT_EQ(opened.endpoint->buffer_frames, 480u);
    close_endpoint(std::move(opened.endpoint));
  }
  // Haptics need exactly four channels: the stereo endpoint in the right place is skipped.
  const auto none = open(true, true, kStereo);
  EXPECT_EQ(none.result, kElementNotFound);
  EXPECT_FALSE(none.endpoint);
  EXPECT_EQ(format_hresult(none.result), "0x80070490");
}

TEST_F(AudioSim, FailuresOfTheChosenEndpointEndTheOpenWithTheirResult) {
  // Results are given both as text and as a plain number: 2147500037 is 0x80004005.
  struct Case {
    const char* failures;
    HResult result;
  } cases[] = {
      {R"({"Activate": "0x80070005"})", hresult(0x80070005)},
      {R"({"GetMixFormat": 2147500037})", hresult(0x80004005)},
      {R"({"Initialize": "0x8889000a"})", hresult(0x8889000A)},
      {R"({"GetBufferSize": "0x88890004"})", hresult(0x88890004)},
      {R"({"GetService": "0x80004002"})", hresult(0x80004002)},
  };
  for (const auto& c : cases) {
    // Endpoint "b" would open without trouble, so getting the failure back shows that the open
    // does not move on once "a" is chosen.
    endpoints(std::string(R"({"endpoints": [{"id": "a", "channels": 4, "failures": )") +
              c.failures + "}, {\"id\": \"b\", \"channels\": 4}]}");
    const auto opened = open(true, true);
    EXPECT_EQ(opened.result, c.result) << c.failures;
    EXPECT_FALSE(opened.endpoint);
  }
  endpoints(R"({"endpoints": [{"id": "a", "channels": 4}], "failures": {"CoInitializeEx": 1}})");
  EXPECT_EQ(open(true, true).result, 0);  // S_FALSE counts as success
  // This fails the enumeration itself, before any endpoint has been listed.
  endpoints(R"({"endpoints": [{"id": "a", "channels": 4}],
                "failures": {"CoCreateInstance": "0x800401f0"}})");
  EXPECT_EQ(open(true, true).result, hresult(0x800401F0));
}

TEST_F(AudioSim, WriteCopiesTheSpeakerPairAndScalesTheHapticPair) {
  endpoints(R"({"endpoints": [{"id": "{0.0.0.00000000}.{quad}", "channels": 4}]})");
  auto opened = open(true, true);
  ASSERT_EQ(opened.result, 0);
  auto& ep = *opened.endpoint;
  const auto in = frames({{100, -200, 20000, -20000}, {1, 2, 1001, -1001}, {7, 8, 16383, 3}});
  auto w = write_frames(ep, in, 2.0f);
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.frames, 3u);
  EXPECT_TRUE(ep.started);
  w = write_frames(ep, in, 0.5f);
  EXPECT_EQ(w.frames, 3u);
  w = write_frames(ep, in, 0.0f);
  EXPECT_EQ(w.frames, 3u);
  // A trailing partial frame is not a frame.
  w = write_frames(ep, std::span(in).first(12), std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(w.frames, 1u);
  // At gain 2, 20000 would be 40000 and is clamped to 32767, while 16383 just fits as 32766. At
  // 0.5, 1001 gives 500.5 and -1001 gives -500.5, both cut towards zero. The last row comes from
  // the 12-byte input, one 8-byte frame and a half, and its NaN gain silences the haptic pair. The
  // speaker pair is the same at every gain.
  EXPECT_EQ(written(kQuad), frames({{100, -200, 32767, -32768},
                                    {1, 2, 2002, -2002},
                                    {7, 8, 32766, 6},
                                    {100, -200, 10000, -10000},
                                    {1, 2, 500, -500},
                                    {7, 8, 8191, 1},
                                    {100, -200, 0, 0},
                                    {1, 2, 0, 0},
                                    {7, 8, 0, 0},
                                    {100, -200, 0, 0}}));
  close_endpoint(std::move(opened.endpoint));
}

TEST_F(AudioSim, SwitchesLeaveTheirChannelsSilent) {
  endpoints(R"({"endpoints": [{"id": "{0.0.0.00000000}.{quad}", "channels": 4},
                              {"id": "{0.0.0.00000000}.{stereo}", "channels": 2}]})");
  auto haptics_only = open(false, true);
  ASSERT_EQ(haptics_only.result, 0);
  EXPECT_EQ(write_frames(*haptics_only.endpoint, frames({{5, 6, 7, 8}}), 1.0f).frames, 1u);
  EXPECT_EQ(written(kQuad), frames({{0, 0, 7, 8}}));
  auto stereo = open(true, false, kStereo);
  ASSERT_EQ(stereo.result, 0);
  EXPECT_EQ(write_frames(*stereo.endpoint, frames({{5, 6, 7, 8}}), 1.0f).frames, 1u);
  // Two channels make a 4-byte frame, so only the first two samples reach the file.
  EXPECT_EQ(written(kStereo), (std::vector<std::uint8_t>{5, 0, 6, 0}));
}

TEST_F(AudioSim, TheBufferDrainsAtFortyEightKilohertzOnceStarted) {
  endpoints(R"({"endpoints": [{"id": "q", "channels": 4, "buffer_frames": 960}]})");
  auto opened = open(true, true);
  auto& ep = *opened.endpoint;
  // Longer than the 960-frame buffer, so each count below is the free room at that moment.
  const auto block = repeat({1, 1, 1, 1}, 1000);
  EXPECT_EQ(write_frames(ep, block, 1.0f).frames, 960u);
  // Full: nothing written, still success.
  auto w = write_frames(ep, block, 1.0f);
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.frames, 0u);
  // 10 ms at 48 kHz plays 480 frames, which is the room the next write finds.
  clock.t += 10ms;
  EXPECT_EQ(write_frames(ep, block, 1.0f).frames, 480u);
  // 48000 frames' worth of time passes with 960 queued; the queue stops at zero.
  clock.t += 1s;  // an underrun leaves the buffer empty, not owed
  EXPECT_EQ(write_frames(ep, block, 1.0f).frames, 960u);
  // A reset stops the stream and empties the buffer; the next write starts it again.
  EXPECT_EQ(reset_endpoint(ep), 0);
  EXPECT_FALSE(ep.started);
  // The clock has not moved since the buffer was filled, so this room comes from the reset alone.
  EXPECT_EQ(write_frames(ep, block, 1.0f).frames, 960u);
  EXPECT_TRUE(ep.started);
  close_endpoint(std::move(opened.endpoint));
}

TEST_F(AudioSim, AFullBufferBeforeTheStartWritesNothingAndStartsNothing) {
  // With "after" at 0, Start fails from its first call on.
  endpoints(R"({"endpoints": [{"id": "q", "channels": 4, "buffer_frames": 4,
                               "failures": {"Start": {"code": "0x88890004", "after": 0}}}]})");
  auto opened = open(true, true);
  auto& ep = *opened.endpoint;
  EXPECT_EQ(reset_endpoint(ep), 0);  // before any write: nothing to stop
  EXPECT_FALSE(ep.started);
  // The first write fails to start the stream; the frames sit in the buffer.
  auto w = write_frames(ep, repeat({1, 1, 1, 1}, 4), 1.0f);
  EXPECT_EQ(w.result, hresult(0x88890004));
  EXPECT_FALSE(ep.started);
  w = write_frames(ep, repeat({1, 1, 1, 1}, 4), 1.0f);
  // Start would still fail, so a result of 0 shows that a write with no room does not try it.
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.frames, 0u);
  EXPECT_FALSE(ep.started);
}

TEST_F(AudioSim, WriteAndResetFailuresAreReturned) {
  // With "after" at 1 the first padding query succeeds and the second fails, which lets one write
  // through and starts the stream.
  endpoints(R"({"endpoints": [{"id": "q", "channels": 4, "failures": {
      "GetCurrentPadding": {"code": "0x88890004", "after": 1},
      "Stop": {"code": "0x88890004", "after": 0}}}]})");
  auto opened = open(true, true);
  auto& ep = *opened.endpoint;
  EXPECT_EQ(write_frames(ep, repeat({1, 1, 1, 1}, 2), 1.0f).result, 0);
  EXPECT_EQ(write_frames(ep, repeat({1, 1, 1, 1}, 2), 1.0f).result, hresult(0x88890004));
  // A failed stop leaves the stream counted as running.
  EXPECT_EQ(reset_endpoint(ep), hresult(0x88890004));
  EXPECT_TRUE(ep.started);
}

TEST(AudioSimFiles, AnEndpointIdNeverLeavesTheAudioDirectory) {
  const std::filesystem::path data = "/data";
  // Each of the three separators becomes an underscore; the dots may stay, since without
  // separators they are part of one file name. An id that is only dots, as below, is replaced
  // whole.
  EXPECT_EQ(sim::written_frames_path(data, u"..\\..//x"),
            std::filesystem::path("/data/platform-sim/audio/.._..__x.pcm"));
  EXPECT_EQ(sim::written_frames_path(data, u".."),
            std::filesystem::path("/data/platform-sim/audio/endpoint.pcm"));
}

}  // namespace
}  // namespace pivora::platform
