#include "host/testing/tessel_harness.h"

namespace pivora::e2e {
namespace {

using Stream = platform::ChildProcess::Stream;
using Kind = platform::ChildProcess::Line::Kind;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

platform::SpawnOptions spawn_options(const TesselOptions& options) {
  platform::SpawnOptions spawn;
  spawn.environment = options.environment;
  if (options.data_dir)
    spawn.environment.emplace_back("PIVORA_DATA_DIR", options.data_dir->string());
  if (options.runtime_dir) {
    spawn.environment.emplace_back("XDG_RUNTIME_DIR", options.runtime_dir->string());
  }
  if (options.stub_script) {
    spawn.environment.emplace_back("PIVORA_SDL_STUB_SCRIPT", options.stub_script->string());
  }
  return spawn;
}

// Every line of one stream until it ends or the deadline passes.
std::string read_stream(platform::ChildProcess& child, Stream stream, Clock::time_point deadline) {
  std::string text;
  for (;;) {
    auto line = child.read_line(stream, left_until(deadline));
    if (line.kind == Kind::timed_out) return text;
    text += line.text;
    if (line.kind == Kind::ended) return text;
    text += '\n';
  }
}

}  // namespace

std::expected<TesselRun, std::string> run_tessel(const TesselOptions& options,
                                                 std::chrono::milliseconds timeout) {
  auto child = platform::spawn_piped(options.program, options.arguments, spawn_options(options));
  if (!child) return std::unexpected(child.error());
  (*child)->close_input();
  const auto deadline = Clock::now() + timeout;
  TesselRun run;
  run.out = read_stream(**child, Stream::output, deadline);
  run.err = read_stream(**child, Stream::errors, deadline);
  const auto status = (*child)->wait(left_until(deadline));
  if (!status) return std::unexpected("tessel did not end in time");
  run.status = *status;
  return run;
}

std::expected<Tessel, std::string> Tessel::start(const TesselOptions& options) {
  auto child = platform::spawn_piped(options.program, options.arguments, spawn_options(options));
  if (!child) return std::unexpected(child.error());
  return Tessel(std::move(*child));
}

bool Tessel::send(std::string_view line) {
  std::string text(line);
  text += '\n';
  return child_->write_input(text).has_value();
}

std::optional<nlohmann::json> Tessel::next_event(std::chrono::milliseconds timeout) {
  if (ended_) return std::nullopt;
  auto line = child_->read_line(Stream::output, timeout);
  if (line.kind == Kind::timed_out) return std::nullopt;
  if (line.kind == Kind::ended) {
    ended_ = true;
    if (line.text.empty()) return std::nullopt;
  }
  nlohmann::json event = nlohmann::json::parse(line.text, nullptr, false);
  if (event.is_discarded()) return nlohmann::json{{"unparsed", line.text}};
  return event;
}

std::optional<nlohmann::json> Tessel::wait_for(
    const std::function<bool(const nlohmann::json&)>& wanted, std::chrono::milliseconds timeout,
    std::vector<nlohmann::json>* seen) {
  const auto deadline = Clock::now() + timeout;
  while (!ended_) {
    auto event = next_event(left_until(deadline));
    if (!event) {
      if (Clock::now() >= deadline) return std::nullopt;
      continue;
    }
    if (seen) seen->push_back(*event);
    if (wanted(*event)) return event;
  }
  return std::nullopt;
}

std::vector<nlohmann::json> Tessel::drain(std::chrono::milliseconds timeout) {
  std::vector<nlohmann::json> seen;
  wait_for([](const nlohmann::json&) { return false; }, timeout, &seen);
  return seen;
}

void Tessel::close_input() {
  child_->close_input();
}

std::optional<int> Tessel::wait_exit(std::chrono::milliseconds timeout) {
  return child_->wait(timeout);
}

std::string Tessel::errors(std::chrono::milliseconds timeout) {
  return read_stream(*child_, Stream::errors, Clock::now() + timeout);
}

}  // namespace pivora::e2e
