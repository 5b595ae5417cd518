#include "tavix/hidmaestro/owners.h"

#include <fmt/format.h>

#include "codec/utf16.h"
#include "tavix/hidmaestro/registry.h"

namespace tavix::hidmaestro {

std::string owner_id(std::uint32_t pid, std::uint64_t creation_filetime,
                     std::uint32_t unix_seconds) {
  return fmt::format("{:08x}{:016x}{:08x}", pid, creation_filetime, unix_seconds);
}

std::string identity_name(std::uint32_t time_part, std::uint32_t pid, std::uint16_t counter) {
  return fmt::format("PV{:08X}{:08X}{:04X}", time_part, pid, counter);
}

namespace {

std::uint32_t low32_seconds(std::int64_t seconds) {
  return seconds < 0 ? 0 : static_cast<std::uint32_t>(seconds);
}

std::string owner_pipe_name(std::string_view id) {
  return fmt::format("{}HIDMaestro.Owner.{}", kAdminPipePrefix, id);
}

}  // namespace

Owners::Owners(pivora::platform::Registry& registry, NamedPipes& pipes, ProcessFacts facts,
               UnixClock clock)
    : registry_(registry), pipes_(pipes), facts_(std::move(facts)), clock_(std::move(clock)) {}

std::expected<void, std::uint32_t> Owners::register_owner() {
  std::lock_guard lock(mu_);
  if (owner_id_) return {};
  const std::string id = owner_id(facts_.pid, facts_.creation_filetime, low32_seconds(clock_()));
  auto pipe = create_admin_pipe(pipes_, owner_pipe_name(id));
  if (!pipe) return std::unexpected(pipe.error().missing ? pipe.error().code : 0u);
  const std::string key = fmt::format("{}\\{}", kOwnersKey, id);
  write_dword(registry_, key, "Pid", facts_.pid);
  write_string(registry_, key, "Image", facts_.image);
  write_qword(registry_, key, "StartTime", facts_.creation_filetime);
  write_string(registry_, key, "SdkVersion", kSdkVersion);
  owner_id_ = id;
  owner_pipe_ = std::move(*pipe);
  return {};
}

std::optional<std::string> Owners::current_owner_id() {
  std::lock_guard lock(mu_);
  return owner_id_;
}

std::optional<std::string> Owners::controller_key(std::string_view identity) {
  auto id = current_owner_id();
  if (!id) return std::nullopt;
  return fmt::format("{}\\{}\\Controllers\\{}", kOwnersKey, *id, identity);
}

void Owners::write_owner_controller(std::string_view identity, std::uint32_t index,
                                    std::string_view device_id) {
  const auto key = controller_key(identity);
  if (!key) return;
  write_dword(registry_, *key, "TransportIndex", index);
  write_string(registry_, *key, "Backend", "umdf");
  write_string(registry_, *key, "Profile", device_id);
}

void Owners::write_owner_instance_id(std::string_view identity, std::string_view instance_id) {
  if (const auto key = controller_key(identity)) {
    write_string(registry_, *key, "InstanceId", instance_id);
  }
}

void Owners::remove_owner_controller(std::string_view identity) {
  if (const auto key = controller_key(identity)) registry_.delete_tree(*key);
}

void Owners::unregister_owner() {
  const auto id = current_owner_id();
  if (!id) return;
  registry_.delete_tree(fmt::format("{}\\{}", kOwnersKey, *id));
  const auto rest = list_subkeys(registry_, kOwnersKey);
  if (rest && rest->empty()) registry_.delete_tree(kOwnersKey);
}

std::optional<std::string> Owners::find_live_foreign_owner() {
  const auto own = current_owner_id();
  const auto owners = list_subkeys(registry_, kOwnersKey);
  if (!owners) return std::nullopt;
  for (const std::string& id : *owners) {
    if (own && id == *own) continue;
    const std::string key = fmt::format("{}\\{}", kOwnersKey, id);
    const auto controllers = list_subkeys(registry_, key + "\\Controllers");
    if (!controllers || controllers->empty()) continue;
    if (!pipe_exists(pipes_, owner_pipe_name(id))) continue;
    return fmt::format("process {} ({}, HIDMaestro {})",
                       read_dword(registry_, key, "Pid").value_or(0),
                       read_string(registry_, key, "Image").value_or(""),
                       read_string(registry_, key, "SdkVersion").value_or(""));
  }
  return std::nullopt;
}

std::string Owners::new_identity_name() {
  std::call_once(identity_time_once_, [&] { identity_time_ = low32_seconds(clock_()); });
  const std::uint32_t n = identity_counter_.fetch_add(1);
  return identity_name(identity_time_, facts_.pid, static_cast<std::uint16_t>(n));
}

std::expected<std::unique_ptr<PipeHandle>, PipeFailure> create_admin_pipe(NamedPipes& pipes,
                                                                          std::string_view name) {
  auto handle = pipes.create_admin_pipe(name, kAdminPipeSecurity);
  if (handle) return std::move(*handle);
  return std::unexpected(PipeFailure{handle.error(), !pipes.pipe_exists(name)});
}

bool pipe_exists(NamedPipes& pipes, std::string_view name) {
  return pipes.pipe_exists(name);
}

std::expected<std::unique_ptr<PipeHandle>, PipeFailure> claim_controller_index(
    NamedPipes& pipes, std::uint32_t index) {
  return create_admin_pipe(pipes, fmt::format("{}HIDMaestro.Index.{}", kAdminPipePrefix, index));
}

bool owner_pipe_exists(NamedPipes& pipes, std::uint32_t index) {
  return pipes.pipe_exists(fmt::format("HIDMaestroOwner{}", index));
}

bool is_own_identity(std::string_view name) {
  return name.size() > 2 && (name[0] == 'P' || name[0] == 'p') &&
         (name[1] == 'V' || name[1] == 'v');
}

std::string identity_of_instance(std::string_view instance_id) {
  const auto slash = instance_id.rfind('\\');
  return std::string(slash == std::string_view::npos ? instance_id : instance_id.substr(slash + 1));
}

std::expected<void, std::uint32_t> claim_identity_index(pivora::platform::Registry& registry,
                                                        std::string_view identity,
                                                        std::uint32_t index) {
  // An older identity that pointed at the same index is gone with the device that had it.
  for (const std::string& other :
       list_subkeys(registry, kIdentityKey).value_or(std::vector<std::string>{})) {
    if (same_ascii_name(other, identity)) continue;
    const std::string key = fmt::format("{}\\{}", kIdentityKey, other);
    if (read_dword(registry, key, "ControllerIndex") == index) registry.delete_tree(key);
  }
  return write_dword(registry, fmt::format("{}\\{}", kIdentityKey, identity), "ControllerIndex",
                     index);
}

void delete_identity_key(pivora::platform::Registry& registry,
                         std::optional<std::string_view> identity) {
  if (identity) registry.delete_tree(fmt::format("{}\\{}", kIdentityKey, *identity));
}

std::uint64_t identity_hash(std::string_view text) {
  std::vector<char16_t> units;
  pivora::codec::append_utf16(units, text);
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (char16_t u : units) {
    h = (h ^ (u & 0xFFu)) * 0x100000001B3ull;
    h = (h ^ (static_cast<std::uint32_t>(u) >> 8)) * 0x100000001B3ull;
  }
  return h;
}

}  // namespace tavix::hidmaestro
