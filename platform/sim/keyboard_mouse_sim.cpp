// The desktop's keyboard and mouse on Linux. The keys a person holds down are listed by
// virtual-key code in platform-sim/keyboard.json ({"down": [123]}); a loop asks on every pass, so
// the file (and input-held.json, whose keys are down too) is read again only when the system told
// that it changed, and where the system cannot tell, looked at again when 10 ms have passed. The
// cursor's visibility is platform-sim/cursor.json ({"showing": false}; showing without it).
// Injected records are appended to platform-sim/input-log.jsonl and change what
// platform-sim/input-held.json holds, under the lock of the held file, so that an engine and its
// guardian see one desktop.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pivora/platform/keyboard_mouse.h"
#include "pivora/platform/timers.h"
#include "platform/sim/keyboard_mouse_sim.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform {
namespace {

// Where no notification tells of a change, a file is looked at again after this time, read on the
// coarse clock: the loop asks every pass, and the precise clock's read costs more than the answer.
constexpr std::uint64_t kRecheckNs = 10'000'000;

std::filesystem::path keyboard_file(const std::filesystem::path& data_dir) {
  return sim::sim_dir(data_dir) / "keyboard.json";
}
std::filesystem::path held_file(const std::filesystem::path& data_dir) {
  return sim::sim_dir(data_dir) / "input-held.json";
}
std::filesystem::path log_file(const std::filesystem::path& data_dir) {
  return sim::sim_dir(data_dir) / "input-log.jsonl";
}
std::filesystem::path cursor_file(const std::filesystem::path& data_dir) {
  return sim::sim_dir(data_dir) / "cursor.json";
}

constexpr sim::StateKey kKeyboardFile[] = {{"down"}};
constexpr sim::StateKey kHeldKeyKeys[] = {{"vk"}, {"scan"}, {"extended"}};
constexpr sim::StateKey kHeldFile[] = {{"keys", kHeldKeyKeys}, {"buttons"}};
constexpr sim::StateKey kCursorFile[] = {{"showing"}};

// The US layout's scan codes (set 1) of the virtual keys; `extended` marks the second key of
// a scan code that two keys share (the E0-prefixed one).
struct ScanRow {
  std::uint16_t vk;
  std::uint16_t scan;
  bool extended;
};
constexpr ScanRow kScanRows[] = {
    {0x08, 0x0E, false}, {0x09, 0x0F, false}, {0x0D, 0x1C, false}, {0x13, 0x45, false},
    {0x14, 0x3A, false}, {0x1B, 0x01, false}, {0x20, 0x39, false}, {0x21, 0x49, true},
    {0x22, 0x51, true},  {0x23, 0x4F, true},  {0x24, 0x47, true},  {0x25, 0x4B, true},
    {0x26, 0x48, true},  {0x27, 0x4D, true},  {0x28, 0x50, true},  {0x2C, 0x54, false},
    {0x2D, 0x52, true},  {0x2E, 0x53, true},  {0x30, 0x0B, false}, {0x31, 0x02, false},
    {0x32, 0x03, false}, {0x33, 0x04, false}, {0x34, 0x05, false}, {0x35, 0x06, false},
    {0x36, 0x07, false}, {0x37, 0x08, false}, {0x38, 0x09, false}, {0x39, 0x0A, false},
    {0x41, 0x1E, false}, {0x42, 0x30, false}, {0x43, 0x2E, false}, {0x44, 0x20, false},
    {0x45, 0x12, false}, {0x46, 0x21, false}, {0x47, 0x22, false}, {0x48, 0x23, false},
    {0x49, 0x17, false}, {0x4A, 0x24, false}, {0x4B, 0x25, false}, {0x4C, 0x26, false},
    {0x4D, 0x32, false}, {0x4E, 0x31, false}, {0x4F, 0x18, false}, {0x50, 0x19, false},
    {0x51, 0x10, false}, {0x52, 0x13, false}, {0x53, 0x1F, false}, {0x54, 0x14, false},
    {0x55, 0x16, false}, {0x56, 0x2F, false}, {0x57, 0x11, false}, {0x58, 0x2D, false},
    {0x59, 0x15, false}, {0x5A, 0x2C, false}, {0x5B, 0x5B, true},  {0x5C, 0x5C, true},
    {0x5D, 0x5D, true},  {0x60, 0x52, false}, {0x61, 0x4F, false}, {0x62, 0x50, false},
    {0x63, 0x51, false}, {0x64, 0x4B, false}, {0x65, 0x4C, false}, {0x66, 0x4D, false},
    {0x67, 0x47, false}, {0x68, 0x48, false}, {0x69, 0x49, false}, {0x6A, 0x37, false},
    {0x6B, 0x4E, false}, {0x6D, 0x4A, false}, {0x6E, 0x53, false}, {0x6F, 0x35, true},
    {0x70, 0x3B, false}, {0x71, 0x3C, false}, {0x72, 0x3D, false}, {0x73, 0x3E, false},
    {0x74, 0x3F, false}, {0x75, 0x40, false}, {0x76, 0x41, false}, {0x77, 0x42, false},
    {0x78, 0x43, false}, {0x79, 0x44, false}, {0x7A, 0x57, false}, {0x7B, 0x58, false},
    {0x7C, 0x64, false}, {0x7D, 0x65, false}, {0x7E, 0x66, false}, {0x7F, 0x67, false},
    {0x80, 0x68, false}, {0x81, 0x69, false}, {0x82, 0x6A, false}, {0x83, 0x6B, false},
    {0x84, 0x6C, false}, {0x85, 0x6D, false}, {0x86, 0x6E, false}, {0x87, 0x76, false},
    {0x90, 0x45, true},  {0x91, 0x46, false}, {0xA0, 0x2A, false}, {0xA1, 0x36, false},
    {0xA2, 0x1D, false}, {0xA3, 0x1D, true},  {0xA4, 0x38, false}, {0xA5, 0x38, true},
    {0xBA, 0x27, false}, {0xBB, 0x0D, false}, {0xBC, 0x33, false}, {0xBD, 0x0C, false},
    {0xBE, 0x34, false}, {0xBF, 0x35, false}, {0xC0, 0x29, false}, {0xDB, 0x1A, false},
    {0xDC, 0x2B, false}, {0xDD, 0x1B, false}, {0xDE, 0x28, false},
};

std::uint16_t scan_of(std::uint16_t vk) {
  for (const ScanRow& row : kScanRows) {
    if (row.vk == vk) return row.scan;
  }
  return 0;
}

// The virtual key of a scan code sent with or without the extended flag; a flag that no key of
// that code carries reads as the plain key.
std::uint16_t vk_of(std::uint16_t scan, bool extended) {
  std::uint16_t plain = 0;
  for (const ScanRow& row : kScanRows) {
    if (row.scan != scan) continue;
    if (row.extended == extended) return row.vk;
    if (plain == 0) plain = row.vk;
  }
  return plain;
}

struct ButtonFlags {
  std::uint32_t down;
  std::uint32_t up;
  const char* name;
};
constexpr std::array<ButtonFlags, 3> kButtons = {{
    {kMouseEventLeftDown, kMouseEventLeftUp, "left"},
    {kMouseEventRightDown, kMouseEventRightUp, "right"},
    {kMouseEventMiddleDown, kMouseEventMiddleUp, "middle"},
}};

void set_held(nlohmann::json& list, const nlohmann::json& item, bool down) {
  if (!list.is_array()) list = nlohmann::json::array();
  auto& items = list.get_ref<nlohmann::json::array_t&>();
  std::erase(items, item);
  if (down) items.push_back(item);
}

nlohmann::json log_entry(const InputRecord& record) {
  if (const auto* key = std::get_if<KeyboardInput>(&record)) {
    return {{"type", "keyboard"},
            {"vk", key->virtual_key},
            {"scan", key->scan_code},
            {"flags", key->flags}};
  }
  const auto& mouse = std::get<MouseInput>(record);
  return {{"type", "mouse"},
          {"dx", mouse.dx},
          {"dy", mouse.dy},
          {"data", mouse.data},
          {"flags", mouse.flags}};
}

// The change a record makes to what injected input holds; false when it changes nothing.
bool apply_to_held(nlohmann::json& doc, const InputRecord& record) {
  if (const auto* key = std::get_if<KeyboardInput>(&record)) {
    const bool extended = (key->flags & kKeyEventExtendedKey) != 0;
    const bool by_scan = (key->flags & kKeyEventScanCode) != 0;
    const std::uint16_t scan = by_scan ? key->scan_code : scan_of(key->virtual_key);
    const std::uint16_t vk = by_scan ? vk_of(key->scan_code, extended) : key->virtual_key;
    if (scan == 0 && vk == 0) return false;
    const nlohmann::json item = {{"vk", vk}, {"scan", scan}, {"extended", extended}};
    set_held(doc["keys"], item, (key->flags & kKeyEventKeyUp) == 0);
    return true;
  }
  const auto& mouse = std::get<MouseInput>(record);
  bool changed = false;
  for (const ButtonFlags& b : kButtons) {
    if ((mouse.flags & (b.down | b.up)) == 0) continue;
    set_held(doc["buttons"], b.name, (mouse.flags & b.down) != 0);
    changed = true;
  }
  if ((mouse.flags & (kMouseEventXDown | kMouseEventXUp)) != 0 &&
      (mouse.data == 1 || mouse.data == 2)) {
    set_held(doc["buttons"], mouse.data == 1 ? "x1" : "x2", (mouse.flags & kMouseEventXDown) != 0);
    changed = true;
  }
  return changed;
}

std::vector<std::uint16_t> keys_of(const nlohmann::json& doc) {
  std::vector<std::uint16_t> out;
  const auto it = doc.find("down");
  if (it == doc.end() || !it->is_array()) return out;
  for (const auto& key : *it) {
    if (key.is_number_unsigned() && key.get<std::uint64_t>() <= 0xFFFF) {
      out.push_back(static_cast<std::uint16_t>(key.get<std::uint64_t>()));
    }
  }
  return out;
}

// The system's notifications for the folder of the state files (written, replaced, deleted or
// created): a look at files that did not change costs no walk of their paths. A thread of its own
// waits for them and counts each batch that concerns a file asked about, so that a loop asking
// every pass learns that nothing changed from that count alone, without a system call or a clock
// reading; without the thread the notifications are read, without waiting, at each look. The
// folder is followed by the inode it had when its watch was set; one that went away or was
// renamed is watched anew by its path, and every file counts as changed then. Locked: the files
// it serves may be read on different threads.
class FolderWatch {
 public:
  explicit FolderWatch(std::filesystem::path folder)
      : folder_(std::move(folder)),
        notify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (notify_ < 0 || wake_ < 0) return;
    try {
      reader_ = std::thread([this] { follow(); });
      reading_ = true;
    } catch (const std::system_error&) {
      // Without the thread each look reads the notifications itself.
    }
  }
  ~FolderWatch() {
    if (reader_.joinable()) {
      const std::uint64_t one = 1;
      while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
      }
      reader_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    if (notify_ >= 0) ::close(notify_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The slot of a file of the folder, by its name.
  std::size_t add(std::string name) {
    std::lock_guard lock(mu_);
    files_.push_back({std::move(name), true});
    return files_.size() - 1;
  }

  // Grows whenever a look could tell something new: a file asked about changed, the watch was
  // lost or set anew. Read before a look, it tells afterwards whether that look still holds.
  std::uint64_t epoch() const { return epoch_.load(std::memory_order_acquire); }
  // Whether the thread follows a standing watch, so that an unchanged epoch means unchanged files.
  bool following() const { return following_.load(std::memory_order_acquire); }

  enum class Look {
    unchanged,  // nothing was told of the file since its last look
    changed,    // something was (or the watch was set anew)
    no_folder,  // the folder is missing, so the file is
    unwatched,  // no notifications to be had: the caller compares time stamps
  };
  // `now_ns` on the coarse monotonic clock: the files asked about at one reading share one
  // reading of the notifications.
  Look look(std::size_t slot, std::uint64_t now_ns) {
    std::lock_guard lock(mu_);
    if (notify_ < 0) return Look::unwatched;
    if (!reading_ && watch_ >= 0 && (!drained_ || now_ns != drained_at_ns_)) {
      drained_ = true;
      drained_at_ns_ = now_ns;
      if (drain()) told();
    }
    if (watch_ < 0) {
      watch_ = ::inotify_add_watch(notify_, folder_.c_str(), kEvents);
      if (watch_ < 0) {
        return errno == ENOENT || errno == ENOTDIR ? Look::no_folder : Look::unwatched;
      }
      // Whatever happened before the watch stood is unknown.
      for (File& f : files_) f.changed = true;
      told();
    }
    return std::exchange(files_[slot].changed, false) ? Look::changed : Look::unchanged;
  }

 private:
  static constexpr std::uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE |
                                           IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  // Changes come in bursts (a file written in pieces, a record logged and the held file
  // replaced): one wake-up of the thread in this time serves the whole burst.
  static constexpr int kSettleMs = 10;

  // Under the lock.
  void told() {
    following_.store(reading_ && watch_ >= 0, std::memory_order_release);
    epoch_.fetch_add(1, std::memory_order_acq_rel);
  }

  void follow() {
    pollfd fds[2] = {{notify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) break;
      if ((fds[0].revents & POLLIN) == 0) continue;
      {
        std::lock_guard lock(mu_);
        if (drain()) told();
      }
      if (::poll(&fds[1], 1, kSettleMs) > 0) return;
    }
    // The notifications cannot be waited for any more: each look reads them again.
    std::lock_guard lock(mu_);
    reading_ = false;
    told();
  }

  // Reads what was told; whether it concerned a file asked about or the watch itself.
  bool drain() {
    alignas(inotify_event) char buffer[4096];
    bool concerned = false;
    for (;;) {
      const ssize_t n = ::read(notify_, buffer, sizeof buffer);
      if (n <= 0) return concerned;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0) {
          for (File& f : files_) f.changed = true;
          concerned = true;
          continue;
        }
        if (event->wd != watch_) continue;  // a watch dropped before
        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
          ::inotify_rm_watch(notify_, watch_);
          watch_ = -1;
          return true;
        }
        if (event->len == 0) continue;
        for (File& f : files_) {
          if (f.name == event->name) {
            f.changed = true;
            concerned = true;
          }
        }
      }
    }
  }

  struct File {
    std::string name;
    bool changed;
  };
  // First: what a pass that finds nothing changed reads.
  std::atomic<std::uint64_t> epoch_{0};
  std::atomic<bool> following_{false};
  std::mutex mu_;
  std::filesystem::path folder_;
  std::vector<File> files_;
  std::uint64_t drained_at_ns_ = 0;
  bool drained_ = false;
  bool reading_ = false;  // the thread reads the notifications
  int notify_ = -1;
  int wake_ = -1;
  int watch_ = -1;
  std::thread reader_;
};

// A state file a loop asks about on every pass: read again only when it changed, as its folder's
// notifications tell, looked at as soon as they do (or, while no thread follows them, when 10 ms
// have passed); without them (or for a symbolic link, whose target changes without a word from
// this folder) looked at every 10 ms and read when its time stamp or size changed. A missing or
// unreadable file reads as an empty object, as does one with a key outside `keys` (reported on
// standard error).
class WatchedFile {
 public:
  WatchedFile(FolderWatch& folder, std::filesystem::path file, std::span<const sim::StateKey> keys)
      : folder_(folder),
        slot_(folder.add(file.filename().string())),
        file_(std::move(file)),
        keys_(keys) {}

  // The document, fresh within the recheck time, or at once while its folder's watch is
  // followed: then a document that nothing was told of since its last look is simply kept.
  const nlohmann::json& doc() {
    const std::uint64_t epoch = folder_.epoch();
    const bool told = epoch != seen_epoch_;
    if (checked_ && !told && !by_stamp_ && folder_.following()) return doc_;
    seen_epoch_ = epoch;
    const std::uint64_t now_ns = coarse_monotonic_ns();
    if (!checked_ || told || now_ns - checked_at_ns_ >= kRecheckNs) {
      checked_ = true;
      checked_at_ns_ = now_ns;
      recheck(now_ns);
    }
    return doc_;
  }
  // Changes whenever the document does.
  std::uint64_t generation() const { return generation_; }
  // Whether a change of the file shows in its folder's epoch (a link's target does not).
  bool told_by_folder() const { return !by_stamp_; }

 private:
  void recheck(std::uint64_t now_ns) {
    if (by_stamp_) {
      reload_if_changed();
      return;
    }
    switch (folder_.look(slot_, now_ns)) {
      case FolderWatch::Look::unchanged:
        return;
      case FolderWatch::Look::changed:
        reload();
        return;
      case FolderWatch::Look::no_folder:
        forget();
        return;
      case FolderWatch::Look::unwatched:
        reload_if_changed();
        return;
    }
  }

  // No file holds nothing; a document already empty is kept rather than made again.
  void forget() {
    if (have_stamp_ || !doc_.empty()) {
      doc_ = nlohmann::json::object();
      ++generation_;
    }
    have_stamp_ = false;
  }

  bool take_stamp(const struct stat& info) {
    const std::array<std::int64_t, 2> stamp = {static_cast<std::int64_t>(info.st_mtim.tv_sec),
                                               static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    const bool same = have_stamp_ && stamp == stamp_ && size == size_;
    have_stamp_ = true;
    stamp_ = stamp;
    size_ = size;
    return !same;
  }

  void reload_if_changed() {
    // One look at the file gives its time stamp and size together.
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) {
      forget();
      return;
    }
    if (take_stamp(info)) parse();
  }

  // Reads the file whatever its stamp says: it was told to have changed, and a rewrite within one
  // tick of the file system's clock leaves stamp and size as they were.
  void reload() {
    struct stat info {};
    if (::lstat(file_.c_str(), &info) != 0) {
      forget();
      return;
    }
    if (S_ISLNK(info.st_mode)) {
      by_stamp_ = true;
      have_stamp_ = false;
      reload_if_changed();
      return;
    }
    take_stamp(info);
    parse();
  }

  void parse() {
    ++generation_;
    std::ifstream in(file_);
    doc_ = nlohmann::json::parse(in, nullptr, false);
    if (doc_.is_discarded() || !doc_.is_object()) doc_ = nlohmann::json::object();
    if (auto unknown = sim::unknown_state_key(doc_, keys_, file_)) {
      fmt::print(stderr, "[platform-sim] ignoring state: {}\n", *unknown);
      doc_ = nlohmann::json::object();
    }
  }

  FolderWatch& folder_;
  std::size_t slot_;
  std::filesystem::path file_;
  std::span<const sim::StateKey> keys_;
  nlohmann::json doc_ = nlohmann::json::object();
  std::uint64_t checked_at_ns_ = 0;
  std::uint64_t seen_epoch_ = 0;  // the folder's epoch at the last look
  std::uint64_t generation_ = 0;
  std::array<std::int64_t, 2> stamp_{};
  std::uintmax_t size_ = 0;
  bool checked_ = false;
  bool have_stamp_ = false;
  bool by_stamp_ = false;  // a symbolic link: compared by stamp and size
};

// The keys a virtual key stands for: a modifier's generic code is down with either of its keys.
std::array<std::uint16_t, 3> keys_meant(std::uint16_t vk) {
  switch (vk) {
    case kVirtualKeyShift:
      return {vk, 0xA0, 0xA1};
    case kVirtualKeyControl:
      return {vk, 0xA2, 0xA3};
    case kVirtualKeyMenu:
      return {vk, 0xA4, 0xA5};
    default:
      return {vk, vk, vk};
  }
}

// Whether a person holds the key (keyboard.json) or injected input does (input-held.json).
bool held_by_hand(const nlohmann::json& doc, std::uint16_t vk) {
  const auto it = doc.find("down");
  if (it == doc.end() || !it->is_array()) return false;
  for (const auto& key : *it) {
    if (key.is_number_unsigned() && key.get<std::uint64_t>() == vk) return true;
  }
  return false;
}
bool held_by_injection(const nlohmann::json& doc, std::uint16_t vk) {
  const auto it = doc.find("keys");
  if (it == doc.end() || !it->is_array()) return false;
  for (const auto& key : *it) {
    if (!key.is_object()) continue;
    const auto code = key.find("vk");
    if (code != key.end() && code->is_number_unsigned() && code->get<std::uint64_t>() == vk) {
      return true;
    }
  }
  return false;
}

class SimKeyboardMouse final : public KeyboardMouse {
 public:
  explicit SimKeyboardMouse(std::filesystem::path data_dir)
      : folder_(sim::sim_dir(data_dir)),
        data_dir_(std::move(data_dir)),
        keyboard_(folder_, keyboard_file(data_dir_), kKeyboardFile),
        held_(folder_, held_file(data_dir_), kHeldFile),
        cursor_(folder_, cursor_file(data_dir_), kCursorFile) {}

  bool key_down(std::uint16_t virtual_key) override {
    // A loop asks about one key every pass: while the folder's notifications are followed and
    // told nothing since, the last answer stands without a look at either file.
    const std::uint64_t epoch = folder_.epoch();
    if (standing_.followed && standing_.key == virtual_key && standing_.epoch == epoch &&
        folder_.following()) {
      return standing_.down;
    }
    const nlohmann::json& by_hand = keyboard_.doc();
    const nlohmann::json& injected = held_.doc();
    const bool followed = keyboard_.told_by_folder() && held_.told_by_folder();
    // Otherwise the answer stands while neither file changed.
    const Answer asked{virtual_key, keyboard_.generation(), held_.generation()};
    if (last_answer_ && last_answer_->first == asked) {
      standing_ = {epoch, virtual_key, last_answer_->second, followed};
      return last_answer_->second;
    }
    bool down = false;
    for (const std::uint16_t vk : keys_meant(virtual_key)) {
      if (held_by_hand(by_hand, vk) || held_by_injection(injected, vk)) {
        down = true;
        break;
      }
    }
    last_answer_ = {asked, down};
    standing_ = {epoch, virtual_key, down, followed};
    return down;
  }

  std::expected<void, std::uint32_t> send_input(const InputRecord& record) override {
    const std::optional<std::uint32_t> refused = sim::fault(data_dir_, "SendInput");
    nlohmann::json entry = log_entry(record);
    if (refused) entry["error"] = *refused;
    const bool read = sim::with_state(held_file(data_dir_), kHeldFile, [&](nlohmann::json& doc) {
      std::ofstream(log_file(data_dir_), std::ios::app | std::ios::binary) << entry.dump() << '\n';
      return !refused && apply_to_held(doc, record);
    });
    if (refused) return std::unexpected(*refused);
    if (!read) return std::unexpected(sim::kErrorStateRefused);
    return {};
  }

  std::uint16_t scan_code(std::uint16_t virtual_key) override { return scan_of(virtual_key); }

  std::optional<bool> cursor_showing() override {
    if (sim::fault(data_dir_, "GetCursorInfo")) return std::nullopt;
    const nlohmann::json& doc = cursor_.doc();
    const auto it = doc.find("showing");
    return it == doc.end() || !it->is_boolean() || it->get<bool>();
  }

 private:
  // The last answer and the folder's epoch it was given at, first in the object beside the
  // folder's own count, so that a pass that finds nothing changed reads one or two cache lines.
  struct Standing {
    std::uint64_t epoch = 0;
    std::uint16_t key = 0;
    bool down = false;
    bool followed = false;  // both files told of by the folder, so that the epoch covers them
  };
  Standing standing_;
  FolderWatch folder_;
  std::filesystem::path data_dir_;
  WatchedFile keyboard_;
  WatchedFile held_;
  WatchedFile cursor_;
  // The key and the two files' generations an answer was given for.
  using Answer = std::tuple<std::uint16_t, std::uint64_t, std::uint64_t>;
  std::optional<std::pair<Answer, bool>> last_answer_;
};

}  // namespace

std::unique_ptr<KeyboardMouse> open_keyboard_mouse(const Context& platform) {
  return std::make_unique<SimKeyboardMouse>(platform.data_dir());
}

void set_sim_key_down(const std::filesystem::path& data_dir, std::uint16_t virtual_key, bool down) {
  sim::with_state(keyboard_file(data_dir), kKeyboardFile, [&](nlohmann::json& doc) {
    std::vector<std::uint16_t> keys = keys_of(doc);
    std::erase(keys, virtual_key);
    if (down) keys.push_back(virtual_key);
    doc["down"] = keys;
    return true;
  });
}

void set_sim_cursor_showing(const std::filesystem::path& data_dir, bool showing) {
  sim::with_state(cursor_file(data_dir), kCursorFile, [&](nlohmann::json& doc) {
    doc["showing"] = showing;
    return true;
  });
}

SimHeldInput sim_held_input(const std::filesystem::path& data_dir) {
  SimHeldInput held;
  sim::with_state(held_file(data_dir), kHeldFile, [&](nlohmann::json& doc) {
    if (const auto it = doc.find("keys"); it != doc.end() && it->is_array()) {
      for (const auto& key : *it) {
        held.keys.push_back({key.value("vk", std::uint16_t{0}), key.value("scan", std::uint16_t{0}),
                             key.value("extended", false)});
      }
    }
    if (const auto it = doc.find("buttons"); it != doc.end() && it->is_array()) {
      for (const auto& button : *it) {
        if (button.is_string()) held.buttons.push_back(button.get<std::string>());
      }
    }
    return false;
  });
  return held;
}

std::vector<std::string> sim_input_log(const std::filesystem::path& data_dir) {
  std::vector<std::string> lines;
  sim::with_state(held_file(data_dir), [&](nlohmann::json&) {
    std::ifstream in(log_file(data_dir), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(line);
    }
    return false;
  });
  return lines;
}

}  // namespace pivora::platform
