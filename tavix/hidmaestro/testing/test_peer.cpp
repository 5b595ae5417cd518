// The other side of the channels and of HidHide, in a process of its own, for the tests.
//
//   hidmaestro_test_peer driver <data_dir> <index>
//     Plays the driver: opens the objects of controller <index> by name, announces itself with
//     output report 1 ("ready"), then on every input event reads the slot the way the driver
//     does (sequence, bytes, sequence again), acknowledges the sequence and checks the report
//     is whole (every byte equal, length 1 + first byte % 200). A report whose first byte is
//     0xFF ends the run. Prints "reads=N torn=T"; exits 1 when a torn report was seen, 2 on a
//     timeout, 3 when an object could not be opened.
//
//   hidmaestro_test_peer hidhide-set <data_dir> <0|1> [device...]
//     Opens HidHide, sets the active flag and the hidden-device list.
//
//   hidmaestro_test_peer hidhide-hold <data_dir> <release_file>
//     Opens HidHide and holds it until the release file exists (at most a minute).
//
//   hidmaestro_test_peer --hidmaestro-helper --parent-pid <pid>
//     Plays the driver helper for the data directory in PIVORA_DATA_DIR: appends its command
//     line (and whether it runs elevated) and every request line to helper-log.txt there,
//     answers "ping" with its status and everything else with "ok", until the client it served
//     has gone (at most 20 s), so that nothing is left running once the test is done. With
//     PIVORA_TEST_HELPER_SILENT set it never serves the pipe.
//
//   hidmaestro_test_peer claim <data_dir> <index>
//     Claims the controller index, registers as an owner with one device "PVPEER" on it, prints
//     its process id and "held" and holds everything until it is killed.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pivora/platform/device_io.h"
#include "pivora/platform/named_pipes.h"
#include "pivora/platform/processes.h"
#include "pivora/platform/registry.h"
#include "pivora/platform/shared_objects.h"
#include "tavix/hidhide/client.h"
#include "tavix/hidmaestro/channels.h"
#include "tavix/hidmaestro/helper.h"
#include "tavix/hidmaestro/owners.h"

namespace hm = tavix::hidmaestro;
using namespace std::chrono_literals;

namespace {

std::atomic_ref<std::uint32_t> word(std::uint8_t* p) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(p));
}

// Appends one report to the output ring, as the driver does.
void append_output(std::uint8_t* ring, std::uint32_t number, const std::uint8_t* bytes,
                   std::uint16_t length, std::uint8_t header0) {
  std::uint8_t* slot = ring + 8 + hm::kOutputSlotSize * ((number - 1) % hm::kOutputRingSlots);
  word(slot).store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  slot[4] = header0;
  slot[5] = 0;
  slot[6] = static_cast<std::uint8_t>(length);
  slot[7] = static_cast<std::uint8_t>(length >> 8);
  std::memcpy(slot + 8, bytes, length);
  word(slot).store(number, std::memory_order_release);
  word(ring).store(number, std::memory_order_release);
}

int run_driver(const char* data_dir, std::uint32_t index) {
  auto objects = pivora::platform::open_shared_objects(pivora::platform::Context(data_dir));
  auto input = objects->open_mapping(hm::input_mapping_name(index), hm::kInputMappingSize);
  auto event = objects->open_event(hm::input_event_name(index));
  auto ack = objects->open_mapping(hm::input_ack_mapping_name(index), hm::kInputAckMappingSize);
  auto ack_event = objects->open_event(hm::input_ack_event_name(index));
  auto ring = objects->open_mapping(hm::output_ring_name(index), hm::kOutputRingSize);
  if (!input || !event || !ack || !ack_event || !ring) return 3;
  std::uint8_t* in = (*input)->bytes().data();
  std::uint8_t* out = (*ring)->bytes().data();
  std::uint32_t written = 1;
  const std::uint8_t ready[] = {'r', 'e', 'a', 'd', 'y'};
  append_output(out, written, ready, sizeof ready, 0);

  std::size_t reads = 0;
  std::size_t torn = 0;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  std::uint8_t report[hm::kMaxInputReport];
  for (;;) {
    if (std::chrono::steady_clock::now() > give_up) {
      std::printf("timeout reads=%zu torn=%zu\n", reads, torn);
      return 2;
    }
    (*event)->wait(100ms);
    const std::uint32_t before = word(in).load(std::memory_order_acquire);
    if (before & 1u) continue;  // a report is being written; its event follows
    std::uint32_t length = 0;
    std::memcpy(&length, in + 4, 4);
    if (length > hm::kMaxInputReport) length = hm::kMaxInputReport;
    std::memcpy(report, in + 8, length);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (word(in).load(std::memory_order_relaxed) != before) continue;  // overwritten meanwhile
    if (length == 0) continue;
    ++reads;
    bool whole = length == 1u + report[0] % 200u;
    for (std::uint32_t i = 1; i < length; ++i) whole = whole && report[i] == report[0];
    if (!whole) ++torn;
    word((*ack)->bytes().data()).store(before, std::memory_order_release);
    (*ack_event)->set();
    if (report[0] == 0xFF) break;
  }
  std::printf("reads=%zu torn=%zu\n", reads, torn);
  return torn == 0 ? 0 : 1;
}

// Opens HidHide, retrying while another process holds it, as the lease helper does.
std::expected<std::unique_ptr<pivora::platform::DeviceHandle>, std::uint32_t> open_device(
    pivora::platform::DeviceIo& io) {
  auto device = tavix::hidhide::open_hidhide(io);
  for (int tries = 0; !device && device.error() == 32 && tries < 100; ++tries) {
    std::this_thread::sleep_for(20ms);
    device = tavix::hidhide::open_hidhide(io);
  }
  return device;
}

int hidhide_set(const char* data_dir, bool active, std::vector<std::string> devices) {
  auto io = pivora::platform::open_device_io(pivora::platform::Context(data_dir));
  auto device = open_device(*io);
  if (!device) return 3;
  if (!tavix::hidhide::set_hidhide_blacklist(**device, devices)) return 1;
  if (!tavix::hidhide::set_hidhide_active(**device, active)) return 1;
  return 0;
}

int hidhide_hold(const char* data_dir, const char* release_file) {
  auto io = pivora::platform::open_device_io(pivora::platform::Context(data_dir));
  auto device = open_device(*io);
  if (!device) return 3;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(release_file)) {
    if (std::chrono::steady_clock::now() >= deadline) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

}  // namespace

int hold_claim(const char* data_dir, std::uint32_t index) {
  auto pipes = pivora::platform::open_named_pipes(pivora::platform::Context(data_dir));
  auto registry = pivora::platform::open_registry(pivora::platform::Context(data_dir));
  auto claim = hm::claim_controller_index(*pipes, index);
  if (!claim) return 3;
  hm::Owners owners(*registry, *pipes, {pivora::platform::current_process_id(), 1, "peer.exe"},
                    [] { return std::int64_t{1700000000}; });
  if (!owners.register_owner()) return 4;
  owners.write_owner_controller("PVPEER", index, "pivora.gamepad");
  std::printf("%u held\n", pivora::platform::current_process_id());
  std::fflush(stdout);
  // Until the test ends it (at the latest after a minute).
  std::this_thread::sleep_for(60s);
  return 0;
}

int play_helper(int argc, char** argv) {
  const auto opened = pivora::platform::open_platform();
  if (!opened || !opened->data_dir_named()) return 3;
  const std::filesystem::path log = opened->data_dir() / "helper-log.txt";
  {
    std::ofstream out(log, std::ios::app);
    out << "started:";
    for (int i = 1; i < argc; ++i) out << ' ' << argv[i];
    const char* elevated = std::getenv("PIVORA_SIM_ELEVATED");
    out << (elevated != nullptr && std::string(elevated) == "1" ? " (elevated)" : "") << '\n';
  }
  if (std::getenv("PIVORA_TEST_HELPER_SILENT") != nullptr) {
    std::this_thread::sleep_for(1s);
    return 0;
  }
  auto pipes = pivora::platform::open_named_pipes(*opened);
  auto listener = pipes->listen(hm::kHelperPipe);
  if (!listener) return 4;
  std::thread([] {
    std::this_thread::sleep_for(20s);
    std::_Exit(0);
  }).detach();
  static std::atomic<int> open_connections{0};
  while (true) {
    auto conn = (*listener)->accept();
    if (!conn) return 5;
    ++open_connections;
    std::thread([c = std::move(*conn), log]() mutable {
      std::string pending;
      std::uint8_t buf[4096];
      while (true) {
        const auto n = c->read(buf);
        if (!n || *n == 0) {
          // The client has let go and nobody else is connected: the helper's work is done.
          if (--open_connections == 0) std::_Exit(0);
          return;
        }
        pending.append(reinterpret_cast<const char*>(buf), *n);
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
          const std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          std::ofstream(log, std::ios::app) << line << '\n';
          const auto request = hm::decode_helper_request(line);
          const hm::Response reply = request && std::holds_alternative<hm::helper::Ping>(*request)
                                         ? hm::Response{hm::helper::Status{true, "1.0"}}
                                         : hm::Response{hm::helper::Ok{}};
          const std::string text = hm::encode_response(reply);
          (void)c->write(
              std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        }
      }
    }).detach();
  }
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--hidmaestro-helper") == 0) {
    return play_helper(argc, argv);
  }
  if (argc >= 4 && std::strcmp(argv[1], "claim") == 0) {
    return hold_claim(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  }
  if (argc >= 4 && std::strcmp(argv[1], "driver") == 0) {
    return run_driver(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  }
  if (argc >= 4 && std::strcmp(argv[1], "hidhide-set") == 0) {
    return hidhide_set(argv[2], std::strcmp(argv[3], "1") == 0,
                       std::vector<std::string>(argv + 4, argv + argc));
  }
  if (argc >= 4 && std::strcmp(argv[1], "hidhide-hold") == 0) {
    return hidhide_hold(argv[2], argv[3]);
  }
  std::fprintf(stderr, "usage: hidmaestro_test_peer driver|hidhide-set|hidhide-hold ...\n");
  return 64;
}
