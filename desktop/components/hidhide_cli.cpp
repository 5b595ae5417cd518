#include "desktop/components/hidhide_cli.h"

#include <array>
#include <thread>

#include "codec/error.h"
#include "codec/utf16.h"
#include "codec/utf8.h"
#include "desktop/components/inventory.h"

namespace pivora::desktop::components {

namespace {

const std::vector<std::string> kFullQuery = {"--cloak-state", "--inv-state", "--dev-list",
                                             "--app-list", "--dev-gaming"};
const std::vector<std::string> kQueryWithoutInventory = {"--cloak-state", "--inv-state",
                                                         "--dev-list", "--app-list"};

// What a reader thread collected: at most one byte past the limit; none when it failed.
struct Collected {
  std::optional<std::string> bytes;
};

// Reads the stream to its end, keeping at most one byte past the limit; a read error ends the
// reading and keeps what came. The pipe closes with the reader.
void collect(std::unique_ptr<platform::PipeReader> stream, Collected& out) {
  try {
    std::string bytes;
    std::array<char, 65536> chunk;
    while (bytes.size() <= kCliOutputLimit) {
      const std::size_t room = std::min(chunk.size(), kCliOutputLimit + 1 - bytes.size());
      const auto n = stream->read(chunk.data(), room);
      if (!n || *n == 0) break;
      bytes.append(chunk.data(), *n);
    }
    stream.reset();
    out.bytes = std::move(bytes);
  } catch (...) {
    out.bytes.reset();
  }
}

// The two reader threads of one run, joined however the run ends.
class Readers {
 public:
  Readers(std::unique_ptr<platform::PipeReader> output,
          std::unique_ptr<platform::PipeReader> errors)
      : output_thread_(collect, std::move(output), std::ref(output_)),
        errors_thread_(collect, std::move(errors), std::ref(errors_)) {}
  ~Readers() { join(); }
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  void join() {
    if (output_thread_.joinable()) output_thread_.join();
    if (errors_thread_.joinable()) errors_thread_.join();
  }
  Collected& output() { return output_; }
  Collected& errors() { return errors_; }

 private:
  Collected output_;
  Collected errors_;
  std::thread output_thread_;
  std::thread errors_thread_;
};

bool has_prefix(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The value of a "--dev-hide " or "--app-reg " line: trimmed, without surrounding quotes.
std::string_view listed_value(std::string_view rest) {
  rest = codec::trim_white_space(rest);
  while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  return rest;
}

// Where the inventory starts: the first '[' with nothing but white space before it on its line.
std::optional<std::size_t> inventory_start(std::string_view text) {
  for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
    const std::size_t line = text.rfind('\n', at);
    const std::size_t from = line == std::string_view::npos ? 0 : line + 1;
    if (codec::trim_white_space(text.substr(from, at - from)).empty()) return at;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> hidhide_install_dir(const ComponentContext& context,
                                                         std::string_view file) {
  static constexpr std::array<std::string_view, 3> kVariables = {"ProgramW6432", "ProgramFiles",
                                                                 "ProgramFiles(x86)"};
  static constexpr std::array<std::string_view, 3> kVendors = {"Nefarius Software Solutions",
                                                               "Nefarius Software Solutions e.U.",
                                                               "Nefarius Software Solutions e.U"};
  static constexpr std::array<std::string_view, 3> kArchitectures = {"", "x64", "x86"};
  for (const auto variable : kVariables) {
    const auto root = context.environment ? context.environment(variable) : std::nullopt;
    if (!root) continue;
    for (const auto vendor : kVendors) {
      for (const auto architecture : kArchitectures) {
        std::filesystem::path candidate = std::filesystem::path(*root) / vendor / "HidHide";
        if (!architecture.empty()) candidate /= architecture;
        candidate /= file;
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) return candidate;
      }
    }
  }
  return std::nullopt;
}

std::string decode_cli_output(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const bool marked = bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
  std::size_t zero_high = 0;
  for (std::size_t unit = 0; unit < 30 && unit * 2 + 1 < bytes.size(); ++unit) {
    if (byte(unit * 2 + 1) == 0) ++zero_high;
  }
  if (marked || zero_high > 5) {
    const std::size_t from = marked ? 2 : 0;
    std::vector<char16_t> units;
    units.reserve((bytes.size() - from) / 2);
    for (std::size_t i = from; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(byte(i) | (byte(i + 1) << 8)));
    }
    return codec::utf8_from_utf16_lossy(units);
  }
  std::string text = codec::lossy_utf8(bytes);
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::size_t skip = 0;
  while (text.compare(skip, kByteOrderMark.size(), kByteOrderMark) == 0) {
    skip += kByteOrderMark.size();
  }
  return text.substr(skip);
}

std::expected<std::string, std::string> hidhide_cli(const ComponentContext& context,
                                                    const std::filesystem::path& client,
                                                    const std::vector<std::string>& arguments) {
  if (!client.has_parent_path()) return std::unexpected("Invalid HidHide path");
  platform::SpawnOptions options;
  options.working_directory = client.parent_path();
  auto child = platform::spawn_piped(client, arguments, options);
  if (!child) return std::unexpected("Could not start HidHide CLI: " + child.error());
  platform::ChildProcess& process = **child;
  // The client reads nothing: its input ends at once.
  process.close_input();
  auto output = process.take_stream(platform::ChildProcess::Stream::output);
  if (!output) return std::unexpected("Missing CLI output");
  auto errors = process.take_stream(platform::ChildProcess::Stream::errors);
  if (!errors) return std::unexpected("Missing CLI error output");
  Readers readers(std::move(output), std::move(errors));

  const auto start = context.clock->now();
  std::optional<int> exit_code;
  for (;;) {
    exit_code = process.exit_code();
    if (exit_code || context.clock->now() - start >= context.cli_time_limit) break;
    std::this_thread::sleep_for(context.cli_poll_period);
  }
  if (!exit_code) {
    process.terminate(true);
    process.wait(context.cli_time_limit);
    readers.join();
    return std::unexpected("HidHide CLI timed out or could not be read: no exit status after " +
                           std::to_string(context.cli_time_limit.count()) + " ms");
  }
  readers.join();
  auto out = context.output_reader_error(std::move(readers.output().bytes));
  if (!out) return std::unexpected(std::move(out.error()));
  auto err = context.error_reader_error(std::move(readers.errors().bytes));
  if (!err) return std::unexpected(std::move(err.error()));
  if (out->size() > kCliOutputLimit || err->size() > kCliOutputLimit) {
    return std::unexpected("HidHide output exceeded its limit");
  }
  if (*exit_code == 0) return decode_cli_output(*out);
  return std::unexpected("HidHide CLI failed (" + std::to_string(*exit_code) +
                         "). Close HidHide Configuration Client and retry. " +
                         std::string(codec::trim_white_space(decode_cli_output(*err))));
}

std::expected<HidHideReport, std::string> parse_hidhide_state(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t from = 0;;) {
    const std::size_t end = text.find('\n', from);
    lines.push_back(codec::trim_white_space(text.substr(from, end - from)));
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  const auto has_line = [&](std::string_view wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
  };
  HidHideReport report;
  if (has_line("--cloak-on")) {
    report.enabled = true;
  } else if (!has_line("--cloak-off")) {
    return std::unexpected("HidHide did not return its enabled state");
  }
  if (has_line("--inv-on")) {
    report.inverse = true;
  } else if (!has_line("--inv-off")) {
    return std::unexpected("HidHide did not return its application mode");
  }
  const auto start = inventory_start(text);
  if (!start) return std::unexpected("HidHide did not return a device inventory");
  auto inventory = hidhide_inventory(text.substr(*start));
  if (!inventory) return std::unexpected("Invalid HidHide inventory: " + inventory.error());
  report.inventory = std::move(*inventory);
  for (const std::string_view line : lines) {
    for (auto [prefix, list] : {std::pair{std::string_view("--dev-hide "), &report.hidden},
                                std::pair{std::string_view("--app-reg "), &report.apps}}) {
      if (!has_prefix(line, prefix)) continue;
      const auto value = listed_value(line.substr(prefix.size()));
      if (!value.empty()) list->emplace_back(value);
    }
  }
  return report;
}

std::expected<HidHideReport, std::string> query_hidhide_state(const ComponentContext& context,
                                                              const std::filesystem::path& client) {
  auto full = hidhide_cli(context, client, kFullQuery);
  if (!full) return std::unexpected(std::move(full.error()));
  auto report = parse_hidhide_state(*full);
  if (report) return report;
  // A client without the inventory option: its report, then the inventory found here.
  auto lists = hidhide_cli(context, client, kQueryWithoutInventory);
  if (!lists) return std::unexpected(std::move(lists.error()));
  auto local = classify_hid_devices(*context.device_nodes);
  if (!local) return std::unexpected(std::move(local.error()));
  return parse_hidhide_state(*lists + "\n" + *local);
}

}  // namespace pivora::desktop::components
