// A disk that fills during a run, made as a small tmpfs (on Linux, and under Wine through the
// host's mount; both need root, as CI has): what does not fit is told, and what is in the table
// is whole, however many workers copy and whatever fills it, a copy or the table.
#include <cstdio>
#include <map>
#include <random>
#include <tuple>

#include "e2e/reliability.h"
#include "support/small_disk.h"

namespace e2e {
namespace {

// A small tmpfs as the output folder.
class FullDiskRun : public ReliabilityTest {
 protected:
  void SetUp() override {
    ReliabilityTest::SetUp();
    if (!small_.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (it needs root)";
  }
  test::SmallDisk small_{dir_ / "small", "128k"};
};

TEST_F(FullDiskRun, ACopyThatDoesNotFitIsReportedAndSmallerOnesStillLand) {
  const std::map<std::string, std::size_t> sizes = {
      {"a.bin", 40 << 10}, {"b.bin", 200 << 10}, {"c.bin", 8 << 10}, {"d.bin", 60 << 10}};
  for (const auto& [name, size] : sizes)
    test::write_file(dir_ / ("in/" + name), std::string(size, name[0]));
  const test::ProcessResult result = run_with_workers(1, {"*", "in", "small/out"});
  EXPECT_EQ(result.exit_status, 3);
  const Lines errors = lines_of(result.err);
  ASSERT_EQ(errors.size(), 1u) << result.err;
  EXPECT_EQ(errors[0].rfind("Error: cannot copy b.bin to ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find(": the copy cannot be written: " + system_text(Failure::no_space)),
            std::string::npos)
      << errors[0];
  EXPECT_EQ(read("filetable.txt"), "a.bin\t1.bin\r\nc.bin\t3.bin\r\nd.bin\t4.bin\r\n");
  expect_table_matches_copies("filetable.txt", "small/out",
                              [&](const std::string& source, const std::string& copy) {
                                EXPECT_EQ(copy, read("in/" + source)) << source;
                              });
}

TEST_F(FullDiskRun, ACopyWithinTheFullDiskSaysItIsTheCopyThatCannotBeWritten) {
  // Source and copy on the one small disk: the kernel copies within it, and meets the full disk
  // there, not in a write of ours.
  test::write_file(dir_ / "small/in/a.bin", std::string(80 << 10, 'a'));
  const test::ProcessResult result = run_with_workers(1, {"*", "small/in", "small/out"});
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(lines_of(result.err),
            Lines{"Error: cannot copy a.bin to " + (dir_ / "small" / "out" / "1.bin").string() +
                  ": the copy cannot be written: " + system_text(Failure::no_space)});
}

TEST_F(FullDiskRun, ATableThatDoesNotFitLeavesTheOldTableWhole) {
  // 128 KiB of disk for the table file: a table of more than that fails while it is written,
  // a small one on a disk filled beforehand fails only as its last bytes go out.
  const struct {
    int files;
    bool fill_first;
  } cases[] = {{5000, false}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    stdfs::remove_all(dir_ / "in");
    stdfs::remove_all(dir_ / "out");
    for (const std::string& name : listing("small")) stdfs::remove(dir_ / "small" / name);
    for (int i = 0; i < c.files; ++i)
      test::write_file(dir_ / ("in/a-name-of-some-length-" + std::to_string(i) + ".txt"), "x");
    test::write_file(dir_ / "small/t.txt", "the old table\r\n");
    Lines expected_listing{"t.txt"};
    if (c.fill_first) {
      FILE* filler = std::fopen((dir_ / "small/filler").string().c_str(), "wb");
      ASSERT_NE(filler, nullptr);
      const std::string block(4096, 'f');
      while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
             std::fflush(filler) == 0) {
      }
      std::fclose(filler);
      expected_listing = {"filler", "t.txt"};
    }
    const test::ProcessResult result = run({"*", "in", "out", "small/t.txt"});
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(lines_of(result.err),
              Lines{"Error: cannot write table file " + host_form("small/t.txt") + ": " +
                    system_text(Failure::no_space) +
                    "; the old table there is kept, and may no longer match the copies"});
    EXPECT_EQ(result.out.find("Table file written"), std::string::npos);
    EXPECT_TRUE(read("small/t.txt") == "the old table\r\n");
    EXPECT_EQ(listing("small"), expected_listing);
  }
}

TEST_F(ReliabilityTest, AFullDiskGetsTheSameCopiesWhateverTheWorkers) {
  test::SmallDisk small(dir_ / "small", "1m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (it needs root)";
  std::mt19937 random(11);
  for (int i = 0; i < 40; ++i)
    test::write_file(dir_ / ("in/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin"),
                     std::string(10000 + random() % 190000, static_cast<char>('a' + i % 26)));
  const auto outcome = [&](const test::ProcessResult& result, const std::string& table) {
    Lines errors = lines_of(result.err);
    std::sort(errors.begin(), errors.end());
    std::string copies;
    for (const std::string& name : listing("small/out"))
      copies += name + "=" + read("small/out/" + name) + ";";
    stdfs::remove_all(dir_ / "small/out");
    return std::make_tuple(result.exit_status, read(table), errors, copies);
  };
  const auto one = outcome(run_with_workers(1, {"*", "in", "small/out", "one.txt"}), "one.txt");
  EXPECT_EQ(std::get<0>(one), 3);
  EXPECT_FALSE(std::get<2>(one).empty()) << "the disk did not fill";
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const test::ProcessResult result =
        round % 2 == 0 ? run({"*", "in", "small/out", "one.txt"})
                       : run_with_workers(8, {"*", "in", "small/out", "one.txt"});
    EXPECT_TRUE(outcome(result, "one.txt") == one);
  }
}

}  // namespace
}  // namespace e2e
