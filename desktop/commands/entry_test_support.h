// Running one command through the dispatcher, on a shell without windows on screen, and waiting
// for its one answer: the value's JSON text, or the failure's text.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/app/app_state.h"
#include "desktop/app/testing/fake_shell.h"
#include "desktop/commands/dispatch.h"
#include "desktop/context/chosen_paths.h"

namespace pivora::desktop::commands::testing {

// The handles of a program over `shell` and `state`, with nothing chosen in a dialog.
inline std::shared_ptr<const CommandHandles> handles_for(platform::Shell& shell,
                                                         const app::AppState& state) {
  auto handles = std::make_shared<CommandHandles>();
  handles->shell = &shell;
  handles->state = std::make_shared<app::AppState>(state.clone());
  handles->chosen = std::make_shared<context::ChosenPaths>();
  return handles;
}

// The answer of one call; a failure comes back as its text.
inline Outcome run_command(const std::shared_ptr<const CommandHandles>& handles,
                           const std::string& command,
                           const nlohmann::json& args = nlohmann::json::object(),
                           const std::string& label = "main") {
  auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto answered = answer->get_future();
  platform::Reply reply(command, [answer](bool ok, std::string json) {
    answer->set_value({ok, std::move(json)});
  });
  if (!dispatch_command(handles, {command, codec::JsonObject(args), label}, reply)) {
    return std::unexpected("(not a command: " + command + ")");
  }
  // Generous: a loaded machine may take long, a lost answer fails instead of hanging.
  if (answered.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    return std::unexpected("(no answer from " + command + ")");
  }
  auto [ok, json] = answered.get();
  if (ok) return json;
  const auto text = nlohmann::json::parse(json, nullptr, false);
  if (!text.is_string()) return std::unexpected("(failure that is not a text: " + json + ")");
  return std::unexpected(text.get<std::string>());
}

// A failure's text, or a note that the call succeeded.
inline std::string failure_of(const Outcome& outcome) {
  return outcome ? "(succeeded: " + *outcome + ")" : outcome.error();
}

}  // namespace pivora::desktop::commands::testing
