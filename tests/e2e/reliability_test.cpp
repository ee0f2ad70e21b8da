// What a user can rely on when a run is stopped, the disk fills or the tree changes under it:
// the table and the copies agree line for line, and every copy in the table is whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "e2e/harness.h"
#include "support/small_disk.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVANEX_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANEX_SANITIZED 1
#endif
#ifdef CORVANEX_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// The table's lines as (relative path, new name) pairs.
std::vector<std::pair<std::string, std::string>> table_of(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = bytes.substr(start, end - start);
    const std::size_t tab = line.find('\t');
    rows.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
  }
  EXPECT_EQ(start, bytes.size()) << "bytes after the last CR LF";
  return rows;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

class ReliabilityTest : public E2ETest {
 protected:
  // Checks that the table and the output folder agree: every line names a copy there whose bytes
  // are `expected(relative path)`, and there is no other copy. Returns the number of lines.
  template <typename Expected>
  std::size_t expect_table_matches_copies(const std::string& table, const std::string& out,
                                          Expected expected) const {
    const auto rows = table_of(read(table));
    Lines named;
    for (const auto& [path, name] : rows) {
      named.push_back(name);
      std::string source = path;
      std::replace(source.begin(), source.end(), '\\', '/');
      expected(source, read(out + "/" + name));
    }
    std::sort(named.begin(), named.end());
    EXPECT_EQ(listing(out), named);
    return rows.size();
  }

  // Starts the program with `workers` copy workers in the start folder `start` (below the temp
  // folder; empty: the temp folder) and returns once its output folder `out` holds at least
  // `copies` entries.
  test::RunningProcess start_and_wait_for(int workers, const Lines& arguments,
                                          const std::string& out, std::size_t copies,
                                          const std::string& start = "") const {
    stdfs::create_directory(dir_ / "capture");
    test::RunningProcess process =
        test::start_process(corvanex_with_workers(), with_workers(workers, arguments),
                            start.empty() ? dir_.path() : dir_ / start, dir_ / "capture");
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

  void many_files(int count, std::size_t size) const {
    for (int i = 0; i < count; ++i) {
      const std::string name = "in/d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".bin";
      test::write_file(dir_ / name, name + std::string(size, 'x'));
    }
  }
};

TEST_F(ReliabilityTest, InterruptedRunRecordsExactlyWhatWasCopied) {
  constexpr int total = 20000;
  many_files(total, 1000);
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
  // A large first file keeps a copy under way while both signals arrive.
  test::write_file(dir_ / "in/a.bin", "");
  ASSERT_EQ(truncate((dir_ / "in/a.bin").c_str(), off_t{512} << 20), 0);
  test::write_file(dir_ / "in/b.bin", "b");
  const test::RunningProcess process = start_and_wait_for(1, {"*", "in", "out"}, "out", 1);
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

TEST_F(ReliabilityTest, AStartFolderGoneDuringTheRunGetsNoTableElsewhere) {
  many_files(20000, 100);
  stdfs::create_directory(dir_ / "start");
  const test::RunningProcess process = start_and_wait_for(
      1, {"*", (dir_ / "in").string(), (dir_ / "out").string()}, "out", 100, "start");
  stdfs::rename(dir_ / "start", dir_ / "moved");
  const test::ProcessResult result = test::wait_process(process);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.err, "Error: cannot return to start directory " + (dir_ / "start").string() +
                            ": " + std::strerror(ENOENT) + "; the table is not written\n");
  EXPECT_EQ(result.out.find("Table file written"), std::string::npos);
  EXPECT_NE(result.out.find("\nDone!\n"), std::string::npos);
  EXPECT_TRUE(listing("moved").empty());
  EXPECT_FALSE(exists("filetable.txt"));
}

TEST_F(ReliabilityTest, ATreeDeeperThanPathsCanReachIsReportedNotCrashedOn) {
  // 2,000 folders deep: relative paths pass the system's limit about half way down.
  stdfs::create_directory(dir_ / "in");
  int folder = open((dir_ / "in").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  Lines copied;
  std::string relative;
  for (int depth = 1; depth <= 2000 && folder >= 0; ++depth) {
    ASSERT_EQ(mkdirat(folder, "ddd", 0755), 0);
    const int next = openat(folder, "ddd", O_RDONLY | O_DIRECTORY);
    close(folder);
    folder = next;
    relative += (relative.empty() ? "" : "\\") + std::string("ddd");
    if (depth % 100 == 0) {
      const int file = openat(folder, "x.jpg", O_WRONLY | O_CREAT, 0644);
      ASSERT_EQ(write(file, "x", 1), 1);
      close(file);
      if (relative.size() + 6 < 4000) copied.push_back(relative + "\\x.jpg");
    }
  }
  close(folder);
  const test::ProcessResult result = run({"*.jpg", "in", "out"});
  EXPECT_EQ(result.exit_status, 3) << result.err;
  EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err.substr(0, 200);
  EXPECT_NE(result.err.find(std::strerror(ENAMETOOLONG)), std::string::npos);
  const auto rows = table_of(read("filetable.txt"));
  ASSERT_GE(rows.size(), copied.size());
  for (std::size_t i = 0; i < copied.size(); ++i) EXPECT_EQ(rows[i].first, copied[i]);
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

}  // namespace
}  // namespace e2e
