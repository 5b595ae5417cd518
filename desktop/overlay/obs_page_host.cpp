// The streaming-overlay page server on a free port with the front-end the program embeds and a
// live engine status renewed every 100 ms, for the browser test. Prints the page's address as
// one line once it listens, and ends when its standard input closes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/assets/embedded_assets.h"
#include "desktop/engine_client/readers.h"
#include "desktop/overlay/obs_server.h"

namespace {

using namespace pivora;
using namespace pivora::desktop;

protocol::Status live_status() {
  protocol::Status status;
  status.state = "running";
  status.emitting = true;
  status.device = records::InputDevice{};
  status.device->id = 1;
  status.device->name = "DualSense Wireless Controller";
  status.device->vendor = 0x054c;
  status.device->product = 0x0ce6;
  status.device->gyro = true;
  // Only the first of 26 buttons is held.
  status.buttons.assign(26, false);
  status.buttons[0] = true;
  status.axes = {0.5f, 0, 0, 0, 0.6f, 0};
  status.motion.orientation_quat = std::array<float, 4>{0, 0, 0.2f, 0.98f};
  status.output_preview = records::OutputPreview{};
  status.output_preview->key_mouse.held = {"key:W", "mouse:left"};
  status.output_preview->mouse = {{1, 0, {0, 0}, 40}, {2, 8, {6, 3}, 32}};
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path data =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  auto engine = engine_client::EngineClient::create({});
  Settings settings;
  settings.controller_overlay.obs_enabled = true;
  // With both parts shown, the frame carries the controller and the key and mouse preview.
  settings.controller_overlay.content = OverlayContent::both;
  const app::AppState state(engine, store::Store(data), {}, settings);
  const assets::EmbeddedAssets files(assets::generated_asset_table());
  overlay::ObsApp obs{state.clone(), [files](std::string_view path) -> std::optional<std::string> {
                        // A name that resolves to nothing gives no content, which the routes
                        // answer with 404.
                        auto found = files.resolve(path);
                        if (!found) return std::nullopt;
                        return std::move(found->bytes);
                      }};
  overlay::ObsServerOptions options;
  // Port 0 lets the system pick a free port, so the address is known only after the start.
  options.port = 0;
  auto server = overlay::RecordingServer::start(std::move(obs), options);
  if (!server) {
    std::cerr << server.error() << std::endl;
    return 1;
  }
  // The frame leaves device and status null until the engine is marked ready.
  engine->update_snapshot([](EngineSnapshot& s) { s.engine_ready = true; },
                          SnapshotText::engine_ready);

  std::mutex lock;
  std::condition_variable wake;
  bool stopping = false;
  std::thread statuses([&] {
    std::unique_lock hold(lock);
    while (!stopping) {
      // Each round delivers a new status, so its age stays far below the 600 ms at which a frame
      // drops it.
      engine_client::handle_engine_event(
          *engine, protocol::StatusEvent{std::make_unique<protocol::Status>(live_status())});
      // The wait releases the lock while it sleeps and ends early only once stopping is set.
      wake.wait_for(hold, std::chrono::milliseconds(100), [&] { return stopping; });
    }
  });
  // std::endl flushes, so a test reading through a pipe gets the address at once.
  std::cout << "http://" << (*server)->address() << "/overlay" << std::endl;
  std::string line;
  // Lines are read and dropped; only the end of the input matters.
  while (std::getline(std::cin, line)) {
  }
  {
    // Setting the flag under the lock keeps the thread from missing the wake-up between its check
    // and its wait.
    std::lock_guard hold(lock);
    stopping = true;
  }
  wake.notify_all();
  // The thread uses the engine, the lock and the flag by reference, so it has to end before they
  // are destroyed.
  statuses.join();
  (*server)->stop();
  return 0;
}
