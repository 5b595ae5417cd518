#include "hiding/hiding_record.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "codec/record.h"
#include "codec/upper_case.h"
#include "hiding/instance_ids.h"
#include "pivora/platform/files.h"
#include "records/profile_file.h"

namespace pivora::codec {

template <>
struct RecordSpec<hiding::Record> {
  using R = hiding::Record;
  static constexpr std::string_view type_name = "struct Record";
  static constexpr auto fields =
      std::make_tuple(required("version", &R::version), required("targets", &R::targets),
                      required("added", &R::added), required("engine", &R::engine),
                      required("before_active", &R::before_active),
                      required("before_hidden_digest", &R::before_hidden_digest),
                      required("expected_apps_digest", &R::expected_apps_digest));
};

template struct RecordIo<hiding::Record>;

}  // namespace pivora::codec

namespace pivora::hiding {
namespace {

constexpr char kTooLarge[] = "自动隐藏恢复记录过大";
constexpr char kCorrupt[] = "自动隐藏恢复记录损坏；未改动其他隐藏规则";

codec::Error system_error(int err) {
  return codec::Error(std::error_code(err, std::generic_category()).message());
}

bool is_digest(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::expected<void, codec::Error> Record::validate() const {
  auto refuse = [](const char* text) { return std::unexpected(codec::Error(text)); };
  if (version != kRecordVersion) return refuse("未知的自动隐藏恢复记录版本");
  if (targets.empty() || added.size() > targets.size()) return refuse("自动隐藏恢复记录不完整");
  const bool physical = std::all_of(targets.begin(), targets.end(),
                                    [](const std::string& t) { return is_hideable_instance(t); }) &&
                        std::all_of(added.begin(), added.end(), [&](const std::string& a) {
                          return is_hideable_instance(a) && on_id_list(targets, a);
                        });
  if (!physical) return refuse("恢复记录包含非实体手柄规则");
  if (engine.size() < 8 || engine.size() > 32'767 || !engine.starts_with("\\Device\\") ||
      engine.find('\0') != std::string::npos) {
    return refuse("恢复记录的引擎路径无效");
  }
  if (!is_digest(before_hidden_digest) || !is_digest(expected_apps_digest)) {
    return refuse("自动隐藏恢复摘要损坏");
  }
  return {};
}

std::string list_digest(std::span<const std::string> entries) {
  std::vector<std::string> upper;
  upper.reserve(entries.size());
  for (const auto& e : entries) upper.push_back(codec::to_upper_full(e));
  std::sort(upper.begin(), upper.end());
  upper.erase(std::unique(upper.begin(), upper.end()), upper.end());
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (const auto& e : upper) {
    unsigned char length[8];
    std::uint64_t n = e.size();
    for (auto& b : length) {
      b = static_cast<unsigned char>(n & 0xFF);
      n >>= 8;
    }
    crypto_hash_sha256_update(&state, length, sizeof length);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(e.data()), e.size());
  }
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, hash);
  std::string out;
  out.reserve(64);
  for (const unsigned char b : hash) fmt::format_to(std::back_inserter(out), "{:02x}", b);
  return out;
}

std::string render_record(const Record& record) {
  return codec::RecordIo<Record>::to_json_pretty(record);
}

std::expected<Record, std::string> parse_record(std::string_view text) {
  auto record = codec::RecordIo<Record>::from_json_text(text);
  if (!record) return std::unexpected(codec::render_json_text_error(record.error(), text));
  return std::move(*record);
}

std::expected<std::filesystem::path, codec::Error> recovery_dir(const platform::Context& platform) {
  if (!platform.data_dir_named()) {
    return std::unexpected(codec::Error("自动隐藏需要 Pivora 提供恢复目录"));
  }
  const std::filesystem::path& dir = platform.data_dir();
  std::error_code ec;
  if (!dir.is_absolute() || !std::filesystem::is_directory(dir, ec)) {
    return std::unexpected(codec::Error("自动隐藏恢复目录不可用"));
  }
  return dir;
}

std::expected<std::optional<Record>, codec::Error> RecoveryStore::load() const {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path_.c_str(), "rb"));
  if (!file) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(system_error(errno));
  }
  // Read in pieces up to one byte past the limit: a record is a few hundred bytes, and a buffer of
  // the whole limit would cost 2 MiB for each.
  std::string bytes;
  char piece[16384];
  while (bytes.size() <= kRecordSizeLimit) {
    const std::size_t want = std::min(sizeof piece, kRecordSizeLimit + 1 - bytes.size());
    const std::size_t got = std::fread(piece, 1, want, file.get());
    bytes.append(piece, got);
    if (got < want) {
      if (std::ferror(file.get())) return std::unexpected(system_error(errno != 0 ? errno : EIO));
      break;
    }
  }
  if (bytes.size() > kRecordSizeLimit) return std::unexpected(codec::Error(kTooLarge));
  auto record = parse_record(bytes);
  if (!record) return std::unexpected(codec::Error(kCorrupt, {record.error()}));
  if (auto valid = record->validate(); !valid) return std::unexpected(valid.error());
  return std::move(*record);
}

std::expected<void, codec::Error> RecoveryStore::save(const Record& record) const {
  auto written = records::write_file_atomic(path_, render_record(record));
  if (!written) return std::unexpected(codec::Error(written.error().message));
  return {};
}

std::expected<void, codec::Error> RecoveryStore::clear() const {
  if (const std::error_code removed = platform::remove_file(path_);
      removed && removed != std::errc::no_such_file_or_directory) {
    return std::unexpected(codec::Error(removed.message()));
  }
  return {};
}

}  // namespace pivora::hiding
