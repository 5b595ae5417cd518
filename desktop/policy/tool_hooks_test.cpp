/*
 * Runs the overlay hooks against a fake shell whose loop has its own thread, following one
 * recording source from empty, through a running server, to stopped.
 */
#include "desktop/policy/tool_hooks.h"

#include <gtest/gtest.h>

#include <thread>

#include "desktop/app/testing/fake_shell.h"
#include "desktop/assets/embedded_assets.h"
#include "desktop/overlay/obs_server.h"
#include "desktop/overlay/overlay_test_support.h"
#include "desktop/overlay/overlay_window.h"
#include "platform/testing/eventually.h"

namespace pivora::desktop::assets {
const AssetTable& test_asset_table();
}

namespace pivora::desktop::policy {
namespace {

using platform::testing::eventually;

// The steps depend on each other: the source must be registered before its port is set, and the
// server must be running before the stop can be observed.
TEST(ToolHooksOverlay, TheEntryRegistersAnEmptySourceAndTheHooksApplyAndStopIt) {
  platform::ShellSpec spec;
  platform::WebViewWindowSpec main;
  main.label = "main";
  spec.windows.push_back(main);
  app::testing::FakeShell shell(spec);
  std::thread loop([&] { shell.run(); });
  // The loop thread creates the window, so the test waits for it before going on.
  ASSERT_TRUE(eventually([&] { return shell.window("main") != nullptr; }));
  shell.manage(std::make_shared<assets::EmbeddedAssets>(assets::test_asset_table()));
  shell.set_monitors({{"A", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0, true}});

  ToolHooks hooks;
  hooks.register_entry_states(shell, std::make_shared<app::PendingInstaller>());
  const auto source = shell.state<overlay::RecordingSource>();
  ASSERT_TRUE(source);
  EXPECT_FALSE(source->server);
  // By socket convention port 0 lets the system choose a free port; it is set before applying,
  // which starts the server.
  source->options.port = 0;

  overlay::testing::OverlayState state;
  ControllerOverlaySettings overlay;
  overlay.enabled = true;
  overlay.obs_enabled = true;
  EXPECT_EQ(hooks.apply_overlay_settings(*state.state, overlay), std::nullopt);
  EXPECT_TRUE(shell.window(overlay::kOverlayLabel));
  {
    std::lock_guard lock(source->lock);
    ASSERT_TRUE(source->server);
    EXPECT_FALSE(source->server->finished());
  }
  // Width 10 is below the 160 minimum, so the refusal text comes back in place of an empty
  // optional.
  overlay.width = 10;
  EXPECT_EQ(hooks.apply_overlay_settings(*state.state, overlay),
            "悬浮手柄宽度应为 160–640，透明度应为 20–100%");

  hooks.stop_recording_source(shell);
  {
    std::lock_guard lock(source->lock);
    EXPECT_FALSE(source->server);
  }
  shell.exit(0);
  loop.join();
}

}  // namespace
}  // namespace pivora::desktop::policy
