#include "tavix/hidmaestro/driver_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/scratch_dir.h"

namespace tavix::hidmaestro {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

std::vector<std::uint8_t> utf16_file(std::string_view ascii) {
  std::vector<std::uint8_t> out{0xFF, 0xFE};
  for (char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

TEST(DriverStore, DriverVersionLines) {
  struct Case {
    std::string_view text;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"DriverVer = 05/01/2024,1.2.3.4 ; build\n", "1.2.3.4"},
      {"[Version]\r\ndriverver=05/01/2024, 2.0.1.0\r\n", "2.0.1.0"},
      {"DriverVer=1.2.3.4\nDriverVer=01/01/2025,5.6\n", "5.6"},  // no comma: go on
      {"DriverVer=01/01/2025,\nDriverVer=x,7\n", "7"},           // empty version skipped
      {"; DriverVer=01/01/2025,1.0\n", std::nullopt},            // a comment
      {"DriverVerX=01/01/2025,1.0\n", std::nullopt},
      {"  DRIVERVER\t=\t01/01/2025 , 3.0 \n", "3.0"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inf_driver_version(bytes(c.text)), c.version) << c.text;
  }
  // A UTF-16 file reads the same as its UTF-8 form.
  EXPECT_EQ(inf_driver_version(utf16_file("DriverVer = 05/01/2024,1.2.3.4\r\n")), "1.2.3.4");
  EXPECT_EQ(decode_inf_text(std::vector<std::uint8_t>{0xFF, 0xFE, 'a', 0, 0x00, 0xD8, 'b'}),
            "a\xEF\xBF\xBD");  // unpaired surrogate replaced, odd byte dropped
  EXPECT_EQ(decode_inf_text(bytes("a\xFF")), "a\xEF\xBF\xBD");
  EXPECT_EQ(decode_inf_text(bytes("\xEF\xBB\xBFx")), "\xEF\xBB\xBFx");  // other marks stay
}

class DriverStoreFiles : public ::testing::Test {
 protected:
  void folder(const std::string& name) {
    std::filesystem::create_directories(store_.store_folder() / name);
  }
  void inf(const std::string& name, const std::vector<std::uint8_t>& content) {
    std::filesystem::create_directories(store_.inf_folder());
    std::ofstream(store_.inf_folder() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
  }

  pivora::platform::testing::ScratchDir dir_{"driver_store"};
  DriverStore store_{dir_.path() / "windows"};
};

TEST_F(DriverStoreFiles, StoreState) {
  using K = DriverStoreState::Kind;
  EXPECT_EQ(store_.driver_store_hidmaestro_state(), DriverStoreState{});
  folder("hidmaestro.inf");  // no underscore: not the package
  folder("other.inf_amd64_1");
  EXPECT_EQ(store_.driver_store_hidmaestro_state().kind, K::Missing);
  folder("HIDMaestro.inf_amd64_0123abcd");
  EXPECT_EQ(store_.driver_store_hidmaestro_state(), (DriverStoreState{K::Partial, true, false}));
  folder("hidmaestro_xusb.inf_amd64_9");
  EXPECT_EQ(store_.driver_store_hidmaestro_state().kind, K::Installed);
  std::filesystem::remove_all(store_.store_folder() / "HIDMaestro.inf_amd64_0123abcd");
  EXPECT_EQ(store_.driver_store_hidmaestro_state(), (DriverStoreState{K::Partial, false, true}));
}

TEST_F(DriverStoreFiles, PublishedFiles) {
  EXPECT_EQ(store_.list_hidmaestro_oem_infs(), std::vector<std::string>{});
  inf("oem12.inf", bytes("; HIDMaestro main\nDriverVer=01/01/2025,1.0\n"));
  inf("oem9.inf", utf16_file("HIDMaestro\r\nHMXInput.dll\r\n"));
  inf("oem3.inf", bytes("HidMaestro main too"));
  inf("oem4.inf", bytes("HMXInput.dll only"));  // not ours at all
  inf("hidmaestro.inf", bytes("HIDMaestro but not published"));
  inf("OEM7.INF", bytes("hidmaestro xusbmode"));
  EXPECT_EQ(store_.list_hidmaestro_oem_infs(),
            (std::vector<std::string>{"OEM7.INF", "oem9.inf", "oem12.inf", "oem3.inf"}));
  const auto main = store_.find_store_hidmaestro_package();
  ASSERT_TRUE(main.has_value());
  EXPECT_TRUE(main->filename() == "oem12.inf" || main->filename() == "oem3.inf");
  const auto xusb = store_.find_store_xusb_package();
  ASSERT_TRUE(xusb.has_value());
  EXPECT_TRUE(xusb->filename() == "OEM7.INF" || xusb->filename() == "oem9.inf");
  EXPECT_TRUE(inf_is_xusb_companion(store_.inf_folder() / "oem9.inf"));
  EXPECT_FALSE(inf_mentions_hidmaestro(store_.inf_folder() / "oem4.inf"));
  EXPECT_FALSE(inf_is_xusb_companion(store_.inf_folder() / "oem4.inf"));
  EXPECT_FALSE(inf_mentions_hidmaestro(store_.inf_folder() / "missing.inf"));
}

}  // namespace
}  // namespace tavix::hidmaestro
