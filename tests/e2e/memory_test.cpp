// The walk's memory in the tree shapes that once made it grow: a comb of folders 1,000 deep and
// one folder of 100,000 folders, with the look-ahead and without it, and one folder of many
// files of which the mask takes five. The bound is on the program's own peak resident memory,
// told by a small launcher (a child's peak would start at what this process holds).
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <memory>
#include <string>

#include "e2e/harness.h"
#include "support/small_disk.h"

namespace e2e {
namespace {

constexpr long kib_per_mib = 1024;

class MemoryTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    if (test::on_windows())
      GTEST_SKIP() << "Linux only: under Wine a process's working set is Wine's own memory as "
                      "much as the program's, and trees this size take Wine many minutes";
    if (sanitized) GTEST_SKIP() << "the sanitizer's runtime adds memory of its own";
    ASSERT_FALSE(peak_launcher().empty()) << "run with --peak=PATH";
    // On a tmpfs where one can be mounted: a disk takes a minute to remove 100,000 folders.
    trees_ = std::make_unique<test::SmallDisk>(dir_ / "trees", "64m");
  }

  // Starts `program` through the launcher; its peak is read by `finish`.
  struct Measured {
    test::RunningProcess process;
    stdfs::path peak_file;
  };
  Measured start(const std::string& program, Lines arguments, const std::string& name,
                 const test::Launch& launch = {}) const {
    const stdfs::path capture = dir_ / ("capture-" + name);
    stdfs::create_directories(capture);
    arguments.insert(arguments.begin(), {(capture / "peak").string(), program});
    return {test::start_process(peak_launcher(), arguments, dir_.path(), capture, launch),
            capture / "peak"};
  }
  static test::ProcessResult finish(const Measured& measured) {
    test::ProcessResult result = test::wait_process(measured.process);
    result.peak_kib = std::stol("0" + test::read_file(measured.peak_file));
    return result;
  }

  // Runs with the look-ahead and without it, at once (each its own process and peak), and
  // checks both made the same table. Both with one malloc arena: the C library gives each thread
  // that allocates while another holds the arena one of its own, so the look-ahead's 32 threads
  // touch from 1 to 32 arenas as the machine's load schedules them (10 to 23 MiB here for the
  // same holdings). One arena measures what the walk and its look-ahead hold, the same always.
  std::pair<test::ProcessResult, test::ProcessResult> with_and_without(const std::string& tree) {
    test::Launch one_arena;
    one_arena.environment = {"MALLOC_ARENA_MAX=1"};
    const auto run_with = [&](const std::string& settings, const std::string& name) {
      return start(corvanex_with_workers(), {settings, "*.jpg", tree, "out-" + name, name + ".txt"},
                   name, one_arena);
    };
    const Measured with = run_with("4", "with");
    const Measured without = run_with("4,no-look-ahead", "without");
    std::pair<test::ProcessResult, test::ProcessResult> results = {finish(with), finish(without)};
    EXPECT_EQ(results.first.exit_status, 0) << results.first.err.substr(0, 500);
    EXPECT_EQ(results.second.exit_status, 0) << results.second.err.substr(0, 500);
    EXPECT_TRUE(read("with.txt") == read("without.txt")) << "the tables differ";
    return results;
  }

  std::unique_ptr<test::SmallDisk> trees_;  // unmounted before the temp folder goes

  // The look-ahead's target: at most 1.3 times the peak without it, plus 8 MiB.
  static void expect_look_ahead_bounded(const test::ProcessResult& with,
                                        const test::ProcessResult& without) {
    ASSERT_GT(without.peak_kib, 0);
    EXPECT_LE(with.peak_kib, without.peak_kib * 13 / 10 + 8 * kib_per_mib)
        << "peak with the look-ahead " << with.peak_kib << " KiB, without it " << without.peak_kib
        << " KiB";
  }
};

#ifndef _WIN32
// `depth` levels of ten folders: at each nine empty ones and "a", which goes on. "a" comes first
// in the walk's order, so every level's empty folders are still to come while the walk is below
// them. Made through open folders, one name at a time.
void comb(const stdfs::path& top, int depth) {
  stdfs::create_directories(top);
  int here = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(here, 0);
  for (int level = 0; level < depth; ++level) {
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"})
      ASSERT_EQ(mkdirat(here, name, 0755), 0) << level;
    const int below = openat(here, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(here);
    ASSERT_GE(below, 0) << level;
    here = below;
  }
  close(here);
}
#endif

TEST_F(MemoryTest, TheLookAheadOnACombOfAThousandLevelsHoldsLittleMoreThanTheWalk) {
#ifndef _WIN32
  comb(dir_ / "trees/comb", 1000);
  const auto [with, without] = with_and_without("trees/comb");
  EXPECT_EQ(read("with.txt"), "");
  expect_look_ahead_bounded(with, without);
#endif
}

TEST_F(MemoryTest, TheLookAheadInAFolderOfAHundredThousandFoldersHoldsLittleMoreThanTheWalk) {
  stdfs::create_directory(dir_ / "trees/flat");
  for (int i = 0; i < 100000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "d%06d", i);
    ASSERT_TRUE(stdfs::create_directory(dir_ / "trees/flat" / name)) << name;
  }
  const auto [with, without] = with_and_without("trees/flat");
  EXPECT_EQ(read("with.txt"), "");
  expect_look_ahead_bounded(with, without);
}

TEST_F(MemoryTest, AFolderOfManyFilesCostsLittleWhereTheMaskTakesFive) {
  // The names the mask passes over are not kept: the target is 64 MB for 1,000,005 entries, 64
  // bytes an entry, less than a string object and an entry's own fields would take each.
  constexpr int others = 300000;
  const stdfs::path in = dir_ / "trees/in";
  stdfs::create_directory(in);
  for (int i = 0; i < others + 5; ++i) {
    char name[16];
    if (i < others)
      std::snprintf(name, sizeof name, "f%07d.dat", i);
    else
      std::snprintf(name, sizeof name, "p%d.jpg", i - others);
    FILE* file = std::fopen((in / name).string().c_str(), "wb");
    ASSERT_NE(file, nullptr) << name;
    std::fclose(file);
  }
  const test::ProcessResult result = finish(start(corvanex(), {"*.jpg", "trees/in", "out"}, "run"));
  EXPECT_EQ(result.exit_status, 0) << result.err.substr(0, 500);
  EXPECT_EQ(
      read("filetable.txt"),
      "p0.jpg\t1.jpg\r\np1.jpg\t2.jpg\r\np2.jpg\t3.jpg\r\np3.jpg\t4.jpg\r\np4.jpg\t5.jpg\r\n");
  ASSERT_GT(result.peak_kib, 0);
  EXPECT_LE(result.peak_kib, (others + 5) * 64L / 1024) << "peak " << result.peak_kib << " KiB";
}

}  // namespace
}  // namespace e2e
