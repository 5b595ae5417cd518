/*
 * Looks up a page's call by name, reads its arguments through the entry's decoder and runs the
 * work the decoder hands back. dispatch_command finds the entry, dispatch_entry picks the thread
 * by execution kind, and run_call decodes and then runs or starts the body. Refusals and
 * exceptions from decoders and bodies become failure texts on the way, so they end in the reply
 * instead of unwinding the thread. The command table and its name index are built once on first
 * use and only read afterwards.
 */
#include "desktop/commands/dispatch.h"

#include <cstdlib>
#include <exception>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/json_text.h"
#include "codec/record.h"
#include "desktop/commands/command_groups.h"
#include "desktop/commands/reply.h"

namespace pivora::desktop::commands {
namespace {

// The runtime the handles name, else the shell's own.
platform::TaskRuntime& runtime_of(const CommandHandles& handles) {
  // The shell is read only when no runtime is named, so a test can set a runtime and leave the
  // shell null.
  return handles.runtime ? *handles.runtime : handles.shell->runtime();
}

// The success value is already JSON text and is passed on as it stands, while the error is plain
// text.
void answer(platform::Reply& reply, const Outcome& outcome) {
  if (outcome) {
    reply.resolve(*outcome);
  } else {
    reply.reject(outcome.error());
  }
}

Outcome guarded(const Body& body) {
  try {
    return body();
  } catch (const std::exception& failure) {
    return std::unexpected(panicked_text(failure.what()));
  } catch (...) {
    return std::unexpected(panicked_text(nullptr));
  }
}

// Refusal does not derive from std::exception, so it needs its own handler. Its text goes out
// unchanged, while other exceptions get the panicked form.
std::expected<Prepared, std::string> decode(const CommandEntry& entry, const Call& call) {
  try {
    return entry.decode(call);
  } catch (const Refusal& refusal) {
    return std::unexpected(refusal.text);
  } catch (const std::exception& failure) {
    return std::unexpected(panicked_text(failure.what()));
  } catch (...) {
    return std::unexpected(panicked_text(nullptr));
  }
}

// Decodes the call and runs what it prepared: a body here, or on the blocking pool for a pool
// command; an asynchronous body is started here and answers when it finishes.
void run_call(const CommandEntry& entry, const std::shared_ptr<const CommandHandles>& handles,
              const platform::Invocation& invocation,
              const std::shared_ptr<platform::Reply>& slot) {
  // Copies of finish share the slot, so the reply stays alive until the last holder lets go.
  Finish finish = [slot](Outcome outcome) { answer(*slot, outcome); };
  auto prepared = [&] {
    // The Call views the invocation's command and refers to its args, and it is gone before the
    // body runs, so a decoder must copy what its body needs.
    const Call call(invocation.command, invocation.args, invocation.label, handles);
    return decode(entry, call);
  }();
  if (!prepared) {
    finish(std::unexpected(std::move(prepared.error())));
    return;
  }
  if (auto* body = std::get_if<Body>(&*prepared)) {
    if (entry.execution == Execution::pool) {
      run_blocking(runtime_of(*handles), std::move(*body), std::move(finish));
    } else {
      finish(guarded(*body));
    }
    return;
  }
  // An AsyncBody starts on this thread whatever the execution kind. It gets a copy of finish,
  // which leaves this one usable in the handlers.
  try {
    std::get<AsyncBody> (*prepared)(finish);
  } catch (const std::exception& failure) {
    finish(std::unexpected(panicked_text(failure.what())));
  } catch (...) {
    finish(std::unexpected(panicked_text(nullptr)));
  }
}

template <class T>
T read_primitive(const Call& call, std::string_view key, const nlohmann::json& value) {
  auto read = codec::read_json_value_as<T>(value);
  // bad never returns, so the dereference below is reached only with a value.
  if (!read) call.bad(key, read.error());
  return std::move(*read);
}

}  // namespace

Call::Call(std::string_view command, const codec::JsonObject& args, std::string_view label,
           std::shared_ptr<const CommandHandles> handles)
    : command_(command), args_(args), label_(label), handles_(std::move(handles)) {}

const nlohmann::json* Call::find(std::string_view key) const {
  const nlohmann::json& object = args_.get();
  // Arguments that are not an object behave as if no key was given.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(std::string(key));
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::string Call::text(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (!value) missing(key);
  return read_primitive<std::string>(*this, key, *value);
}

std::optional<std::string> Call::opt_text(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (!value) return std::nullopt;
  return read_primitive<std::string>(*this, key, *value);
}

bool Call::boolean(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (!value) missing(key);
  return read_primitive<bool>(*this, key, *value);
}

std::optional<bool> Call::opt_boolean(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (!value) return std::nullopt;
  return read_primitive<bool>(*this, key, *value);
}

std::optional<std::uint64_t> Call::opt_unsigned(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (!value) return std::nullopt;
  return read_primitive<std::uint64_t>(*this, key, *value);
}

void Call::missing(std::string_view key) const {
  throw Refusal{argument_error(command_, key, "missing required key `" + std::string(key) + "`")};
}

void Call::bad(std::string_view key, const codec::ReadError& error) const {
  std::string message = error.message;
  // Path parts 1 and text add " (at 1.text)"; an empty path adds nothing.
  if (!error.key_path.empty()) {
    message += " (at ";
    for (std::size_t i = 0; i < error.key_path.size(); ++i) {
      if (i > 0) message += '.';
      message += error.key_path[i];
    }
    message += ')';
  }
  throw Refusal{argument_error(command_, key, message)};
}

void Call::require_window(std::string_view label, std::string_view refusal) const {
  if (label_ != label) throw Refusal{std::string(refusal)};
}

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view message) {
  std::string text = "command `";
  text += command;
  text += "`, argument `";
  text += key;
  text += "`: ";
  text += message;
  return text;
}

std::string panicked_text(const char* message) {
  std::string text = "task panicked";
  if (message && *message) {
    text += ": ";
    text += message;
  }
  return text;
}

std::string json_string(std::string_view text) {
  std::string out;
  codec::append_json_string(out, text);
  return out;
}

Prepared unavailable(const Call& call) {
  throw Refusal{"command `" + std::string(call.command()) + "` is not available yet"};
}

std::span<const CommandEntry> command_table() {
  // A local static is initialised once even when first calls race. The vector does not change
  // afterwards, so the entry pointers find_command keeps stay valid.
  static const std::vector<CommandEntry> table = [] {
    std::vector<CommandEntry> all;
    for (const auto group : command_groups()) {
      for (const auto& entry : group()) all.push_back(entry);
    }
    return all;
  }();
  return table;
}

const CommandEntry* find_command(std::string_view name) {
  static const std::unordered_map<std::string_view, const CommandEntry*> by_name = [] {
    std::unordered_map<std::string_view, const CommandEntry*> map;
    for (const auto& entry : command_table()) {
      // Two entries of one name would make the table ambiguous: a build fault, not a state.
      if (!map.emplace(entry.name, &entry).second) std::abort();
    }
    return map;
  }();
  const auto found = by_name.find(name);
  return found == by_name.end() ? nullptr : found->second;
}

void run_blocking(platform::TaskRuntime& runtime, Body body, Finish done) {
  // guarded turns a throw from the body into an outcome, so done is still called.
  runtime.spawn_blocking([body = std::move(body), done = std::move(done)] { done(guarded(body)); });
}

bool dispatch_command(std::shared_ptr<const CommandHandles> handles, platform::Invocation call,
                      platform::Reply& reply) {
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  // The reply is moved from only after the lookup succeeded; on false the caller can still answer
  // with it.
  dispatch_entry(*entry, std::move(handles), std::move(call), std::move(reply));
  return true;
}

void dispatch_entry(const CommandEntry& entry, std::shared_ptr<const CommandHandles> handles,
                    platform::Invocation call, platform::Reply reply) {
  auto slot = std::make_shared<platform::Reply>(std::move(reply));
  if (entry.execution == Execution::sync) {
    run_call(entry, handles, call, slot);
    return;
  }
  auto& runtime = runtime_of(*handles);
  // Decoding happens inside the task as well, so a pool command takes two hops: this task, then
  // the blocking pool for its body. The entry is captured by reference and has to outlive the
  // task, which table entries do.
  runtime.spawn([&entry, handles = std::move(handles), call = std::move(call), slot] {
    run_call(entry, handles, call, slot);
  });
}

}  // namespace pivora::desktop::commands
