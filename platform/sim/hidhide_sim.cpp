/*
 * Simulates HidHide's control device and its command-line client over one JSON state file. Both
 * load the state, change it in memory and save it whole. A lock file beside it admits one holder
 * at a time: an open device holds it until it is destroyed, the client for the length of its run.
 * Until the installed flag is set, as install_hidhide_driver does, the device does not open and
 * the client refuses.
 */
#include "platform/sim/hidhide_sim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/utf16.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform::sim {
namespace {

// The driver's state in a JSON file; the device held exclusively through a lock file.

struct HidHideState {
  // While this is false the rest of the state has no effect: opening, control calls and the client
  // all answer that the driver is not there.
  bool installed = false;
  bool active = false;
  bool inverse = false;
  std::vector<std::string> hidden_devices;
  std::vector<std::string> allowed_applications;
  // The fault knobs, kept as given: {"refuse_writes": [...], "fail_reads": [...]} with the names
  // "active", "inverse", "device_list" and "applications", "read_error": the code the failing
  // reads answer (31 when not given), and "writes_allowed": the number of writes that still
  // succeed, lowered by each one, after which every write is refused.
  nlohmann::json faults = nlohmann::json::object();

  bool has_fault(const char* kind, std::string_view name) const {
    // A kind that is missing or is not an array counts as no fault, and entries that are not
    // strings are passed over.
    const auto it = faults.find(kind);
    if (it == faults.end() || !it->is_array()) return false;
    return std::any_of(it->begin(), it->end(),
                       [&](const nlohmann::json& n) { return n.is_string() && n == name; });
  }
};

// The keys a state file may hold. A new field needs its name here as well as in load_state and
// save_state, since a file with an unknown key is rejected as a whole.
constexpr StateKey kFaultKeys[] = {
    {"refuse_writes"}, {"fail_reads"}, {"read_error"}, {"writes_allowed"}};
constexpr StateKey kHidHideFile[] = {
    {"installed"},         {"active"}, {"inverse"}, {"hidden_devices"}, {"allowed_applications"},
    {"faults", kFaultKeys}};

std::optional<HidHideState> load_state(const std::filesystem::path& path) {
  std::ifstream in(path);
  // A file that cannot be opened gives the defaults, a driver not installed. That differs from the
  // nullopt below for a file that is there but cannot be used, which keeps callers from saving
  // defaults over it.
  if (!in) return HidHideState{};
  try {
    const nlohmann::json j = nlohmann::json::parse(in);
    if (auto unknown = unknown_state_key(j, kHidHideFile, path)) throw std::runtime_error(*unknown);
    HidHideState s;
    // Missing keys take their defaults, but a value of the wrong type throws and so rejects the
    // whole file.
    s.installed = j.value("installed", false);
    s.active = j.value("active", false);
    s.inverse = j.value("inverse", false);
    s.hidden_devices = j.value("hidden_devices", std::vector<std::string>{});
    s.allowed_applications = j.value("allowed_applications", std::vector<std::string>{});
    s.faults = j.value("faults", nlohmann::json::object());
    return s;
  } catch (const std::exception& e) {
    fmt::print(stderr, "[platform-sim] ignoring HidHide state {}: {}\n", path.string(), e.what());
    return std::nullopt;
  }
}

bool save_state(const std::filesystem::path& path, const HidHideState& s) {
  const nlohmann::json j = {{"installed", s.installed},
                            {"active", s.active},
                            {"inverse", s.inverse},
                            {"hidden_devices", s.hidden_devices},
                            {"allowed_applications", s.allowed_applications},
                            {"faults", s.faults}};
  // Written beside the real file and then renamed over it, so that a reader finds either the old
  // state or the new one, not a half-written file.
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    // The inner block closes the stream, and with that writes out its buffer, before the rename.
    std::ofstream out(tmp, std::ios::trunc);
    out << j.dump(2) << '\n';
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

// The strings of a multi-string input, up to its first empty string.
std::optional<std::vector<std::string>> decode_multi_string(std::span<const std::uint8_t> in) {
  // The input must be whole 16-bit units, at least one of them.
  if (in.size() < 2 || in.size() % 2 != 0) return std::nullopt;
  std::vector<char16_t> units(in.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Low byte first: 41 00 is "A".
    units[i] = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
  }
  // With a zero in last place, no string can run past the end of the input.
  if (units.back() != 0) return std::nullopt;
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (units[i] != 0) continue;
    // An empty string ends the list, and what follows it is not read. The units A 0 B 0 0 give "A"
    // and "B"; a single zero gives an empty list, which is how a list is cleared.
    if (i == start) break;
    auto text = codec::utf8_from_utf16(std::span(units).subspan(start, i - start));
    // One string that is not valid UTF-16 rejects the whole input.
    if (!text) return std::nullopt;
    out.push_back(std::move(*text));
    start = i + 1;
  }
  return out;
}

// The state a control code reads or writes, by its fault-knob name.
const char* control_name(std::uint32_t code) {
  // A code not listed gives null, which skips the fault knobs and leaves control_sized to answer
  // kErrorInvalidFunction.
  switch (code) {
    case 0x80016000:
    case 0x80016004:
      return "applications";
    case 0x80016008:
    case 0x8001600C:
      return "device_list";
    case 0x80016010:
    case 0x80016014:
      return "active";
    case 0x80016018:
      return "inverse";
    default:
      return nullptr;
  }
}

// An open control device. It keeps no copy of the state: each call loads the file again, so knobs
// changed in the file while the device is open take effect at the next call. It owns the lock
// descriptor.
class HidHideDevice final : public DeviceHandle {
 public:
  HidHideDevice(std::filesystem::path state_path, int lock_fd, bool writable)
      : state_path_(std::move(state_path)), lock_fd_(lock_fd), writable_(writable) {}
  // Closing the descriptor releases its flock and lets the next holder in.
  ~HidHideDevice() override { ::close(lock_fd_); }

  std::expected<std::uint32_t, WindowsError> control(std::uint32_t code,
                                                     std::span<const std::uint8_t> input,
                                                     std::span<std::uint8_t> output) override {
    // The byte count that comes with an error is lost here; a caller that wants the needed size
    // along with kErrorMoreData has to use control_sized.
    const ControlResult r = control_sized(code, input, output);
    if (r.error != 0) return std::unexpected(r.error);
    return r.bytes;
  }

  ControlResult control_sized(std::uint32_t code, std::span<const std::uint8_t> input,
                              std::span<std::uint8_t> output) override {
    auto state = load_state(state_path_);
    // Checked at every call, so a driver removed while the device is open stops answering.
    if (!state || !state->installed) return {kErrorFileNotFound, 0};
    if (const char* name = control_name(code)) {
      const bool write = code == 0x80016004 || code == 0x8001600C || code == 0x80016014;
      // Faults come before the checks of access and input, so a refused write answers
      // kErrorAccessDenied even when its input is malformed.
      if (state->has_fault(write ? "refuse_writes" : "fail_reads", name)) {
        if (write) return {kErrorAccessDenied, 0};
        // A "read_error" that is not an unsigned number counts as not given.
        const auto code = state->faults.find("read_error");
        return {code != state->faults.end() && code->is_number_unsigned()
                    ? code->get<std::uint32_t>()
                    : kErrorGenFailure,
                0};
      }
      if (write) {
        // The count is lowered in memory and reaches the file only with the save of the write
        // itself, so a write turned down below for its access or input uses none up. With 2, two
        // writes succeed and the third is refused.
        const auto left = state->faults.find("writes_allowed");
        if (left != state->faults.end() && left->is_number_unsigned()) {
          const auto count = left->get<std::uint64_t>();
          if (count == 0) return {kErrorAccessDenied, 0};
          *left = count - 1;
        }
      }
    }
    switch (code) {
      case 0x80016000:
        return read_list(state->allowed_applications, output);
      case 0x80016008:
        return read_list(state->hidden_devices, output);
      case 0x80016010:
        return read_flag(state->active, output);
      case 0x80016018:
        return read_flag(state->inverse, output);
      case 0x80016004:
      case 0x8001600C: {
        if (!writable_) return {kErrorAccessDenied, 0};
        // The input is the complete new list and replaces the old one; to add an entry, a caller
        // has to read the list first and send it back with the addition.
        auto list = decode_multi_string(input);
        if (!list) return {kErrorInvalidParameter, 0};
        (code == 0x80016004 ? state->allowed_applications : state->hidden_devices) =
            std::move(*list);
        return save_state(state_path_, *state) ? ControlResult{}
                                               : ControlResult{kErrorAccessDenied, 0};
      }
      case 0x80016014:
        if (!writable_) return {kErrorAccessDenied, 0};
        // Exactly one byte, 0 or 1.
        if (input.size() != 1 || input[0] > 1) return {kErrorInvalidParameter, 0};
        state->active = input[0] == 1;
        return save_state(state_path_, *state) ? ControlResult{}
                                               : ControlResult{kErrorAccessDenied, 0};
      default:
        return {kErrorInvalidFunction, 0};
    }
  }

 private:
  // Copies the whole list or nothing. When the output is too small the answer carries the size
  // needed, so a caller can ask with an empty buffer and call again with one of that size.
  static ControlResult read_list(const std::vector<std::string>& list,
                                 std::span<std::uint8_t> output) {
    const std::vector<std::uint8_t> bytes = codec::encode_multi_string(list);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    if (output.size() < bytes.size()) return {kErrorMoreData, size};
    std::memcpy(output.data(), bytes.data(), bytes.size());
    return {0, size};
  }
  static ControlResult read_flag(bool flag, std::span<std::uint8_t> output) {
    // The 1 is the size needed, as in read_list.
    if (output.empty()) return {kErrorInsufficientBuffer, 1};
    output[0] = flag ? 1 : 0;
    return {0, 1};
  }

  std::filesystem::path state_path_;
  // Already locked by hold_device when it gets here.
  int lock_fd_;
  bool writable_;
};

// Holds HidHide's control device, which admits one holder at a time: the open lock file, which
// the holder closes; 32 while another process holds it.
std::expected<int, WindowsError> hold_device(const std::filesystem::path& state_path) {
  // The lock has a file of its own because save_state puts a new file in the state's place at each
  // save; a lock on the state file would stay with the replaced one.
  const std::string lock_path = state_path.string() + ".lock";
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
  // the lock on after this holder closed it.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(kErrorAccessDenied);
  // LOCK_NB makes a held device answer at once instead of waiting for its holder.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Kept before close, which may change errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(err == EWOULDBLOCK ? kErrorSharingViolation : kErrorAccessDenied);
  }
  return fd;
}

}  // namespace

// Loads before it saves, so installing again keeps the lists, flags and fault knobs already there.
// A state file that cannot be used gives false and is left as it is.
bool install_hidhide_driver(const std::filesystem::path& data_dir) {
  const auto path = hidhide_state_path(data_dir);
  std::error_code ec;
  // The error is not looked at here: without the folder, save_state cannot open its file and
  // returns false.
  std::filesystem::create_directories(path.parent_path(), ec);
  auto state = load_state(path);
  if (!state) return false;
  state->installed = true;
  return save_state(path, *state);
}

std::filesystem::path hidhide_state_path(const std::filesystem::path& data_dir) {
  return data_dir / "platform-sim" / "hidhide.json";
}

std::expected<std::unique_ptr<DeviceHandle>, WindowsError> open_hidhide_device(
    const std::filesystem::path& data_dir, std::uint32_t access) {
  const std::filesystem::path state_path = hidhide_state_path(data_dir);
  auto state = load_state(state_path);
  // Tested before the lock is taken, so a driver that is not installed reads as not found and no
  // lock file is made for it.
  if (!state || !state->installed) return std::unexpected(kErrorFileNotFound);
  const auto fd = hold_device(state_path);
  if (!fd) return std::unexpected(fd.error());
  // The device takes over the descriptor. Opened without kGenericWrite it can still read, and its
  // lock shuts others out just the same.
  return std::make_unique<HidHideDevice>(state_path, *fd, (access & kGenericWrite) != 0);
}

std::filesystem::path hidhide_cli_path(const std::filesystem::path& data_dir) {
  return sim_dir(data_dir) / "Program Files" / "Nefarius Software Solutions" / "HidHide" / "x64" /
         kHidHideCliFile;
}

// Applies the options from left to right to one state in memory and saves once at the end, so a
// query shows the changes of the options before it, and a refusal on the way leaves the file
// untouched. Exit codes: 0 done, 1 a bad command line or a failed save, 3 no driver, 5 the device
// is held or cannot be opened.
HidHideCliRun run_hidhide_cli(const std::filesystem::path& data_dir,
                              std::span<const std::string> arguments) {
  HidHideCliRun run;
  const auto refuse = [&](int code, std::string text) {
    run.exit_code = code;
    // Drops the reports gathered so far, so a refused run has only its complaint to show.
    run.output.clear();
    run.errors = std::move(text) + "\n";
    return run;
  };
  const std::filesystem::path state_path = hidhide_state_path(data_dir);
  if (const auto found = load_state(state_path); !found || !found->installed) {
    return refuse(3, "HidHide driver is not installed");
  }
  const auto fd = hold_device(state_path);
  if (!fd) {
    return fd.error() == kErrorSharingViolation
               ? refuse(5, "HidHide is in use by another program")
               : refuse(5, "HidHide's control device cannot be opened");
  }
  // Releases the device on each of the returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{*fd};
  // Loaded again now that the lock is held: another holder may have changed the state since the
  // first look, and saving the earlier copy would undo its change.
  auto state = load_state(state_path);
  if (!state || !state->installed) return refuse(3, "HidHide driver is not installed");

  // Application paths travel in DOS form and are kept in the driver's NT form.
  static constexpr std::string_view kDevice = "\\Device";
  const auto same = [](std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  // "\work\tessel" becomes "\Device\work\tessel". A path that already begins with "\Device\", in
  // whatever letter case, or that does not begin with a backslash stays as it is. The comparison
  // takes in the backslash after "Device", so "\DeviceX\a" still gets the prefix.
  const auto nt_form = [&](const std::string& path) {
    const bool dos = !path.empty() && path.front() == '\\' &&
                     !(path.size() > kDevice.size() &&
                       same(std::string_view(path).substr(0, kDevice.size() + 1), "\\Device\\"));
    return dos ? std::string(kDevice) + path : path;
  };
  // Undoes nt_form for the listing: it cuts the 7 characters of "\Device" and keeps the backslash
  // after them.
  const auto dos_form = [&](const std::string& path) {
    return path.size() > kDevice.size() &&
                   same(std::string_view(path).substr(0, kDevice.size() + 1), "\\Device\\")
               ? path.substr(kDevice.size())
               : path;
  };
  // Removes every entry that matches apart from letter case; false when there was none, which is
  // not an error.
  const auto drop = [&](std::vector<std::string>& list, const std::string& value) {
    const auto removed = std::erase_if(list, [&](const std::string& e) { return same(e, value); });
    return removed != 0;
  };
  // False when the entry is already there in whatever letter case; the stored spelling then stays.
  const auto add = [&](std::vector<std::string>& list, const std::string& value) {
    if (std::any_of(list.begin(), list.end(), [&](const std::string& e) { return same(e, value); }))
      return false;
    list.push_back(value);
    return true;
  };

  // std::exchange gives back the old value, so the result is true only when the flag really
  // changed.
  const auto set = [](bool& flag, bool on) { return std::exchange(flag, on) != on; };

  bool changed = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    const bool valued = option == "--app-reg" || option == "--app-unreg" ||
                        option == "--dev-hide" || option == "--dev-unhide";
    // Only the last argument can lack a value, as the next one is taken whatever it looks like:
    // "--dev-hide --cloak-on" hides a device named "--cloak-on".
    if (valued && i + 1 == arguments.size()) return refuse(1, option + " needs a value");
    // Moving i on here keeps the loop from reading the value as an option.
    const std::string value = valued ? arguments[++i] : std::string();
    if (option == "--cloak-state") {
      run.output += state->active ? "--cloak-on\r\n" : "--cloak-off\r\n";
    } else if (option == "--inv-state") {
      run.output += state->inverse ? "--inv-on\r\n" : "--inv-off\r\n";
    } else if (option == "--dev-list") {
      for (const auto& d : state->hidden_devices)
        run.output += fmt::format("--dev-hide \"{}\"\r\n", d);
    } else if (option == "--app-list") {
      for (const auto& a : state->allowed_applications) {
        run.output += fmt::format("--app-reg \"{}\"\r\n", dos_form(a));
      }
    } else if (option == "--dev-gaming") {
    } else if (option == "--app-reg") {
      // The |= runs the call even when changed is already true; a short-circuiting || would skip
      // every change after the first.
      changed |= add(state->allowed_applications, nt_form(value));
    } else if (option == "--app-unreg") {
      changed |= drop(state->allowed_applications, nt_form(value));
    } else if (option == "--dev-hide") {
      changed |= add(state->hidden_devices, value);
    } else if (option == "--dev-unhide") {
      changed |= drop(state->hidden_devices, value);
    } else if (option == "--cloak-on" || option == "--cloak-off") {
      changed |= set(state->active, option == "--cloak-on");
    } else if (option == "--inv-on" || option == "--inv-off") {
      changed |= set(state->inverse, option == "--inv-on");
    } else {
      return refuse(1, "unknown option " + option);
    }
  }
  // A run of queries, or of changes already in place, leaves the file unwritten.
  if (changed && !save_state(state_path, *state)) {
    return refuse(1, "HidHide's state cannot be written");
  }
  return run;
}

}  // namespace pivora::platform::sim
