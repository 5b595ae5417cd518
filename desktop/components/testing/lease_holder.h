#pragma once

// Another process holding the mapping lease, as the engine's hiding lease helper does while it
// controls HidHide: a shell that takes the named mutex's ownership lock in the runtime directory
// the test points XDG_RUNTIME_DIR at, and keeps it until the holder is dropped.

#include <chrono>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "hiding/lease_helper.h"
#include "pivora/platform/processes.h"
#include "platform/testing/runtime_dir.h"

namespace pivora::desktop::components::testing {

class LeaseHolder {
 public:
  explicit LeaseHolder(const std::filesystem::path& runtime_dir) : runtime_(runtime_dir) {
    // Creating the mutex once makes its private folder; the ownership lock file lies in it.
    EXPECT_TRUE(
        platform::acquire_named_mutex(hiding::kMappingLeaseName, std::chrono::milliseconds(0)));
    const auto lock = runtime_dir / "pivora" / "owner-Local_Pivora.HidHide.MappingLease.lock";
    auto holder = platform::spawn_piped(
        "/bin/sh", {"-c", "exec 9>'" + lock.string() + "'; flock 9; echo held; exec sleep 60"});
    EXPECT_TRUE(holder) << holder.error();
    if (!holder) return;
    holder_ = std::move(*holder);
    EXPECT_EQ(
        holder_->read_line(platform::ChildProcess::Stream::output, std::chrono::seconds(10)).text,
        "held");
  }

 private:
  platform::testing::RuntimeDir runtime_;
  std::unique_ptr<platform::ChildProcess> holder_;  // killed and reaped when dropped
};

}  // namespace pivora::desktop::components::testing
