// The processors the process may use, which size the copy pool: those of its affinity mask, as
// `taskset -c` sets it, and on Linux no more than its cgroup's CPU quota, read from a cgroup tree
// made here as the kernel lays it out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "copy/copy_pool.h"
#include "fs/fs.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>

#include "fs/linux/linux.h"
#endif

namespace {

// Runs the calling thread (on Windows the process) on the first `count` processors it may use
// now, for a scope; `pinned` is false where it has fewer.
class Pinned {
 public:
  explicit Pinned(unsigned count) {
#ifdef _WIN32
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &old_, &system)) return;
    DWORD_PTR mask = 0;
    for (DWORD_PTR bits = old_; bits != 0 && count > 0; bits &= bits - 1, --count)
      mask |= bits & (~bits + 1);
    pinned = count == 0 && SetProcessAffinityMask(GetCurrentProcess(), mask);
#else
    if (sched_getaffinity(0, sizeof old_, &old_) != 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu)
      if (CPU_ISSET(cpu, &old_)) {
        CPU_SET(cpu, &set);
        --count;
      }
    pinned = count == 0 && sched_setaffinity(0, sizeof set, &set) == 0;
#endif
  }
  ~Pinned() {
    if (!pinned) return;
#ifdef _WIN32
    SetProcessAffinityMask(GetCurrentProcess(), old_);
#else
    sched_setaffinity(0, sizeof old_, &old_);
#endif
  }
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;
  bool pinned = false;

 private:
#ifdef _WIN32
  DWORD_PTR old_ = 0;
#else
  cpu_set_t old_;
#endif
};

TEST(Processors, TheCopyWorkersFollowTheAffinityNotTheMachine) {
  const unsigned all = fs::usable_processors();
  if (all < 3) GTEST_SKIP() << "needs 3 processors to tell the affinity from the machine";
  // As under `taskset -c 0`, and `taskset -c 0,1`.
  for (const unsigned count : {1u, 2u}) {
    SCOPED_TRACE(count);
    const Pinned pinned(count);
    ASSERT_TRUE(pinned.pinned);
    EXPECT_EQ(fs::usable_processors(), count);
    const copy::CopyWorkers workers = copy::default_copy_workers();
    EXPECT_EQ(workers.first, static_cast<int>(count));
    EXPECT_EQ(workers.most, static_cast<int>(count));
  }
  EXPECT_EQ(fs::usable_processors(), all);
}

#ifndef _WIN32

TEST(Processors, NoMoreThanTheCgroupsQuotaWhereverItIsSet) {
  // A thread on 3 processors, in the group /work/job (v2) or in v1's cpu hierarchy.
  const Pinned pinned(3);
  if (!pinned.pinned) GTEST_SKIP() << "needs 3 processors to tell the quota from the affinity";
  const std::string v2 = "0::/work/job\n";
  const std::string v1 = "2:cpu,cpuacct:/work/job\n1:memory:/work/job\n";
  const struct {
    const char* what;
    std::string self;                                        // /proc/self/cgroup
    std::vector<std::pair<std::string, std::string>> files;  // below /sys/fs/cgroup
    unsigned processors;
  } cases[] = {
      {"no quota", v2, {{"work/job/cpu.max", "max 100000\n"}}, 3},
      {"one and a half CPUs", v2, {{"work/job/cpu.max", "150000 100000\n"}}, 2},
      {"half a CPU", v2, {{"work/job/cpu.max", "50000 100000\n"}}, 1},
      {"more CPUs than the affinity", v2, {{"work/job/cpu.max", "800000 100000\n"}}, 3},
      {"the quota of the group above",
       v2,
       {{"work/job/cpu.max", "max 100000\n"}, {"work/cpu.max", "100000 100000\n"}},
       1},
      {"v1", v1, {{"cpu/cpu.cfs_quota_us", "200000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}, 2},
      {"v1 without a quota",
       v1,
       {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       3},
      {"no cgroup file system", v2, {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    test::write_file(dir / "proc/self/cgroup", c.self);
    for (const auto& [path, text] : c.files) test::write_file(dir / "sys/fs/cgroup" / path, text);
    EXPECT_EQ(fs::posix::system::usable_processors((dir / "proc").string(), (dir / "sys").string()),
              c.processors);
  }
}

#endif

}  // namespace
