// What a user can rely on when a run is stopped, the disk fills or the tree changes under it:
// the table and the copies agree line for line, and every copy in the table is whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <thread>
#include <tuple>

#include "e2e/harness.h"
#include "support/small_disk.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

class ReliabilityTest : public E2ETest {
 protected:
  // Starts the program with `workers` copy workers in the start folder `start` (below the temp
  // folder; empty: the temp folder) and returns once its output folder `out` holds at least
  // `copies` entries.
  test::RunningProcess start_and_wait_for(int workers, const Lines& arguments,
                                          const std::string& out, std::size_t copies,
                                          const std::string& start = "",
                                          const test::Launch& launch = {}) const {
    stdfs::create_directory(dir_ / "capture");
    test::RunningProcess process =
        test::start_process(corvanex_with_workers(), with_workers(workers, arguments),
                            start.empty() ? dir_.path() : dir_ / start, dir_ / "capture", launch);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ignored;
      std::size_t count = 0;
      for (auto it = stdfs::directory_iterator(dir_ / out, ignored);
           it != stdfs::directory_iterator(); it.increment(ignored))
        ++count;
      if (count >= copies) break;
      std::this_thread::sleep_for(1ms);
    }
    return process;
  }

  void expect_interrupted_run_records_what_was_copied(int total) const;

  void many_files(int count, std::size_t size) const {
    for (int i = 0; i < count; ++i) {
      const std::string name = "in/d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".bin";
      test::write_file(dir_ / name, name + std::string(size, 'x'));
    }
  }
};

TEST_F(ReliabilityTest, InterruptedRunRecordsExactlyWhatWasCopied) {
  constexpr int total = 20000;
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
    expect_interrupted_run_records_what_was_copied(total);
  }
}

void ReliabilityTest::expect_interrupted_run_records_what_was_copied(int total) const {
  const test::RunningProcess process = start_and_wait_for(1, {"*", "in", "out"}, "out", 200);
  kill(process.pid, SIGINT);
  const test::ProcessResult result = test::wait_process(process);
  EXPECT_EQ(result.exit_status, 130) << result.err;
  EXPECT_EQ(result.err, "");
  const std::size_t handed = count_of(result.out, "Processing: ");
  EXPECT_LT(handed, static_cast<std::size_t>(total)) << "the run ended before the signal";
  EXPECT_NE(result.out.find("\nTotal file proccessed: " + std::to_string(handed) + "\n"),
            std::string::npos);
  EXPECT_EQ(result.out.substr(result.out.size() - 12), "Interrupted\n");
  const std::size_t lines = expect_table_matches_copies(
      "filetable.txt", "out", [](const std::string& source, const std::string& copy) {
        EXPECT_EQ(copy, "in/" + source + std::string(1000, 'x')) << source;
      });
  EXPECT_GT(lines, 0u);
  // Copies still waiting behind the walk are not made (that they are not is shown where the
  // copies can be slowed down, below).
  if (lines < handed) {
    EXPECT_NE(result.out.find("Files not copied: " + std::to_string(handed - lines) + "\n"),
              std::string::npos);
  }
}

TEST_F(ReliabilityTest, OutputToAFileIsWrittenInWholeBuffersNotLineByLine) {
  many_files(20000, 100);
  const test::RunningProcess process = start_and_wait_for(1, {"*", "in", "out"}, "out", 300);
  // Some hundred "Processing:" lines are due by now; a file gets them only in whole buffers.
  const auto written = stdfs::file_size(process.out);
  kill(process.pid, SIGINT);
  const test::ProcessResult result = test::wait_process(process);
  EXPECT_EQ(written % 65536, 0u) << written << " bytes";
  EXPECT_EQ(result.exit_status, 130);
  EXPECT_EQ(result.out.substr(result.out.size() - 12), "Interrupted\n");
}

TEST_F(ReliabilityTest, ASecondSignalEndsTheRunAtOnce) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  // A slow first copy is under way while both signals arrive.
  test::write_file(dir_ / "in/a.bin", "a");
  test::write_file(dir_ / "in/b.bin", "b");
  const test::RunningProcess process = start_and_wait_for(
      1, {"*", "in", "out"}, "out", 1, "",
      with_faults({"CORVANEX_FAULT_PATH=/in/a.bin", "CORVANEX_FAULT_DELAY_MS=20000"}));
  // Signals until it ends: the first is taken in hand, the one after it ends the run.
  while (!test::has_ended(process)) {
    kill(process.pid, SIGINT);
    std::this_thread::sleep_for(2ms);
  }
  const test::ProcessResult result = test::wait_process(process);
  EXPECT_EQ(result.signal, SIGINT);
  EXPECT_EQ(result.out.find("Done!"), std::string::npos);
}

// A small tmpfs as the output folder.
class FullDiskRun : public ReliabilityTest {
 protected:
  void SetUp() override {
    ReliabilityTest::SetUp();
    if (!small_.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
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
  EXPECT_NE(errors[0].find(std::strerror(ENOSPC)), std::string::npos) << errors[0];
  EXPECT_EQ(read("filetable.txt"), "a.bin\t1.bin\r\nc.bin\t3.bin\r\nd.bin\t4.bin\r\n");
  expect_table_matches_copies("filetable.txt", "small/out",
                              [&](const std::string& source, const std::string& copy) {
                                EXPECT_EQ(copy, read("in/" + source)) << source;
                              });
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
  many_files(20000, 100);
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "moved");
    stdfs::remove_all(dir_ / "out");
    stdfs::create_directory(dir_ / "start");
    const test::RunningProcess process = start_and_wait_for(
        1, {"*", (dir_ / "in").string(), (dir_ / "out").string()}, "out", 100, "start");
    if (removed)
      stdfs::remove(dir_ / "start");
    else
      stdfs::rename(dir_ / "start", dir_ / "moved");
    const test::ProcessResult result = test::wait_process(process);
    EXPECT_FALSE(exists("start"));
    if (removed) {
      // Nothing can be written in a folder that is gone, and nothing is written elsewhere.
      EXPECT_EQ(result.exit_status, 3);
      EXPECT_EQ(result.err, "Error: cannot write table file filetable.txt: " +
                                std::string(std::strerror(ENOENT)) + "\n");
      EXPECT_EQ(result.out.find("Table file written"), std::string::npos);
      EXPECT_FALSE(exists("filetable.txt"));
    } else {
      // The folder the run started in is the one it returns to, whatever its name now.
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_EQ(count_of(read("moved/filetable.txt"), "\r\n"), 20000u);
    }
  }
}

TEST_F(ReliabilityTest, ATreeDeeperThanAnyPathIsGatheredWhole) {
  // 3,000 folders deep: relative paths pass the system's 4,096 bytes a third of the way down.
  stdfs::create_directory(dir_ / "in");
  int folder = open((dir_ / "in").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  Lines copied;
  std::string relative;
  for (int depth = 1; depth <= 3000 && folder >= 0; ++depth) {
    ASSERT_EQ(mkdirat(folder, "ddd", 0755), 0);
    const int next = openat(folder, "ddd", O_RDONLY | O_DIRECTORY);
    close(folder);
    folder = next;
    relative += (relative.empty() ? "" : "\\") + std::string("ddd");
    if (depth % 100 == 0) {
      const int file = openat(folder, "x.jpg", O_WRONLY | O_CREAT, 0644);
      ASSERT_EQ(write(file, "x", 1), 1);
      close(file);
      copied.push_back(relative + "\\x.jpg");
    }
  }
  close(folder);
  const test::ProcessResult result = run({"*.jpg", "in", "out"});
  EXPECT_EQ(result.exit_status, 0) << result.err.substr(0, 300);
  EXPECT_EQ(result.err, "");
  const auto rows = table_of(read("filetable.txt"));
  ASSERT_EQ(rows.size(), copied.size());
  for (std::size_t i = 0; i < copied.size(); ++i) {
    EXPECT_EQ(rows[i].first, copied[i]);
    EXPECT_EQ(read("out/" + rows[i].second), "x");
  }
  // What the usual removal cannot reach, rm can.
  EXPECT_EQ(std::system(("rm -rf '" + (dir_ / "in").string() + "'").c_str()), 0);
}

TEST_F(ReliabilityTest, TwoHundredThousandFilesInOneFolder) {
  constexpr int total = 200000;
  stdfs::create_directory(dir_ / "in");
  const int folder = open((dir_ / "in").c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < total; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%06d.jpg", i);
    const int file = openat(folder, name, O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(file, name, 11), 11);
    close(file);
  }
  close(folder);
  const test::ProcessResult result = run({"*.jpg", "in", "out"});
  EXPECT_EQ(result.exit_status, 0) << result.err.substr(0, 500);
  const std::string table = read("filetable.txt");
  EXPECT_EQ(count_of(table, "\r\n"), static_cast<std::size_t>(total));
  EXPECT_EQ(table.substr(table.size() - 24), "p199999.jpg\t200000.jpg\r\n");
  EXPECT_EQ(read("out/123457.jpg"), "p123456.jpg");
  // Memory grows with the table alone: a few dozen bytes a line (sanitizers add their own).
  if (!sanitized) {
    EXPECT_LT(result.peak_kib, 64 * 1024);
  }
}

TEST_F(ReliabilityTest, AnInterruptionAfterTheWalkStopsTheCopiesNotYetBegun) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  constexpr int total = 30;
  for (int i = 0; i < total; ++i)
    test::write_file(dir_ / ("in/f" + std::to_string(i) + ".bin"), "file " + std::to_string(i));
  // The walk has long ended when the signal comes: the copies, slowed down, have not.
  const test::Launch slow =
      with_faults({"CORVANEX_FAULT_PATH=/in/f", "CORVANEX_FAULT_DELAY_MS=100"});
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string out = "out" + std::to_string(signal);
    const std::string table = "table" + std::to_string(signal) + ".txt";
    const test::RunningProcess process =
        start_and_wait_for(1, {"*", "in", out, table}, out, 1, "", slow);
    // The walk of 30 files ends within microseconds of the first copy; a busy machine may hold
    // it up a little.
    std::this_thread::sleep_for(100ms);
    kill(process.pid, signal);
    const test::ProcessResult result = test::wait_process(process);
    // As shells and cp end: 128 and the signal's number.
    EXPECT_EQ(result.exit_status, 128 + signal) << result.err;
    EXPECT_EQ(count_of(result.out, "Processing: "), static_cast<std::size_t>(total));
    ASSERT_GE(result.out.size(), 12u);
    EXPECT_EQ(result.out.substr(result.out.size() - 12), "Interrupted\n");
    const std::size_t lines = expect_copies_of_sources(table, out, "in");
    EXPECT_LT(lines, static_cast<std::size_t>(total));
    EXPECT_NE(result.out.find("Files not copied: " + std::to_string(total - lines) + "\n"),
              std::string::npos);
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

// The copy's length, its data where the source has data, and how much of the disk it takes.
void expect_same_sparse_file(const stdfs::path& source, const stdfs::path& copy) {
  struct stat from;
  struct stat to;
  ASSERT_EQ(stat(source.c_str(), &from), 0);
  ASSERT_EQ(stat(copy.c_str(), &to), 0) << copy;
  EXPECT_EQ(to.st_size, from.st_size);
  EXPECT_LE(to.st_blocks, from.st_blocks + 64) << "blocks of 512 bytes";
  const int in = open(source.c_str(), O_RDONLY);
  const int out = open(copy.c_str(), O_RDONLY);
  for (off_t offset = 0; (offset = lseek(in, offset, SEEK_DATA)) >= 0;) {
    const off_t hole = lseek(in, offset, SEEK_HOLE);
    std::string a(static_cast<std::size_t>(hole - offset), '\0');
    std::string b(a.size(), '\0');
    EXPECT_EQ(pread(in, a.data(), a.size(), offset), static_cast<ssize_t>(a.size()));
    EXPECT_EQ(pread(out, b.data(), b.size(), offset), static_cast<ssize_t>(b.size()));
    EXPECT_TRUE(a == b) << "data at " << offset;
    offset = hole;
  }
  close(in);
  close(out);
}

TEST_F(ReliabilityTest, SparseFilesKeepTheirHoles) {
  // 4 GiB with nothing in it, and data between holes; from this file system and from a tmpfs.
  test::SmallDisk other(dir_ / "other", "8g");
  const auto make = [](const stdfs::path& folder) {
    test::write_file(folder / "empty.bin", "");
    stdfs::resize_file(folder / "empty.bin", std::uintmax_t{4} << 30);
    test::write_file(folder / "holes.bin", std::string(64 << 10, 'a'));
    stdfs::resize_file(folder / "holes.bin", std::uintmax_t{3} << 30);
    std::ofstream(folder / "holes.bin", std::ios::binary | std::ios::in)
            .seekp(std::streamoff{2} << 30)
        << std::string(64 << 10, 'b');
  };
  make(dir_ / "in");
  if (other.mounted()) {
    make(dir_ / "other/far");
    stdfs::create_directory_symlink(dir_ / "other/far", dir_ / "in/far");
  }
  const test::ProcessResult result = run({"*", "in", "out"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  expect_same_sparse_file(dir_ / "in/empty.bin", dir_ / "out/1.bin");
  expect_same_sparse_file(dir_ / "in/holes.bin", dir_ / "out/2.bin");
  if (other.mounted()) {
    expect_same_sparse_file(dir_ / "in/far/empty.bin", dir_ / "out/3.bin");
    expect_same_sparse_file(dir_ / "in/far/holes.bin", dir_ / "out/4.bin");
  }
}

TEST_F(ReliabilityTest, APipeIsNeverOpenedSoAWriterWaitingOnItStaysWaiting) {
  test::write_file(dir_ / "in/a.jpg", "a");
  const stdfs::path pipe = dir_ / "in/pipe.jpg";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  std::atomic<bool> writer_woke{false};
  std::thread writer([&] {
    const int fd = open(pipe.c_str(), O_WRONLY);  // waits for a reader
    writer_woke = true;
    if (fd >= 0) close(fd);
  });
  std::this_thread::sleep_for(50ms);
  const test::ProcessResult result = run({"*.jpg", "in", "out"});
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(writer_woke) << "the run opened the pipe";
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer go
  writer.join();
  close(reader);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(lines_of(result.err),
            Lines{"Error: cannot copy pipe.jpg to " + (dir_ / "out" / "2.jpg").string() +
                  ": not a regular file"});
  EXPECT_EQ(read("filetable.txt"), "a.jpg\t1.jpg\r\n");
}

TEST_F(ReliabilityTest, AFileSwappedForAPipeAfterItsTypeWasSeenIsReportedWithoutWaiting) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) test::write_file(dir_ / "in" / name, name);
  // The swap comes between the look at the source's type and its open.
  const std::string log = (dir_ / "calls.log").string();
  const test::ProcessResult result =
      run({"*.jpg", "in", "out"}, "",
          with_faults({"CORVANEX_FAULT_PATH=/in/b.jpg", "CORVANEX_FAULT_SWAP_FIFO=1",
                       "CORVANEX_FAULT_LOG=" + log}));
  ASSERT_TRUE(stdfs::is_fifo(dir_ / "in/b.jpg")) << "the swap was not made";
  EXPECT_EQ(read("calls.log").find("blocked "), std::string::npos) << read("calls.log");
  Expected expected{{"a.jpg", "b.jpg", "c.jpg"}};
  expected.not_copied = 1;
  EXPECT_EQ(result.out, expected.text());
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(lines_of(result.err),
            Lines{"Error: cannot copy b.jpg to " + (dir_ / "out" / "2.jpg").string() +
                  ": not a regular file"});
  EXPECT_EQ(read("filetable.txt"), "a.jpg\t1.jpg\r\nc.jpg\t3.jpg\r\n");
}

TEST_F(ReliabilityTest, ATableFileThatIsAPipeIsWrittenIntoIt) {
  test::write_file(dir_ / "in/a.jpg", "a");
  const stdfs::path pipe = dir_ / "t.fifo";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  const test::ProcessResult result = run({"*.jpg", "in", "out", "t.fifo"});
  std::string got(64, '\0');
  const ssize_t length = ::read(reader, got.data(), got.size());
  close(reader);
  got.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(got, "a.jpg\t1.jpg\r\n");
  EXPECT_EQ(stdfs::status(pipe).type(), stdfs::file_type::fifo);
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
    EXPECT_EQ(
        lines_of(result.err),
        Lines{"Error: cannot write table file small/t.txt: " + std::string(std::strerror(ENOSPC)) +
              "; the old table there is kept, and may no longer match the copies"});
    EXPECT_EQ(result.out.find("Table file written"), std::string::npos);
    EXPECT_TRUE(read("small/t.txt") == "the old table\r\n");
    EXPECT_EQ(listing("small"), expected_listing);
  }
}

TEST_F(ReliabilityTest, AFullDiskGetsTheSameCopiesWhateverTheWorkers) {
  test::SmallDisk small(dir_ / "small", "1m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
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
