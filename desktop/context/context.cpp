/*
 * Makes the application context and hands the shell its view of it. create_context_on_thread
 * starts libsodium, then runs generated_context on its own thread, which joins the configuration,
 * icon, parsed version and grants. shell_spec later wraps the finished context in callbacks, and
 * page requests come back through serve_page.
 */
#include "desktop/context/context.h"

#include <sodium.h>

#include <charconv>
#include <iostream>
#include <memory>

#include "desktop/context/policy.h"

namespace pivora::desktop::context {

namespace {

// A lone "0" passes, while "01" and an empty part do not.
bool numeric_identifier(std::string_view part) {
  if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
  return part.size() == 1 || part[0] != '0';
}

// Each part between dots must be non-empty and hold only ASCII letters, digits and hyphens, so
// "rc.1" passes and "rc..1" or "rc." fails. The flag adds the ban on leading zeros for all-digit
// parts, which SemVer sets for pre-releases but not for build metadata.
bool dotted_identifiers(std::string_view text, bool numeric_no_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('.', start);
    const auto part = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (part.empty() ||
        part.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") !=
            std::string_view::npos) {
      return false;
    }
    if (numeric_no_leading_zero && part.find_first_not_of("0123456789") == std::string_view::npos &&
        !numeric_identifier(part)) {
      return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  // The build part is cut off first because it may contain hyphens: in "1.2.3+a-b" a search for
  // "-" would otherwise split inside it.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!dotted_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!dotted_identifiers(v.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto end = i < 2 ? text.find('.') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    const auto part = text.substr(0, end);
    if (!numeric_identifier(part)) return std::nullopt;
    // The part is known to be all digits, so what can still fail is a number too large for 64
    // bits.
    if (std::from_chars(part.data(), part.data() + part.size(), *parts[i]).ec != std::errc()) {
      return std::nullopt;
    }
    text = i < 2 ? text.substr(end + 1) : std::string_view();
  }
  return v;
}

AppContext generated_context(assets::EmbeddedAssets assets, const ContextSources& sources) {
  AppConfig config = application_config(build_settings());
  std::optional<platform::RgbaImage> icon;
  const int size = sources.icon_size < 1 ? 32 : sources.icon_size;
  // An icon that cannot be decoded costs one warning and leaves the icon empty; it does not stop
  // the start.
  if (auto decoded = platform::decode_icon(sources.icon, size)) {
    icon = std::move(*decoded);
  } else {
    const std::string warning =
        "failed to load the default window icon from the application icon resource: " +
        decoded.error();
    if (sources.warn) {
      sources.warn(warning);
    } else {
      std::cerr << warning << "\n";
    }
  }
  // Unlike the icon, a malformed version is fatal. The exception reaches create_context_on_thread,
  // which turns it into an error text.
  auto version = parse_semantic_version(config.version);
  if (!version) throw std::runtime_error("the version " + config.version + " is not SemVer");
  PackageInfo package{config.product_name, *version, {}, {}, "pivora"};
  return AppContext{std::move(config), assets, std::move(icon), std::move(package),
                    GrantTable::program()};
}

AppContext context_thread_body(assets::EmbeddedAssets assets, const ContextSources& sources) {
  return generated_context(assets, sources);
}

std::expected<AppContext, std::string> create_context_on_thread(assets::EmbeddedAssets assets,
                                                                ContextSources sources) {
  // This has to come before pages are served, since their nonces are drawn from libsodium. A
  // repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium cannot start"));
  std::optional<AppContext> result;
  std::string failure;
  // The lambda borrows the locals and `sources`, so the join below must finish before they are
  // read or go out of scope.
  auto thread = platform::start_thread("generated-context", kContextStackBytes,
                                       [&result, &failure, assets, &sources] {
                                         try {
                                           result.emplace(context_thread_body(assets, sources));
                                         } catch (const std::exception& e) {
                                           failure = e.what();
                                         }
                                       });
  if (!thread) return std::unexpected(std::string("unable to create thread with 8MiB stack"));
  thread->join();
  if (!result) {
    return std::unexpected("the generated application context failed during creation: " + failure);
  }
  return std::move(*result);
}

std::optional<platform::ServedPage> serve_page(const AppContext& context, std::string_view path) {
  auto found = context.assets.resolve(path);
  if (!found) return std::nullopt;
  platform::ServedPage page;
  page.content_type = std::string(assets::content_type_of(found->path));
  // The resolved path decides, not the requested one: "/" is treated as the HTML page it resolves
  // to. Other files go out unchanged with an empty policy.
  if (found->path.ends_with(".html")) {
    const auto hashes = context.assets.page_script_hashes(found->path);
    auto policed =
        police_page(std::move(found->bytes), context.config.policy, hashes, random_nonce);
    page.body = std::move(policed.html);
    page.policy = std::move(policed.policy);
  } else {
    page.body = std::move(found->bytes);
  }
  return page;
}

platform::ShellSpec shell_spec(const AppContext& context, ChosenPaths& chosen) {
  platform::ShellSpec spec;
  spec.windows = context.config.windows;
  // The callback keeps a reference, so the context must outlive the shell and stay where it is in
  // memory.
  spec.pages = [&context](std::string_view path) { return serve_page(context, path); };
  spec.granted = [grants = context.grants](std::string_view op, std::string_view label) {
    return grants.allows(op, label);
  };
  spec.path_chosen = [&chosen](const std::filesystem::path& path, platform::ChosenKind kind) {
    chosen.record(path, kind);
  };
  spec.icon = context.default_icon;
  return spec;
}

}  // namespace pivora::desktop::context
