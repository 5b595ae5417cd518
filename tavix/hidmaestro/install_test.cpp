#include "tavix/hidmaestro/install.h"

#include <gtest/gtest.h>

#include <fstream>

#include "pivora/platform/random.h"
#include "platform/testing/elevated.h"
#include "platform/testing/scratch_dir.h"
#include "tavix/hidmaestro/orchestrator.h"

namespace tavix::hidmaestro {
namespace {

namespace platform = pivora::platform;

// 2026-12-17 00:00:00 UTC.
constexpr std::uint64_t kNow = 134419392000000000ull;
constexpr std::uint64_t kDay = 864'000'000'000ull;

// Over a fresh data directory, as a new user's: the Windows folders come with the platform.
class Install : public ::testing::Test {
 protected:
  std::filesystem::path windows() const { return dir_.path() / "platform-sim" / "windows"; }
  void faults(const std::string& json) {
    std::ofstream(dir_.path() / "platform-sim" / "faults.json") << json;
  }
  std::size_t count(bool user, std::string_view store) {
    return signing_api_->certificates(user, store)->size();
  }
  std::size_t key_files() {
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator
             it(dir_.path() / "platform-sim" / "keys", ec),
         end;
         !ec && it != end; it.increment(ec)) {
      n += it->is_regular_file() ? 1 : 0;
    }
    return n;
  }
  // A certificate of the signing subject with a small key and the given expiry, in MY.
  StoredCertificate add_certificate(const CalendarTime& until,
                                    std::string_view name = kSigningSubject) {
    const std::string container = "test " + std::to_string(++keys_);
    auto key = signing_api_->create_persisted_key(container, true);
    (*key)->set_property("Length", 1024);
    EXPECT_EQ((*key)->finalize(), 0);
    const auto der = signing_api_->create_self_signed(**key, name, until);
    EXPECT_EQ(signing_api_->add_certificate(false, "MY", *der, false, container, true), 0u);
    const auto stored = signing_api_->certificates(false, "MY");
    for (const auto& c : *stored) {
      if (c.der == *der) return c;
    }
    return {};
  }

  platform::testing::ScratchDir dir_{"install"};
  platform::testing::Elevated elevated_;
  std::unique_ptr<platform::Processes> processes_ = platform::open_processes(dir_.context());
  std::unique_ptr<platform::CodeSigning> signing_api_ = platform::open_code_signing(dir_.context());
  CalendarTime calendar_{2026, 12, 17, 0, 0, 0};
  Signing signing_{*signing_api_,
                   {[] { return kNow; }, [this] { return calendar_; },
                    [] { return std::uint64_t{1'797'465'600'000'000'000}; }, 4242}};
  std::function<std::uint32_t(std::span<std::uint8_t>)> random_ = platform::system_random;
  DriverInstaller installer_{
      {*processes_, signing_, [this](std::span<std::uint8_t> b) { return random_(b); }}};
  int keys_ = 0;
};

TEST(InstallErrors, Texts) {
  auto make = [](InstallError::Kind kind) {
    InstallError e;
    e.kind = kind;
    return e;
  };
  InstallError io = make(InstallError::Kind::Io);
  io.io = "disk full";
  EXPECT_EQ(io.display(), "io error: disk full");
  InstallError staging = make(InstallError::Kind::Staging);
  staging.code = 183;
  EXPECT_EQ(staging.display(), "could not create driver staging directory (err 183)");
  InstallError sign = make(InstallError::Kind::Sign);
  sign.sign = SigningError::api("SignerSignEx2", 0x80070005);
  EXPECT_EQ(sign.display(), "driver signing failed: SignerSignEx2 failed (0x80070005)");
  EXPECT_EQ(make(InstallError::Kind::InstallUnverified).display(),
            "pnputil ran but HIDMaestro not present in DriverStore");
  InstallError partial = make(InstallError::Kind::PartialInstall);
  partial.has_main = true;
  EXPECT_EQ(partial.display(),
            "HIDMaestro is half-installed: hidmaestro.inf is in the DriverStore but "
            "hidmaestro_xusb.inf is not. Run 'Reinstall drivers' to remove both and reinstall "
            "cleanly.");
  partial.has_main = false;
  partial.has_xusb = true;
  EXPECT_EQ(partial.display(),
            "HIDMaestro is half-installed: hidmaestro_xusb.inf is in the DriverStore but "
            "hidmaestro.inf is not. Run 'Reinstall drivers' to remove both and reinstall "
            "cleanly.");
  InstallError pnputil = make(InstallError::Kind::Pnputil);
  pnputil.io = "No such file";
  EXPECT_EQ(pnputil.display(), "could not run pnputil: No such file");

  const SigningError forms[] = {
      SigningError::api("NCryptFinalizeKey", 0x80090009),
      {SigningError::Kind::Catalog, {}, 0, {"a", "b"}, {}, {}},
      {SigningError::Kind::UnsupportedPath, {}, 0, {}, "C:\\a=b\\x.cat", {}},
      {SigningError::Kind::Io, {}, 0, {}, {}, "denied"},
  };
  const std::string_view texts[] = {
      "NCryptFinalizeKey failed (0x80090009)", "catalog build failed: a; b",
      "path can't be catalogued (needs plain ASCII without '='): C:\\a=b\\x.cat",
      "io error: denied"};
  for (std::size_t i = 0; i < std::size(forms); ++i) EXPECT_EQ(forms[i].display(), texts[i]);
}

TEST(Signing, CatalogDefinitions) {
  const std::filesystem::path s = "/stage";
  auto members = [&](const PackageSpec& p) {
    std::vector<std::filesystem::path> m = {s / p.inf};
    for (auto image : p.images) m.push_back(s / image);
    return m;
  };
  EXPECT_EQ(
      catalog_definition(s / "hidmaestro.cat", main_package().hardware_ids, members(main_package()))
          .value(),
      "[CatalogHeader]\r\nName=/stage/hidmaestro.cat\r\nCatalogVersion=2\r\n"
      "HashAlgorithms=SHA256\r\nCATATTR1=0x10010001:OS:_v100_X64\r\n"
      "CATATTR2=0x10010001:HWID1:root\\hidmaestro\r\n\r\n[CatalogFiles]\r\n"
      "<HASH>/stage/hidmaestro.inf=/stage/hidmaestro.inf\r\n"
      "<HASH>/stage/hidmaestro.infATTR1=0x10010001:File:hidmaestro.inf\r\n"
      "<HASH>/stage/hidmaestro.infATTR2=0x10010001:OSAttr:2:10.0\r\n"
      "<HASH>/stage/HIDMaestro.dll=/stage/HIDMaestro.dll\r\n"
      "<HASH>/stage/HIDMaestro.dllATTR1=0x10010001:File:hidmaestro.dll\r\n"
      "<HASH>/stage/HIDMaestro.dllATTR2=0x10010001:OSAttr:2:10.0\r\n");
  EXPECT_EQ(catalog_definition(s / "hidmaestro_xusb.cat", xusb_package().hardware_ids,
                               members(xusb_package()))
                .value(),
            "[CatalogHeader]\r\nName=/stage/hidmaestro_xusb.cat\r\nCatalogVersion=2\r\n"
            "HashAlgorithms=SHA256\r\nCATATTR1=0x10010001:OS:_v100_X64\r\n"
            "CATATTR2=0x10010001:HWID1:root\\vid_045e&pid_028e&xi_00\r\n"
            "CATATTR3=0x10010001:HWID2:root\\vid_045e&pid_0291&xi_00\r\n"
            "CATATTR4=0x10010001:HWID3:root\\vid_045e&pid_0719&xi_00\r\n"
            "CATATTR5=0x10010001:HWID4:root\\hidmaestroxusb\r\n\r\n[CatalogFiles]\r\n"
            "<HASH>/stage/hidmaestro_xusb.inf=/stage/hidmaestro_xusb.inf\r\n"
            "<HASH>/stage/hidmaestro_xusb.infATTR1=0x10010001:File:hidmaestro_xusb.inf\r\n"
            "<HASH>/stage/hidmaestro_xusb.infATTR2=0x10010001:OSAttr:2:10.0\r\n"
            "<HASH>/stage/HMXInput.dll=/stage/HMXInput.dll\r\n"
            "<HASH>/stage/HMXInput.dllATTR1=0x10010001:File:hmxinput.dll\r\n"
            "<HASH>/stage/HMXInput.dllATTR2=0x10010001:OSAttr:2:10.0\r\n");
  EXPECT_EQ(catalog_definition("/a=b/x.cat", {}, {}).error().display(),
            "path can't be catalogued (needs plain ASCII without '='): /a=b/x.cat");
  EXPECT_EQ(catalog_definition("/x.cat", {}, {"/caf\xC3\xA9/x.inf"}).error().display(),
            "path can't be catalogued (needs plain ASCII without '='): /caf\xC3\xA9/x.inf");
  EXPECT_EQ(catalog_definition("/x.cat", {"root\\a\r\nb"}, {}).error().display(),
            "catalog build failed: unusable hardware id \"root\\\\a\\r\\nb\"");
}

TEST(Signing, ThirtyYears) {
  EXPECT_EQ(thirty_years_after({2028, 2, 29, 10, 0, 0}), (CalendarTime{2058, 2, 28, 10, 0, 0}));
  EXPECT_EQ(thirty_years_after({2026, 12, 17, 1, 2, 3}), (CalendarTime{2056, 12, 17, 1, 2, 3}));
  EXPECT_EQ(thirty_years_after({2036, 2, 29, 0, 0, 0}), (CalendarTime{2066, 2, 28, 0, 0, 0}));
}

TEST_F(Install, CertificateReuse) {
  // 300 days left: not usable; 400 days: usable; 500 days under another name: not ours.
  const auto short_lived = add_certificate({2027, 10, 13, 0, 0, 0});
  const auto usable = add_certificate({2028, 1, 21, 0, 0, 0});
  add_certificate({2028, 5, 1, 0, 0, 0}, "Someone Else");
  EXPECT_LT(short_lived.not_after, kNow + 365 * kDay);
  EXPECT_GE(usable.not_after, kNow + 365 * kDay);
  auto chosen = signing_.ensure_signing_certificate(false, kSigningSubject);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->thumbprint, usable.thumbprint);
  // Of two usable ones, the later expiry wins.
  const auto later = add_certificate({2029, 1, 1, 0, 0, 0});
  EXPECT_EQ(signing_.ensure_signing_certificate(false, kSigningSubject)->thumbprint,
            later.thumbprint);
}

TEST_F(Install, NewCertificateLastsThirtyYears) {
  calendar_ = {2028, 2, 29, 12, 0, 0};
  auto created = signing_.ensure_signing_certificate(false, kSigningSubject);
  ASSERT_TRUE(created.has_value()) << created.error().display();
  EXPECT_EQ(created->simple_name, "Pivora Local Driver Signing");
  // 2058-02-28 12:00:00 UTC as a FILETIME.
  EXPECT_EQ(created->not_after, (2782123200ull + 11644473600ull) * 10'000'000ull);
  EXPECT_TRUE(created->key_container->starts_with("Pivora Local Driver Signing "));
  EXPECT_TRUE(created->key_container->ends_with("-4242"));
  EXPECT_EQ(key_files(), 1u);
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(dir_.path() / "platform-sim" / "keys")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
  }
}

TEST_F(Install, KeyDeletedWhenCreationFailsAfterFinalize) {
  struct Case {
    std::string knob;
    std::string text;
    std::size_t keys;
  };
  const Case cases[] = {
      {"NCryptOpenStorageProvider", "NCryptOpenStorageProvider failed (0x80090030)", 0},
      {"NCryptCreatePersistedKey", "NCryptCreatePersistedKey failed (0x80090030)", 0},
      {"NCryptSetProperty", "NCryptSetProperty failed (0x80090030)", 0},
      {"NCryptFinalizeKey", "NCryptFinalizeKey failed (0x80090030)", 0},
      {"CertCreateSelfSignCertificate", "CertCreateSelfSignCertificate failed (0x80090030)", 0},
      {"CertOpenStore", "CertOpenStore failed (0x80090030)", 0},
  };
  for (const Case& c : cases) {
    faults("{\"" + c.knob + "\": 2148073520}");
    const auto r = signing_.ensure_signing_certificate(false, kSigningSubject);
    ASSERT_FALSE(r.has_value()) << c.knob;
    EXPECT_EQ(r.error().display(), c.text);
    EXPECT_EQ(key_files(), c.keys) << c.knob;
  }
}

TEST_F(Install, CatalogErrors) {
  const auto cat = dir_.path() / "x.cat";
  const auto r = signing_.build_catalog(cat, {"root\\HIDMaestro"},
                                        {dir_.path() / "a.inf", dir_.path() / "b.dll"});
  ASSERT_FALSE(r.has_value());
  const std::string a = (dir_.path() / "a.inf").string();
  const std::string b = (dir_.path() / "b.dll").string();
  EXPECT_EQ(r.error().display(), "catalog build failed: area 0x10000, error 0x10001: <HASH>" + a +
                                     "=" + a + "; area 0x10000, error 0x10001: <HASH>" + b + "=" +
                                     b + "; catalogued 0 of 2 files");
  faults(R"({"CryptCATCDFOpen": 2})");
  EXPECT_EQ(signing_.build_catalog(cat, {}, {}).error().display(),
            "catalog build failed: CryptCATCDFOpen failed (0x00000002)");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x.cdf"));
}

TEST_F(Install, StagingCollisionsAndRandomFailure) {
  random_ = [](std::span<std::uint8_t> b) {
    std::fill(b.begin(), b.end(), 0xAB);
    return 0u;
  };
  std::string taken = "PivoraDriver-";
  for (int i = 0; i < 16; ++i) taken += "AB";
  std::filesystem::create_directory(windows() / "Temp" / taken);
  EXPECT_EQ(installer_.install_driver().error().display(),
            "could not create driver staging directory (err 183)");
  random_ = [](std::span<std::uint8_t>) { return 0xC0000001u; };
  EXPECT_EQ(installer_.install_driver().error().display(),
            "could not create driver staging directory (err 3221225473)");
}

TEST_F(Install, WholeLife) {
  using K = DriverStoreState::Kind;
  DriverStore store(windows());
  ASSERT_EQ(store.driver_store_hidmaestro_state().kind, K::Missing);
  const auto installed = installer_.install_driver();
  ASSERT_TRUE(installed.has_value()) << installed.error().display();
  EXPECT_TRUE(*installed);
  EXPECT_EQ(store.driver_store_hidmaestro_state().kind, K::Installed);
  EXPECT_TRUE(std::filesystem::is_empty(windows() / "Temp"));  // staging gone
  for (const char* s : {"MY", "ROOT", "TrustedPublisher"}) EXPECT_EQ(count(false, s), 1u) << s;
  const auto main_inf = store.find_store_hidmaestro_package();
  const auto xusb_inf = store.find_store_xusb_package();
  ASSERT_TRUE(main_inf && xusb_inf);
  EXPECT_EQ(inf_driver_version(std::vector<std::uint8_t>(embedded_driver_files()[1].bytes.begin(),
                                                         embedded_driver_files()[1].bytes.end())),
            "2.0.1.0");
  // A second install finds everything in place.
  EXPECT_EQ(installer_.install_driver(), false);
  EXPECT_EQ(count(false, "MY"), 1u);

  // Devices on the installed driver.
  auto registry = platform::open_registry(dir_.context());
  auto devices = platform::open_device_setup(dir_.context());
  auto& clock = platform::system_monotonic_clock();
  Machine m{*registry, *devices, *processes_, clock, [](std::chrono::milliseconds) {}};
  DeviceModel pad;
  pad.name = "Pad";
  pad.vid = 0x054C;
  pad.pid = 0x0CE6;
  DeviceModel xbox = pad;
  xbox.vid = 0x045E;
  xbox.pid = 0x028E;
  xbox.requires_xusb_companion = true;
  DeviceModel keyboard = pad;
  keyboard.own_container = true;
  const auto root = orchestrator::create_device_node(m, pad, *main_inf, 0, "pivora.pad", "PV01");
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(device_node_status(m, root->instance_id).started);
  const auto x = orchestrator::create_device_node(m, xbox, *main_inf, 1, "pivora.xbox", "PV02");
  ASSERT_TRUE(x.has_value());
  auto companion = create_xusb_companion(m, xbox, 1, "PV02");
  ASSERT_TRUE(companion.has_value());
  EXPECT_EQ(device_node_status(m, companion->instance_id).xinput_node, 1u);
  auto keys = create_software_node(m, keyboard, 2, "pivora.keyboard", "PV03");
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(scan_hidmaestro_nodes(m).size(), 4u);
  EXPECT_EQ(remove_device_node(m, root->instance_id), true);
  EXPECT_EQ(scan_hidmaestro_nodes(m).size(), 3u);

  const auto removed = installer_.uninstall_driver();
  ASSERT_TRUE(removed.has_value()) << removed.error().display();
  EXPECT_EQ(store.driver_store_hidmaestro_state().kind, K::Missing);
  EXPECT_TRUE(store.list_hidmaestro_oem_infs().empty());
  for (const char* s : {"MY", "ROOT", "TrustedPublisher"}) EXPECT_EQ(count(false, s), 0u) << s;
  EXPECT_EQ(key_files(), 0u);
}

TEST_F(Install, RefusedPackages) {
  using K = DriverStoreState::Kind;
  DriverStore store(windows());
  faults(R"({"pnputil_refuse": "*"})");
  EXPECT_EQ(installer_.install_driver().error().display(),
            "pnputil ran but HIDMaestro not present in DriverStore");
  EXPECT_TRUE(std::filesystem::is_empty(windows() / "Temp"));
  faults(R"({"pnputil_refuse": "hidmaestro_xusb.inf"})");
  EXPECT_EQ(installer_.install_from_staging().error().kind, InstallError::Kind::PartialInstall);
  EXPECT_EQ(store.driver_store_hidmaestro_state(), (DriverStoreState{K::Partial, true, false}));
  EXPECT_EQ(installer_.install_driver().error().display(),
            "HIDMaestro is half-installed: hidmaestro.inf is in the DriverStore but "
            "hidmaestro_xusb.inf is not. Run 'Reinstall drivers' to remove both and reinstall "
            "cleanly.");
  faults("{}");

  // pnputil itself: a signed package installs only while trusted and untouched.
  const auto stage = dir_.path() / "stage";
  std::filesystem::create_directories(stage);
  for (const DriverFile& f : embedded_driver_files()) {
    std::ofstream(stage / f.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.bytes.data()),
               static_cast<std::streamsize>(f.bytes.size()));
  }
  auto cert = signing_.ensure_signing_certificate(false, kSigningSubject);
  ASSERT_TRUE(cert.has_value());
  ASSERT_TRUE(signing_.sign_package(stage, xusb_package(), *cert).has_value());
  const auto pnputil = windows() / "System32" / "pnputil.exe";
  const std::vector<std::string> add = {"/add-driver", (stage / "hidmaestro_xusb.inf").string(),
                                        "/install"};
  // Not in TrustedPublisher (ROOT alone does not do).
  ASSERT_EQ(signing_api_->delete_certificate(false, "TrustedPublisher", cert->thumbprint), 0u);
  EXPECT_NE(processes_->run(pnputil, add, platform::ChildStreams::Discard).value(), 0);
  ASSERT_TRUE(signing_.add_certificate_to_store(false, "TrustedPublisher", cert->der));
  // A member that differs from its catalogue.
  std::ofstream(stage / "HMXInput.dll", std::ios::app) << "tampered";
  EXPECT_NE(processes_->run(pnputil, add, platform::ChildStreams::Discard).value(), 0);
  EXPECT_EQ(store.driver_store_hidmaestro_state(), (DriverStoreState{K::Partial, true, false}));
}

}  // namespace
}  // namespace tavix::hidmaestro
