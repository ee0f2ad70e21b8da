// Runs stopped by the user, trees that change or go deeper than any path, and folders of many
// files: the table and the copies agree line for line, on both builds.
#include "e2e/reliability.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "support/host.h"
#include "support/small_disk.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// What the program ends its stdout with when it was interrupted.
std::string interrupted_ending() {
  return test::console_text("Interrupted\n");
}

bool ends_with(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

TEST_F(ReliabilityTest, InterruptedRunRecordsExactlyWhatWasCopied) {
  // Enough that the run is still copying when it is stopped, however late the stop. Under Wine
  // each new file costs a look through its whole folder, so that 20000 in one folder take
  // longer to write than a test may run on a loaded machine; its copies are as much slower, and
  // fewer keep the run going as long.
  const int total = test::on_windows() ? 4000 : 20000;
  // Spread over folders, and all in one folder: the walk stops within a folder too.
  for (const bool one_folder : {false, true}) {
    SCOPED_TRACE(one_folder ? "one folder" : "20 folders");
    stdfs::remove_all(dir_ / "in");
    stdfs::remove_all(dir_ / "out");
    if (one_folder) {
      for (int i = 0; i < total; ++i)
        test::write_file(dir_ / ("in/f" + std::to_string(i) + ".bin"),
                         "in/f" + std::to_string(i) + ".bin" + std::string(1000, 'x'));
    } else {
      many_files(total, 1000);
    }
    // Ctrl-C once 200 copies are made: SIGINT on POSIX, the console's event on Windows.
    const test::RunningProcess process = start_and_wait_for(1, {"*", "in", "out"}, "out", 200);
    test::interrupt(process);
    const test::ProcessResult result = test::wait_process(process);
    EXPECT_EQ(result.exit_status, 130) << result.err;
    EXPECT_EQ(result.err, "");
    const std::size_t handed = count_of(result.out, "Processing: ");
    EXPECT_LT(handed, static_cast<std::size_t>(total)) << "the run ended before the interruption";
    EXPECT_NE(result.out.find(
                  test::console_text("\nTotal file proccessed: " + std::to_string(handed) + "\n")),
              std::string::npos);
    EXPECT_TRUE(ends_with(result.out, interrupted_ending()))
        << result.out.substr(result.out.size() > 100 ? result.out.size() - 100 : 0);
    const std::size_t lines = expect_table_matches_copies(
        "filetable.txt", "out", [](const std::string& source, const std::string& copy) {
          EXPECT_EQ(copy, "in/" + source + std::string(1000, 'x')) << source;
        });
    EXPECT_GT(lines, 0u);
    // Copies still waiting behind the walk are not made (that they are not is shown where the
    // copies can be slowed down, in reliability_posix_test.cpp).
    if (lines < handed) {
      EXPECT_NE(
          result.out.find(test::console_text("Files not copied: " + std::to_string(handed - lines) +
                                             " (of " + std::to_string(handed) + " taken up)\n")),
          std::string::npos);
    }
  }
}

TEST_F(ReliabilityTest, OutputToAFileIsWrittenInWholeBuffersNotLineByLine) {
  many_files(20000, 100);
  const test::RunningProcess process = start_and_wait_for(1, {"*", "in", "out"}, "out", 300);
  // Some hundred "Processing:" lines are due by now; a file gets them only in whole buffers.
  const auto written = stdfs::file_size(process.out);
  test::interrupt(process);
  const test::ProcessResult result = test::wait_process(process);
  EXPECT_EQ(written % 65536, 0u) << written << " bytes";
  EXPECT_EQ(result.exit_status, 130);
  EXPECT_TRUE(ends_with(result.out, interrupted_ending()));
}

TEST_F(ReliabilityTest, ATreeChangingUnderTheRunIsReportedOrWalkedPast) {
  many_files(4000, 3000);
  test::write_file(dir_ / "in/d0/growing.bin", std::string(1 << 20, 'g'));
  std::atomic<bool> done{false};
  std::thread changer([&] {
    std::mt19937 random(7);
    std::ofstream growing(dir_ / "in/d0/growing.bin", std::ios::binary | std::ios::app);
    for (int round = 0; !done && round < 8000; ++round) {
      std::error_code ignored;
      stdfs::remove(dir_ / ("in/d" + std::to_string(random() % 20) + "/f" +
                            std::to_string(random() % 4000) + ".bin"),
                    ignored);
      if (round % 500 == 250)
        stdfs::remove_all(dir_ / ("in/d" + std::to_string(round % 20)), ignored);
      growing << std::string(4096, 'g') << std::flush;
    }
  });
  std::this_thread::sleep_for(2ms);
  const test::ProcessResult result = run_with_workers(8, {"*", "in", "out"});
  done = true;
  changer.join();
  EXPECT_TRUE(result.exit_status == 0 || result.exit_status == 3) << result.exit_status;
  expect_table_matches_copies("filetable.txt", "out",
                              [](const std::string& source, const std::string& copy) {
                                if (source == "d0/growing.bin") {
                                  EXPECT_GE(copy.size(), std::size_t{1} << 20);
                                  EXPECT_EQ(copy, std::string(copy.size(), 'g'));
                                } else {
                                  EXPECT_EQ(copy, "in/" + source + std::string(3000, 'x'));
                                }
                              });
}

TEST_F(ReliabilityTest, TheTableFollowsAStartFolderMovedDuringTheRun) {
  if (test::on_windows())
    GTEST_SKIP() << "Wine renames into a folder by the path it was opened by, so no table can "
                    "take its name in a start folder moved during the run; and it removes a "
                    "folder that a handle holds only once the handle is closed";
  if (!faults_work()) GTEST_SKIP() << "needs the fault library, which holds the run on its way";
  const int files = 40;
  many_files(files, 100);
  stdfs::create_directory(dir_ / "capture");
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "moved");
    stdfs::remove_all(dir_ / "out");
    stdfs::remove(dir_ / "ready");
    stdfs::remove(dir_ / "go");
    stdfs::create_directory(dir_ / "start");
    // Held at its first copy until the start folder has changed, however slowly either runs.
    const test::RunningProcess process =
        test::start_process(corvanex_with_workers(),
                            with_workers(1, {"*", (dir_ / "in").string(), (dir_ / "out").string()}),
                            dir_ / "start", dir_ / "capture",
                            with_faults({"CORVANEX_FAULT_PATH=/in/", "CORVANEX_FAULT_DELAY_MS=1",
                                         "CORVANEX_FAULT_READY=" + (dir_ / "ready").string(),
                                         "CORVANEX_FAULT_HOLD=" + (dir_ / "go").string()}));
    while (!exists("ready") && !test::has_ended(process))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::error_code changed;
    if (removed)
      stdfs::remove(dir_ / "start", changed);
    else
      stdfs::rename(dir_ / "start", dir_ / "moved", changed);
    const bool under_way = !test::has_ended(process);
    test::write_file(dir_ / "go", "");
    const test::ProcessResult result = test::wait_process(process);
    ASSERT_FALSE(changed) << changed.message();
    EXPECT_TRUE(under_way) << "the run ended before its start folder changed";
    EXPECT_FALSE(exists("start"));
    if (removed) {
      // Nothing can be written in a folder that is gone, and nothing is written elsewhere.
      EXPECT_EQ(result.exit_status, 3);
      EXPECT_EQ(result.err, test::console_text("Error: cannot write table file filetable.txt: " +
                                               system_text(Failure::not_found) + "\n"));
      EXPECT_EQ(result.out.find("Table file written"), std::string::npos);
      EXPECT_FALSE(exists("filetable.txt"));
    } else {
      // The folder the run started in is the one it returns to, whatever its name now.
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(count_of(read("moved/filetable.txt"), "\r\n"), static_cast<std::size_t>(files));
    }
  }
}

TEST_F(ReliabilityTest, ATreeDeeperThanAnyPathIsGatheredWhole) {
  // 3,000 folders deep, made by the host's shell: relative paths pass Linux's 4,096 bytes an
  // eighth of the way down, and Windows's 32,767 characters at the bottom.
  // Wine reaches every file through its whole host path, which Linux bounds at 4,096 bytes:
  // under Wine the tree is as deep as that allows, past Windows's usual 260 characters many
  // times over, short of its 32,767.
  const std::string folder(10, 'd');
  stdfs::create_directory(dir_ / "in");
  const std::string host_in = test::host_path(dir_ / "in");
  if (!test::host_shell("true")) GTEST_SKIP() << "needs a host shell (Linux, or Wine's host)";
  const int depth =
      test::on_windows()
          ? static_cast<int>((4000 - host_in.size()) / (folder.size() + 1)) / 100 * 100
          : 3000;
  const std::string in = test::shell_quoted(host_in);
  // A hundred folders a step, each step's path short enough for any system call.
  std::string step;
  for (int level = 0; level < 100; ++level) step += (step.empty() ? "" : "/") + folder;
  ASSERT_TRUE(test::host_shell("cd " + in + " && i=0 && while [ $i -lt " +
                               std::to_string(depth / 100) + " ]; do i=$((i + 1)); mkdir -p " +
                               step + " && cd -P " + step +
                               " && printf x > x.jpg || exit 1; done"));
  Lines copied;
  std::string relative;
  for (int level = 1; level <= depth; ++level) {
    relative += (relative.empty() ? "" : "\\") + folder;
    if (level % 100 == 0) copied.push_back(relative + "\\x.jpg");
  }
  const test::ProcessResult result = run({"*.jpg", "in", "out"});
  EXPECT_EQ(result.exit_status, 0) << result.err.substr(0, 300);
  EXPECT_EQ(result.err, "");
  const auto rows = table_of(read("filetable.txt"));
  EXPECT_EQ(rows.size(), copied.size());
  for (std::size_t i = 0; i < copied.size() && i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].first, copied[i]);
    EXPECT_EQ(read("out/" + rows[i].second), "x");
  }
  // What the usual removal cannot reach, rm can.
  EXPECT_TRUE(test::host_shell("rm -rf " + in));
}

TEST_F(ReliabilityTest, TwoHundredThousandFilesInOneFolder) {
  if (test::under_wine())
    GTEST_SKIP() << "Wine looks every new name up in its folder by reading the whole folder "
                    "(its names are matched without case): a run makes 25,000 copies in two "
                    "minutes and slows as the folder grows, some two hours for 200,000";
  constexpr int total = 200000;
  // On a tmpfs where one can be mounted (1.6 GB at a page a file): on a disk under load,
  // making and removing 400,000 files took most of ten minutes, the run itself 15 s.
  const test::SmallDisk disk(dir_ / "trees", "3g");
  stdfs::create_directory(dir_ / "trees/in");
  for (int i = 0; i < total; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%06d.jpg", i);
    FILE* file = std::fopen((dir_ / "trees/in" / name).string().c_str(), "wb");
    ASSERT_NE(file, nullptr) << name;
    ASSERT_EQ(std::fwrite(name, 1, 11, file), 11u);
    std::fclose(file);
  }
  const test::ProcessResult result = run({"*.jpg", "in", "out"}, "trees");
  EXPECT_EQ(result.exit_status, 0) << result.err.substr(0, 500);
  const std::string table = read("trees/filetable.txt");
  EXPECT_EQ(count_of(table, "\r\n"), static_cast<std::size_t>(total));
  EXPECT_EQ(table.substr(table.size() - 24), "p199999.jpg\t200000.jpg\r\n");
  EXPECT_EQ(read("trees/out/123457.jpg"), "p123456.jpg");
  // Memory grows with the table alone: a few dozen bytes a line (sanitizers add their own).
  if (!sanitized) {
    EXPECT_GT(result.peak_kib, 0);
    EXPECT_LT(result.peak_kib, 64 * 1024);
  }
}

TEST_F(ReliabilityTest, ASourceThatShrinksWhileCopiedFailsAndOneThatGrowsIsCutAtItsLength) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  // Each way a copy is made here: copy_file_range within one file system, in whole and around
  // holes, and read and write from another file system (a tmpfs).
  test::SmallDisk other(dir_ / "other", "64m");
  const auto sparse = [&](const stdfs::path& file) {
    test::write_file(file, std::string(1 << 20, 's'));
    stdfs::resize_file(file, std::uintmax_t{64} << 20);
    std::ofstream(file, std::ios::binary | std::ios::in).seekp(std::streamoff{63} << 20)
        << std::string(1 << 20, 't');
  };
  test::write_file(dir_ / "in/shrinks-dense.bin", std::string(std::size_t{8} << 20, 'd'));
  sparse(dir_ / "in/shrinks-sparse.bin");
  test::write_file(dir_ / "in/steady.bin", "steady");
  Lines failing = {"shrinks-dense.bin", "shrinks-sparse.bin"};
  if (other.mounted()) {
    test::write_file(dir_ / "other/in/shrinks-far.bin", std::string(std::size_t{8} << 20, 'f'));
    stdfs::create_directory_symlink(dir_ / "other/in", dir_ / "in/far");
    failing.push_back("far\\shrinks-far.bin");
  }
  const test::ProcessResult shrunk =
      run({"*", "in", "out"}, "",
          with_faults({"CORVANEX_FAULT_PATH=/shrinks-", "CORVANEX_FAULT_SHRINK_TO=65536"}));
  EXPECT_EQ(shrunk.exit_status, 3);
  EXPECT_EQ(read("filetable.txt"), "steady.bin\t3.bin\r\n");
  EXPECT_EQ(listing("out"), Lines{"3.bin"});
  std::sort(failing.begin(), failing.end());
  Lines errors = lines_of(shrunk.err);
  std::sort(errors.begin(), errors.end());
  ASSERT_EQ(errors.size(), failing.size()) << shrunk.err;
  for (std::size_t i = 0; i < failing.size(); ++i) {
    EXPECT_EQ(errors[i].rfind("Error: cannot copy " + failing[i] + " to ", 0), 0u) << errors[i];
    EXPECT_NE(errors[i].find(": the file shrank while it was copied"), std::string::npos);
  }

  // A file that grows while it is copied is copied up to the length it had when its copy began.
  stdfs::remove_all(dir_ / "in");
  test::write_file(dir_ / "in/grows.bin", std::string(std::size_t{2} << 20, 'g'));
  const test::ProcessResult grown =
      run({"*", "in", "out2"}, "",
          with_faults({"CORVANEX_FAULT_PATH=/grows", "CORVANEX_FAULT_GROW_BY=1048576"}));
  EXPECT_EQ(grown.exit_status, 0) << grown.err;
  EXPECT_EQ(stdfs::file_size(dir_ / "in/grows.bin"), (std::uintmax_t{3} << 20));
  EXPECT_EQ(read("out2/1.bin"), std::string(std::size_t{2} << 20, 'g'));
}

}  // namespace
}  // namespace e2e
