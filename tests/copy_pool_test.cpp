// The copy engine on its own: every job handed over is copied or reported once, whatever the
// number of workers and however the pool grows; jobs not begun can be taken back.
#include "copy/copy_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "support/counted_allocations.h"
#include "support/temp_dir.h"

namespace {

using copy::CopyJob;
using copy::CopyOutcome;
using copy::CopyPool;
using test::read_file;
using test::write_file;

class CopyPoolTest : public ::testing::Test {
 protected:
  // `count` sources, every seventh missing, every tenth large enough to make the pool grow.
  void SetUp() override {
    for (int i = 0; i < count; ++i) {
      if (i % 7 == 3) continue;
      const std::size_t size = static_cast<std::size_t>(i % 10 == 0 ? (1 << 20) + i : 100 + i);
      write_file(dir_ / ("in/" + std::to_string(i)),
                 std::string(size, static_cast<char>('a' + i % 26)));
    }
    open_out();
  }
  void open_out() {
    std::filesystem::remove_all(dir_ / "out");
    std::filesystem::create_directory(dir_ / "out");
    fs::Result<fs::Folder> out = fs::Folder::open((dir_ / "out").string().c_str());
    ASSERT_TRUE(out.ok());
    out_ = std::move(*out);
    fs::Result<fs::Folder> in = fs::Folder::open((dir_ / "in").string().c_str());
    ASSERT_TRUE(in.ok());
    in_ = std::make_shared<const fs::Folder>(std::move(*in));
  }
  CopyJob job(int i) const {
    CopyJob made;
    made.line = static_cast<std::size_t>(i);
    made.folder = in_;
    made.name = std::to_string(i);
    made.new_name = std::to_string(i);
    return made;
  }
  // A pool whose queue holds at most `limit` jobs.
  static copy::PoolOptions queued(std::size_t limit) {
    copy::PoolOptions options;
    options.queue_limit = limit;
    return options;
  }
  static constexpr int count = 300;
  test::TempDir dir_;
  fs::Folder out_;
  std::shared_ptr<const fs::Folder> in_;
};

TEST_F(CopyPoolTest, EveryJobIsCopiedOrReportedOnce) {
  for (const auto& [first, most] : {std::pair{1, 1}, {2, 2}, {3, 12}, {8, 8}}) {
    open_out();
    std::multiset<std::size_t> failed;
    {
      CopyPool pool(out_, {first, most}, queued(16));
      for (int i = 0; i < count; ++i) {
        pool.submit(job(i));
        for (const CopyOutcome& outcome : pool.take_failures()) failed.insert(outcome.job.line);
      }
      EXPECT_TRUE(pool.finish().empty());
      for (const CopyOutcome& outcome : pool.take_failures()) {
        EXPECT_FALSE(outcome.status.reason.empty());
        failed.insert(outcome.job.line);
      }
    }
    for (int i = 0; i < count; ++i) {
      const bool missing = i % 7 == 3;
      EXPECT_EQ(failed.count(static_cast<std::size_t>(i)), missing ? 1u : 0u) << i;
      if (missing) continue;
      EXPECT_EQ(read_file(dir_ / ("out/" + std::to_string(i))),
                read_file(dir_ / ("in/" + std::to_string(i))))
          << first << " workers, file " << i;
    }
  }
}

// Workers that find no memory to take or record a copy end the pool's work with that reason: a
// copy under way ends or fails, what waits is taken back, and nothing waits for memory.
TEST_F(CopyPoolTest, WorkersWithoutMemoryEndThePoolsWorkAndWaitForNone) {
  if (!test::allocations_counted()) GTEST_SKIP() << "the sanitizer's runtime is the allocator";
  const auto copy_all = [this] {
    test::NoMemoryForOtherThreads::allocating_thread();
    CopyPool pool(out_, {2, 4}, queued(16));
    for (int i = 0; i < count; ++i) pool.submit(job(i));
    const std::size_t taken_back = pool.finish().size();
    const std::size_t failed = pool.take_failures().size();
    EXPECT_TRUE(pool.out_of_memory());
    return std::pair{taken_back + failed, pool.copies_made()};
  };
  const test::NoMemoryForOtherThreads no_memory;
  auto done = std::async(std::launch::async, copy_all);
  // A wait that nothing ends is a hang: told, and the test program ended.
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "the pool waited for memory for a minute\n");
    std::_Exit(1);
  }
  const auto [not_made, made] = done.get();
  // Each job copied, or failed or taken back: none lost, none twice.
  EXPECT_EQ(not_made + made, static_cast<std::size_t>(count));
}

// A reused copy means no copy and no bytes counted; where none is, the copy made under the
// reuse's name, and told so.
TEST_F(CopyPoolTest, AReusedCopyIsNotCopiedNorCounted) {
  struct Told final : copy::Reuse {
    bool stands = false;
    int asked = 0;
    int made = 0;
    std::string name;
    bool reused(const CopyJob&, fs::FileId&) override {
      ++asked;
      return stands;
    }
    void copied(bool ok) override { made += ok ? 1 : 0; }
    bool likely() const override { return true; }
    const std::string& copy_name() const override { return name; }
  };
  std::vector<Told> told(40);
  std::uint64_t expected_bytes = 0;
  {
    CopyPool pool(out_, {4, 4});
    for (int i = 1; i <= 40; ++i) {
      Told& stand_in = told[static_cast<std::size_t>(i - 1)];
      stand_in.stands = i % 3 != 0 && i % 7 != 3;
      CopyJob one = job(i);
      stand_in.name = "w" + std::to_string(i);
      one.reuse = &stand_in;
      if (!stand_in.stands && i % 7 != 3)
        expected_bytes += std::filesystem::file_size(dir_ / ("in/" + std::to_string(i)));
      pool.submit(std::move(one));
    }
    EXPECT_TRUE(pool.finish().empty());
    EXPECT_EQ(pool.bytes_copied(), expected_bytes);
  }
  for (int i = 1; i <= 40; ++i) {
    const Told& stand_in = told[static_cast<std::size_t>(i - 1)];
    EXPECT_EQ(stand_in.asked, 1) << i;
    EXPECT_FALSE(std::filesystem::exists(dir_ / ("out/" + std::to_string(i)))) << i;
    const bool copied = !stand_in.stands && i % 7 != 3;
    EXPECT_EQ(stand_in.made, copied ? 1 : 0) << i;
    EXPECT_EQ(std::filesystem::exists(dir_ / ("out/w" + std::to_string(i))), copied) << i;
  }
}

TEST_F(CopyPoolTest, JobsNotBegunCanBeTakenBack) {
  // A first copy long enough that the other jobs are still waiting when they are taken back.
  write_file(dir_ / "in/0", std::string(std::size_t{64} << 20, 'a'));
  CopyPool pool(out_, {1, 1}, queued(64));
  for (int i = 0; i < 60; ++i) pool.submit(job(i));
  const std::vector<CopyJob> cancelled = pool.cancel_waiting();
  EXPECT_TRUE(pool.finish().empty());
  // Only the missing sources among those begun fail.
  for (const CopyOutcome& failed : pool.take_failures()) EXPECT_EQ(failed.job.line % 7, 3u);
  EXPECT_FALSE(cancelled.empty());
  // What was taken back was never copied; everything else was.
  std::set<std::size_t> back;
  for (const CopyJob& job : cancelled) back.insert(job.line);
  EXPECT_EQ(back.size(), cancelled.size());
  for (int i = 0; i < 60; ++i) {
    if (i % 7 == 3) continue;
    const bool copied = std::filesystem::exists(dir_ / ("out/" + std::to_string(i)));
    EXPECT_NE(copied, back.count(static_cast<std::size_t>(i)) == 1) << i;
  }
}

// Copies failing on every worker at once while the walk's thread takes the failures, as a run
// of thousands of dangling links does: each failure is taken once, whole.
TEST_F(CopyPoolTest, ManyFailedCopiesAtOnceAreEachTakenOnce) {
  static constexpr std::size_t failing = 20000;
  std::vector<int> taken(failing, 0);
  const auto take = [&taken](CopyPool& pool) {
    for (const CopyOutcome& outcome : pool.take_failures()) {
      ASSERT_LT(outcome.job.line, failing);
      ++taken[outcome.job.line];
      EXPECT_EQ(outcome.status.kind, fs::ErrorKind::not_found) << outcome.status.reason;
    }
  };
  {
    CopyPool pool(out_, {8, 8}, queued(64));
    for (std::size_t i = 0; i < failing; ++i) {
      CopyJob one = job(static_cast<int>(i));
      one.name = "missing-" + one.name;
      pool.submit(std::move(one));
      take(pool);
    }
    EXPECT_TRUE(pool.finish().empty());
    take(pool);
  }
  EXPECT_EQ(static_cast<std::size_t>(std::count(taken.begin(), taken.end(), 1)), failing);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "out"));
}

// The latency model's time for the pool, the same whatever the machine's load: the walk's
// thread (the test's) reads a time that moves on 5 ms at each look, and each copy takes exactly
// `copy_takes`. The workers' first copies wait until every job is handed over, and the copies
// after the first window's until the walk looks at the time again, so that the pool judges its
// copies with the queue full. A wait that nothing ends (a pool that never looks at the time)
// is given up after `patience`, told by `stalled`, and the copies go on unheld.
class ScriptedTime {
 public:
  using Clock = copy::LatencyGrowth::Clock;
  explicit ScriptedTime(Clock::duration copy_takes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    walk_ = std::this_thread::get_id();
    copy_takes_ = copy_takes;
    handed_over_ = false;
    looks_ = ended_ = 0;
    gate_ = -1;
    stalled_ = nullptr;
  }
  // The copies whose end was read.
  static long copies_timed() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }
  // What a copy waited for in vain, if it did.
  static const char* stalled() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stalled_;
  }
  void all_handed_over() {
    const std::lock_guard<std::mutex> lock(mutex_);
    handed_over_ = true;
    changed_.notify_all();
  }
  static Clock::time_point now() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (std::this_thread::get_id() == walk_) {
      ++looks_;
      changed_.notify_all();
      return Clock::time_point{} + looks_ * std::chrono::milliseconds(5);
    }
    thread_local bool copying = false;  // a worker's looks: a copy's start, then its end
    copying = !copying;
    if (copying) {
      wait(
          lock, [] { return handed_over_; }, "the jobs to be handed over");
      return Clock::time_point{};
    }
    if (++ended_ > window_copies) {
      if (gate_ < 0) gate_ = looks_;
      wait(
          lock, [] { return looks_ > gate_; }, "the pool to look at the time");
    }
    return Clock::time_point{} + copy_takes_;
  }

 private:
  // The walk's thread looks at least once a poll of the pool's, however loaded the machine;
  // this is many thousands of them.
  static constexpr auto patience = std::chrono::seconds(10);
  template <class Ready>
  static void wait(std::unique_lock<std::mutex>& lock, Ready ready, const char* what) {
    if (stalled_ != nullptr || changed_.wait_for(lock, patience, ready)) return;
    stalled_ = what;
    changed_.notify_all();
  }
  static constexpr long window_copies = 16;
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline std::thread::id walk_;
  static inline Clock::duration copy_takes_{};
  static inline bool handed_over_ = false;
  static inline long looks_ = 0;
  static inline long ended_ = 0;
  static inline long gate_ = -1;  // the walk's looks when the first copy past the window ended
  static inline const char* stalled_ = nullptr;
};

// Copies of small files that take what their bytes need keep the workers of the start (more
// would only contend for the folder); copies that take far longer (a share's round trips) add
// workers, the queue being full.
TEST_F(CopyPoolTest, TheWorkersGrowForCopiesThatWaitAloneAndTheQueueFull) {
  std::filesystem::create_directory(dir_ / "in/small");
  constexpr int jobs = 3000;
  for (int i = 0; i < jobs; ++i)
    write_file(dir_ / ("in/small/" + std::to_string(i)), std::string(64, 'x'));
  fs::Result<fs::Folder> small_folder = fs::Folder::open((dir_ / "in/small").string().c_str());
  ASSERT_TRUE(small_folder.ok());
  const auto small = std::make_shared<const fs::Folder>(std::move(*small_folder));
  using std::chrono::microseconds;
  for (const auto& [copy_takes, grows] :
       {std::pair{microseconds(20), false}, std::pair{microseconds(5000), true}}) {
    SCOPED_TRACE(copy_takes.count());
    open_out();
    in_ = small;
    ScriptedTime time(copy_takes);
    CopyPool pool(out_, {2, 16, 64, ScriptedTime::now}, queued(2 * jobs));
    for (int i = 0; i < jobs; ++i) pool.submit(job(i));
    time.all_handed_over();
    EXPECT_TRUE(pool.finish().empty());
    EXPECT_TRUE(pool.take_failures().empty());
    ASSERT_STREQ(ScriptedTime::stalled(), nullptr) << "what the copies waited for in vain";
    EXPECT_EQ(ScriptedTime::copies_timed(), jobs);
    if (grows)
      EXPECT_GT(pool.workers(), 2u);
    else
      EXPECT_EQ(pool.workers(), 2u);
  }
}

}  // namespace
