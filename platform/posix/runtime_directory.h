// The user's runtime directory for the objects of a session (named mutexes, session pipes).
#pragma once

#include <expected>
#include <string>

namespace pivora::platform::posix {

// "$XDG_RUNTIME_DIR/pivora", else "/tmp/pivora-<uid>": created with mode 0700, or an existing
// one that is a real directory (no symbolic link), owned by this user and closed to everyone
// else; the failure's text otherwise. Anything else could let another user reach in.
std::expected<std::string, std::string> runtime_directory();

}  // namespace pivora::platform::posix
