// Share codes through the clipboard, their previews and imports, and the legacy import. Every
// body runs on the blocking pool, as the clipboard may have to be waited for.

#include "desktop/app/app_state.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/legacy_import_commands.h"
#include "desktop/commands/reply.h"
#include "desktop/jsm_import/legacy_profile.h"
#include "desktop/jsm_import/records.h"
#include "desktop/library_edits/shared_imports.h"
#include "desktop/records/arguments.h"
#include "desktop/sharing/import_files.h"
#include "desktop/sharing/profile_share.h"
#include "pivora/platform/clipboard.h"
#include "pivora/platform/context.h"

namespace pivora::desktop::commands {
namespace {

// Opens a clipboard for each call, over the program's data directory. The callers dereference the
// returned pointer inside one expression, and the temporary lives until that expression ends, so
// the clipboard outlasts the call that uses it.
std::unique_ptr<platform::Clipboard> clipboard_of(const CommandHandles& handles) {
  return platform::open_clipboard(platform::Context(handles.state->data_dir()));
}

// The entries here work in two steps: the arguments are read from the call while the command is
// prepared, and the returned body does the work later. A body therefore captures moved values and
// the handles, never the call itself, which it must not rely on still being there.
Prepared copy_profile_code_entry(const Call& call) {
  auto profile = call.read("profile", &deserialize_profile_value);
  auto game_name = call.opt_text("gameName");
  return Body(
      [handles = call.handles(), profile = std::move(profile), game_name = std::move(game_name)] {
        // A copy has no value to hand back, so success is null and only a failure carries text.
        return null_reply(sharing::copy_profile_code(*clipboard_of(*handles), profile, game_name));
      });
}

Prepared copy_community_code_entry(const Call& call) {
  auto code = call.text("code");
  return Body([handles = call.handles(), code = std::move(code)] {
    return null_reply(sharing::copy_community_code(*clipboard_of(*handles), code));
  });
}

// Takes no arguments. The code read from the clipboard is plain text, so it goes through
// json_string; returned as it is, it would not be valid JSON.
Prepared read_profile_code_entry(const Call& call) {
  return Body([handles = call.handles()] {
    return reply_with(sharing::read_profile_code(*clipboard_of(*handles)), json_string);
  });
}

// Works from the source alone: the body captures no handles, so it has no way to the library or
// the clipboard.
Prepared preview_shared_profile_entry(const Call& call) {
  auto source = call.read("source", &deserialize_shared_source_value);
  return Body([source = std::move(source)] {
    return reply_with(sharing::preview_shared_profile(source), sharing::serialize_shared_profile);
  });
}

// Reads the source with the same reader as the preview, so both take the same form. The two
// optional game arguments are passed on as they came; nothing here checks one against the other.
Prepared import_shared_profile_entry(const Call& call) {
  auto source = call.read("source", &deserialize_shared_source_value);
  auto game_id = call.opt_text("gameId");
  auto new_game_name = call.opt_text("newGameName");
  return Body([handles = call.handles(), source = std::move(source), game_id = std::move(game_id),
               new_game_name = std::move(new_game_name)] {
    // The member pointer works as the writer because reply_with uses std::invoke, which calls it
    // on the resulting entry.
    return reply_with(library_edits::import_shared_profile(handles->state->clone(), source, game_id,
                                                           new_game_name),
                      &ProfileEntry::serialize_response);
  });
}

Prepared copy_game_code_entry(const Call& call) {
  auto game_id = call.text("gameId");
  // The draft may be absent, and the optional is handed on either way.
  auto draft = call.read_opt("draft", &deserialize_profile_entry_value);
  return Body([handles = call.handles(), game_id = std::move(game_id), draft = std::move(draft)] {
    return null_reply(library_edits::copy_game_code(handles->state->clone(),
                                                    *clipboard_of(*handles), game_id, draft));
  });
}

// Needs only the code, so the body captures no handles, unlike the import below.
Prepared preview_shared_game_entry(const Call& call) {
  auto code = call.text("code");
  return Body([code = std::move(code)] {
    return reply_with(sharing::preview_shared_game(code), sharing::serialize_game_preview);
  });
}

Prepared import_shared_game_entry(const Call& call) {
  auto code = call.text("code");
  auto name = call.text("name");
  return Body([handles = call.handles(), code = std::move(code), name = std::move(name)] {
    // The result is a text value, so it is quoted as a JSON string.
    return reply_with(library_edits::import_shared_game(handles->state->clone(), code, name),
                      json_string);
  });
}

Prepared preview_profile_import_entry(const Call& call) {
  auto content = call.text("content");
  return Body([content = std::move(content)] {
    return reply_with(sharing::preview_profile_import(content),
                      &sharing::ProfileImportPreview::serialize_json);
  });
}

Prepared preview_jsm_entry(const Call& call) {
  auto files = call.read("files", &jsm_import::read_jsm_files_value);
  return Body([files = std::move(files)] {
    // The lambda's parameter type ties the writer to a JsmConversion.
    return reply_with(preview_jsm(files), [](const jsm_import::JsmConversion& report) {
      return jsm_import::to_json_text(report);
    });
  });
}

// Uses the files reader of preview_jsm_entry, so files accepted for a preview are read alike for
// the import.
Prepared import_jsm_entry(const Call& call) {
  auto files = call.read("files", &jsm_import::read_jsm_files_value);
  auto name = call.text("name");
  auto game_id = call.opt_text("gameId");
  auto new_game_name = call.opt_text("newGameName");
  return Body([handles = call.handles(), files = std::move(files), name = std::move(name),
               game_id = std::move(game_id), new_game_name = std::move(new_game_name)] {
    return reply_with(import_jsm(handles->state->clone(), files, name, game_id, new_game_name),
                      &ProfileEntry::serialize_response);
  });
}

// The entry functions are local to this file, so a command can be reached only through its row
// here. Each row asks for the pool, and a new one that touches the clipboard must do the same.
constexpr CommandEntry kEntries[] = {
    {"copy_profile_code", Execution::pool, copy_profile_code_entry},
    {"copy_community_code", Execution::pool, copy_community_code_entry},
    {"read_profile_code", Execution::pool, read_profile_code_entry},
    {"preview_shared_profile", Execution::pool, preview_shared_profile_entry},
    {"import_shared_profile", Execution::pool, import_shared_profile_entry},
    {"copy_game_code", Execution::pool, copy_game_code_entry},
    {"preview_shared_game", Execution::pool, preview_shared_game_entry},
    {"import_shared_game", Execution::pool, import_shared_game_entry},
    {"preview_profile_import", Execution::pool, preview_profile_import_entry},
    {"preview_jsm", Execution::pool, preview_jsm_entry},
    {"import_jsm", Execution::pool, import_jsm_entry},
};

}  // namespace

// The span points at a static table, so it stays valid for the life of the program and nothing is
// copied.
std::span<const CommandEntry> sharing_import_group() {
  return kEntries;
}

}  // namespace pivora::desktop::commands
