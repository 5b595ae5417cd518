#include "desktop/components/manifests.h"

#include <sodium.h>

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/record.h"
#include "desktop/records/installer_table.h"

namespace pivora::codec {

template <>
struct RecordSpec<desktop::components::Manifest> {
  using R = desktop::components::Manifest;
  static constexpr std::string_view type_name = "struct Manifest";
  static constexpr UnknownKeys unknown_keys = UnknownKeys::skip;
  static constexpr auto fields =
      std::make_tuple(required("version", &R::version), required("installers", &R::installers));
};

}  // namespace pivora::codec

namespace pivora::desktop::components {

namespace {

constexpr std::size_t kReadChunk = 65536;

bool is_hex_digest(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The digest of the rest of the open file, read in one pass through one buffer.
std::expected<std::string, std::string> digest_of(platform::ProgramFile& file) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    auto n = file.read(buffer.data(), buffer.size());
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), *n);
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (const unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

}  // namespace

std::expected<Manifest, std::string> read_manifest(std::string_view text) {
  auto read = codec::read_json_text_as<Manifest>(text);
  if (!read) return std::unexpected(codec::render_json_text_error(read.error(), text));
  if (read->version != 1) return std::unexpected(kUnsupportedManifest);
  return std::move(*read);
}

std::expected<std::unique_ptr<platform::ProgramFile>, std::string> verify_shipped_file(
    const std::filesystem::path& path, const Installer& expected) {
  auto file = platform::open_program_file(path);
  if (!file) return std::unexpected(kShippedFileNotFound + file.error());
  auto size = (*file)->size();
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size != expected.size) return std::unexpected(kShippedFileSizeMismatch);
  auto digest = digest_of(**file);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (*digest != expected.sha256) return std::unexpected(kShippedFileChecksumMismatch);
  return std::move(*file);
}

std::expected<std::unique_ptr<platform::ProgramFile>, std::string> verify_engine_integrity(
    const std::filesystem::path& path, std::string_view engine_manifest) {
  nlohmann::json manifest;
  try {
    manifest = nlohmann::json::parse(engine_manifest);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  const auto files = manifest.is_object() ? manifest.find("files") : manifest.end();
  if (files == manifest.end() || !files->is_array() || files->empty()) {
    return std::unexpected(kEngineManifestMissing);
  }
  const nlohmann::json* entry = nullptr;
  for (const auto& element : *files) {
    if (!element.is_object()) continue;
    const auto name = element.find("name");
    if (name != element.end() && name->is_string() &&
        name->get_ref<const std::string&>() == kEngineProgramName) {
      entry = &element;
      break;
    }
  }
  if (entry == nullptr) return std::unexpected(kEngineManifestMissing);
  const auto digest = entry->find("sha256");
  if (digest == entry->end() || !is_hex_digest(*digest)) {
    return std::unexpected(kEngineManifestMissing);
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(ec.message());
  return verify_shipped_file(
      path, Installer{std::string(kEngineProgramName), digest->get<std::string>(), size});
}

std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path) {
  auto file = platform::open_program_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return digest_of(**file);
}

}  // namespace pivora::desktop::components
