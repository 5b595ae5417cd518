// A page's command call: the first byte picks the command (its low six bits, modulo the table)
// and the calling window (its top two bits), the rest is the JSON text of the argument object.
// Each call is only decoded, with the window checks that come before any work, and never run:
// whatever the bytes, it decodes or is refused with one readable text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codec/error.h"
#include "codec/json_value.h"
#include "desktop/commands/dispatch.h"

namespace {

using namespace pivora::desktop::commands;

constexpr std::string_view kLabels[] = {"main", "binding-window", "controller-overlay", "other"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto table = command_table();
  const CommandEntry& entry = table[(data[0] & 0x3f) % table.size()];
  const std::string_view label = kLabels[data[0] >> 6];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  // The shell hands over objects only; anything else stands as the value of one key.
  if (parsed.is_discarded()) return 0;
  if (!parsed.is_object()) parsed = nlohmann::json{{"value", std::move(parsed)}};
  const pivora::codec::JsonObject args(std::move(parsed));
  try {
    (void)entry.decode(Call(entry.name, args, label, nullptr));
  } catch (const Refusal& refusal) {
    if (refusal.text.empty() || !pivora::codec::is_valid_utf8(refusal.text)) std::abort();
  } catch (const std::exception&) {
    // A decoder fails only by refusing.
    std::abort();
  }
  return 0;
}
