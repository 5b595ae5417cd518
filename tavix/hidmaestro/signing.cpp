#include "tavix/hidmaestro/signing.h"

#include <algorithm>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "tavix/hidmaestro/registry.h"

namespace tavix::hidmaestro {

namespace platform = pivora::platform;

std::string SigningError::display() const {
  switch (kind) {
    case Kind::Api:
      return fmt::format("{} failed (0x{:08X})", function, code);
    case Kind::Catalog: {
      std::string out = "catalog build failed: ";
      for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) out += "; ";
        out += messages[i];
      }
      return out;
    }
    case Kind::UnsupportedPath:
      return "path can't be catalogued (needs plain ASCII without '='): " + path;
    case Kind::Io:
      return "io error: " + io;
  }
  return {};
}

const PackageSpec& main_package() {
  static const PackageSpec spec{
      "hidmaestro.inf", {"HIDMaestro.dll"}, "hidmaestro.cat", {"root\\HIDMaestro"}};
  return spec;
}

const PackageSpec& xusb_package() {
  static const PackageSpec spec{"hidmaestro_xusb.inf",
                                {"HMXInput.dll"},
                                "hidmaestro_xusb.cat",
                                {"root\\VID_045E&PID_028E&XI_00", "root\\VID_045E&PID_0291&XI_00",
                                 "root\\VID_045E&PID_0719&XI_00", "root\\HIDMaestroXUSB"}};
  return spec;
}

CalendarTime thirty_years_after(CalendarTime time) {
  time.year += 30;
  if (time.month == 2 && time.day == 29) {
    const bool leap = (time.year % 4 == 0 && time.year % 100 != 0) || time.year % 400 == 0;
    if (!leap) time.day = 28;
  }
  return time;
}

namespace {

constexpr std::uint64_t kYearIn100ns = 315'360'000'000'000ull;

SigningError catalog_error(std::vector<std::string> messages) {
  return {SigningError::Kind::Catalog, {}, 0, std::move(messages), {}, {}};
}

SigningError unsupported_path(const std::filesystem::path& path) {
  return {SigningError::Kind::UnsupportedPath, {}, 0, {}, path.string(), {}};
}

SigningError signing_io_error(std::string text) {
  return {SigningError::Kind::Io, {}, 0, {}, {}, std::move(text)};
}

// A text in quotes with its special characters escaped, as diagnostics show texts.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Deletes a key that was finalized but not kept when the creation ends.
class KeyGuard {
 public:
  explicit KeyGuard(platform::PersistedKey& key) : key_(key) {}
  ~KeyGuard() {
    if (finalized && !kept) key_.remove();
  }
  KeyGuard(const KeyGuard&) = delete;
  KeyGuard& operator=(const KeyGuard&) = delete;
  bool finalized = false;
  bool kept = false;

 private:
  platform::PersistedKey& key_;
};

}  // namespace

std::optional<std::string> cdf_text_of_path(const std::filesystem::path& path) {
  const std::string text = path.string();
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || c == '=' || c == '\r' || c == '\n') return std::nullopt;
  }
  return text;
}

std::expected<std::string, SigningError> catalog_definition(
    const std::filesystem::path& catalog, const std::vector<std::string_view>& hardware_ids,
    const std::vector<std::filesystem::path>& members) {
  const auto name = cdf_text_of_path(catalog);
  if (!name) return std::unexpected(unsupported_path(catalog));
  std::string out = "[CatalogHeader]\r\nName=" + *name +
                    "\r\nCatalogVersion=2\r\nHashAlgorithms=SHA256\r\n"
                    "CATATTR1=0x10010001:OS:_v100_X64\r\n";
  for (std::size_t i = 0; i < hardware_ids.size(); ++i) {
    const std::string_view id = hardware_ids[i];
    if (std::any_of(id.begin(), id.end(), [](char c) {
          return static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n';
        })) {
      return std::unexpected(catalog_error({"unusable hardware id " + quoted(id)}));
    }
    out += fmt::format("CATATTR{}=0x10010001:HWID{}:{}\r\n", i + 2, i + 1, ascii_lower(id));
  }
  out += "\r\n[CatalogFiles]\r\n";
  for (const auto& member : members) {
    const auto p = cdf_text_of_path(member);
    if (!p) return std::unexpected(unsupported_path(member));
    if (!member.has_filename()) return std::unexpected(unsupported_path(member));
    const std::string n = ascii_lower(member.filename().string());
    out += fmt::format(
        "<HASH>{0}={0}\r\n<HASH>{0}ATTR1=0x10010001:File:{1}\r\n"
        "<HASH>{0}ATTR2=0x10010001:OSAttr:2:10.0\r\n",
        *p, n);
  }
  return out;
}

std::optional<StoredCertificate> Signing::find_reusable_certificate(
    const std::vector<StoredCertificate>& store, std::string_view subject) {
  const std::uint64_t now = clock_.now_filetime();
  const std::uint64_t needed = now > ~0ull - kYearIn100ns ? ~0ull : now + kYearIn100ns;
  std::optional<StoredCertificate> best;
  for (const auto& c : store) {
    if (c.simple_name.empty() || c.simple_name != subject) continue;
    if (c.not_after < needed) continue;
    if (!api_.can_acquire_private_key(c)) continue;
    if (!best || c.not_after > best->not_after) best = c;
  }
  return best;
}

std::expected<StoredCertificate, SigningError> Signing::ensure_signing_certificate(
    bool current_user, std::string_view subject) {
  const auto store = api_.certificates(current_user, "MY");
  if (!store) return std::unexpected(SigningError::api("CertOpenStore", store.error()));
  if (auto reuse = find_reusable_certificate(*store, subject)) return std::move(*reuse);

  const bool machine = !current_user;
  const std::string container =
      fmt::format("{} {}-{}", subject, clock_.unix_nanoseconds(), clock_.process_id);
  if (const std::int32_t s = api_.open_key_provider(); s != 0) {
    return std::unexpected(
        SigningError::api("NCryptOpenStorageProvider", static_cast<std::uint32_t>(s)));
  }
  auto key = api_.create_persisted_key(container, machine);
  if (!key) {
    return std::unexpected(
        SigningError::api("NCryptCreatePersistedKey", static_cast<std::uint32_t>(key.error())));
  }
  KeyGuard guard(**key);
  for (const auto& [name, value] : {std::pair<std::string_view, std::uint32_t>{"Length", 3072},
                                    {"Export Policy", 0},
                                    {"Key Usage", 2}}) {
    if (const std::int32_t s = (*key)->set_property(name, value); s != 0) {
      return std::unexpected(SigningError::api("NCryptSetProperty", static_cast<std::uint32_t>(s)));
    }
  }
  if (const std::int32_t s = (*key)->finalize(); s != 0) {
    return std::unexpected(SigningError::api("NCryptFinalizeKey", static_cast<std::uint32_t>(s)));
  }
  guard.finalized = true;
  const auto der =
      api_.create_self_signed(**key, subject, thirty_years_after(clock_.now_calendar()));
  if (!der) {
    return std::unexpected(SigningError::api("CertCreateSelfSignCertificate", der.error()));
  }
  if (const std::uint32_t r =
          api_.add_certificate(current_user, "MY", *der, false, container, machine);
      r != 0) {
    return std::unexpected(SigningError::api("CertAddCertificateContextToStore", r));
  }
  const auto stored = api_.certificates(current_user, "MY");
  if (!stored) return std::unexpected(SigningError::api("CertOpenStore", stored.error()));
  for (const auto& c : *stored) {
    if (c.der == *der) {
      guard.kept = true;
      return c;
    }
  }
  return std::unexpected(
      SigningError::api("CertAddCertificateContextToStore", platform::kCryptNotFound));
}

std::expected<void, SigningError> Signing::add_certificate_to_store(
    bool current_user, std::string_view store, const std::vector<std::uint8_t>& der) {
  if (auto opened = api_.certificates(current_user, store); !opened) {
    return std::unexpected(SigningError::api("CertOpenStore", opened.error()));
  }
  if (const std::uint32_t r = api_.add_certificate(current_user, store, der, true); r != 0) {
    return std::unexpected(SigningError::api("CertAddEncodedCertificateToStore", r));
  }
  return {};
}

std::expected<void, SigningError> Signing::sign_file(const std::filesystem::path& file,
                                                     const StoredCertificate& certificate) {
  if (const std::int32_t r = api_.sign_file(file, certificate); r < 0) {
    return std::unexpected(SigningError::api("SignerSignEx2", static_cast<std::uint32_t>(r)));
  }
  return {};
}

std::expected<void, SigningError> Signing::build_catalog(
    const std::filesystem::path& catalog, const std::vector<std::string_view>& hardware_ids,
    const std::vector<std::filesystem::path>& members) {
  std::filesystem::path definition = catalog;
  definition.replace_extension("cdf");
  auto text = catalog_definition(catalog, hardware_ids, members);
  if (!text) return std::unexpected(text.error());
  {
    std::ofstream out(definition, std::ios::binary | std::ios::trunc);
    out << *text;
    if (!out) return std::unexpected(signing_io_error("cannot write " + definition.string()));
  }
  std::error_code ec;
  std::filesystem::remove(catalog, ec);
  // The parse errors of this build only (the definition calls report through the callback).
  std::vector<std::string> messages;
  const auto build = api_.build_catalog(
      definition, [&](std::uint32_t area, std::uint32_t code, std::u16string_view line) {
        std::u16string_view shown = line.substr(0, std::min<std::size_t>(line.size(), 4096));
        if (const auto nul = shown.find(u'\0'); nul != std::u16string_view::npos) {
          shown = shown.substr(0, nul);
        }
        messages.push_back(fmt::format("area 0x{:x}, error 0x{:x}: {}", area, code,
                                       lossy_utf8(std::span(shown.data(), shown.size()))));
      });
  std::filesystem::remove(definition, ec);
  if (build.open_error != 0) {
    messages.push_back(fmt::format("CryptCATCDFOpen failed (0x{:08X})", build.open_error));
    return std::unexpected(catalog_error(std::move(messages)));
  }
  if (build.close_error != 0) {
    messages.push_back(fmt::format("CryptCATCDFClose failed (0x{:08X})", build.close_error));
  }
  if (build.members != members.size()) {
    messages.push_back(fmt::format("catalogued {} of {} files", build.members, members.size()));
  }
  if (!messages.empty()) return std::unexpected(catalog_error(std::move(messages)));
  if (!std::filesystem::is_regular_file(catalog, ec) ||
      std::filesystem::file_size(catalog, ec) == 0) {
    return std::unexpected(catalog_error({"no catalog written at " + catalog.string()}));
  }
  return {};
}

std::expected<void, SigningError> Signing::sign_package(const std::filesystem::path& staging,
                                                        const PackageSpec& package,
                                                        const StoredCertificate& certificate) {
  for (const auto image : package.images) {
    if (auto r = sign_file(staging / image, certificate); !r) return r;
  }
  std::vector<std::filesystem::path> members = {staging / package.inf};
  for (const auto image : package.images) members.push_back(staging / image);
  if (auto r = build_catalog(staging / package.catalog, package.hardware_ids, members); !r) {
    return r;
  }
  return sign_file(staging / package.catalog, certificate);
}

std::vector<Thumbprint> Signing::list_certificate_thumbprints(std::string_view subject) {
  std::vector<Thumbprint> out;
  for (const auto& c : api_.certificates(false, "MY").value_or(std::vector<StoredCertificate>{})) {
    if (c.simple_name == subject) out.push_back(c.thumbprint);
  }
  return out;
}

void Signing::remove_signing_certificates(std::optional<Thumbprint> keep) {
  for (const Thumbprint& t : list_certificate_thumbprints(kSigningSubject)) {
    if (keep && t == *keep) continue;
    api_.delete_certificate(false, "ROOT", t);
    api_.delete_certificate(false, "TrustedPublisher", t);
    for (const auto& c :
         api_.certificates(false, "MY").value_or(std::vector<StoredCertificate>{})) {
      if (c.thumbprint != t) continue;
      if (api_.can_acquire_private_key(c)) api_.delete_private_key(c);
    }
    api_.delete_certificate(false, "MY", t);
  }
}

std::size_t Signing::remove_legacy_certificates() {
  std::size_t deleted = 0;
  for (const std::string_view hex : kLegacyThumbprints) {
    Thumbprint t{};
    for (std::size_t i = 0; i < t.size() && 2 * i + 1 < hex.size(); ++i) {
      t[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    // A certificate whose key is on this machine is someone's working signer: leave it.
    bool held = false;
    for (const bool user : {false, true}) {
      for (const auto& c :
           api_.certificates(user, "MY").value_or(std::vector<StoredCertificate>{})) {
        held = held || (c.thumbprint == t && c.key_container && api_.can_acquire_private_key(c));
      }
    }
    if (held) continue;
    for (const char* store : {"ROOT", "TrustedPublisher"}) {
      if (api_.delete_certificate(false, store, t) == 0) ++deleted;
    }
  }
  return deleted;
}

}  // namespace tavix::hidmaestro
