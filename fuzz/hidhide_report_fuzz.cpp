// Whatever bytes HidHide's command-line client prints, decoding gives well-formed UTF-8 text, and
// reading that text as a state report, as an inventory or as the recovery rules file gives a
// value or one of the readers' own failures; never a crash. Recovery rules that read are written
// back to a text that reads as the same rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/error.h"
#include "desktop/components/hidhide_cli.h"
#include "desktop/components/inventory.h"
#include "desktop/components/recovery_rules.h"

namespace {

using namespace pivora::desktop::components;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A reader's message names its position.
bool is_reader_message(std::string_view message) {
  return !message.empty() && message.find(" at line ") != std::string_view::npos;
}

bool is_report_failure(std::string_view message) {
  if (message == "HidHide did not return its enabled state" ||
      message == "HidHide did not return its application mode" ||
      message == "HidHide did not return a device inventory") {
    return true;
  }
  constexpr std::string_view kInvalid = "Invalid HidHide inventory: ";
  return starts_with(message, kInvalid) && is_reader_message(message.substr(kInvalid.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = decode_cli_output(bytes);
  if (!pivora::codec::is_valid_utf8(text)) std::abort();

  if (auto report = parse_hidhide_state(text); !report && !is_report_failure(report.error())) {
    std::abort();
  }
  if (auto inventory = hidhide_inventory(text);
      !inventory && !is_reader_message(inventory.error())) {
    std::abort();
  }
  if (auto rules = parse_recovery_rules(text); rules) {
    auto again = parse_recovery_rules(serialize_recovery_rules(*rules));
    if (!again || *again != *rules) std::abort();
  } else if (!is_reader_message(rules.error())) {
    std::abort();
  }
  return 0;
}
