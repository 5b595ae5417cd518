// The security policy as each page goes out: the configured directives as text, with the page's
// script hashes and fresh nonces merged in.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/context/app_config.h"

namespace pivora::desktop::context {

// Fixed texts a page writes where a nonce goes (as a script's or style element's nonce
// attribute); each is replaced by a fresh decimal 64-bit number in every response.
inline constexpr std::string_view kScriptNoncePlaceholder = "__PIVORA_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__PIVORA_STYLE_NONCE__";

// "name source source; name source": no final semicolon.
std::string policy_text(const SecurityPolicy& policy);

struct PolicedPage {
  std::string html;
  std::string policy;
};

// Replaces the nonce placeholders of `html` with numbers from `random` and merges the script
// sources: script-src gets 'self' (unless there), each script nonce and `script_hashes` when any
// exist; style-src gets 'self' (unless there) and each style nonce when any exist.
PolicedPage police_page(std::string html, const SecurityPolicy& base,
                        std::span<const std::string_view> script_hashes,
                        const std::function<std::uint64_t()>& random);

// 64 random bits from the system's generator.
std::uint64_t random_nonce();

}  // namespace pivora::desktop::context
