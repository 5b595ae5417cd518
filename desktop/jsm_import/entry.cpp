// The entry of the legacy import: JoyShockMapper files go to the converter; an older profile
// file is read, its carried files converted, and the result named after it.
#include "codec/error.h"
#include "codec/utf8.h"
#include "desktop/jsm_import/conversion.h"
#include "desktop/jsm_import/convert.h"
#include "desktop/jsm_import/legacy_profile.h"
#include "engine/profile_validation.h"

namespace pivora::desktop::jsm_import {

namespace {

// Equals 512 * 1024, the 512 KB the error message speaks of. The size test uses `>`, so a text of
// exactly 524288 bytes is still read.
constexpr std::size_t kMaxLegacyBytes = 524288;
constexpr std::string_view kNotLegacy = "请选择包含原始命令的旧版配置文件";

// Folds ASCII letters only, on a copy of the last five bytes: "Old.TOML" matches, and so does a
// bare ".toml".
bool names_legacy_profile(std::string_view name) {
  if (name.size() < 5) return false;
  std::string ending(name.substr(name.size() - 5));
  for (char& ch : ending) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return ending == ".toml";
}

}  // namespace

std::expected<JsmConversion, Error> convert(std::span<const JsmFile> files) {
  return convert(files, ChangeValidation::changed_parts);
}

std::expected<JsmConversion, Error> convert(std::span<const JsmFile> files, ChangeValidation how) {
  if (files.empty()) return std::unexpected(Error("请选择主配置文件"));
  // Only the first file's name picks the path; a ".toml" later in the list goes to the converter
  // like its neighbours.
  if (!names_legacy_profile(files.front().name)) return convert_jsm_files(files, how);
  if (files.size() > 1) return std::unexpected(Error("旧版配置已包含关联文件，请单独导入"));
  const std::string& text = files.front().text;
  if (text.size() > kMaxLegacyBytes) return std::unexpected(Error("配置文件超过 512 KB"));
  auto legacy = read_legacy_profile(text);
  if (!legacy) {
    return std::unexpected(
        Error(std::string(kNotLegacy), {codec::render_toml_error(legacy.error(), text)}));
  }
  if (legacy->schema_version != 1) return std::unexpected(Error(std::string(kNotLegacy)));
  // Calls the converter directly rather than convert, so the names of the carried files are not
  // tested for ".toml" again.
  auto result = convert_jsm_files(legacy->jsm.files, how);
  if (!result) return result;
  // Trimming comes before the cut, so leading white space uses up none of the 100 characters.
  // Validation follows the renaming and therefore sees the final name.
  result->profile.name =
      std::string(codec::first_scalars(codec::trim_white_space(legacy->name), 100));
  if (auto valid = engine::validate_profile(result->profile); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  if (legacy->jsm.passthrough || legacy->virtual_gamepad != result->profile.virtual_gamepad) {
    // After the converter's warnings, which end with its two counts.
    result->warnings.emplace_back("旧配置的虚拟手柄输出或透传规则需要手动核对。");
  }
  return result;
}

}  // namespace pivora::desktop::jsm_import
