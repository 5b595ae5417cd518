// Minisign signatures (Ed25519): the public-key and signature files as the release tooling
// writes them, and the check of a package against both. The application configuration and a
// release feed carry each file as the standard Base64 of its whole text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pivora::desktop::updates {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  // "ED": the signature covers the BLAKE2b-512 digest of the file; "Ed": the file itself.
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  // The text after "trusted comment: ", covered by the global signature.
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// A public-key file's text, or the Base64 of it.
std::expected<MinisignKey, std::string> parse_public_key_file(std::string_view text);
std::expected<MinisignKey, std::string> read_public_key(std::string_view base64_file);
// A signature file's text, or the Base64 of it.
std::expected<MinisignSignature, std::string> parse_signature_file(std::string_view text);
std::expected<MinisignSignature, std::string> read_signature(std::string_view base64_file);

// Both signatures of `signature` hold for `data` under `key`, whose id it must name.
std::expected<void, std::string> verify_minisign(const MinisignKey& key,
                                                 const MinisignSignature& signature,
                                                 std::string_view data);

// Whether one tab-separated field of the trusted comment is "file:" followed by `file_name`.
bool trusted_comment_names_file(std::string_view comment, std::string_view file_name);

// The whole check of a downloaded package: the configured key (empty: nothing verifies), the
// signature text of the release, the package and the file name its version gives it. A package
// whose signature was made for another file (an older release served at a newer one's address)
// fails like a bad signature.
std::expected<void, std::string> verify_package(std::string_view public_key_base64,
                                                std::string_view signature_base64,
                                                std::string_view data, std::string_view file_name);

}  // namespace pivora::desktop::updates
