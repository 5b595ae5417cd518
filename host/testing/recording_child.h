// The engine's end of a guardian for tests: every lease line written is kept, and the child can
// be made to have exited or its pipe to break.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pivora/platform/processes.h"

namespace pivora::host::testing {

class RecordingChild final : public platform::ChildProcess {
 public:
  std::uint32_t id() const override { return 1; }
  std::expected<void, std::string> write_input(std::string_view data) override {
    if (broken) return std::unexpected(std::string("Broken pipe"));
    lines.emplace_back(data);
    if (log != nullptr) log->push_back("lease " + std::string(data.substr(0, data.size() - 1)));
    return {};
  }
  void close_input() override {}
  Line read_line(Stream, std::chrono::milliseconds) override { return {}; }
  std::optional<int> exit_code() override { return exited; }
  void terminate(bool) override {}
  std::optional<int> wait(std::chrono::milliseconds) override { return exited; }
  void detach() override {}

  std::vector<std::string> lines;
  // A log shared with other recorders, to check the order of leases and outputs.
  std::vector<std::string>* log = nullptr;
  std::optional<int> exited;
  bool broken = false;
};

}  // namespace pivora::host::testing
