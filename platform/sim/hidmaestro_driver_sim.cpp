#include "platform/sim/hidmaestro_driver_sim.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "pivora/platform/keyboard_mouse.h"
#include "pivora/platform/registry.h"
#include "pivora/platform/shared_objects.h"
#include "pivora/platform/timers.h"
#include "platform/sim/registry_sim.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform::sim {
namespace {

// The driver's side of its channels, as its client (tavix/hidmaestro/channels.h) lays them out:
// the input mapping holds the report's sequence (odd while it is written), its length and its
// bytes; the acknowledgement mapping the last sequence taken and, at 4, the driver's status word;
// the version block, written once by the device's creator, its identity at 48.
constexpr std::uint32_t kIndices = 16;
constexpr std::size_t kInputMappingSize = 362;
constexpr std::size_t kInputAckMappingSize = 688;
constexpr std::size_t kStatusOffset = 4;
constexpr std::size_t kMaxReport = 256;
constexpr std::size_t kVersionSize = 64;
constexpr std::size_t kIdentityOffset = 48;
// Serving (state 4), the companion serving (4), the version handshake and the release protection.
constexpr std::uint32_t kServingStatus = 4u | (4u << 4) | (1u << 8) | (1u << 9);

std::string channel_name(std::string_view base, std::uint32_t index) {
  return fmt::format("Global\\{}{}", base, index);
}

std::uint32_t load(std::span<std::uint8_t> b, std::size_t at) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(b.data() + at))
      .load(std::memory_order_acquire);
}
void store(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(b.data() + at))
      .store(v, std::memory_order_release);
}

// The set-1 scan code (and whether it is an extended key) of a keyboard usage (page 7); none for
// a usage the desktop's keyboard has no key for.
struct Scan {
  std::uint16_t code = 0;
  bool extended = false;
};
std::optional<Scan> scan_of_usage(std::uint8_t usage) {
  static constexpr std::array<std::uint8_t, 0x66> kPlain = {
      0,    0,    0,    0,    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25,
      0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
      0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x1C, 0x01, 0x0E, 0x0F, 0x39,
      0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x2B, 0x27, 0x28, 0x29, 0x33, 0x34, 0x35, 0x3A, 0x3B, 0x3C,
      0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58, 0x37, 0x46, 0x45, 0x52, 0x47,
      0x49, 0x53, 0x4F, 0x51, 0x4D, 0x4B, 0x50, 0x48, 0x45, 0x35, 0x37, 0x4A, 0x4E, 0x1C, 0x4F,
      0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52, 0x53, 0x56, 0x5D};
  if (usage >= 0xE0 && usage <= 0xE7) {
    static constexpr std::array<Scan, 8> kModifiers = {
        Scan{0x1D, false}, Scan{0x2A, false}, Scan{0x38, false}, Scan{0x5B, true},
        Scan{0x1D, true},  Scan{0x36, false}, Scan{0x38, true},  Scan{0x5C, true}};
    return kModifiers[usage - 0xE0];
  }
  if (usage >= kPlain.size() || kPlain[usage] == 0) return std::nullopt;
  // Print Screen, the navigation block, the arrows, Num Lock, keypad divide and enter, and the
  // application key are extended keys.
  const bool extended =
      usage == 0x46 || (usage >= 0x49 && usage <= 0x54) || usage == 0x58 || usage == 0x65;
  return Scan{kPlain[usage], extended};
}

enum class Kind : std::uint8_t { unknown, keyboard, mouse, other };

// A device's kind from the top-level collection its report descriptor opens with: generic
// desktop (05 01) keyboard (09 06) or mouse (09 02).
Kind kind_of(const std::vector<std::uint8_t>& descriptor) {
  if (descriptor.size() < 4 || descriptor[0] != 0x05 || descriptor[1] != 0x01 ||
      descriptor[2] != 0x09) {
    return Kind::other;
  }
  if (descriptor[3] == 0x06) return Kind::keyboard;
  if (descriptor[3] == 0x02) return Kind::mouse;
  return Kind::other;
}

// The driver's side of a desktop device: what the last report it took held, so that the next
// one becomes the keys and mouse input that changed.
class Desktop {
 public:
  explicit Desktop(std::unique_ptr<KeyboardMouse> desktop) : desktop_(std::move(desktop)) {}

  void deliver(Kind kind, const std::vector<std::uint8_t>& before,
               const std::vector<std::uint8_t>& now) {
    if (kind == Kind::keyboard) keyboard(before, now);
    if (kind == Kind::mouse) mouse(before, now);
  }

  // A device that goes away holds nothing: what its last report pressed is let go.
  void release(Kind kind, const std::vector<std::uint8_t>& last) {
    if (kind == Kind::keyboard) keyboard(last, {});
    if (kind == Kind::mouse && !last.empty()) mouse(last, {0, 0, 0, 0, 0});
  }

 private:
  void send(const InputRecord& record) { (void)desktop_->send_input(record); }

  void key(std::uint8_t usage, bool down) {
    const auto scan = scan_of_usage(usage);
    if (!scan) return;
    std::uint32_t flags = kKeyEventScanCode | (down ? 0u : kKeyEventKeyUp);
    if (scan->extended) flags |= kKeyEventExtendedKey;
    send(KeyboardInput{0, scan->code, flags});
  }

  // Keyboard: modifier bits, a zero byte, up to 16 usages. Releases go before presses.
  void keyboard(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& now) {
    const auto keys_of = [](const std::vector<std::uint8_t>& r) {
      std::vector<std::uint8_t> keys;
      if (r.empty()) return keys;
      for (int bit = 0; bit < 8; ++bit) {
        if ((r[0] & (1u << bit)) != 0) keys.push_back(static_cast<std::uint8_t>(0xE0 + bit));
      }
      for (std::size_t i = 2; i < r.size(); ++i) {
        if (r[i] > 1) keys.push_back(r[i]);  // 0 none, 1 a rollover error
      }
      return keys;
    };
    const auto old_keys = keys_of(before);
    const auto new_keys = keys_of(now);
    for (const auto k : old_keys) {
      if (std::ranges::find(new_keys, k) == new_keys.end()) key(k, false);
    }
    for (const auto k : new_keys) {
      if (std::ranges::find(old_keys, k) == old_keys.end()) key(k, true);
    }
  }

  // Mouse: buttons (bit 0 left .. bit 4 x2), X and Y signed 16-bit little-endian, the wheel and
  // the horizontal wheel signed 8-bit.
  void mouse(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& now) {
    if (now.size() < 5) return;
    const std::uint8_t old_buttons = before.empty() ? 0 : before[0];
    const auto dx = static_cast<std::int16_t>(now[1] | (now[2] << 8));
    const auto dy = static_cast<std::int16_t>(now[3] | (now[4] << 8));
    if (dx != 0 || dy != 0) {
      send(MouseInput{dx, dy, 0, kMouseEventMove | kMouseEventMoveNoCoalesce});
    }
    static constexpr std::array<std::array<std::uint32_t, 3>, 5> kButtons = {{
        {kMouseEventLeftDown, kMouseEventLeftUp, 0},
        {kMouseEventRightDown, kMouseEventRightUp, 0},
        {kMouseEventMiddleDown, kMouseEventMiddleUp, 0},
        {kMouseEventXDown, kMouseEventXUp, 1},
        {kMouseEventXDown, kMouseEventXUp, 2},
    }};
    // The changed bits as one mask: Debian 12's g++ 12.2 at -O2 and above compiled the same test
    // written as two booleans compared (was == is) into one that sent a held button's press again
    // with every report after the first.
    const unsigned changed = old_buttons ^ now[0];
    for (std::size_t bit = 0; bit < kButtons.size(); ++bit) {
      if ((changed & (1u << bit)) == 0) continue;
      const bool is = (now[0] & (1u << bit)) != 0;
      send(MouseInput{0, 0, static_cast<std::int32_t>(kButtons[bit][2]),
                      is ? kButtons[bit][0] : kButtons[bit][1]});
    }
    if (now.size() > 5 && now[5] != 0) {
      send(MouseInput{0, 0, static_cast<std::int8_t>(now[5]) * kWheelDelta, kMouseEventWheel});
    }
    if (now.size() > 6 && now[6] != 0) {
      send(MouseInput{0, 0, static_cast<std::int8_t>(now[6]) * kWheelDelta, kMouseEventHWheel});
    }
  }

  std::unique_ptr<KeyboardMouse> desktop_;
};

// The reports the driver took, on their way to the desktop in the order it took them. A real
// driver completes a report and the system delivers it afterwards; here the delivery writes the
// desktop's state files, which must not hold up the acknowledgement the engine waits for.
class Deliveries {
 public:
  struct Item {
    std::uint32_t index = 0;
    Kind kind = Kind::unknown;
    std::vector<std::uint8_t> report;
    bool gone = false;  // the device went away: what it held is let go
  };

  explicit Deliveries(std::unique_ptr<KeyboardMouse> desktop)
      : desktop_(std::move(desktop)), thread_([this] { run(); }) {}
  ~Deliveries() {
    {
      const std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Deliveries(const Deliveries&) = delete;
  Deliveries& operator=(const Deliveries&) = delete;

  void push(Item item) {
    {
      const std::lock_guard lock(mu_);
      items_.push_back(std::move(item));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !items_.empty(); });
      if (items_.empty()) return;  // stopped, with everything delivered
      std::deque<Item> batch;
      batch.swap(items_);
      lock.unlock();
      for (Item& item : batch) {
        std::vector<std::uint8_t>& last = last_[item.index];
        if (item.gone) {
          desktop_.release(item.kind, last);
          last.clear();
        } else {
          desktop_.deliver(item.kind, last, item.report);
          last = std::move(item.report);
        }
      }
      lock.lock();
    }
  }

  Desktop desktop_;
  std::map<std::uint32_t, std::vector<std::uint8_t>> last_;  // the thread's own
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Item> items_;
  bool stop_ = false;
  std::thread thread_;
};

// One device the driver serves: a thread that sleeps on the device's input event, as the driver
// reads the input slot when the event fires, takes each complete report, hands it on to the
// desktop and acknowledges it at once.
class Served {
 public:
  struct Channels {
    std::uint64_t identity = 0;
    std::unique_ptr<SharedMapping> input, ack;
    std::unique_ptr<SharedEvent> input_event, ack_event;
    Kind kind = Kind::other;
  };

  Served(std::uint32_t index, Channels channels, Deliveries& deliveries)
      : index_(index),
        channels_(std::move(channels)),
        deliveries_(deliveries),
        thread_([this] { run(); }) {}
  ~Served() {
    stop_.store(true);
    channels_.input_event->set();
    thread_.join();
    deliveries_.push({index_, channels_.kind, {}, true});
  }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;

  std::uint64_t identity() const { return channels_.identity; }

 private:
  // The event wakes the thread for every report; this only bounds how long a stop waits.
  static constexpr std::chrono::milliseconds kIdleWait{250};

  void run() {
    // The driver's work runs in the kernel, ahead of every program's threads: here it gets the
    // highest priority a thread of the machine may take without starving the rest.
    boost_thread_priority();
    store(channels_.ack->bytes(), kStatusOffset, kServingStatus);
    while (!stop_.load()) {
      take();
      (void)channels_.input_event->wait(kIdleWait);
    }
  }

  void take() {
    std::span<std::uint8_t> in = channels_.input->bytes();
    const std::uint32_t sequence = load(in, 0);
    // Odd: a report being written, whose writer sets the event again once it is whole.
    if ((sequence & 1u) != 0 || sequence == seen_) return;
    const std::uint32_t length = std::min<std::uint32_t>(load(in, 4), kMaxReport);
    std::vector<std::uint8_t> report(in.begin() + 8, in.begin() + 8 + length);
    if (load(in, 0) != sequence) return;  // torn: its writer sets the event again
    // Queued before the acknowledgement, so that the reports of both devices reach the desktop
    // in the order the engine wrote them.
    deliveries_.push({index_, channels_.kind, std::move(report), false});
    seen_ = sequence;
    store(channels_.ack->bytes(), 0, sequence);
    channels_.ack_event->set();
  }

  std::uint32_t index_;
  Channels channels_;
  Deliveries& deliveries_;
  std::uint32_t seen_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Driver {
 public:
  explicit Driver(const std::filesystem::path& data_dir)
      : objects_(open_shared_objects(Context(data_dir))),
        registry_(make_registry(data_dir)),
        deliveries_(open_keyboard_mouse(Context(data_dir))),
        thread_([this] { run(); }) {}
  ~Driver() {
    {
      const std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    for (auto& served : served_) served.reset();
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // A device was bound: look for it now rather than at the next round.
  void look_again() {
    {
      const std::lock_guard lock(mu_);
      poked_ = true;
    }
    wake_.notify_one();
  }

 private:
  // Devices of other processes, and devices that went away, are found at this pace.
  static constexpr std::chrono::milliseconds kRound{250};

  void run() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      poked_ = false;
      lock.unlock();
      for (std::uint32_t i = 0; i < kIndices; ++i) look_at(i);
      lock.lock();
      wake_.wait_for(lock, kRound, [&] { return stop_ || poked_; });
    }
  }

  // The identity a device's creator wrote into its version block; none without a device.
  std::optional<std::uint64_t> identity_at(std::uint32_t index) {
    auto version = objects_->open_mapping(channel_name("HIDMaestroVersion", index), kVersionSize);
    if (!version) return std::nullopt;
    std::uint64_t identity = 0;
    std::memcpy(&identity, (*version)->bytes().data() + kIdentityOffset, sizeof identity);
    return identity;
  }

  // A device replaced at the same index carries another identity: its channels are new objects.
  void look_at(std::uint32_t index) {
    const std::optional<std::uint64_t> identity = identity_at(index);
    std::unique_ptr<Served>& served = served_[index];
    if (served && identity == served->identity()) return;
    served.reset();
    if (!identity) return;
    Served::Channels c;
    c.identity = *identity;
    auto input = objects_->open_mapping(channel_name("HIDMaestroInput", index), kInputMappingSize);
    auto ack =
        objects_->open_mapping(channel_name("HIDMaestroInputAck", index), kInputAckMappingSize);
    auto ack_event = objects_->open_event(channel_name("HIDMaestroInputAckEvent", index));
    // Created last, once the rest is in place.
    auto input_event = objects_->open_event(channel_name("HIDMaestroInputEvent", index));
    if (!input || !ack || !ack_event || !input_event) return;
    c.input = std::move(*input);
    c.ack = std::move(*ack);
    c.ack_event = std::move(*ack_event);
    c.input_event = std::move(*input_event);
    const auto descriptor = registry_->query_value(
        fmt::format("SOFTWARE\\HIDMaestro\\Controller{}", index), "ReportDescriptor");
    c.kind = descriptor ? kind_of(descriptor->data) : Kind::other;
    served = std::make_unique<Served>(index, std::move(c), deliveries_);
  }

  std::unique_ptr<SharedObjects> objects_;
  std::unique_ptr<Registry> registry_;
  Deliveries deliveries_;
  std::array<std::unique_ptr<Served>, kIndices> served_;  // the thread's own
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool poked_ = false;
  std::thread thread_;
};

// Whether the stand-in pnputil.exe published HIDMaestro's package.
bool driver_installed(const std::filesystem::path& data_dir) {
  bool installed = false;
  with_state(sim_dir(data_dir) / "driver-store.json", [&](nlohmann::json& doc) {
    for (const auto& [published, folder] : doc.items()) {
      installed =
          installed || (folder.is_string() &&
                        lower_ascii(folder.get<std::string>()).starts_with("hidmaestro.inf_"));
    }
    return false;
  });
  return installed;
}

}  // namespace

void start_hidmaestro_driver_sim(const std::filesystem::path& data_dir) {
  static std::mutex mu;
  // A program has one machine; tests make several in one process.
  static std::map<std::filesystem::path, std::unique_ptr<Driver>> drivers;
  const std::lock_guard lock(mu);
  std::unique_ptr<Driver>& driver = drivers[data_dir];
  if (driver) {
    driver->look_again();
    return;
  }
  if (!driver_installed(data_dir)) return;
  driver = std::make_unique<Driver>(data_dir);
}

}  // namespace pivora::platform::sim
