/*
 * Keeps profiles as TOML files and turns ids into checked profiles and back. An id passes the
 * grammar check in profile_path before it becomes a file name, and file text passes
 * engine::parse_and_check_profile before it is returned as a profile. Saving, deleting and
 * restoring hold the store's profile lock from their first file access to their last; loading and
 * listing take no lock. In a listing, a profile that fails to load becomes a warning and the rest
 * still come back.
 */
#include "desktop/store/profile_store.h"

#include <algorithm>
#include <system_error>

#include "codec/utf8.h"
#include "desktop/records/arguments.h"
#include "desktop/store/pending_import.h"
#include "desktop/store/templates.h"
#include "engine/engine.h"
#include "records/profile_toml.h"

namespace pivora::desktop::store {

namespace {

constexpr std::string_view kInvalidId = "Invalid profile ID";

// Appends to the whole name: p.toml with .bak gives p.toml.bak. Its extension is then .bak, so the
// scan does not take it for a profile.
std::filesystem::path with_suffix(const std::filesystem::path& toml, std::string_view suffix) {
  std::filesystem::path out = toml;
  out += suffix;
  return out;
}

// The file's text when it reads and holds a profile that builds an engine.
std::optional<std::string> valid_profile_text(const std::filesystem::path& path) {
  auto text = records::read_text_file(path);
  if (!text || !engine::parse_and_check_profile(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

std::expected<std::filesystem::path, Error> profile_path(const Store& store, std::string_view id) {
  // The grammar has no dot or slash, so an id such as ../x is refused here and the path built
  // below stays inside the profiles folder.
  if (!valid_profile_id(id)) return std::unexpected(Error(std::string(kInvalidId)));
  std::string name(id);
  name += ".toml";
  return store.profiles_dir() / name;
}

std::string lossy_utf8(std::string_view bytes) {
  using namespace codec::utf8_detail;
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const std::size_t len = lead_length(lead);
    // The longest prefix of a well-formed sequence is replaced as one character.
    std::size_t good = len == 0 ? 0 : 1;
    // good grows only when byte k is accepted, so good == k ends the loop at the first bad byte.
    // For E4 BD followed by the letter a, len is 3 and good stops at 2: one replacement is written
    // and the scan resumes at the a.
    for (std::size_t k = 1; good == k && k < len && at + k < bytes.size(); ++k) {
      const auto c = static_cast<unsigned char>(bytes[at + k]);
      bool ok = is_continuation(c);
      // Some leads narrow the range of the second byte: E0 and F0 would otherwise allow overlong
      // forms, ED the surrogates, and F4 values above U+10FFFF.
      if (k == 1 && lead == 0xE0) ok = c >= 0xA0 && c <= 0xBF;
      if (k == 1 && lead == 0xED) ok = c >= 0x80 && c <= 0x9F;
      if (k == 1 && lead == 0xF0) ok = c >= 0x90 && c <= 0xBF;
      if (k == 1 && lead == 0xF4) ok = c >= 0x80 && c <= 0x8F;
      if (ok) ++good;
    }
    if (len != 0 && good == len) {
      out.append(bytes.substr(at, len));
      at += len;
    } else {
      out += "\xEF\xBF\xBD";
      // A byte that cannot start a sequence leaves good at 0; stepping at least one byte keeps the
      // loop moving.
      at += std::max<std::size_t>(good, 1);
    }
  }
  return out;
}

std::expected<ProfileScan, Error> scan_profile_dir(const Store& store) {
  ProfileScan scan;
  std::error_code ec;
  std::filesystem::directory_iterator it(store.profiles_dir(), ec);
  if (ec) return std::unexpected(Error(store.profiles_dir().string() + ": " + ec.message()));
  // A failed increment sets ec and yields the end iterator, so the test after the loop tells a
  // broken read from a finished one.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::filesystem::path name = it->path().filename();
    if (name.extension() != ".toml") continue;
    const std::string stem = name.stem().string();
    if (!codec::is_valid_utf8(stem)) {
      scan.warnings.push_back("配置 " + lossy_utf8(stem) + " 未加载：Invalid profile filename");
    } else {
      // The id grammar is not checked here: a stem such as My Profile is listed and turns into a
      // warning once load_profile refuses it.
      scan.ids.push_back(stem);
    }
  }
  if (ec) return std::unexpected(Error(store.profiles_dir().string() + ": " + ec.message()));
  // The files of an unfinished game import are not profiles yet; an unreadable manifest hides
  // nothing here (start-up reports it).
  if (auto pending = read_pending_game_import(store); pending && *pending) {
    const auto& hidden = (*pending)->profile_ids;
    std::erase_if(scan.ids, [&](const std::string& id) {
      return std::find(hidden.begin(), hidden.end(), id) != hidden.end();
    });
  }
  return scan;
}

std::expected<ProfileEntry, Error> load_profile(const Store& store, std::string_view id) {
  auto path = profile_path(store, id);
  if (!path) return std::unexpected(path.error());
  auto text = records::read_text_file(*path);
  if (!text) return std::unexpected(file_error(text.error()));
  auto profile = engine::parse_and_check_profile(*text);
  if (!profile) return std::unexpected(profile.error());
  return ProfileEntry{std::string(id), std::move(*profile)};
}

ProfileListing load_profile_entries(const Store& store, const std::vector<std::string>& ids) {
  ProfileListing listing;
  for (const std::string& id : ids) {
    auto entry = load_profile(store, id);
    if (entry) {
      listing.entries.push_back(std::move(*entry));
    } else {
      listing.warnings.push_back("配置 " + id + " 未加载：" + entry.error().message);
    }
  }
  // std::string compares bytes as unsigned char, so this is the UTF-8 byte order.
  std::stable_sort(
      listing.entries.begin(), listing.entries.end(),
      [](const ProfileEntry& a, const ProfileEntry& b) { return a.profile.name < b.profile.name; });
  return listing;
}

std::expected<ProfileListing, Error> list_profiles(const Store& store) {
  auto scan = scan_profile_dir(store);
  if (!scan) return std::unexpected(scan.error());
  ProfileListing listing = load_profile_entries(store, scan->ids);
  listing.warnings.insert(listing.warnings.begin(), scan->warnings.begin(), scan->warnings.end());
  return listing;
}

std::expected<void, Error> write_profile(const Store& store, const ProfileEntry& entry) {
  records::Profile profile = entry.profile;
  // Only an absent list gets defaults; a present but empty one is stored empty.
  if (profile.virtual_gamepad != records::GamepadTarget::none && !profile.gamepad_bindings) {
    profile.gamepad_bindings = records::default_gamepad_bindings(profile.virtual_gamepad);
  }
  // The engine is built just to prove the profile works and is dropped at once. The checks up to
  // the lock run before any file is touched, so a refused profile changes nothing on disk.
  if (auto built = engine::Engine::create(profile); !built) return std::unexpected(built.error());
  auto path = profile_path(store, entry.id);
  if (!path) return std::unexpected(path.error());
  auto text = serialize_profile_toml(profile);
  if (!text) return std::unexpected(Error(text.error()));

  // One lock covers reading the old text and both writes. Without it, another save could replace
  // the file in between, and the backup would not hold what this save replaces.
  const auto lock = store.lock_profile_files();
  if (auto previous = valid_profile_text(*path)) {
    if (auto saved = store.write(with_suffix(*path, ".bak"), *previous); !saved)
      return std::unexpected(saved.error());
  }
  if (auto saved = store.write(*path, *text); !saved) return std::unexpected(saved.error());
  return {};
}

std::expected<void, Error> delete_profile_files(const Store& store, std::string_view id) {
  auto path = profile_path(store, id);
  if (!path) return std::unexpected(path.error());
  const auto lock = store.lock_profile_files();
  if (auto removed = store.remove(*path); !removed) return std::unexpected(removed.error());
  const std::filesystem::path backup = with_suffix(*path, ".bak");
  if (auto exists = path_exists(backup); exists && *exists) {
    if (auto removed = store.remove(backup); !removed) return std::unexpected(removed.error());
  }
  return {};
}

std::expected<ProfileEntry, Error> restore_profile_backup(const Store& store, std::string_view id) {
  auto path = profile_path(store, id);
  if (!path) return std::unexpected(path.error());
  const auto lock = store.lock_profile_files();
  auto text = records::read_text_file(with_suffix(*path, ".bak"));
  if (!text) return std::unexpected(file_error(text.error()));
  // The backup is checked before the current file is touched, so a broken one leaves everything as
  // it was.
  auto profile = engine::parse_and_check_profile(*text);
  if (!profile) return std::unexpected(profile.error());
  if (auto exists = path_exists(*path); exists && *exists) {
    if (auto kept = keep_replaced_file(store, *path, with_suffix(*path, ".rejected")); !kept) {
      return std::unexpected(kept.error());
    }
  }
  // Writes the backup's own text, not a fresh serialization, so its bytes come back unchanged. The
  // .bak file stays, and a restore can be repeated.
  if (auto saved = store.write(*path, *text); !saved) return std::unexpected(saved.error());
  return ProfileEntry{std::string(id), std::move(*profile)};
}

std::expected<void, Error> ensure_store(const Store& store) {
  std::error_code ec;
  std::filesystem::create_directories(store.profiles_dir(), ec);
  if (ec) return std::unexpected(Error(store.profiles_dir().string() + ": " + ec.message()));
  // With the marker present the templates are skipped, so one the user deleted does not come back.
  if (auto marker = path_exists(store.initialized_marker()); marker && *marker) return {};
  for (const ProfileTemplate& t : builtin_templates()) {
    auto path = profile_path(store, t.id);
    if (!path) return std::unexpected(path.error());
    if (auto exists = path_exists(*path); exists && *exists) continue;
    auto profile = records::parse_profile_toml(t.text);
    if (!profile) return std::unexpected(profile.error());
    if (auto stored = write_profile(store, ProfileEntry{std::string(t.id), std::move(*profile)});
        !stored) {
      return std::unexpected(stored.error());
    }
  }
  // Written last: if a template fails, the next start tries again and skips the files already
  // stored.
  if (auto saved = store.write(store.initialized_marker(), "1"); !saved)
    return std::unexpected(saved.error());
  return {};
}

}  // namespace pivora::desktop::store
