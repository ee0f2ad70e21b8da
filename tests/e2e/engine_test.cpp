// The copy engine: runs with many workers give the same stdout, table and copies as a run with
// one, failures included, and every copy has ended before the table is written.
#include <algorithm>

#include "e2e/harness.h"

namespace e2e {
namespace {

class EngineTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    ASSERT_FALSE(corvanex_with_workers().empty()) << "run with --workers=PATH";
    // Enough files of mixed sizes in nested folders to keep every worker busy, and three
    // copies that fail: their targets are folders that cannot be replaced.
    for (int folder = 0; folder < 12; ++folder) {
      for (int file = 0; file < 25; ++file) {
        const std::string name = "in/f" + std::to_string(folder % 4) + "/sub" +
                                 std::to_string(folder) + "/p" + std::to_string(file) + ".jpg";
        test::write_file(dir_ / name,
                         name + std::string(static_cast<std::size_t>(file) * 997, 'x'));
      }
    }
    for (const char* blocked : {"2.jpg", "77.jpg", "300.jpg"})
      for (const char* out : {"out1", "out8"})
        test::write_file(dir_ / (std::string(out) + "/" + blocked + "/keep"), "");
  }
};

TEST_F(EngineTest, ManyWorkersGiveTheBytesOfOne) {
  const test::ProcessResult one = run_with_workers(1, {"*.jpg", "in", "out1", "table1.txt"});
  const test::ProcessResult many = run_with_workers(8, {"*.jpg", "in", "out8", "table8.txt"});
  EXPECT_EQ(one.exit_status, 3);
  EXPECT_EQ(many.exit_status, 3);
  const std::string summary_one = "Table file written: table1.txt";
  ASSERT_NE(one.out.find(summary_one), std::string::npos);
  std::string expected_out = one.out;
  expected_out.replace(expected_out.find(summary_one), summary_one.size(),
                       "Table file written: table8.txt");
  EXPECT_EQ(many.out, expected_out);
  EXPECT_NE(many.out.find(test::console_text("Files not copied: 3 (of 300 taken up)\n")),
            std::string::npos);
  const std::string table = read("table1.txt");
  EXPECT_EQ(read("table8.txt"), table);
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 297);
  EXPECT_EQ(table.find("\t2.jpg\r\n"), std::string::npos);
  EXPECT_EQ(table.find("\t77.jpg\r\n"), std::string::npos);
  EXPECT_EQ(listing("out1"), listing("out8"));
  for (const std::string& name : listing("out8"))
    EXPECT_EQ(read("out8/" + name), read("out1/" + name)) << name;
  // The same error lines, whatever their order.
  const auto sorted_lines = [](const std::string& text) {
    Lines lines = lines_of(text);
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  std::string errors_one = one.err;
  for (std::size_t at; (at = errors_one.find("out1")) != std::string::npos;)
    errors_one.replace(at, 4, "out8");
  EXPECT_EQ(sorted_lines(many.err), sorted_lines(errors_one));
  EXPECT_EQ(sorted_lines(many.err).size(), 3u);
}

TEST_F(EngineTest, ALogOfBothStreamsReadsInOrder) {
  test::Launch log_of_both;
  log_of_both.merge_streams = true;  // as in "> log 2>&1"
  const test::ProcessResult log =
      run_with_workers(8, {"*.jpg", "in", "out8", "table.txt"}, log_of_both);
  EXPECT_EQ(log.exit_status, 3);
  const std::size_t done = log.out.find("Done!");
  ASSERT_NE(done, std::string::npos);
  std::size_t errors = 0;
  for (std::size_t at = log.out.find("Error: cannot copy "); at != std::string::npos;
       at = log.out.find("Error: cannot copy ", at + 1)) {
    ++errors;
    EXPECT_LT(at, done);
    // The failed file's own announcement came before its error line.
    const std::size_t path_start = at + std::string("Error: cannot copy ").size();
    const std::string path = log.out.substr(path_start, log.out.find(' ', path_start) - path_start);
    const std::size_t announced = log.out.find("Processing: " + path);
    EXPECT_LT(announced, at) << path;
    // Each line stands whole on its own line.
    EXPECT_TRUE(at == 0 || log.out[at - 1] == '\n') << path;
  }
  EXPECT_EQ(errors, 3u);
}

TEST_F(E2ETest, LookingAndReadingAheadGiveTheBytesOfTheWalkAlone) {
  // More folders than the look-ahead holds at once, so that it is held back and goes on; one
  // folder of many files; where the walk passes over or warns: the output folder inside the
  // input, a link back up, a name a table line cannot hold.
  for (int a = 0; a < 16; ++a)
    for (int b = 0; b < 16; ++b)
      for (int c = 0; c < 10; ++c)
        test::write_file(dir_ / ("in/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" +
                                 std::to_string(c) + "/f.jpg"),
                         "f");
  for (int i = 0; i < 2000; ++i)
    test::write_file(dir_ / ("in/many/" + std::to_string(i) + ".jpg"), "m");
  if (!test::on_windows()) {
    stdfs::create_directory_symlink(dir_ / "in", dir_ / "in/a3/up");
    test::write_file(dir_ / "in/bad\tname/x.jpg", "x");
  }
  const auto run_with = [&](const std::string& settings, const std::string& out) {
    return test::run_process(corvanex_with_workers(),
                             {settings, "*.jpg", "in", "in/" + out, "table.txt"}, dir_.path());
  };
  const test::ProcessResult ahead = run_with("4", "out");
  const std::string ahead_table = read("table.txt");
  const test::ProcessResult alone = run_with("4,no-look-ahead,no-read-ahead", "out");
  EXPECT_EQ(ahead.exit_status, alone.exit_status);
  EXPECT_EQ(ahead.out, alone.out);
  EXPECT_EQ(ahead.err, alone.err);
  EXPECT_TRUE(read("table.txt") == ahead_table);
  EXPECT_EQ(std::count(ahead_table.begin(), ahead_table.end(), '\n'), 2560 + 2000);
}

TEST_F(EngineTest, TheTableWaitsForTheLastCopy) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  // The last copy fails, and late: its line must not be in the table.
  test::write_file(dir_ / "late/a.bin", "a");
  test::write_file(dir_ / "late/b.bin", "b");
  test::write_file(dir_ / "late/z-late.bin", std::string(1 << 20, 'z'));
  const test::ProcessResult result =
      run_with_workers(8, {"*", "late", "late-out", "late.txt"},
                       with_faults({"CORVANEX_FAULT_PATH=/z-late", "CORVANEX_FAULT_DELAY_MS=300",
                                    "CORVANEX_FAULT_SHRINK_TO=0"}));
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(read("late.txt"), "a.bin\t1.bin\r\nb.bin\t2.bin\r\n");
  EXPECT_EQ(listing("late-out"), (Lines{"1.bin", "2.bin"}));
}

TEST_F(EngineTest, CopiesThatWaitGetMoreWorkersThanTheStart) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  // Small files whose every read waits, as on a share: the pool must go past its 4 workers.
  for (int file = 0; file < 400; ++file)
    test::write_file(dir_ / ("slow/s" + std::to_string(file) + ".dat"), std::string(100, 's'));
  const std::string peak = (dir_ / "peak.txt").string();
  const test::ProcessResult result =
      run({"*", "slow", "slow-out", "slow.txt"}, "",
          with_faults({"CORVANEX_FAULT_PATH=/slow/s", "CORVANEX_FAULT_DELAY_MS=5",
                       "CORVANEX_FAULT_PEAK=" + peak}));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(listing("slow-out").size(), 400u);
  EXPECT_GT(std::stoi(read("peak.txt")), 4);
}

}  // namespace
}  // namespace e2e
