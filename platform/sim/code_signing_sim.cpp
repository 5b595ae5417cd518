// The stand-in for Windows' key storage, certificate stores, file signing and catalogues.
//   platform-sim/certificates.json  {"machine": {"MY": [{"der": hex, "key": container,
//                                    "machine_key": true}], "ROOT": [...]}, "user": {...}}
//   platform-sim/keys/machine|user/<container in hex>.pem   private keys, mode 0600
// A signed file gets its signature beside it: a detached CMS signature in "<file>.p7s". A
// catalogue is the JSON text {"hardware_ids": [...], "members": [{"file": name, "sha256": hex}]}
// at the path its definition names. Fault knobs (platform-sim/faults.json): a code for
// "NCryptOpenStorageProvider", "NCryptCreatePersistedKey", "NCryptSetProperty",
// "NCryptFinalizeKey", "CertCreateSelfSignCertificate", "CertOpenStore",
// "CertAddEncodedCertificateToStore", "SignerSignEx2", "CryptCATCDFOpen", "CryptCATCDFClose".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

#include <fmt/format.h>

#include "codec/utf16.h"
#include "pivora/platform/code_signing.h"
#include "pivora/platform/device_io.h"
#include "platform/sim/code_signing_sim.h"
#include "platform/sim/sim_state.h"

namespace pivora::platform::sim {
namespace {

using nlohmann::json;

constexpr std::int32_t kNteBadKeyset = static_cast<std::int32_t>(0x80090016);
constexpr std::int32_t kNteExists = static_cast<std::int32_t>(0x8009000F);
constexpr std::int32_t kNteBadData = static_cast<std::int32_t>(0x80090005);

// certificates.json: each scope's stores by name, each a list of certificates.
constexpr StateKey kCertificateKeys[] = {{"der"}, {"key"}, {"machine_key"}};
constexpr StateKey kStoreKeys[] = {{"*", kCertificateKeys}};
constexpr StateKey kCertificatesFile[] = {{"machine", kStoreKeys}, {"user", kStoreKeys}};

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

X509Ptr parse_der(const std::vector<std::uint8_t>& der) {
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

std::uint64_t filetime_of(const ASN1_TIME* t) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  const std::int64_t unix_seconds = timegm(&tm);
  return static_cast<std::uint64_t>(unix_seconds + 11644473600LL) * 10'000'000ull;
}

StoredCertificate describe(const std::vector<std::uint8_t>& der) {
  StoredCertificate c;
  c.der = der;
  EVP_Digest(der.data(), der.size(), c.thumbprint.data(), nullptr, EVP_sha1(), nullptr);
  if (X509Ptr x = parse_der(der)) {
    char cn[256] = {};
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(x.get()), NID_commonName, cn, sizeof cn) >
        0) {
      c.simple_name = cn;
    }
    c.not_after = filetime_of(X509_get0_notAfter(x.get()));
  }
  return c;
}

std::filesystem::path key_path(const std::filesystem::path& data_dir, std::string_view container,
                               bool machine) {
  return sim_dir(data_dir) / "keys" / (machine ? "machine" : "user") /
         (hex_text(std::span(reinterpret_cast<const std::uint8_t*>(container.data()),
                             container.size())) +
          ".pem");
}

PkeyPtr load_key(const std::filesystem::path& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return nullptr;
  return PkeyPtr(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
}

bool save_key(const std::filesystem::path& path, EVP_PKEY* key) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Owner-only from the start: the key never sits in a file others can read.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> f(::fdopen(fd, "wb"), &std::fclose);
  if (!f) {
    ::close(fd);
    return false;
  }
  return PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

class SimKey final : public PersistedKey {
 public:
  SimKey(std::filesystem::path data_dir, std::filesystem::path path)
      : data_dir_(std::move(data_dir)), path_(std::move(path)) {}

  std::int32_t set_property(std::string_view name, std::uint32_t value) override {
    if (auto f = fault(data_dir_, "NCryptSetProperty")) return static_cast<std::int32_t>(*f);
    if (name == "Length") bits_ = value;
    return 0;
  }

  std::int32_t finalize() override {
    if (auto f = fault(data_dir_, "NCryptFinalizeKey")) return static_cast<std::int32_t>(*f);
    PkeyPtr key(EVP_RSA_gen(bits_));
    if (!key || !save_key(path_, key.get())) return kNteBadData;
    key_ = std::move(key);
    return 0;
  }

  std::int32_t remove() override {
    std::error_code ec;
    return std::filesystem::remove(path_, ec) ? 0 : kNteBadKeyset;
  }

  EVP_PKEY* key() const { return key_.get(); }

 private:
  std::filesystem::path data_dir_;
  std::filesystem::path path_;
  unsigned bits_ = 2048;
  PkeyPtr key_;
};

class SimCodeSigning final : public CodeSigning {
 public:
  explicit SimCodeSigning(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  std::int32_t open_key_provider() override {
    if (auto f = fault(data_dir_, "NCryptOpenStorageProvider")) {
      return static_cast<std::int32_t>(*f);
    }
    return 0;
  }

  std::expected<std::unique_ptr<PersistedKey>, std::int32_t> create_persisted_key(
      std::string_view container, bool machine) override {
    if (auto f = fault(data_dir_, "NCryptCreatePersistedKey")) {
      return std::unexpected(static_cast<std::int32_t>(*f));
    }
    if (machine && !process_elevated()) return std::unexpected(kNteBadKeyset);
    const auto path = key_path(data_dir_, container, machine);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return std::unexpected(kNteExists);
    return std::make_unique<SimKey>(data_dir_, path);
  }

  std::expected<std::vector<std::uint8_t>, std::uint32_t> create_self_signed(
      PersistedKey& key, std::string_view common_name, const CalendarTime& not_after) override {
    if (auto f = fault(data_dir_, "CertCreateSelfSignCertificate")) return std::unexpected(*f);
    auto* sim_key = dynamic_cast<SimKey*>(&key);
    if (sim_key == nullptr || sim_key->key() == nullptr)
      return std::unexpected(kErrorInvalidParameter);
    X509Ptr x(X509_new());
    X509_set_version(x.get(), 2);
    unsigned char serial[16];
    EVP_Digest(common_name.data(), common_name.size(), serial, nullptr, EVP_md5(), nullptr);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()));
    BN_free(bn);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.data()),
                               static_cast<int>(common_name.size()), -1, 0);
    X509_set_issuer_name(x.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    const std::string until =
        fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}Z", not_after.year, not_after.month,
                    not_after.day, not_after.hour, not_after.minute, not_after.second);
    if (ASN1_TIME_set_string_X509(X509_getm_notAfter(x.get()), until.c_str()) != 1) {
      return std::unexpected(kErrorInvalidParameter);
    }
    X509_set_pubkey(x.get(), sim_key->key());
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_key_usage, "digitalSignature"},
                                     std::pair{NID_ext_key_usage, "codeSigning"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      if (ext == nullptr) return std::unexpected(kErrorInvalidParameter);
      X509_add_ext(x.get(), ext, -1);
      X509_EXTENSION_free(ext);
    }
    if (X509_sign(x.get(), sim_key->key(), EVP_sha256()) == 0) {
      return std::unexpected(kErrorInvalidParameter);
    }
    unsigned char* out = nullptr;
    const int len = i2d_X509(x.get(), &out);
    if (len <= 0) return std::unexpected(kErrorInvalidParameter);
    std::vector<std::uint8_t> der(out, out + len);
    OPENSSL_free(out);
    return der;
  }

  std::expected<std::vector<StoredCertificate>, std::uint32_t> certificates(
      bool current_user, std::string_view store) override {
    if (auto f = fault(data_dir_, "CertOpenStore")) return std::unexpected(*f);
    std::vector<StoredCertificate> out;
    const bool read = with_state(state_path(), kCertificatesFile, [&](json& doc) {
      for (const auto& entry : doc[scope(current_user)][std::string(store)]) {
        StoredCertificate c = describe(hex_bytes(entry.value("der", "")));
        if (entry.contains("key")) c.key_container = entry.value("key", "");
        c.machine_key = entry.value("machine_key", false);
        out.push_back(std::move(c));
      }
      return false;
    });
    if (!read) return std::unexpected(kErrorStateRefused);
    return out;
  }

  std::uint32_t add_certificate(bool current_user, std::string_view store,
                                const std::vector<std::uint8_t>& der, bool replace,
                                std::optional<std::string> key_container,
                                bool machine_key) override {
    if (auto f = fault(data_dir_, "CertOpenStore")) return *f;
    if (!current_user && !process_elevated()) return kErrorAccessDenied;
    if (auto f = fault(data_dir_, "CertAddEncodedCertificateToStore")) return *f;
    if (!parse_der(der)) return 0x8009310B;  // CRYPT_E_ASN1_BADTAG
    std::uint32_t result = kErrorStateRefused;
    with_state(state_path(), kCertificatesFile, [&](json& doc) {
      result = 0;
      json& list = doc[scope(current_user)][std::string(store)];
      if (!list.is_array()) list = json::array();
      json entry = {{"der", hex_text(der)}};
      if (key_container) {
        entry["key"] = *key_container;
        entry["machine_key"] = machine_key;
      }
      for (auto& e : list) {
        if (e.value("der", "") != entry["der"]) continue;
        if (!replace) {
          result = kCryptExists;
          return false;
        }
        e = entry;
        return true;
      }
      list.push_back(entry);
      return true;
    });
    return result;
  }

  std::uint32_t delete_certificate(bool current_user, std::string_view store,
                                   const std::array<std::uint8_t, 20>& thumbprint) override {
    if (!current_user && !process_elevated()) return kErrorAccessDenied;
    std::uint32_t result = kCryptNotFound;
    if (!with_state(state_path(), kCertificatesFile, [&](json& doc) {
          json& list = doc[scope(current_user)][std::string(store)];
          if (!list.is_array()) return false;
          json kept = json::array();
          for (auto& e : list) {
            if (describe(hex_bytes(e.value("der", ""))).thumbprint == thumbprint) {
              result = 0;
            } else {
              kept.push_back(std::move(e));
            }
          }
          list = std::move(kept);
          return result == 0;
        })) {
      return kErrorStateRefused;
    }
    return result;
  }

  bool can_acquire_private_key(const StoredCertificate& certificate) override {
    return private_key(certificate) != nullptr;
  }

  std::int32_t delete_private_key(const StoredCertificate& certificate) override {
    if (!certificate.key_container) return kNteBadKeyset;
    std::error_code ec;
    return std::filesystem::remove(
               key_path(data_dir_, *certificate.key_container, certificate.machine_key), ec)
               ? 0
               : kNteBadKeyset;
  }

  std::int32_t sign_file(const std::filesystem::path& file,
                         const StoredCertificate& certificate) override {
    if (auto f = fault(data_dir_, "SignerSignEx2")) return static_cast<std::int32_t>(*f);
    PkeyPtr key = private_key(certificate);
    X509Ptr x = parse_der(certificate.der);
    if (!key || !x) return static_cast<std::int32_t>(0x80090016);
    BioPtr in(BIO_new_file(file.c_str(), "rb"));
    if (!in) return static_cast<std::int32_t>(0x80070002);
    CmsPtr cms(CMS_sign(x.get(), key.get(), nullptr, in.get(), CMS_DETACHED | CMS_BINARY));
    if (!cms) return static_cast<std::int32_t>(0x80004005);
    BioPtr out(BIO_new_file((file.string() + ".p7s").c_str(), "wb"));
    if (!out || i2d_CMS_bio(out.get(), cms.get()) != 1)
      return static_cast<std::int32_t>(0x80070005);
    return 0;
  }

  CatalogBuild build_catalog(const std::filesystem::path& definition,
                             const CatalogErrorCallback& on_error) override {
    CatalogBuild result;
    if (auto f = fault(data_dir_, "CryptCATCDFOpen")) {
      result.open_error = *f;
      return result;
    }
    std::ifstream in(definition, std::ios::binary);
    if (!in) {
      result.open_error = kErrorFileNotFound;
      return result;
    }
    std::string line;
    std::string name;
    std::string section;
    json hwids = json::array();
    json members = json::array();
    const auto report = [&](std::uint32_t area, std::uint32_t code, const std::string& text) {
      std::vector<char16_t> units;
      codec::append_utf16(units, text);
      on_error(area, code, std::u16string_view(units.data(), units.size()));
    };
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (line.front() == '[') {
        section = line;
        continue;
      }
      const auto eq = line.find('=');
      if (eq == std::string::npos) {
        report(section == "[CatalogFiles]" ? 0x00010000u : 0u, 0x00000001u, line);
        continue;
      }
      const std::string key = line.substr(0, eq);
      const std::string value = line.substr(eq + 1);
      if (section == "[CatalogHeader]") {
        if (key == "Name") name = value;
        const auto hw = value.find(":HWID");
        if (key.rfind("CATATTR", 0) == 0 && hw != std::string::npos) {
          const auto colon = value.find(':', hw + 5);
          if (colon != std::string::npos) hwids.push_back(value.substr(colon + 1));
        }
      } else if (section == "[CatalogFiles]" && key.rfind("<HASH>", 0) == 0 &&
                 key.find("ATTR") == std::string::npos) {
        const std::filesystem::path member(value);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(member, ec)) {
          // CRYPTCAT_E_AREA_MEMBER, CRYPTCAT_E_CDF_MEMBER_FILE_PATH
          report(0x00010000u, 0x00010001u, line);
          continue;
        }
        const auto bytes = read_bytes(member);
        std::array<std::uint8_t, 32> digest{};
        EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
        std::string file = member.filename().string();
        for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        members.push_back({{"file", file}, {"sha256", hex_text(digest)}});
        ++result.members;
      }
    }
    if (auto f = fault(data_dir_, "CryptCATCDFClose")) {
      result.close_error = *f;
      return result;
    }
    if (name.empty()) {
      result.close_error = kErrorInvalidParameter;
      return result;
    }
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << json{{"hardware_ids", hwids}, {"members", members}}.dump() << '\n';
    if (!out) result.close_error = kErrorAccessDenied;
    return result;
  }

 private:
  static const char* scope(bool current_user) { return current_user ? "user" : "machine"; }
  std::filesystem::path state_path() const { return sim_dir(data_dir_) / "certificates.json"; }

  PkeyPtr private_key(const StoredCertificate& c) {
    if (!c.key_container) return nullptr;
    PkeyPtr key = load_key(key_path(data_dir_, *c.key_container, c.machine_key));
    X509Ptr x = parse_der(c.der);
    if (!key || !x || X509_check_private_key(x.get(), key.get()) != 1) return nullptr;
    return key;
  }

  std::filesystem::path data_dir_;
};

}  // namespace

bool verify_catalog_signature(const std::filesystem::path& data_dir,
                              const std::filesystem::path& catalog) {
  // Trusted: a certificate that is in both the machine's ROOT and TrustedPublisher stores.
  SimCodeSigning signing(data_dir);
  const auto root = signing.certificates(false, "ROOT");
  const auto publishers = signing.certificates(false, "TrustedPublisher");
  if (!root || !publishers) return false;
  StorePtr store(X509_STORE_new());
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  bool any = false;
  for (const auto& c : *root) {
    const bool published =
        std::any_of(publishers->begin(), publishers->end(),
                    [&](const StoredCertificate& p) { return p.thumbprint == c.thumbprint; });
    if (!published) continue;
    if (X509Ptr x = parse_der(c.der)) {
      X509_STORE_add_cert(store.get(), x.get());
      any = true;
    }
  }
  if (!any) return false;
  BioPtr sig(BIO_new_file((catalog.string() + ".p7s").c_str(), "rb"));
  BioPtr content(BIO_new_file(catalog.c_str(), "rb"));
  if (!sig || !content) return false;
  CmsPtr cms(d2i_CMS_bio(sig.get(), nullptr));
  if (!cms) return false;
  return CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY) == 1;
}

}  // namespace pivora::platform::sim

namespace pivora::platform {

std::unique_ptr<CodeSigning> open_code_signing(const Context& platform) {
  return std::make_unique<sim::SimCodeSigning>(platform.data_dir());
}

}  // namespace pivora::platform
