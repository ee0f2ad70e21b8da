// The copy workers' count while copies wait: it doubles while each doubling raises the copies
// a second, stays once one does not, and never moves for copies that take what their bytes need.
#include "copy/latency_growth.h"

#include <gtest/gtest.h>

namespace {

using copy::LatencyGrowth;
using namespace std::chrono_literals;

class LatencyGrowthTest : public ::testing::Test {
 protected:
  // `copies` copies that each took `took` end over `span`; returns the workers then wanted.
  std::size_t window(int copies, LatencyGrowth::Clock::duration took,
                     LatencyGrowth::Clock::duration span, std::size_t queued = 1000) {
    for (int i = 0; i < copies; ++i) growth_.ended(took, 8192);
    now_ += span;
    workers_ = growth_.wanted(workers_, queued, now_);
    return workers_;
  }
  LatencyGrowth::Clock::time_point now_ = LatencyGrowth::Clock::now();
  LatencyGrowth growth_{64, now_};
  std::size_t workers_ = 4;
};

TEST_F(LatencyGrowthTest, WaitingCopiesDoubleTheWorkersWhileTheThroughputRises) {
  EXPECT_EQ(window(40, 5ms, 50ms), 8u);
  EXPECT_EQ(window(80, 5ms, 50ms), 16u);
  EXPECT_EQ(window(160, 5ms, 50ms), 32u);
  EXPECT_EQ(window(320, 5ms, 50ms), 64u);
  EXPECT_EQ(window(640, 5ms, 50ms), 64u);  // the bound
}

TEST_F(LatencyGrowthTest, ADoublingThatGainsNothingIsTheLast) {
  EXPECT_EQ(window(40, 5ms, 50ms), 8u);
  EXPECT_EQ(window(42, 5ms, 50ms), 8u);
  EXPECT_EQ(window(40, 5ms, 50ms), 8u);
  EXPECT_EQ(window(400, 5ms, 50ms), 8u);
}

TEST_F(LatencyGrowthTest, CopiesThatTakeWhatTheirBytesNeedAddNoWorker) {
  for (int i = 0; i < 20; ++i) EXPECT_EQ(window(1000, 40us, 50ms), 4u);
  // A large file that takes long for its size does not wait either.
  for (int i = 0; i < 100; ++i) growth_.ended(100ms, std::uint64_t{64} << 20);
  now_ += 50ms;
  EXPECT_EQ(growth_.wanted(4, 1000, now_), 4u);
}

TEST_F(LatencyGrowthTest, NoWorkerIsAddedWhileTheWalkKeepsTheQueueShort) {
  EXPECT_EQ(window(40, 5ms, 50ms, 2), 4u);
  EXPECT_EQ(window(40, 5ms, 50ms), 8u);
}

}  // namespace
