/*
 * Writes a policy as header text and fits it to one page. police_page puts fresh nonces into the
 * HTML and adds the same values, with the script hashes, to a copy of the base policy.
 */
#include "desktop/context/policy.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace pivora::desktop::context {

std::string policy_text(const SecurityPolicy& policy) {
  std::string out;
  for (const auto& directive : policy) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) out += " " + source;
  }
  return out;
}

namespace {

std::vector<std::string> replace_nonces(std::string& html, std::string_view placeholder,
                                        const std::function<std::uint64_t()>& random) {
  std::vector<std::string> nonces;
  for (std::size_t at = html.find(placeholder); at != std::string::npos;
       at = html.find(placeholder, at)) {
    std::string nonce = std::to_string(random());
    html.replace(at, placeholder.size(), nonce);
    // The search resumes behind the inserted number, and each placeholder gets a nonce of its own.
    at += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

// The reference points into the vector, and adding another directive may move it, so callers
// finish with one before asking for the next.
PolicyDirective& directive(SecurityPolicy& policy, std::string_view name) {
  const auto it = std::ranges::find(policy, name, &PolicyDirective::name);
  if (it != policy.end()) return *it;
  return policy.emplace_back(PolicyDirective{std::string(name), {}});
}

// A specific directive replaces default-src in the browser, so a newly created one without 'self'
// would block the page's own files.
void add_self(PolicyDirective& d) {
  if (std::ranges::find(d.sources, "'self'") == d.sources.end()) d.sources.emplace_back("'self'");
}

}  // namespace

PolicedPage police_page(std::string html, const SecurityPolicy& base,
                        std::span<const std::string_view> script_hashes,
                        const std::function<std::uint64_t()>& random) {
  const auto script_nonces = replace_nonces(html, kScriptNoncePlaceholder, random);
  const auto style_nonces = replace_nonces(html, kStyleNoncePlaceholder, random);
  SecurityPolicy policy = base;
  // With nothing to add, no script-src is created and default-src keeps governing scripts.
  if (!script_nonces.empty() || !script_hashes.empty()) {
    auto& scripts = directive(policy, "script-src");
    add_self(scripts);
    for (const auto& n : script_nonces) scripts.sources.push_back("'nonce-" + n + "'");
    for (const auto& h : script_hashes) scripts.sources.emplace_back(h);
  }
  if (!style_nonces.empty()) {
    auto& styles = directive(policy, "style-src");
    add_self(styles);
    for (const auto& n : style_nonces) styles.sources.push_back("'nonce-" + n + "'");
  }
  return {std::move(html), policy_text(policy)};
}

std::uint64_t random_nonce() {
  std::uint64_t value = 0;
  // libsodium must have been started before this call.
  randombytes_buf(&value, sizeof value);
  return value;
}

}  // namespace pivora::desktop::context
