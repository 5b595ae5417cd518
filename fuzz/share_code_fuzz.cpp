// Share codes as a user pastes them: the first byte picks the reader (a profile code, a game code,
// a shared profile, a game code read into a new game, or a game header line), the rest is its
// input; with the high bit set the rest is the carried text, encoded first, so the bundle and
// profile readers behind the codec are reached too. Whatever the bytes, each ends as a value or
// one of the readers' messages, and a game read from a code names only files inside the profiles
// folder of a data folder that stays empty.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/sharing/game_code.h"
#include "desktop/sharing/share_code.h"
#include "desktop/store/pending_import.h"
#include "desktop/store/profile_store.h"
#include "pivora/platform/files.h"

namespace {

using namespace pivora;
using namespace pivora::desktop;

constexpr std::string_view kCodecMessages[] = {"配置码太长",          "配置码格式无效",
                                               "配置码损坏或不完整",  "配置码不是有效的 UTF-8 文本",
                                               "配置文件超过 512 KB", "整组配置超过 8 MiB"};

// Messages of a game code besides the codec's: the bundle's, and the settings rules' for the one
// game (its name, its own rules and their shortcuts).
constexpr std::string_view kGameMessages[] = {
    "整组配置码格式无效",
    "游戏引用的配置无效",
    "切换目标必须属于当前游戏",
    "游戏名称应为 1 到 100 个字符",
    "游戏切换规则缺失",
    "光标状态确认时间应在 0 到 5000 毫秒之间",
    "Invalid profile ID",
    "最多支持 64 条快捷键规则",
    "同一个手柄快捷键只能用于一条切换规则",
    "同一个键盘快捷键只能用于一条切换规则",
    "手柄快捷键需要 1–4 个有效且不冲突的输入",
    "请使用摇杆方向或内外圈作为快捷键",
    "View + Menu 已用于进入手柄界面操作，请选择其他组合",
    "此按键不可用作快捷键。F12 用于紧急停止，Windows 键由系统处理。",
    "此组合已由 Windows 使用，请选择其他快捷键",
    "Ctrl+S、Ctrl+K 和 Ctrl+Enter（含 Shift）已用于保存、搜索和应用配置，请选择其他组合"};

bool listed(std::string_view message, std::span<const std::string_view> messages) {
  return std::find(messages.begin(), messages.end(), message) != messages.end();
}

template <class T>
void expect_codec_result(const std::expected<T, codec::Error>& read) {
  if (!read && !listed(read.error().message, kCodecMessages)) std::abort();
}

// An empty data folder of its own, removed when the program ends.
struct DataFolder {
  std::filesystem::path path;
  DataFolder() {
    auto made = platform::make_temporary_directory("pivora_share_code_fuzz_");
    if (!made) std::abort();
    path = *made;
  }
  ~DataFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& data_folder() {
  static const DataFolder folder;
  return folder.path;
}

void check_game_code(std::string_view code) {
  const store::Store store(data_folder());
  auto read = sharing::read_game_code(code);
  if (!read) {
    const std::string& message = read.error().message;
    if (!listed(message, kCodecMessages) && !listed(message, kGameMessages) &&
        !(message.starts_with("第 ") && message.find(" 份配置无效：") != std::string::npos)) {
      std::abort();
    }
  } else {
    if (!store::check_imported_ids(read->game)) std::abort();
    if (read->profiles.size() != read->game.profile_ids.size()) std::abort();
    for (const std::string& id : read->game.profile_ids) {
      auto path = store::profile_path(store, id);
      if (!path || path->parent_path() != store.profiles_dir()) std::abort();
    }
    // Copying the new game back reads the files its ids name: none exist, nothing is written.
    if (sharing::build_game_bundle(store, read->game, std::nullopt)) std::abort();
    if (auto pending = store::read_pending_game_import(store); !pending || *pending) std::abort();
  }
  if (!std::filesystem::is_empty(data_folder())) std::abort();
}

void check_header(std::string_view text) {
  const auto name = sharing::read_game_header(text);
  if (!name) return;
  const std::string body = "\n";
  auto again = sharing::prepend_game_header(body, *name);
  if (!again || sharing::read_game_header(*again) != name) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t which = data[0];
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool encode_first = (which & 0x80) != 0;
  switch (which & 0x7F) {
    case 0: {
      if (encode_first)
        input = sharing::encode_share_code(sharing::kProfileCodec, input).value_or(input);
      expect_codec_result(sharing::decode_share_code(sharing::kProfileCodec, input));
      break;
    }
    case 1: {
      if (encode_first)
        input = sharing::encode_share_code(sharing::kGameCodec, input).value_or(input);
      expect_codec_result(sharing::decode_share_code(sharing::kGameCodec, input));
      break;
    }
    case 2: {
      if (encode_first)
        input = sharing::encode_share_code(sharing::kProfileCodec, input).value_or(input);
      auto shared = sharing::read_shared_source(CodeSource{input});
      if (!shared && shared.error().message.empty()) std::abort();
      break;
    }
    case 3: {
      if (encode_first)
        input = sharing::encode_share_code(sharing::kGameCodec, input).value_or(input);
      check_game_code(input);
      break;
    }
    case 4:
      check_header(input);
      (void)sharing::is_community_code(input);
      break;
    default:
      break;
  }
  return 0;
}
