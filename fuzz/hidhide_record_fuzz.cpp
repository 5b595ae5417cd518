// Whatever bytes stand in the hiding recovery record file, loading it gives no record, a record
// that passes its check, or one of the loader's own failures; never a crash. A record that loads
// is written back to exactly what reads as the same record.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "hiding/hiding_record.h"

namespace {

// The process's own folder, removed when the process ends. An exit handler registered while the
// folder's path was being made ran after the path itself was destroyed, and removed nothing.
struct RecordDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("pivora_record_fuzz_" + std::to_string(::getpid()));
  RecordDir() { std::filesystem::create_directories(path); }
  RecordDir(const RecordDir&) = delete;
  RecordDir& operator=(const RecordDir&) = delete;
  ~RecordDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& record_dir() {
  static const RecordDir dir;
  return dir.path;
}

const std::set<std::string> kFailures = {
    "自动隐藏恢复记录过大",       "自动隐藏恢复记录损坏；未改动其他隐藏规则",
    "未知的自动隐藏恢复记录版本", "自动隐藏恢复记录不完整",
    "恢复记录包含非实体手柄规则", "恢复记录的引擎路径无效",
    "自动隐藏恢复摘要损坏",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const pivora::hiding::RecoveryStore store(record_dir());
  {
    std::ofstream out(store.path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto loaded = store.load();
  if (!loaded) {
    if (!kFailures.contains(loaded.error().message)) std::abort();
    return 0;
  }
  if (!*loaded) std::abort();  // the file exists
  const auto& record = **loaded;
  if (!record.validate()) std::abort();
  const auto again = pivora::hiding::parse_record(pivora::hiding::render_record(record));
  if (!again || *again != record) std::abort();
  return 0;
}
