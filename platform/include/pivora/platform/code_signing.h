// Code signing as Windows offers it: persisted signing keys in the key storage provider,
// self-signed certificates, the certificate stores of the machine and of the user ("MY",
// "ROOT", "TrustedPublisher"), file signatures, and catalogues built from catalogue-definition
// files. Failures are the codes those calls give: NCrypt statuses, last errors, HRESULTs.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pivora/platform/context.h"

namespace pivora::platform {

inline constexpr std::uint32_t kCryptExists = 0x80092005;
inline constexpr std::uint32_t kCryptNotFound = 0x80092004;

// A UTC calendar time.
struct CalendarTime {
  int year = 1601, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  friend bool operator==(const CalendarTime&, const CalendarTime&) = default;
};

struct StoredCertificate {
  std::vector<std::uint8_t> der;
  std::string simple_name;                    // the subject's common name; empty when it has none
  std::uint64_t not_after = 0;                // FILETIME
  std::array<std::uint8_t, 20> thumbprint{};  // SHA-1 of the encoding
  std::optional<std::string> key_container;   // the key provider property, when set
  bool machine_key = false;
};

// A persisted key being created, or opened for deletion.
class PersistedKey {
 public:
  virtual ~PersistedKey() = default;
  virtual std::int32_t set_property(std::string_view name, std::uint32_t value) = 0;
  virtual std::int32_t finalize() = 0;
  virtual std::int32_t remove() = 0;
};

// What the catalogue-definition calls gave: the open, the members enumerated, the close.
struct CatalogBuild {
  std::uint32_t open_error = 0;   // 0: opened
  std::size_t members = 0;        // enumerated
  std::uint32_t close_error = 0;  // 0: closed and written
};
// area, local error code, the offending line
using CatalogErrorCallback =
    std::function<void(std::uint32_t area, std::uint32_t code, std::u16string_view line)>;

class CodeSigning {
 public:
  virtual ~CodeSigning() = default;
  virtual std::int32_t open_key_provider() = 0;
  virtual std::expected<std::unique_ptr<PersistedKey>, std::int32_t> create_persisted_key(
      std::string_view container, bool machine) = 0;
  // A self-signed code-signing certificate for a finalized key: subject "CN=" + common name,
  // SHA-256 with RSA, key usage "digital signature", enhanced key usage "code signing", valid
  // from now to `not_after`. The encoding, or the last error.
  virtual std::expected<std::vector<std::uint8_t>, std::uint32_t> create_self_signed(
      PersistedKey& key, std::string_view common_name, const CalendarTime& not_after) = 0;

  virtual std::expected<std::vector<StoredCertificate>, std::uint32_t> certificates(
      bool current_user, std::string_view store) = 0;
  // Adds an encoding to a store; without `replace` an identical certificate fails (0x80092005).
  // A certificate added with its key's container keeps that key provider property.
  virtual std::uint32_t add_certificate(bool current_user, std::string_view store,
                                        const std::vector<std::uint8_t>& der, bool replace,
                                        std::optional<std::string> key_container = {},
                                        bool machine_key = false) = 0;
  virtual std::uint32_t delete_certificate(bool current_user, std::string_view store,
                                           const std::array<std::uint8_t, 20>& thumbprint) = 0;
  // Whether the certificate's private key can be acquired silently.
  virtual bool can_acquire_private_key(const StoredCertificate& certificate) = 0;
  virtual std::int32_t delete_private_key(const StoredCertificate& certificate) = 0;

  // Signs a file with the certificate's key (SHA-256). An HRESULT.
  virtual std::int32_t sign_file(const std::filesystem::path& file,
                                 const StoredCertificate& certificate) = 0;
  // Opens a catalogue-definition file, enumerates its attributes and members and closes it,
  // which writes the catalogue it names; parse errors go to the callback.
  virtual CatalogBuild build_catalog(const std::filesystem::path& definition,
                                     const CatalogErrorCallback& on_error) = 0;
};

// On Linux, the stand-in kept under platform-sim/ (certificates.json, keys/ with files of mode
// 0600), with OpenSSL doing the cryptography: RSA keys, X.509 certificates, CMS signatures.
std::unique_ptr<CodeSigning> open_code_signing(const Context& platform);

}  // namespace pivora::platform
