#include "host/helper_modes.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "hiding/lease_helper.h"
#include "hidmaestro_output/output_helper.h"
#include "hidmaestro_output/readiness.h"
#include "host/guardian.h"
#include "host/streams.h"
#include "host/vigem_sink.h"
#include "pivora/platform/code_signing.h"
#include "pivora/platform/device_setup.h"
#include "pivora/platform/keyboard_mouse.h"
#include "pivora/platform/named_pipes.h"
#include "pivora/platform/pipes.h"
#include "pivora/platform/processes.h"
#include "pivora/platform/random.h"
#include "pivora/platform/registry.h"
#include "pivora/platform/shared_objects.h"
#include "tavix/hidmaestro/driver_store.h"
#include "tavix/hidmaestro/install.h"
#include "tavix/hidmaestro/owners.h"
#include "tavix/hidmaestro/signing.h"

namespace pivora::host {

namespace {

std::uint64_t filetime_now() {
  using namespace std::chrono;
  const auto since_1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
  return static_cast<std::uint64_t>(since_1970.count() / 100) + 116'444'736'000'000'000ull;
}

platform::CalendarTime calendar_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count()),
          static_cast<int>(time.seconds().count())};
}

codec::Error install_error(const tavix::hidmaestro::InstallError& error) {
  return codec::Error(error.display());
}

}  // namespace

std::expected<void, codec::Error> run_hidmaestro_helper(const platform::Context& platform,
                                                        std::uint32_t parent_process_id,
                                                        const std::string& token,
                                                        std::uint8_t mode) {
  namespace hm = tavix::hidmaestro;
  namespace out = hidmaestro_output;
  auto registry = platform::open_registry(platform);
  auto device_setup = platform::open_device_setup(platform);
  auto processes = platform::open_processes(platform);
  auto pipes = platform::open_named_pipes(platform);
  auto objects = platform::open_shared_objects(platform);
  auto signing_api = platform::open_code_signing(platform);
  auto keyboard = platform::open_keyboard_mouse(platform);
  platform::MonotonicClock& clock = platform::system_monotonic_clock();
  auto sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  hm::Machine machine{*registry, *device_setup, *processes, clock, sleep};
  const auto executable = platform::current_executable();
  hm::Owners owners(
      *registry, *pipes,
      {platform::current_process_id(), platform::process_creation_filetime().value_or(0),
       executable ? executable->string() : std::string()},
      [] { return static_cast<std::int64_t>(std::time(nullptr)); });
  const hm::DriverStore store(hm::windows_root(*processes));
  hm::Signing signing(*signing_api, {filetime_now, calendar_now,
                                     [] {
                                       return static_cast<std::uint64_t>(
                                           std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
                                     },
                                     platform::current_process_id()});
  hm::DriverInstaller installer({*processes, signing, platform::system_random});
  out::DeviceServices services{machine, *pipes, *objects, owners, store, {}};
  services.check_xinput_ready = [&](std::string_view companion) {
    return out::check_xinput_ready(machine, companion);
  };
  out::HelperHost host{services,
                       clock,
                       sleep,
                       [&] { return keyboard->key_down(platform::kVirtualKeyF12); },
                       [&] { return out::ensure_hidmaestro_driver_ready(store); },
                       [&] { return out::check_driver_version(store); },
                       [&]() -> std::expected<void, codec::Error> {
                         if (auto done = installer.install_driver(); !done)
                           return std::unexpected(install_error(done.error()));
                         return {};
                       },
                       [&]() -> std::expected<void, codec::Error> {
                         if (auto done = installer.uninstall_driver(); !done) {
                           return std::unexpected(install_error(done.error()));
                         }
                         return {};
                       }};
  return out::run_output_helper(host, parent_process_id, token,
                                static_cast<out::HelperMode>(mode < 3 ? mode : 0));
}

std::expected<void, codec::Error> run_hidhide_lease_helper(const platform::Context& platform,
                                                           std::uint32_t parent_process_id,
                                                           const std::string& token) {
  return hiding::run_hidhide_lease_helper(platform, parent_process_id, token);
}

std::expected<void, codec::Error> run_guardian(const platform::Context& platform) {
  GuardianIo io;
  io.input = std::make_shared<PipeByteStream>(platform::standard_input());
  io.output = std::make_shared<PipeByteSink>(platform::standard_output());
  io.open_output = [platform]() -> std::expected<std::unique_ptr<OutputSink>, codec::Error> {
    VigemServices services;
    services.desktop = platform::open_keyboard_mouse(platform);
    auto sink = create_vigem_pad(records::GamepadTarget::none, std::move(services));
    if (!sink) return std::unexpected(std::move(sink.error()));
    return std::unique_ptr<OutputSink>(std::move(*sink));
  };
  return run_guardian(std::move(io));
}

}  // namespace pivora::host
