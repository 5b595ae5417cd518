// The streaming-overlay page's frame: one poll request answered as the page server answers it
// (the checks, the settings and engine-state locks, the frame's JSON text from a full status with
// a 64-point mouse trace and key preview, and the answer's bytes). The page polls up to 30 times a
// second from each browser source; the goal is a p99 of at most 50 µs per frame. Report only.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/engine_client/readers.h"
#include "desktop/overlay/obs_protocol.h"
#include "desktop/records/sample_records.h"
#include "platform/testing/fake_clock.h"

namespace {

using namespace pivora;
using Clock = std::chrono::steady_clock;

void BM_ObsFrameRequest(benchmark::State& state) {
  // A clock that stands still keeps the status fresh, so every frame carries all of it.
  static platform::testing::FakeClock clock;
  desktop::engine_client::EngineClient::Options options;
  options.clock = &clock;
  auto engine = desktop::engine_client::EngineClient::create(std::move(options));
  desktop::Settings settings;
  settings.controller_overlay.obs_enabled = true;
  settings.controller_overlay.content = desktop::OverlayContent::both;
  const desktop::app::AppState app_state(
      engine, desktop::store::Store(std::filesystem::temp_directory_path() / "overlay-bench"), {},
      settings);
  protocol::Status status = desktop::testing::sample_status(64, 64);
  status.binding_capture = false;
  desktop::engine_client::handle_engine_event(
      *engine, protocol::StatusEvent{std::make_unique<protocol::Status>(status)});
  engine->update_snapshot([](desktop::EngineSnapshot& s) { s.engine_ready = true; });

  const desktop::overlay::ObsApp app{app_state.clone(), nullptr};
  desktop::overlay::ObsRequest request;
  request.method = "GET";
  request.target = "/overlay/frame";
  request.headers = {{"host", "127.0.0.1:39741"},
                     {"origin", "http://127.0.0.1:39741"},
                     {"sec-fetch-site", "same-origin"},
                     {"x-pivora-overlay", "1"}};
  std::vector<double> took_us;
  took_us.reserve(1 << 20);
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto response = desktop::overlay::handle_obs_request(request, "127.0.0.1:39741", app);
    out.clear();
    desktop::overlay::append_obs_response_bytes(out, response, false);
    took_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  std::sort(took_us.begin(), took_us.end());
  const auto at = [&](double q) {
    return took_us.empty() ? 0.0 : took_us[static_cast<std::size_t>(q * (took_us.size() - 1))];
  };
  state.counters["frame_p50_us"] = at(0.50);
  state.counters["frame_p99_us"] = at(0.99);
  state.counters["frame_max_us"] = at(1.0);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["goal_p99_us"] = 50;
}
BENCHMARK(BM_ObsFrameRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
