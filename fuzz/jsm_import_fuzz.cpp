// The legacy import: the input is split at 0x1F bytes into at most 16 files, each its name up to
// the first newline and then its text (a first name ending in ".toml" makes it an older profile
// file). The conversion never crashes, fails only with the import's own messages, and every
// result keeps the invariants: a valid profile, counts equal to the statuses, sources of at most
// 2048 characters and the same JSON on a second run. The second run is the driver's: it runs an
// input that found something new twice in a row, and the second result (JSON or message) must be
// the first's; converting every input twice cost half of each input's time. The second run
// validates every tried change on the whole profile, so the result of validating only what a
// change touched is compared with it too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/jsm_import/convert.h"
#include "desktop/jsm_import/invariants.h"

namespace {

using pivora::desktop::jsm_import::JsmFile;

constexpr std::array<std::string_view, 11> kMessages{"请选择主配置文件",
                                                     "旧版配置已包含关联文件，请单独导入",
                                                     "配置文件超过 512 KB",
                                                     "请选择包含原始命令的旧版配置文件",
                                                     "每次可导入 1–16 个配置文件",
                                                     "配置文件名无效",
                                                     "配置包含空字符，请选择文本配置",
                                                     "配置文本合计最多 4096 行",
                                                     "转换后的配置校验失败",
                                                     "没有找到可转换的配置命令",
                                                     "配置名需为 1–100 个字符"};

bool known_message(std::string_view message) {
  for (auto known : kMessages) {
    if (message == known) return true;
  }
  return message.starts_with("多个配置文件使用了相同的名称「");
}

using Outcome =
    std::expected<pivora::desktop::jsm_import::JsmConversion, pivora::desktop::jsm_import::Error>;

// The result as a caller sees it: the JSON text, or the message with its causes.
std::string written(const Outcome& outcome) {
  return outcome ? pivora::desktop::jsm_import::to_json_text(*outcome) : outcome.error().render();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<JsmFile> files = pivora::desktop::jsm_import::files_of_fuzz_input(input);
  static std::string previous_input;
  static std::optional<Outcome> previous;
  const bool second = previous && input == previous_input;
  using pivora::desktop::jsm_import::ChangeValidation;
  auto result = pivora::desktop::jsm_import::convert(
      files, second ? ChangeValidation::whole_profile : ChangeValidation::changed_parts);
  if (!result) {
    if (!known_message(result.error().message)) std::abort();
  } else {
    if (!pivora::desktop::jsm_import::result_fault(*result).empty()) std::abort();
  }
  // The result is kept as it is, and written out only when the next run is the same input's
  // second: writing every result cost a tenth of each input's time.
  if (second && written(*previous) != written(result)) std::abort();
  previous_input = input;
  previous = std::move(result);
  return 0;
}
