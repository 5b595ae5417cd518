// A new empty directory for one test, removed with it: data directories (and the named objects
// kept in their namespaces) of tests running in parallel, in several build trees, never meet.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "pivora/platform/context.h"

namespace pivora::platform::testing {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("pivora_" + name + "_" + (test != nullptr ? test->name() : "") + "_" +
             std::to_string(std::random_device{}()) + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The platform over this folder as the data directory.
  Context context() const { return Context(path_); }

 private:
  std::filesystem::path path_;
};

}  // namespace pivora::platform::testing
