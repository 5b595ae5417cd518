// The stored profiles and the game library: every entry reads its arguments, then its body runs
// on the blocking pool.

#include "desktop/app/app_state.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/profile_files.h"
#include "desktop/commands/reply.h"
#include "desktop/context/chosen_paths.h"
#include "desktop/library_edits/adding.h"
#include "desktop/library_edits/edits.h"
#include "desktop/records/arguments.h"
#include "desktop/sharing/import_files.h"

namespace pivora::desktop::commands {
namespace {

// The body runs later on the pool, so it owns the handles and the moved arguments and keeps no
// reference to the call. The other entries follow the same pattern.
Prepared create_profile_entry(const Call& call) {
  auto name = call.text("name");
  auto template_key = call.text("template");
  // The game id and the new game's name may both be absent. They are passed on as they came, since
  // create_profile is what refuses a call that names both.
  auto game_id = call.opt_text("gameId");
  auto new_game_name = call.opt_text("newGameName");
  return Body([handles = call.handles(), name = std::move(name),
               template_key = std::move(template_key), game_id = std::move(game_id),
               new_game_name = std::move(new_game_name)] {
    return reply_with(
        create_profile(handles->state->clone(), name, template_key, game_id, new_game_name),
        &ProfileEntry::serialize_response);
  });
}

// The content is the profile's text itself, so this command opens no path. Reading a file the user
// picked is a separate command, read_import_file.
Prepared import_profile_entry(const Call& call) {
  auto content = call.text("content");
  auto game_id = call.opt_text("gameId");
  auto new_game_name = call.opt_text("newGameName");
  return Body([handles = call.handles(), content = std::move(content), game_id = std::move(game_id),
               new_game_name = std::move(new_game_name)] {
    return reply_with(import_profile(handles->state->clone(), content, game_id, new_game_name),
                      &ProfileEntry::serialize_response);
  });
}

Prepared save_profile_entry(const Call& call) {
  // The entry is turned into a typed ProfileEntry here, so the body does no parsing of its own.
  auto entry = call.read("entry", &deserialize_profile_entry_value);
  return Body([handles = call.handles(), entry = std::move(entry)] {
    return serialized(save_profile(handles->state->clone(), entry));
  });
}

Prepared delete_profile_entry(const Call& call) {
  auto id = call.text("id");
  return Body([handles = call.handles(), id = std::move(id)] {
    // A successful deletion has no value to return, so the reply is null and only a failure
    // carries content.
    return null_reply(delete_profile(handles->state->clone(), id));
  });
}

Prepared export_profile_entry(const Call& call) {
  auto id = call.text("id");
  auto path = call.text("path");
  return Body([handles = call.handles(), id = std::move(id), path = std::move(path)] {
    // The recorded dialog choices go along with the path, because export_profile refuses a path
    // that no save dialog gave.
    return null_reply(export_profile(handles->state->clone(), *handles->chosen, id, path));
  });
}

// The id "settings" restores the settings file instead of a profile. The distinction is made in
// restore_backup, so the id is passed through unchanged.
Prepared restore_backup_entry(const Call& call) {
  auto id = call.text("id");
  return Body([handles = call.handles(), id = std::move(id)] {
    return null_reply(restore_backup(handles->state->clone(), id));
  });
}

Prepared duplicate_profile_entry(const Call& call) {
  auto id = call.text("id");
  auto name = call.text("name");
  // The draft may be absent, in which case an empty optional reaches duplicate_profile.
  auto draft = call.read_opt("draft", &deserialize_profile_value);
  return Body([handles = call.handles(), id = std::move(id), name = std::move(name),
               draft = std::move(draft)] {
    return reply_with(library_edits::duplicate_profile(handles->state->clone(), id, name, draft),
                      &ProfileEntry::serialize_response);
  });
}

Prepared edit_game_library_entry(const Call& call) {
  auto edit = call.read("edit", &deserialize_library_edit_value);
  return Body([handles = call.handles(), edit = std::move(edit)] {
    // The reply is the whole settings object and not only the part that was edited.
    return reply_with(library_edits::edit_game_library(handles->state->clone(), edit),
                      &Settings::serialize_json);
  });
}

Prepared read_import_file_entry(const Call& call) {
  auto path = call.text("path");
  return Body([handles = call.handles(), path = std::move(path)] {
    // No state is cloned here: reading an import file needs only the paths the user chose.
    return reply_with(sharing::read_import_file(*handles->chosen, path),
                      &sharing::ImportFile::serialize_json);
  });
}

// Each row ties a command name to the place where its body runs and to the function that reads its
// arguments. An entry function without a row here is not part of the group.
constexpr CommandEntry kEntries[] = {
    {"create_profile", Execution::pool, create_profile_entry},
    {"import_profile", Execution::pool, import_profile_entry},
    {"save_profile", Execution::pool, save_profile_entry},
    {"delete_profile", Execution::pool, delete_profile_entry},
    {"export_profile", Execution::pool, export_profile_entry},
    {"restore_backup", Execution::pool, restore_backup_entry},
    {"duplicate_profile", Execution::pool, duplicate_profile_entry},
    {"edit_game_library", Execution::pool, edit_game_library_entry},
    {"read_import_file", Execution::pool, read_import_file_entry},
};

}  // namespace

// The span points at the constant table, which lives as long as the program, so callers may keep
// it without copying.
std::span<const CommandEntry> profile_library_group() {
  return kEntries;
}

}  // namespace pivora::desktop::commands
