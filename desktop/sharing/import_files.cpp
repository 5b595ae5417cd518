/*
 * Turns a picked file into its name and raw bytes, and a profile text into a preview, both of
 * which serialise to JSON through the record specs. Reading goes through ChosenPaths first, so a
 * path without a matching pick ends before the file system is touched. The two steps are
 * independent: the preview works on text and never sees the path.
 */
#include "desktop/sharing/import_files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "codec/error.h"
#include "codec/record.h"
#include "desktop/sharing/share_code.h"
#include "engine/engine.h"
#include "records/profile_file.h"

namespace pivora::codec {

// The specs must be declared before the explicit instantiations below, which read them. The order
// of `fields` is the order of the keys in the JSON.
template <>
struct RecordSpec<desktop::sharing::ImportFile> {
  using R = desktop::sharing::ImportFile;
  static constexpr std::string_view type_name = "struct ImportFile";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("bytes", &R::bytes));
};

template <>
struct RecordSpec<desktop::sharing::ProfileImportPreview> {
  using R = desktop::sharing::ProfileImportPreview;
  static constexpr std::string_view type_name = "struct ProfileImportPreview";
  static constexpr auto fields =
      std::make_tuple(field("game_name", &R::game_name), field("name", &R::name));
};

}  // namespace pivora::codec

template struct pivora::codec::RecordIo<pivora::desktop::sharing::ImportFile>;
template struct pivora::codec::RecordIo<pivora::desktop::sharing::ProfileImportPreview>;

namespace pivora::desktop::sharing {

namespace {

// Closes the file on every early return. unique_ptr does not call it for null, so a failed fopen
// never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string system_text(int err) {
  return fmt::format("{} (os error {})", std::generic_category().message(err), err);
}

// The last component as a file name: none for a root, or for a path that ends in "..".
std::optional<std::string> last_component(const std::filesystem::path& path) {
  // The last usable part wins: "/a/b/" ends in an empty part and gives "b", while "/a/.." and "/"
  // give none.
  std::optional<std::string> last;
  for (const auto& part : path.relative_path()) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    last = text;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

}  // namespace

std::string ImportFile::serialize_json() const {
  return codec::RecordIo<ImportFile>::to_json_text(*this);
}

std::string ProfileImportPreview::serialize_json() const {
  return codec::RecordIo<ProfileImportPreview>::to_json_text(*this);
}

std::expected<ImportFile, std::string> read_import_file(const context::ChosenPaths& chosen,
                                                        std::string_view path) {
  auto picked = chosen.require(path, platform::ChosenKind::open);
  if (!picked) return std::unexpected(std::move(picked.error()));
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(picked->c_str(), "rb"));
  if (!file) return std::unexpected(system_text(errno));
  ImportFile out;
  // One byte more than the limit is enough to tell a full file from one that is too large, without
  // reading the rest of it.
  out.bytes.resize(records::kProfileSizeLimit + 1);
  std::size_t total = 0;
  while (total < out.bytes.size()) {
    const std::size_t got =
        std::fread(out.bytes.data() + total, 1, out.bytes.size() - total, file.get());
    total += got;
    // fread may deliver less than asked, so only a count of zero ends the loop; ferror then
    // separates a failure from the end of the file.
    if (got == 0) {
      if (std::ferror(file.get())) return std::unexpected(system_text(errno));
      break;
    }
  }
  file.reset();
  if (total > records::kProfileSizeLimit) return std::unexpected("配置文件超过 512 KB");
  out.bytes.resize(total);
  const auto name = last_component(*picked);
  if (!name) return std::unexpected(kBadFileName);
  // The conversion affects only the name shown; the file was already opened under its exact path.
  out.name = codec::lossy_utf8(*name);
  return out;
}

std::expected<ProfileImportPreview, std::string> preview_profile_import(std::string_view content) {
  auto profile = engine::parse_and_check_profile(content);
  if (!profile) return std::unexpected(std::move(profile.error().message));
  // The game name is read from the header line separately, so a text without a usable header still
  // previews, with no game.
  return ProfileImportPreview{read_game_header(content), std::move(profile->name)};
}

}  // namespace pivora::desktop::sharing
