// The runtime with the hiding controller over a lease helper played by the test: a mapping with
// automatic hiding hides the controller before its outputs, keeps the helper's heartbeats going
// and releases the hiding on stop; the start's recovery reports a record it cannot restore.
#include "host/hiding_controller.h"

#include "hiding/testing/fake_lease_helper.h"
#include "host/runtime_fixture.h"

namespace pivora::host::testing {
namespace {

namespace vis = hiding;
using vis::testing::kFakeTarget;

class HidingRuntimeTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    if (IsSkipped()) return;
    vis::HidingServices s;
    s.clock = &clock_;
    s.sleep = [this](std::chrono::milliseconds d) {
      clock_.advance(d);
      helper_.step();
    };
    s.start_helper = [this]() -> std::expected<vis::HelperConnection, codec::Error> {
      return helper_.connect();
    };
    s.resolve = [](const std::string&, const std::optional<std::string>&) -> vis::TargetsResult {
      return std::vector<std::string>{kFakeTarget};
    };
    s.record_exists = [this]() -> std::expected<bool, codec::Error> { return record_; };
    s.data_dir_set = [] { return true; };
    s.poll_output_session = []() -> std::expected<void, codec::Error> { return {}; };
    rt_->visibility = hiding_controller(std::move(s));
  }
  // Passes 1 ms apart, the helper answering between them.
  void helper_passes(int n) {
    for (int i = 0; i < n; ++i) {
      helper_.step();
      ASSERT_TRUE(pass().has_value());
      clock_.advance(1ms);
    }
  }
  template <class M>
  std::size_t count_of() const {
    return static_cast<std::size_t>(
        std::count_if(helper_.received.begin(), helper_.received.end(),
                      [](const vis::Control& c) { return std::holds_alternative<M>(c); }));
  }

  vis::testing::FakeHelper helper_{clock_};
  bool record_ = false;
};

TEST_F(HidingRuntimeTest, AMappingHidesItsControllerUntilItStops) {
  pad_id_ = add_stub_pad({{"path", kPadPath}});
  start_runtime(*rt_);
  EXPECT_EQ(helper_.started, 0);  // no record: no helper at start
  request(start_line({{"emit", true}, {"output_backend", "legacy"}}));
  helper_passes(3);
  ASSERT_EQ(rt_->status.state, "running") << rt_->status.message;
  const records::VisibilityStatus hidden{true, true, {kFakeTarget}, std::nullopt};
  EXPECT_EQ(rt_->status.visibility, hidden);
  ASSERT_GE(helper_.received.size(), 3u);
  EXPECT_EQ(helper_.received[0], vis::Control(vis::Acquire{kPadPath, std::nullopt}));
  EXPECT_EQ(helper_.received[1], vis::Control(vis::Preparing{}));
  EXPECT_EQ(helper_.received[2], vis::Control(vis::Verify{{}, false}));
  // Heartbeats keep the hiding while the mapping runs.
  helper_passes(1500);
  EXPECT_EQ(rt_->status.state, "running") << rt_->status.message;
  EXPECT_GE(count_of<vis::Heartbeat>(), 3u);
  EXPECT_EQ(rt_->status.visibility, hidden);
  request(R"({"id":8,"type":"stop"})");
  helper_passes(2);
  EXPECT_EQ(rt_->status.state, "idle");
  EXPECT_EQ(rt_->status.visibility, records::VisibilityStatus{});
  EXPECT_EQ(count_of<vis::Release>(), 1u);
  EXPECT_EQ(count_of<vis::Shutdown>(), 1u);
}

TEST_F(HidingRuntimeTest, AHelperThatExitsStopsTheMapping) {
  pad_id_ = add_stub_pad({{"path", kPadPath}});
  start_runtime(*rt_);
  request(start_line({{"emit", true}, {"output_backend", "legacy"}}));
  helper_passes(3);
  ASSERT_EQ(rt_->status.state, "running") << rt_->status.message;
  helper_.exit();
  helper_passes(1);
  EXPECT_EQ(rt_->status.state, "faulted");
  EXPECT_EQ(rt_->status.message, "输出已暂停：手柄隐藏恢复进程已退出，已停止映射");
  EXPECT_FALSE(rt_->status.emitting);
}

TEST_F(HidingRuntimeTest, ARecordThatCannotBeRestoredFaultsTheStart) {
  record_ = true;
  helper_.first = vis::Reply(vis::Error{"上次隐藏尚未恢复：HidHide 拒绝写入"});
  start_runtime(*rt_);
  EXPECT_EQ(rt_->status.state, "faulted");
  EXPECT_EQ(rt_->status.message, "上次隐藏恢复未完成：上次隐藏尚未恢复：HidHide 拒绝写入");
  // The next start, the fault gone, restores it through a new helper.
  helper_.first.reset();
  start_runtime(*rt_);
  EXPECT_EQ(helper_.started, 2);
  EXPECT_EQ(count_of<vis::Recover>(), 1u);
  EXPECT_EQ(rt_->status.visibility, records::VisibilityStatus{});
}

}  // namespace
}  // namespace pivora::host::testing
