// The USB/IP server's timed paths: an input report posted by the engine answering the host's
// waiting interrupt URB (per tick; a post that allocates fails the benchmark), one control
// request's round trip over loopback TCP, and how late the audio thread completes isochronous
// URBs against their real-time deadlines (p50 and p99; the goal is p99 at most 250 us on an idle
// machine).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tavix/core/testing/alloc_counter.h"
#include "tavix/usbip/audio.h"
#include "tavix/usbip/device.h"
#include "tavix/usbip/server.h"
#include "tavix/usbip/testing/client.h"
#include "tavix/usbip/testing/fixtures.h"

namespace {

using namespace tavix::usbip;

// A connection that keeps nothing, so only the device's own work is measured.
class NullSink final : public ReplySink {
 protected:
  std::expected<void, Error> write_all(std::span<const std::uint8_t>) override { return {}; }
  void shutdown_both() override {}
};

void BM_PostAnswersWaitingUrb(benchmark::State& state) {
  UsbIpDevice::Options options;
  options.audio.start_worker = false;
  UsbIpDevice device(testing::fixture_descriptors("composite.json"), "1-1", 0x10001, 0, options);
  device.attach(std::make_shared<NullSink>());
  testing::Submit in;
  in.direction = 1;
  in.ep = 4;
  in.transfer_buffer_length = 64;
  SubmitMessage urb = testing::as_message(in);
  std::vector<std::uint8_t> report(64, 0x40);
  for (int i = 0; i < 100; ++i) {
    (void)device.submit(urb);
    device.post_input_report(report);
  }
  // Each iteration leaves 64 URBs waiting (untimed), then times the 64 posts that answer them.
  constexpr int kBatch = 64;
  std::size_t allocations = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) (void)device.submit(urb);
    tavix::testing::AllocationCounter counter;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) {
      report[1] = static_cast<std::uint8_t>(i);
      device.post_input_report(report);
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    allocations += counter.count();
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count() / kBatch);
  }
  state.counters["allocations"] = static_cast<double>(allocations);
  if (allocations != 0) state.SkipWithError("posting an input report allocated");
}
BENCHMARK(BM_PostAnswersWaitingUrb)->UseManualTime();

void BM_ControlRoundTripOnLoopback(benchmark::State& state) {
  UsbIpServer::Options options;
  options.first_port = 18600;
  options.last_port = 18700;
  auto server = UsbIpServer::create(options);
  if (!server) {
    state.SkipWithError("no port to listen on");
    return;
  }
  DeviceRegistration registration(
      (*server)->register_device(testing::fixture_descriptors("composite.json"), 0), *server);
  auto client = testing::Client::connect((*server)->port());
  if (!client || client->import("1-1").status != 0) {
    state.SkipWithError("import failed");
    return;
  }
  std::uint32_t seq = 0;
  for (auto _ : state) {
    auto r = client->control(++seq, 0x80, 0, 0, 0, 2);  // GET_STATUS
    if (!r) {
      state.SkipWithError("no answer");
      break;
    }
  }
  state.SetLabel("one CMD_SUBMIT and its RET_SUBMIT");
  client->close();
  (*server)->stop();
}
BENCHMARK(BM_ControlRoundTripOnLoopback)->Unit(benchmark::kMicrosecond);

// A host that keeps four one-packet OUT URBs queued, for two seconds of audio.
void BM_AudioCompletionLateness(benchmark::State& state) {
  const DescriptorSet set = testing::fixture_descriptors("composite.json");
  std::mutex mutex;
  std::condition_variable done;
  std::vector<double> lateness_us;
  constexpr std::size_t kUrbs = 2000;
  lateness_us.reserve(kUrbs);
  AudioStreams* streams = nullptr;
  std::uint32_t next_seq = 0;
  auto make_urb = [&] {
    IsoUrb urb;
    urb.seqnum = ++next_seq;
    urb.interface_number = 1;
    urb.alt_setting = 1;
    urb.packets = {{0, 384}};
    urb.out_data.assign(384, 0);
    urb.has_out_data = true;
    urb.transfer_buffer_length = 384;
    return urb;
  };
  for (auto _ : state) {
    lateness_us.clear();
    next_seq = 0;
    AudioStreams audio(
        set.audio_streams(), set.audio_controls(),
        [&](const IsoUrb& urb, std::span<const std::uint8_t>, std::uint32_t) {
          auto late = std::chrono::steady_clock::now() - urb.deadline;
          std::lock_guard lock(mutex);
          lateness_us.push_back(std::chrono::duration<double, std::micro>(late).count());
          if (lateness_us.size() + 4 <= kUrbs) (void)streams->submit(make_urb());
          if (lateness_us.size() == kUrbs) done.notify_all();
        },
        {});
    streams = &audio;
    {
      std::lock_guard lock(mutex);
      for (int i = 0; i < 4; ++i) (void)audio.submit(make_urb());
    }
    std::unique_lock lock(mutex);
    done.wait_for(lock, std::chrono::seconds(10), [&] { return lateness_us.size() == kUrbs; });
  }
  std::sort(lateness_us.begin(), lateness_us.end());
  if (lateness_us.empty()) {
    state.SkipWithError("no URB completed");
    return;
  }
  state.counters["p50_us"] = lateness_us[lateness_us.size() / 2];
  state.counters["p99_us"] = lateness_us[lateness_us.size() * 99 / 100];
  state.counters["max_us"] = lateness_us.back();
}
BENCHMARK(BM_AudioCompletionLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
