#include "host/engine_main.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "engine/sdl_input.h"
#include "protocol/lease.h"
#include "tavix/devices/sdl_library.h"

namespace pivora::host {
namespace {

constexpr std::string_view kHelperSwitches[] = {"--hidmaestro-output", "--hidmaestro-install",
                                                "--hidmaestro-uninstall"};

bool has_argument(std::span<const std::string> arguments, std::string_view wanted) {
  return std::ranges::find(arguments, wanted) != arguments.end();
}

std::expected<std::filesystem::path, Error> sdl_path_of(
    std::span<const std::string> arguments,
    const std::function<std::expected<std::filesystem::path, std::string>()>& executable) {
  if (arguments.size() >= 2) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
      if (arguments[i] == "--sdl") return std::filesystem::path(arguments[i + 1]);
    }
  }
  const auto self = executable();
  if (!self) {
    return std::unexpected(
        Error::wrap("Cannot find the engine program's own path", Error(self.error())));
  }
  return tavix::devices::default_sdl_path(*self);
}

void write_error(std::FILE* errors, const Error& error) {
  const std::string line = error.render() + "\n";
  std::fwrite(line.data(), 1, line.size(), errors);
  std::fflush(errors);
}

}  // namespace

std::uint8_t classify_helper_switch(std::string_view argument) {
  for (std::uint8_t i = 0; i < 3; ++i) {
    if (argument == kHelperSwitches[i]) return i;
  }
  return 3;
}

std::expected<std::uint32_t, std::string> parse_parent_process_id(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  // A lone sign is a bad digit, as are a second sign and any "-".
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected("invalid digit found in string");
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected("number too large to fit in target type");
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected("invalid digit found in string");
  }
  return value;
}

std::expected<ModeChoice, Error> choose_mode(
    std::span<const std::string> arguments,
    const std::function<std::expected<std::filesystem::path, std::string>()>& executable) {
  ModeChoice choice;
  // The helper switches count only right after the program path.
  if (arguments.size() >= 2) {
    const std::uint8_t selector = classify_helper_switch(arguments[1]);
    const bool lease = arguments[1] == "--hidhide-lease";
    if (selector < 3 || lease) {
      if (arguments.size() != 4) {
        return std::unexpected(Error(lease ? "Invalid visibility helper arguments"
                                           : "Invalid HIDMaestro helper arguments"));
      }
      const auto parent = parse_parent_process_id(arguments[2]);
      if (!parent) return std::unexpected(Error(parent.error()));
      choice.mode = lease ? Mode::lease_helper : Mode::output_helper;
      choice.parent_process_id = *parent;
      choice.token = arguments[3];
      choice.helper_selector = selector;
      return choice;
    }
  }
  if (has_argument(arguments, "--guardian")) {
    choice.mode = Mode::guardian;
    return choice;
  }
  auto sdl = sdl_path_of(arguments, executable);
  if (!sdl) return std::unexpected(sdl.error());
  choice.sdl_path = std::move(*sdl);
  if (has_argument(arguments, "--self-test")) {
    choice.mode = Mode::self_test;
  } else if (has_argument(arguments, "--list")) {
    choice.mode = Mode::list;
  } else {
    choice.mode = Mode::engine;
  }
  return choice;
}

int engine_main(std::span<const std::string> arguments, const ModeRunners& runners,
                std::FILE* errors) {
  const auto choice = choose_mode(arguments, runners.executable);
  if (!choice) {
    write_error(errors, choice.error());
    return 1;
  }
  std::expected<void, Error> result;
  switch (choice->mode) {
    case Mode::output_helper:
      result = runners.hidmaestro_helper(choice->parent_process_id, choice->token,
                                         choice->helper_selector);
      break;
    case Mode::lease_helper:
      result = runners.hidhide_lease_helper(choice->parent_process_id, choice->token);
      break;
    case Mode::guardian:
      result = runners.guardian();
      break;
    case Mode::self_test:
      result = runners.self_test(choice->sdl_path);
      break;
    case Mode::list:
      result = runners.list(choice->sdl_path);
      break;
    case Mode::engine:
      try {
        result = runners.engine(choice->sdl_path);
      } catch (...) {
        // The payload is not shown: the guardian, which outlives this process, releases what
        // was held.
        result = std::unexpected(Error(kEnginePanicText));
      }
      break;
  }
  if (!result) {
    write_error(errors, result.error());
    return 1;
  }
  return 0;
}

std::expected<void, Error> list_devices_mode(const std::filesystem::path& sdl_path, std::FILE* out,
                                             engine::LoadOptions options) {
  auto sdl = engine::load_sdl(sdl_path, std::move(options));
  if (!sdl) return std::unexpected(sdl.error());
  auto devices = sdl->list_devices();
  if (!devices) return std::unexpected(devices.error());
  const std::string text = protocol::write_device_list_indented(*devices);
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    return std::unexpected(Error("Cannot write the device list to standard output"));
  }
  return {};
}

}  // namespace pivora::host
