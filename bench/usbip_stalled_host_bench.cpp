// The engine's tick posts an input report to the virtual DualSense's USB/IP device on every tick.
// Here the host has imported the device, keeps an interrupt IN URB waiting and has stopped
// reading: its socket and the connection's send queue are full. Each of 10,000 posts is timed on
// its own; the goal is p99 under 50 us (the post must never wait on the host).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tavix/usbip/server.h"
#include "tavix/usbip/testing/client.h"
#include "tavix/usbip/testing/fixtures.h"

namespace {

using namespace tavix::usbip;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void BM_PostBesideAHostThatStoppedReading(benchmark::State& state) {
  UsbIpServer::Options options;
  options.first_port = 18700;
  options.last_port = 18800;
  // Long enough that the connection is still open (and full) while the posts are timed.
  options.send_stall_limit = 60s;
  // Small kernel buffers, so the host fills them at once however the system sizes its own.
  options.socket_send_buffer = 4096;
  auto server = UsbIpServer::create(options);
  if (!server) {
    state.SkipWithError("no port to listen on");
    return;
  }
  DeviceRegistration registration(
      (*server)->register_device(testing::fixture_descriptors("composite.json"), 0), *server);
  UsbIpDevice& device = registration.device();
  auto host = testing::Client::connect((*server)->port(), 4096);
  if (!host || host->import("1-1").status != 0) {
    state.SkipWithError("import failed");
    return;
  }
  testing::Submit in;
  in.seqnum = 1;
  in.direction = 1;
  in.ep = 4;
  in.transfer_buffer_length = 64;
  host->submit(in);

  // Configuration descriptor requests whose answers are never read, until the server's side is
  // full and it stops reading the requests too.
  std::atomic<std::uint64_t> sent = 0;
  std::thread flood([&] {
    auto request = testing::encode_submit(testing::control_submit(2, 0x80, 6, 0x0200, 0, 0x6D));
    std::vector<std::uint8_t> batch;
    for (int i = 0; i < 64; ++i) batch.insert(batch.end(), request.begin(), request.end());
    while (host->send(batch)) sent.fetch_add(1);
  });
  std::uint64_t seen = ~std::uint64_t{0};
  auto still_since = Clock::now();
  const auto give_up = Clock::now() + 30s;
  while (Clock::now() - still_since < 300ms && Clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
    if (const std::uint64_t now = sent.load(); now != seen) {
      seen = now;
      still_since = Clock::now();
    }
  }

  constexpr std::size_t kCalls = 10000;
  std::vector<double> took_us;
  took_us.reserve(kCalls);
  std::vector<std::uint8_t> report(64, 0);
  report[0] = 1;
  for (auto _ : state) {
    took_us.clear();
    for (std::size_t i = 0; i < kCalls; ++i) {
      report[1] = static_cast<std::uint8_t>(i);
      const auto start = Clock::now();
      device.post_input_report(report);
      took_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  const bool still_open = device.is_connected();
  host->close();
  flood.join();
  (*server)->stop();
  if (!still_open) {
    state.SkipWithError("the host's connection ended before the posts were timed");
    return;
  }
  std::sort(took_us.begin(), took_us.end());
  state.counters["p50_us"] = took_us[kCalls / 2];
  state.counters["p99_us"] = took_us[kCalls * 99 / 100];
  state.counters["max_us"] = took_us.back();
  state.SetLabel("10,000 posts, host not reading");
}
BENCHMARK(BM_PostBesideAHostThatStoppedReading)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
