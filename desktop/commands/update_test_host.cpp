// A small program that opens the shell with the embedded front-end and the command surface over
// an update state whose sources are a test's feed, for the browser test of the update commands:
//
//   update_test_host --data-dir DIR --base ORIGIN --key BASE64 --ca CERT
//
// Both sources' releases live below ORIGIN ("/gh/releases", "/s3/releases"), the packages verify
// under the minisign key BASE64, and CERT is the only trusted root. The engine is not started:
// the update commands only read the settings and write to its log, and the page's other calls
// find a program without an engine.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/app/app_state.h"
#include "desktop/app/component_context.h"
#include "desktop/commands/dispatch.h"
#include "desktop/commands/update_state.h"
#include "desktop/context/context.h"
#include "desktop/engine_client/engine_client.h"
#include "pivora/platform/context.h"

namespace pivora::desktop::commands {
namespace {

int run(int argc, char** argv) {
  std::filesystem::path data_dir;
  updates::UpdateConfig config;
  config.packaging = updates::PackagingKind::portable;
  config.running_version = "1.0.0";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--data-dir") data_dir = value;
    if (flag == "--base") {
      config.github_base = value + "/gh/releases";
      config.sealos_base = value + "/s3/releases";
    }
    if (flag == "--key") config.public_key = value;
    if (flag == "--ca") config.http.ca_file = std::filesystem::path(value);
  }
  if (data_dir.empty() || config.github_base.empty() || config.public_key.empty()) {
    std::cerr << "usage: update_test_host --data-dir DIR --base ORIGIN --key BASE64 --ca CERT\n";
    return 2;
  }
  auto app_context = context::create_context_on_thread(
      assets::EmbeddedAssets(assets::generated_asset_table()), {context::program_icon(), 32, {}});
  if (!app_context) {
    std::cerr << app_context.error() << "\n";
    return 101;
  }
  auto chosen = std::make_shared<context::ChosenPaths>();
  auto spec = context::shell_spec(*app_context, *chosen);
  spec.data_dir = data_dir;
  Settings settings;
  settings.language = Language::en;  // the "github" source
  auto state =
      std::make_shared<app::AppState>(engine_client::EngineClient::create({}),
                                      store::Store(data_dir), std::vector<std::string>{}, settings);
  std::shared_ptr<const CommandHandles> handles;
  spec.invoke = [&handles](platform::Shell&, platform::Invocation call, platform::Reply reply) {
    if (!handles || !dispatch_command(handles, std::move(call), reply)) reply.not_found();
  };
  auto shell = platform::open_shell(std::move(spec));
  if (!shell) {
    std::cerr << shell.error() << "\n";
    return 1;
  }
  (void)register_update_state(**shell, std::make_shared<app::PendingInstaller>(), config);
  auto made = std::make_shared<CommandHandles>();
  made->shell = shell->get();
  made->runtime = &(*shell)->runtime();
  made->state = state;
  made->chosen = chosen;
  // The main page asks for the components' state too; without manifests nothing checks out.
  made->components = std::make_shared<const components::ComponentContext>(
      app::component_context(platform::Context(data_dir), "", ""));
  handles = std::move(made);
  return (*shell)->run();
}

}  // namespace
}  // namespace pivora::desktop::commands

int main(int argc, char** argv) {
  return pivora::desktop::commands::run(argc, argv);
}
