#include "desktop/updates/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace pivora::desktop::updates {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// A comment line longer than this is not from a well-formed file.
constexpr std::size_t kCommentLimit = 1024;

std::expected<std::string, std::string> decode_base64(std::string_view text,
                                                      std::string_view what) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  if (sodium_init() < 0 || sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()),
                                             out.size(), text.data(), text.size(), nullptr, &length,
                                             nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::unexpected("invalid Base64 in " + std::string(what));
  }
  out.resize(length);
  return out;
}

// The lines of a text, each without its line feed and a carriage return before it; a final
// line feed does not start another line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::expected<MinisignKey, std::string> parse_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted) || lines[0].size() > kCommentLimit) {
    return std::unexpected(std::string("malformed minisign public key"));
  }
  auto raw = decode_base64(lines[1], "minisign public key");
  if (!raw) return std::unexpected(raw.error());
  if (raw->size() != 42) return std::unexpected(std::string("malformed minisign public key"));
  if (raw->substr(0, 2) != "Ed") {
    return std::unexpected(std::string("unsupported minisign public key algorithm"));
  }
  MinisignKey key;
  copy_to(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(key.public_key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<MinisignKey, std::string> read_public_key(std::string_view base64_file) {
  if (base64_file.empty()) return std::unexpected(std::string("no update public key configured"));
  auto text = decode_base64(base64_file, "minisign public key");
  if (!text) return std::unexpected(text.error());
  return parse_public_key_file(*text);
}

std::expected<MinisignSignature, std::string> parse_signature_file(std::string_view text) {
  const auto malformed = [] {
    return std::unexpected(std::string("malformed minisign signature"));
  };
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted) ||
      lines[0].size() > kCommentLimit || lines[2].size() > kCommentLimit) {
    return malformed();
  }
  auto raw = decode_base64(lines[1], "minisign signature");
  if (!raw) return std::unexpected(raw.error());
  if (raw->size() != 74) return malformed();
  MinisignSignature signature;
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::unexpected(std::string("unsupported minisign signature algorithm"));
  }
  copy_to(signature.key_id, std::string_view(*raw).substr(2, 8));
  copy_to(signature.signature, std::string_view(*raw).substr(10, 64));
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3], "minisign signature");
  if (!global) return std::unexpected(global.error());
  if (global->size() != 64) return malformed();
  copy_to(signature.global_signature, *global);
  return signature;
}

std::expected<MinisignSignature, std::string> read_signature(std::string_view base64_file) {
  auto text = decode_base64(base64_file, "minisign signature");
  if (!text) return std::unexpected(text.error());
  return parse_signature_file(*text);
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key,
                                                 const MinisignSignature& signature,
                                                 std::string_view data) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium failed to start"));
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("the signature was made with another key"));
  }
  int checked = -1;
  if (signature.prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes_of(data), data.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                          key.public_key.data());
  } else {
    checked = crypto_sign_verify_detached(signature.signature.data(), bytes_of(data), data.size(),
                                          key.public_key.data());
  }
  if (checked != 0) return std::unexpected(std::string("signature verification failed"));
  // The global signature binds the trusted comment to this signature.
  std::string covered(reinterpret_cast<const char*>(signature.signature.data()),
                      signature.signature.size());
  covered += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(), bytes_of(covered),
                                  covered.size(), key.public_key.data()) != 0) {
    return std::unexpected(std::string("trusted comment signature verification failed"));
  }
  return {};
}

bool trusted_comment_names_file(std::string_view comment, std::string_view file_name) {
  for (;;) {
    const auto tab = comment.find('\t');
    const std::string_view item = comment.substr(0, tab);
    if (starts_with(item, "file:") && item.substr(5) == file_name) return true;
    if (tab == std::string_view::npos) return false;
    comment.remove_prefix(tab + 1);
  }
}

std::expected<void, std::string> verify_package(std::string_view public_key_base64,
                                                std::string_view signature_base64,
                                                std::string_view data, std::string_view file_name) {
  const auto key = read_public_key(public_key_base64);
  if (!key) return std::unexpected(key.error());
  const auto signature = read_signature(signature_base64);
  if (!signature) return std::unexpected(signature.error());
  if (auto verified = verify_minisign(*key, *signature, data); !verified) return verified;
  if (!trusted_comment_names_file(signature->trusted_comment, file_name)) {
    return std::unexpected("the signature was not made for " + std::string(file_name));
  }
  return {};
}

}  // namespace pivora::desktop::updates
