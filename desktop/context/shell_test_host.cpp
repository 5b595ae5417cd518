// A small program that opens the shell with the placeholder front-end (or the tests' table) and
// a handful of commands, for the browser and window tests to drive:
//
//   shell_test_host [--table placeholder|test] [--data-dir DIR] [--webkit-check PNG]
//
// The backend follows PIVORA_SHELL (or the display). Window events go to standard output as JSON
// lines after the bridge's address line. With --webkit-check the host loads "webkit-check.html"
// in the main window, which runs its round trips and reports them through "report"; the host
// then saves a snapshot of the window and exits with 0 when every check passed.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "desktop/context/context.h"
#include "platform/webview/webkit/webkit_testing.h"

namespace pivora::desktop::assets {
const AssetTable& test_asset_table();
}  // namespace pivora::desktop::assets

namespace pivora::desktop::context {
namespace {

using nlohmann::json;
using platform::ChosenKind;

struct Host {
  ChosenPaths chosen;
  std::mutex lock;
  std::vector<std::string> window_events;
  std::string check_png;
  std::atomic<int> status{0};
};

void print_line(const json& line) {
  static std::mutex out;
  std::lock_guard hold(out);
  std::cout << line.dump() << std::endl;
}

platform::WebViewWindowSpec window_spec(const json& args) {
  platform::WebViewWindowSpec spec;
  spec.label = args.value("label", "");
  spec.page = args.value("page", "index.html");
  const auto kind = args.value("kind", "");
  if (kind == "overlay") {
    spec.start_script = "window.__PIVORA_CONTROLLER_OVERLAY__ = true;";
    spec.title = "Pivora · Desktop overlay";
    spec.transparent_click_through = true;
    spec.always_on_top = true;
  } else if (kind == "binding") {
    spec.start_script = "window.__PIVORA_BINDING_WINDOW__ = true;";
  }
  spec.size = {480, 360};
  spec.visible = args.value("visible", true);
  spec.minimizable = spec.maximizable = false;
  spec.skip_taskbar = true;
  return spec;
}

void invoke(Host& host, platform::Shell& shell, platform::Invocation call, platform::Reply reply) {
  const json& args = call.args.get();
  const auto& name = call.command;
  if (name == "echo") return reply.resolve(args.value("value", json()).dump());
  if (name == "fail") return reply.reject(args.value("message", "failed"));
  if (name == "whoami") return reply.resolve(json(call.label).dump());
  if (name == "emit") {
    shell.emit(args.value("event", ""), args.value("payload", json()).dump());
    return reply.resolve("null");
  }
  if (name == "emit_to") {
    shell.emit_to(args.value("label", ""), args.value("event", ""),
                  args.value("payload", json()).dump());
    return reply.resolve("null");
  }
  if (name == "progress") {
    // Answered from the blocking pool, after its messages.
    const auto channel = args.value("channel", json::object()).value("__pivora_channel__", 0ull);
    const int count = args.value("count", 0);
    auto slot = std::make_shared<platform::Reply>(std::move(reply));
    shell.runtime().spawn_blocking([&shell, channel, count, label = call.label, slot] {
      for (int i = 1; i <= count; ++i) {
        shell.send_channel(label, channel, json{{"n", i}}.dump());
      }
      slot->resolve(R"("done")");
    });
    return;
  }
  if (name == "open_window") {
    auto made = shell.create_window(window_spec(args));
    return made ? reply.resolve("null") : reply.reject(made.error());
  }
  if (name == "show_window" || name == "destroy_window") {
    auto w = shell.window(args.value("label", ""));
    if (!w) return reply.reject("no window " + args.value("label", ""));
    name == "show_window" ? w->show() : w->destroy();
    return reply.resolve("null");
  }
  if (name == "window_events") {
    std::lock_guard hold(host.lock);
    return reply.resolve(json(host.window_events).dump());
  }
  if (name == "window_size") {
    auto w = shell.window(args.value("label", "main"));
    if (!w) return reply.reject("no window");
    const auto size = w->inner_size();
    return reply.resolve(json{size.width, size.height}.dump());
  }
  if (name == "set_window_size") {
    auto w = shell.window(args.value("label", "main"));
    if (!w) return reply.reject("no window");
    w->set_size({args.value("width", 0.0), args.value("height", 0.0)});
    return reply.resolve("null");
  }
  if (name == "refused_navigations") {
    return reply.resolve(std::to_string(platform::webkit_testing::refused_navigations()));
  }
  if (name == "require_path") {
    const auto got =
        host.chosen.require(args.value("path", ""),
                            args.value("kind", "") == "save" ? ChosenKind::save : ChosenKind::open);
    return got ? reply.resolve(json(got->string()).dump()) : reply.reject(got.error());
  }
  if (name == "report") {
    // The WebKit check page's results.
    print_line({{"report", args}});
    const bool passed = args.value("passed", false);
    host.status = passed ? 0 : 1;
    reply.resolve("null");
    if (host.check_png.empty()) return;
    platform::webkit_testing::save_snapshot(
        shell, "main", host.check_png, [&shell, &host](std::string error, std::uint32_t centre) {
          if (!error.empty()) {
            std::cerr << "snapshot: " << error << "\n";
            host.status = 1;
          }
          // The placeholder's colour fills the window.
          print_line({{"snapshot_centre", centre}});
          if (centre != 0x2A9D5C) host.status = 1;
          shell.exit(host.status);
        });
    return;
  }
  if (name == "exit") {
    reply.resolve("null");
    shell.exit(args.value("status", 0));
    return;
  }
  reply.not_found();
}

int run(int argc, char** argv) {
  std::string table = "placeholder";
  std::filesystem::path data_dir = std::filesystem::temp_directory_path() / "pivora-shell-host";
  Host host;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--table") table = argv[i + 1];
    if (flag == "--data-dir") data_dir = argv[i + 1];
    if (flag == "--webkit-check") host.check_png = argv[i + 1];
  }
  const auto& assets_table =
      table == "test" ? assets::test_asset_table() : assets::generated_asset_table();
  auto context =
      create_context_on_thread(assets::EmbeddedAssets(assets_table), {program_icon(), 32, {}});
  if (!context) {
    std::cerr << context.error() << "\n";
    return 101;
  }
  auto spec = shell_spec(*context, host.chosen);
  spec.data_dir = data_dir;
  if (!host.check_png.empty()) spec.windows.front().page = "webkit-check.html";
  spec.invoke = [&host](platform::Shell& shell, platform::Invocation call, platform::Reply reply) {
    invoke(host, shell, std::move(call), std::move(reply));
  };
  spec.window_event = [&host](platform::Shell&, const platform::WindowEvent& e) {
    static constexpr const char* kKinds[] = {"focused", "focus_lost", "destroyed"};
    const std::string text = e.label + ":" + kKinds[int(e.kind)];
    {
      std::lock_guard hold(host.lock);
      host.window_events.push_back(text);
    }
    print_line({{"window_event", text}});
  };
  auto shell = platform::open_shell(std::move(spec));
  if (!shell) {
    std::cerr << shell.error() << "\n";
    return 1;
  }
  const int status = (*shell)->run();
  return host.check_png.empty() ? status : host.status.load();
}

}  // namespace
}  // namespace pivora::desktop::context

int main(int argc, char** argv) {
  return pivora::desktop::context::run(argc, argv);
}
