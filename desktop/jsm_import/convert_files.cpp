// The conversion driver: checks of the selection, the source lines with associated files
// expanded in place, the first pass that fills the setting, binding and action-name tables, the
// second pass through the command families, and the completion.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "codec/error.h"
#include "codec/json_text.h"
#include "codec/upper_case.h"
#include "codec/utf8.h"
#include "desktop/jsm_import/conversion.h"
#include "desktop/jsm_import/convert.h"
#include "desktop/jsm_import/jsm_config.h"
#include "engine/profile_validation.h"
#include "records/profile_toml.h"

namespace pivora::desktop::jsm_import {

namespace {

constexpr std::size_t kMaxFiles = 16;
constexpr std::size_t kMaxBytes = 524288;
constexpr std::size_t kMaxLines = 4096;
constexpr std::size_t kMaxNameChars = 180;
constexpr std::size_t kMaxSourceChars = 2048;
constexpr std::size_t kMaxDisplayChars = 100;
// Bytes that hold a line's verdict: the messages and most of the refusals with their reasons.
constexpr std::size_t kMessageRoom = 192;

constexpr std::string_view kTooManyFiles = "每次可导入 1–16 个配置文件";
constexpr std::string_view kBadName = "配置文件名无效";
constexpr std::string_view kTooLarge = "配置文件超过 512 KB";
constexpr std::string_view kTooManyLines = "配置文本合计最多 4096 行";
constexpr std::string_view kGameMarker = "# JSM_PIVORA_GAME ";
constexpr std::string_view kActionMarker = "# JSM_PIVORA_ACTION ";

constexpr std::string_view kBlankProfileToml =
    "schema_version = 1\nname = \"空白配置\"\nvirtual_gamepad = \"none\"\nstick_deadzone = "
    "0.12\n[gyro]\nenabled = false\n";

Error fail(std::string_view message) {
  return Error(std::string(message));
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool valid_file_name(std::string_view name) {
  if (name.empty() || !codec::is_valid_utf8(name) || codec::count_scalars(name) > kMaxNameChars) {
    return false;
  }
  for (std::size_t at = 0; at < name.size();) {
    const auto step = codec::utf8_step(name, at);
    const std::uint32_t cp =
        codec::utf8_detail::decode(name, at, std::max<std::size_t>(step.length, 1));
    if (cp == '/' || cp == '\\' || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    at += std::max<std::size_t>(step.length, 1);
  }
  return true;
}

std::size_t count_lines(std::string_view text) {
  const auto n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return n + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Where the first byte from `at` on that is not ASCII is, or the size: eight bytes at a time.
std::size_t end_of_ascii(std::string_view bytes, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  for (std::uint64_t eight = 0; bytes.size() - at >= sizeof eight; at += sizeof eight) {
    std::memcpy(&eight, bytes.data() + at, sizeof eight);
    if ((eight & kHighBits) != 0) break;
  }
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at;
}

// Where the first ill-formed UTF-8 sequence starts, or the size when there is none. An ASCII
// byte is a sequence of its own.
std::size_t first_ill_formed(std::string_view bytes) {
  std::size_t at = 0;
  while ((at = end_of_ascii(bytes, at)) < bytes.size()) {
    const std::size_t length = codec::utf8_step(bytes, at).length;
    if (length == 0) break;
    at += length;
  }
  return at;
}

// One selected file after the checks: its texts as well-formed UTF-8 and its stem. A text that
// is well-formed already is read where the caller keeps it.
struct CheckedFile {
  std::string_view name;
  std::string_view given;
  std::optional<std::string> mended;
  std::string stem;

  std::string_view text() const { return mended ? std::string_view(*mended) : given; }
};

std::expected<std::vector<CheckedFile>, Error> check_selection(std::span<const JsmFile> files) {
  if (files.empty() || files.size() > kMaxFiles) return std::unexpected(fail(kTooManyFiles));
  std::vector<CheckedFile> checked;
  checked.reserve(files.size());
  std::size_t bytes = 0;
  std::size_t lines = 0;
  for (const auto& file : files) {
    if (!valid_file_name(file.name)) return std::unexpected(fail(kBadName));
    std::string stem = jsm_file_stem(file.name);
    if (stem.empty()) return std::unexpected(fail(kBadName));
    for (const CheckedFile& earlier : checked) {
      if (equals_ascii_ci(earlier.stem, stem)) {
        return std::unexpected(Error(fmt::format("多个配置文件使用了相同的名称「{}」", stem)));
      }
    }
    if (file.text.find('\0') != std::string::npos) {
      return std::unexpected(fail("配置包含空字符，请选择文本配置"));
    }
    if (file.text.size() > kMaxBytes) return std::unexpected(fail(kTooLarge));
    // Bytes that are not UTF-8 read as U+FFFD, as the front-end's JSON would carry them.
    CheckedFile& one = checked.emplace_back(CheckedFile{file.name, file.text, {}, std::move(stem)});
    if (const std::size_t bad = first_ill_formed(file.text); bad != file.text.size()) {
      // The well-formed part before the first ill-formed sequence reads as it is.
      const std::string_view given = file.text;
      one.mended.emplace(given.substr(0, bad));
      one.mended->append(codec::lossy_utf8(given.substr(bad)));
    }
    const std::string_view text = one.text();
    lines += count_lines(text);
    bytes += text.size();
    if (bytes > kMaxBytes) return std::unexpected(fail(kTooLarge));
    if (lines > kMaxLines) return std::unexpected(fail(kTooManyLines));
  }
  return checked;
}

struct SourceLine {
  std::string_view file;
  std::string_view text;
  std::size_t line = 0;
  bool expanded = false;
};

// Lines of a text without leading byte-order marks, split at '\n' with one '\r' before it
// dropped; a final '\n' starts no empty line.
template <class Emit>
void split_lines(std::string_view text, Emit&& emit) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    emit(line, ++number);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// The line before its first '#', trimmed.
std::string_view command_part(std::string_view line) {
  return codec::trim_white_space(line.substr(0, line.find('#')));
}

// The associated file (index from 1) that a main-file line names, if it is a reference line.
std::optional<std::size_t> referenced_file(std::string_view content,
                                           const std::vector<CheckedFile>& files) {
  if (content.find('=') != std::string_view::npos) return std::nullopt;
  bool looks_like_file = content.find_first_of("/\\") != std::string_view::npos;
  if (!looks_like_file) {
    const std::size_t dot = content.rfind('.');
    if (dot != std::string_view::npos) {
      const std::string_view ext = content.substr(dot + 1);
      looks_like_file = equals_ascii_ci(ext, "txt") || equals_ascii_ci(ext, "jsm") ||
                        equals_ascii_ci(ext, "cfg") || equals_ascii_ci(ext, "conf");
    }
  }
  if (!looks_like_file) return std::nullopt;
  const std::string stem = jsm_file_stem(content);
  for (std::size_t i = 1; i < files.size(); ++i) {
    if (equals_ascii_ci(stem, files[i].stem)) return i;
  }
  return std::nullopt;
}

std::expected<std::vector<SourceLine>, Error> source_lines(const std::vector<CheckedFile>& files) {
  std::vector<SourceLine> out;
  std::size_t bytes = files.front().text().size();
  std::optional<Error> error;
  split_lines(files.front().text(), [&](std::string_view text, std::size_t number) {
    if (error) return;
    const auto ref = referenced_file(command_part(text), files);
    out.push_back(SourceLine{files.front().name, text, number, ref.has_value()});
    if (ref) {
      const CheckedFile& file = files[*ref];
      bytes += file.text().size();
      if (bytes > kMaxBytes) {
        error = fail(kTooLarge);
        return;
      }
      split_lines(file.text(), [&](std::string_view inner, std::size_t n) {
        if (out.size() <= kMaxLines) out.push_back(SourceLine{file.name, inner, n, false});
      });
    }
    if (out.size() > kMaxLines) error = fail(kTooManyLines);
  });
  if (error) return std::unexpected(std::move(*error));
  return out;
}

// The value of the last member named `key` of a JSON object, or nothing.
const codec::Node* member(const codec::Node& object, std::string_view key) {
  const codec::Node* found = nullptr;
  for (const auto& entry : object.entries) {
    if (entry.key == key) found = &entry.value;
  }
  return found;
}

const std::string* string_member(const codec::Node& object, std::string_view key) {
  const codec::Node* value = member(object, key);
  return value && value->kind == codec::Kind::string ? &value->text : nullptr;
}

std::optional<codec::Node> marker_object(std::string_view text) {
  auto node = codec::parse_json_text(text);
  if (!node || !node->is_table()) return std::nullopt;
  return std::move(*node);
}

void read_game_marker(std::string_view rest, std::string& profile_name) {
  const auto object = marker_object(rest);
  if (!object) return;
  const std::string* name = string_member(*object, "gameName");
  if (name && !codec::trim_white_space(*name).empty()) {
    profile_name = std::string(codec::first_scalars(*name, kMaxDisplayChars));
  }
}

void read_action_marker(std::string_view rest, ActionNames& names) {
  const auto object = marker_object(rest);
  if (!object) return;
  if (const codec::Node* gesture = member(*object, "gesture");
      gesture && gesture->kind == codec::Kind::string && gesture->text != "press") {
    return;
  }
  const std::string* button = string_member(*object, "button");
  const std::string* key = string_member(*object, "key");
  const std::string* zh = string_member(*object, "zh");
  if (!button || !key || !zh || codec::trim_white_space(*zh).empty()) return;
  names[{codec::to_upper_full(*button), codec::to_upper_full(*key)}] =
      std::string(codec::first_scalars(*zh, kMaxDisplayChars));
}

void reset_mappings(Conversion& c) {
  for (auto* table : {&c.settings, &c.bindings}) {
    for (const auto& [_, assignment] : *table) {
      c.set(assignment.line, "overridden", "被后面的 RESET_MAPPINGS 重置");
    }
    table->clear();
  }
}

void record_setting(Conversion& c, std::string_view name, JsmAssignment assignment) {
  if (name == "GYRO_OFF" || name == "GYRO_ON") {
    record_assignment(c.settings, "GYRO_GATE", std::move(assignment), c.lines);
  } else if (name == "GYRO_SENS") {
    record_assignment(c.settings, "MIN_GYRO_SENS", assignment, c.lines);
    record_assignment(c.settings, "MAX_GYRO_SENS", std::move(assignment), c.lines);
  } else {
    record_assignment(c.settings, name, std::move(assignment), c.lines);
  }
}

// The text in upper case (as codec::to_upper_full writes it) in `buffer`, which keeps its room
// from line to line; ASCII text, most lines, is upper-cased in place.
std::string_view upper_case_in(std::string& buffer, std::string_view text) {
  if (end_of_ascii(text, 0) != text.size()) {
    buffer = codec::to_upper_full(text);
    return buffer;
  }
  buffer.assign(text);
  // Without a branch per byte.
  for (char& ch : buffer) {
    const auto byte = static_cast<unsigned char>(ch);
    ch = static_cast<char>(byte - ((byte >= 'a') & (byte <= 'z')) * ('a' - 'A'));
  }
  return buffer;
}

// The first pass over one source line.
void first_pass(Conversion& c, const SourceLine& source, std::string_view main_name,
                std::string& profile_name) {
  const std::string_view t = codec::trim_white_space(source.text);
  if (t.starts_with(kGameMarker) && source.file == main_name) {
    read_game_marker(t.substr(kGameMarker.size()), profile_name);
  }
  if (t.starts_with(kActionMarker))
    read_action_marker(t.substr(kActionMarker.size()), c.action_names);
  const std::string_view content = command_part(t);
  if (content.empty()) return;
  const std::size_t index = c.lines.size();
  JsmReportLine& report = c.lines.emplace_back();
  report.file = source.file;
  report.line = static_cast<unsigned>(source.line);
  // A line of at most that many bytes has at most that many characters.
  report.source = t.size() <= kMaxSourceChars ? t : codec::first_scalars(t, kMaxSourceChars);
  report.status = "skipped";
  // Room for the verdict that later replaces this one, so that it is written in place.
  report.message.reserve(kMessageRoom);
  report.message = "此命令暂不能迁移";
  if (source.expanded) {
    c.set(index, "included", "已在这里展开选中的关联文件");
    return;
  }
  const std::string_view upper = upper_case_in(c.upper_line, content);
  if (upper == "RESET_MAPPINGS") {
    reset_mappings(c);
    c.set(index, "converted", "重置前面的配置项");
    return;
  }
  if (upper == "NO_GYRO_BUTTON") {
    record_assignment(c.settings, "GYRO_GATE", JsmAssignment{"GYRO_OFF", "NONE", index}, c.lines);
    return;
  }
  if (upper == "ONE_EURO_FILTER") {
    record_assignment(c.settings, "ONE_EURO_FILTER", JsmAssignment{"ONE_EURO_FILTER", "ON", index},
                      c.lines);
    return;
  }
  const std::size_t eq = upper.find('=');
  if (eq == std::string_view::npos) {
    c.skip(index, "未迁移此命令。主文件引用的配置可作为关联文件添加");
    return;
  }
  const std::string_view name = codec::trim_white_space(upper.substr(0, eq));
  const std::string_view value = codec::trim_white_space(upper.substr(eq + 1));
  JsmAssignment assignment{std::string(name), std::string(value), index};
  // A name that is no chord is a setting; why it is none is not shown.
  if (auto chord = read_jsm_chord(name)) {
    const std::string key = jsm_chord_key(*chord);
    // Kept for the binding's conversion, which would read the same command again.
    assignment.chord = std::move(*chord);
    record_assignment(c.bindings, key, std::move(assignment), c.lines);
  } else {
    record_setting(c, name, std::move(assignment));
  }
}

const records::Profile& blank_profile() {
  static const records::Profile blank = [] {
    auto read = records::parse_profile_toml(kBlankProfileToml);
    return read ? std::move(*read) : records::Profile{};
  }();
  return blank;
}

void set_legacy_defaults(records::Profile& p, std::string_view name) {
  const std::string_view cut = codec::first_scalars(name, kMaxDisplayChars);
  p.name = codec::trim_white_space(cut).empty() ? "导入的手柄配置" : std::string(cut);
  p.stick_deadzone = 0.15f;
  p.gyro.counts_per_degree = 40.0f;
  p.trigger_stages.left_mode = records::JsmTriggerMode::of(records::JsmTriggerMode::Kind::no_full);
  p.trigger_stages.right_mode = records::JsmTriggerMode::of(records::JsmTriggerMode::Kind::no_full);
  p.trigger_stages.soft_threshold = 0.0f;
  p.trigger_stages.skip_delay_ms = 150.0f;
}

// The profile a conversion starts from, named as an unnamed one, with its size count: checked
// once a process, it stands for the last validated profile until a change is accepted, so that
// the first tried change is validated against it as later ones are against the one before.
struct ValidatedStart {
  records::Profile profile;
  std::size_t size = 0;
  bool valid = false;
};

const ValidatedStart& validated_start() {
  static const ValidatedStart start = [] {
    ValidatedStart s;
    s.profile = blank_profile();
    set_legacy_defaults(s.profile, "");
    s.valid = engine::validate_profile(s.profile).has_value();
    s.size = engine::profile_size_bound(s.profile);
    return s;
  }();
  return start;
}

}  // namespace

void Conversion::refuse(std::size_t line, const Error& error) {
  constexpr std::string_view kRefused = "未转换：";
  skip(line, kRefused);
  lines[line].message.append(error.message);
}

engine::Check validate_copy(const Conversion& c, const records::Profile& copy,
                            std::size_t& copy_size) {
  if (c.validated && !c.validate_whole) {
    return engine::validate_profile_change(*c.validated, c.validated_size, copy, copy_size);
  }
  copy_size = engine::profile_size_bound(copy);
  // The whole validation counts the whole profile, and checks what the fast form's count, kept
  // from change to change, would have been.
  if (c.validated &&
      engine::profile_size_bound_after(*c.validated, c.validated_size, copy) != copy_size) {
    throw std::logic_error("the size count kept from change to change is not the whole count");
  }
  return engine::validate_profile(copy, copy_size);
}

std::expected<JsmConversion, Error> convert_jsm_files(std::span<const JsmFile> files) {
  return convert_jsm_files(files, ChangeValidation::changed_parts);
}

std::expected<JsmConversion, Error> convert_jsm_files(std::span<const JsmFile> files,
                                                      ChangeValidation how) {
  auto checked = check_selection(files);
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto lines = source_lines(*checked);
  if (!lines) return std::unexpected(std::move(lines.error()));

  const std::string_view main_name = checked->front().name;
  std::string profile_name(main_name.substr(0, std::min(main_name.rfind('.'), main_name.size())));
  Conversion c;
  c.validate_whole = how == ChangeValidation::whole_profile;
  c.lines.reserve(lines->size());
  for (const auto& line : *lines) first_pass(c, line, main_name, profile_name);

  c.profile = blank_profile();
  set_legacy_defaults(c.profile, profile_name);
  if (const ValidatedStart& start = validated_start(); start.valid) {
    c.validated = start.profile;
    c.validated_size = start.size;
  }
  convert_virtual_controller(c);
  convert_settings(c);
  convert_bindings(c);
  convert_stick_modes(c);

  // The last steps change the profile directly: it is checked against the last validated one,
  // as a tried change is.
  std::size_t final_size = 0;
  if (auto valid = validate_copy(c, c.profile, final_size); !valid) {
    return std::unexpected(Error::wrap("转换后的配置校验失败", valid.error()));
  }
  if (c.lines.empty()) return std::unexpected(fail("没有找到可转换的配置命令"));
  JsmConversion result{std::move(c.profile), std::move(c.lines), std::move(c.warnings)};
  count_statuses(result);
  if (result.skipped != 0) {
    result.warnings.push_back(
        fmt::format("有 {} 行未迁移，请查看逐行报告并补配。", result.skipped));
  }
  if (result.approximate != 0) {
    result.warnings.push_back(
        fmt::format("有 {} 行按现有功能转换，触发方式或手感需核验。", result.approximate));
  }
  return result;
}

}  // namespace pivora::desktop::jsm_import
