// Local driver signing: one self-signed code-signing certificate with a persisted key in the
// machine's personal store, signed driver images and catalogues, trust in the machine's "ROOT"
// and "TrustedPublisher" stores, and its withdrawal.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "pivora/platform/code_signing.h"

namespace tavix::hidmaestro {

using pivora::platform::CalendarTime;
using pivora::platform::CodeSigning;
using pivora::platform::StoredCertificate;
using Thumbprint = std::array<std::uint8_t, 20>;

inline constexpr std::string_view kSigningSubject = "Pivora Local Driver Signing";

struct SigningError {
  enum class Kind : std::uint8_t { Api, Catalog, UnsupportedPath, Io };
  Kind kind = Kind::Api;
  std::string function;               // Api
  std::uint32_t code = 0;             // Api
  std::vector<std::string> messages;  // Catalog
  std::string path;                   // UnsupportedPath
  std::string io;                     // Io: the I/O error's text
  std::string display() const;
  static SigningError api(std::string_view function, std::uint32_t code) {
    return {Kind::Api, std::string(function), code, {}, {}, {}};
  }
  friend bool operator==(const SigningError&, const SigningError&) = default;
};

// The fixed description of one driver package.
struct PackageSpec {
  std::string_view inf;
  std::vector<std::string_view> images;
  std::string_view catalog;
  std::vector<std::string_view> hardware_ids;
};
const PackageSpec& main_package();
const PackageSpec& xusb_package();

// The clock of the signing rules: the current time as a FILETIME, and as a UTC calendar time.
struct SigningClock {
  std::function<std::uint64_t()> now_filetime;
  std::function<CalendarTime()> now_calendar;
  std::function<std::uint64_t()> unix_nanoseconds;
  std::uint32_t process_id = 0;
};

// 30 years after a calendar time; 29 February becomes 28 February.
CalendarTime thirty_years_after(CalendarTime time);

class Signing {
 public:
  Signing(CodeSigning& api, SigningClock clock) : api_(api), clock_(std::move(clock)) {}

  std::expected<StoredCertificate, SigningError> ensure_signing_certificate(
      bool current_user, std::string_view subject);
  std::expected<void, SigningError> add_certificate_to_store(bool current_user,
                                                             std::string_view store,
                                                             const std::vector<std::uint8_t>& der);
  std::expected<void, SigningError> sign_package(const std::filesystem::path& staging,
                                                 const PackageSpec& package,
                                                 const StoredCertificate& certificate);
  std::expected<void, SigningError> sign_file(const std::filesystem::path& file,
                                              const StoredCertificate& certificate);
  std::expected<void, SigningError> build_catalog(
      const std::filesystem::path& catalog, const std::vector<std::string_view>& hardware_ids,
      const std::vector<std::filesystem::path>& members);
  void remove_signing_certificates(std::optional<Thumbprint> keep);
  std::size_t remove_legacy_certificates();

  std::optional<StoredCertificate> find_reusable_certificate(
      const std::vector<StoredCertificate>& store, std::string_view subject);
  std::vector<Thumbprint> list_certificate_thumbprints(std::string_view subject);

 private:
  CodeSigning& api_;
  SigningClock clock_;
};

// The catalogue text of a path: plain ASCII without "=", carriage return or line feed.
std::optional<std::string> cdf_text_of_path(const std::filesystem::path& path);
// The catalogue-definition text; a SigningError for an unusable path or hardware id.
std::expected<std::string, SigningError> catalog_definition(
    const std::filesystem::path& catalog, const std::vector<std::string_view>& hardware_ids,
    const std::vector<std::filesystem::path>& members);

// None here: this system never shipped signing certificates of its own before.
inline constexpr std::array<std::string_view, 0> kLegacyThumbprints{};

}  // namespace tavix::hidmaestro
