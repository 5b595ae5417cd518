#pragma once

// The command surface: the one table of every command a page may invoke, how each runs (on the
// delivering thread, as a task of the shell's runtime, or as a task whose body goes to the
// blocking pool), the reading of its arguments by key and the one reply of each call.
//
// A command is one entry: its name, its execution kind and a decoder. The decoder reads the
// arguments in their declared order and the window checks that need no lock, and hands back
// the body bound to what it read; it refuses a call by throwing `Refusal`, so no body runs on
// bad input. Each group of commands keeps its entries in its own file (command_groups.h).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "codec/error.h"
#include "codec/json_value.h"
#include "pivora/platform/webview_shell.h"

namespace pivora::desktop {
namespace app {
class AppState;
}
namespace components {
struct ComponentContext;
}
namespace context {
class ChosenPaths;
}
}  // namespace pivora::desktop

namespace pivora::desktop::commands {

enum class Execution : std::uint8_t { sync, task, pool };

// A body's result: the value as JSON text, or the failure's text for the page.
using Outcome = std::expected<std::string, std::string>;
// Work that answers when it returns.
using Body = std::function<Outcome()>;
// Work that answers later, once, through `finish` (window work posted to the loop thread, a
// transfer that waits without holding a thread).
using Finish = std::function<void(Outcome)>;
using AsyncBody = std::function<void(Finish finish)>;
using Prepared = std::variant<Body, AsyncBody>;

// A call refused before its body runs: an argument that does not read, a window that may not
// ask. The text is the reply.
struct Refusal {
  std::string text;
};

// What the program hands every command: the shell and its managed state. A test or a fuzz
// target may leave any of them empty, as long as no body that needs it runs.
struct CommandHandles {
  platform::Shell* shell = nullptr;
  // Where tasks and blocking bodies run; none: the shell's runtime.
  platform::TaskRuntime* runtime = nullptr;
  std::shared_ptr<app::AppState> state;
  std::shared_ptr<context::ChosenPaths> chosen;
  std::shared_ptr<const components::ComponentContext> components;
};

// One invocation as a decoder reads it. Absent keys and null values are both "not given"; keys
// no decoder asks for are ignored.
class Call {
 public:
  Call(std::string_view command, const codec::JsonObject& args, std::string_view label,
       std::shared_ptr<const CommandHandles> handles);

  std::string_view command() const { return command_; }
  // The calling window's label, as the shell knows it.
  const std::string& label() const { return label_; }
  const std::shared_ptr<const CommandHandles>& handles() const { return handles_; }

  // The value under `key`, or none when it is absent or null.
  const nlohmann::json* find(std::string_view key) const;

  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  // A non-negative integer up to 2^64 - 1: a negative one is an invalid value, a number with a
  // fraction or an exponent an invalid type.
  std::optional<std::uint64_t> opt_unsigned(std::string_view key) const;

  // A record through its own reader.
  template <class T>
  T read(std::string_view key,
         std::expected<T, codec::ReadError> (*reader)(const nlohmann::json&)) const {
    const nlohmann::json* value = find(key);
    if (!value) missing(key);
    auto read = reader(*value);
    if (!read) bad(key, read.error());
    return std::move(*read);
  }
  template <class T>
  std::optional<T> read_opt(std::string_view key, std::expected<T, codec::ReadError> (*reader)(
                                                      const nlohmann::json&)) const {
    const nlohmann::json* value = find(key);
    if (!value) return std::nullopt;
    auto read = reader(*value);
    if (!read) bad(key, read.error());
    return std::move(*read);
  }
  // The refusals every decoder shares.
  [[noreturn]] void missing(std::string_view key) const;
  [[noreturn]] void bad(std::string_view key, const codec::ReadError& error) const;
  // Refuses unless the caller is the window `label`.
  void require_window(std::string_view label, std::string_view refusal) const;

 private:
  std::string_view command_;
  const codec::JsonObject& args_;
  std::string label_;
  std::shared_ptr<const CommandHandles> handles_;
};

// "command `<command>`, argument `<key>`: <message>".
std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view message);
// The text of a body that ended by an exception instead of a result.
std::string panicked_text(const char* message);

struct CommandEntry {
  std::string_view name;
  Execution execution;
  Prepared (*decode)(const Call& call);
};

// Every command, group after group; names are unique.
std::span<const CommandEntry> command_table();
// The entry of exactly this name (no case folding, no trimming), or none.
const CommandEntry* find_command(std::string_view name);

// Runs `body` on the runtime's blocking pool and hands its outcome to `done` there; a body that
// throws gives the panicked text instead.
void run_blocking(platform::TaskRuntime& runtime, Body body, Finish done);

// Takes the call when its name is a command and answers it once: before returning for a sync
// command, later from a task otherwise. False for any other name, with `reply` untouched.
bool dispatch_command(std::shared_ptr<const CommandHandles> handles, platform::Invocation call,
                      platform::Reply& reply);
// The same for a call already matched to `entry`.
void dispatch_entry(const CommandEntry& entry, std::shared_ptr<const CommandHandles> handles,
                    platform::Invocation call, platform::Reply reply);

// The decoder of a command that is named but whose work this program does not carry yet: it
// refuses every call with a text naming the command.
Prepared unavailable(const Call& call);

}  // namespace pivora::desktop::commands
