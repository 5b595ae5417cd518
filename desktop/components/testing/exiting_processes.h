#pragma once

// The stand-in's processes with every started installer ending with a chosen code: Linux exit
// statuses stop at 255, Windows installers' codes do not. The program still runs, so what it
// records is there to read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pivora/platform/processes.h"

namespace pivora::desktop::components::testing {

class ExitingProcesses final : public platform::Processes {
 public:
  explicit ExitingProcesses(std::shared_ptr<platform::Processes> inner)
      : inner_(std::move(inner)) {}
  std::expected<int, std::string> run(const std::filesystem::path& p,
                                      const std::vector<std::string>& a,
                                      platform::ChildStreams s) override {
    return inner_->run(p, a, s);
  }
  std::uint32_t start_elevated(const std::filesystem::path& p, const std::string& a) override {
    return inner_->start_elevated(p, a);
  }
  std::expected<std::unique_ptr<platform::ProcessHandle>, std::uint32_t> start_elevated_process(
      const std::filesystem::path& p, const std::string& a) override {
    return inner_->start_elevated_process(p, a);
  }
  std::expected<std::unique_ptr<platform::ProcessHandle>, std::uint32_t> start_elevated_in(
      const std::filesystem::path& p, const std::string& a,
      const std::filesystem::path& d) override {
    return ending(inner_->start_elevated_in(p, a, d));
  }
  std::expected<std::unique_ptr<platform::ProcessHandle>, std::uint32_t> start_opened_in(
      const std::filesystem::path& p, const std::string& a,
      const std::filesystem::path& d) override {
    return ending(inner_->start_opened_in(p, a, d));
  }
  std::optional<std::filesystem::path> windows_directory() override {
    return inner_->windows_directory();
  }
  std::optional<std::filesystem::path> system_directory() override {
    return inner_->system_directory();
  }
  std::uint32_t code = 0;

 private:
  class Ended final : public platform::ProcessHandle {
   public:
    Ended(std::unique_ptr<platform::ProcessHandle> inner, std::uint32_t code)
        : inner_(std::move(inner)), code_(code) {}
    std::uint32_t id() const override { return inner_->id(); }
    bool has_exited() override { return inner_->has_exited(); }
    std::expected<std::uint32_t, std::string> wait_exit_code() override {
      auto ended = inner_->wait_exit_code();
      if (!ended) return ended;
      return code_;
    }

   private:
    std::unique_ptr<platform::ProcessHandle> inner_;
    std::uint32_t code_;
  };

  std::expected<std::unique_ptr<platform::ProcessHandle>, std::uint32_t> ending(
      std::expected<std::unique_ptr<platform::ProcessHandle>, std::uint32_t> started) {
    if (!started) return started;
    return std::make_unique<Ended>(std::move(*started), code);
  }

  std::shared_ptr<platform::Processes> inner_;
};

}  // namespace pivora::desktop::components::testing
