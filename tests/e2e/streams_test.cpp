// What the run does with the standard streams a user's shell gives it: closed ones, a pipe that
// stops reading, a full device, a terminal, and a table file that is stdout itself. No copy and
// no table ever holds console text, and a stream that fails does not stop the copies.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "e2e/harness.h"

#ifndef _WIN32
#include <csignal>
#endif

namespace e2e {
namespace {

class StreamsTest : public E2ETest {
 protected:
  // Enough files that the first file opened would be many copies' and lines' descriptor, and
  // copies that fail (their targets are folders), so that there are error lines too.
  void SetUp() override {
    E2ETest::SetUp();
    for (int i = 0; i < total; ++i)
      test::write_file(dir_ / ("in/d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt"),
                       "source " + std::to_string(i));
    for (int i = 1; i <= total; i += total / blocked)
      test::write_file(dir_ / "out" / (std::to_string(i) + ".txt") / "keep", "");
  }
  // Every copy the table names holds its source's bytes, and the table has every line but
  // those of the copies that failed.
  void expect_whole_copies(int failed = blocked) const {
    const auto rows = table_of(read("filetable.txt"));
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(total - failed));
    for (const auto& [path, name] : rows) {
      std::string source = path;
      std::replace(source.begin(), source.end(), '\\', '/');
      EXPECT_EQ(read("out/" + name), read("in/" + source)) << name;
    }
  }
  static constexpr int total = 3000;
  static constexpr int blocked = 300;
};

TEST_F(StreamsTest, AClosedStreamNeverEndsUpInACopyOrTheTable) {
  for (const bool close_stdout : {true, false}) {
    SCOPED_TRACE(close_stdout ? "stdout closed" : "stderr closed");
    test::Launch launch;
    if (close_stdout)
      launch.out = test::Stdout::closed;
    else
      launch.close_stderr = true;
    const test::ProcessResult result = run_with_workers(8, {"*.txt", "in", "out"}, launch);
    // Text with nowhere to go is no failure of the run; the copies that failed are.
    EXPECT_EQ(result.exit_status, 3) << result.err;
    if (close_stdout) {
      EXPECT_EQ(lines_of(result.err).size(), static_cast<std::size_t>(blocked));
      EXPECT_EQ(result.err.find("standard output"), std::string::npos);
    }
    expect_whole_copies();
  }
}

#ifndef _WIN32
TEST_F(StreamsTest, ClosedStandardDescriptorsAreHeldByTheNullDevice) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  // Slow copies keep the run going while its descriptors are looked at.
  test::Launch launch = with_faults({"CORVANEX_FAULT_PATH=/in/", "CORVANEX_FAULT_DELAY_MS=10"});
  launch.out = test::Stdout::closed;
  launch.close_stderr = true;
  launch.close_stdin = true;
  stdfs::create_directory(dir_ / "capture");
  const test::RunningProcess process =
      test::start_process(corvanex_with_workers(), with_workers(8, {"*.txt", "in", "out"}),
                          dir_.path(), dir_ / "capture", launch);
  while (listing("out").size() < static_cast<std::size_t>(blocked) + 20 &&
         !test::has_ended(process))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int fd = 0; fd <= 2; ++fd) {
    std::error_code gone;
    const stdfs::path held = stdfs::read_symlink(
        "/proc/" + std::to_string(process.pid) + "/fd/" + std::to_string(fd), gone);
    EXPECT_EQ(held, "/dev/null") << "descriptor " << fd;
  }
  EXPECT_FALSE(test::has_ended(process));
  kill(process.pid, SIGTERM);
  test::wait_process(process);
}
#endif

TEST_F(StreamsTest, AStdoutThatFailsIsReportedAtTheEndAndTheRunCompletes) {
  struct Case {
    test::Stdout out;
    int error;
  };
  std::vector<Case> cases = {{test::Stdout::broken_pipe, EPIPE}};
  if (!test::on_windows()) cases.push_back({test::Stdout::full_device, ENOSPC});
  // With failed copies, then with none: the failed stdout alone costs the exit status.
  for (const bool copies_fail : {true, false}) {
    if (!copies_fail)
      for (int i = 1; i <= total; i += total / blocked)
        stdfs::remove_all(dir_ / "out" / (std::to_string(i) + ".txt"));
    const int failed = copies_fail ? blocked : 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(std::strerror(c.error)) + (copies_fail ? ", copies fail" : ""));
      test::Launch launch;
      launch.out = c.out;
      const test::ProcessResult result = run({"*.txt", "in", "out"}, "", launch);
      EXPECT_EQ(result.exit_status, 3);
      expect_whole_copies(failed);
      const Lines errors = lines_of(result.err);
      ASSERT_EQ(errors.size(), static_cast<std::size_t>(failed + 1));
      const std::string expected = "Error: cannot write to standard output: ";
      EXPECT_EQ(errors.back().rfind(expected, 0), 0u) << errors.back();
      if (!test::on_windows()) {
        EXPECT_EQ(errors.back(), expected + std::strerror(c.error));
      }
    }
  }
}

TEST_F(E2ETest, ATableFileThatIsStdoutComesThroughStdoutBeforeTheSummary) {
  files({"in/a.jpg", "in/sub/b.jpg"});
  test::Launch to_log;
  to_log.out_file = dir_ / "log.txt";
  const std::string table = test::on_windows() ? "log.txt" : "/dev/stdout";
  const test::ProcessResult result = run({"*.jpg", "in", "out", table}, "", to_log);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, test::console_text("Processing: a.jpg\nProcessing: sub\\b.jpg\n") +
                            "a.jpg\t1.jpg\r\nsub\\b.jpg\t2.jpg\r\n" +
                            test::console_text("\nDone!\nTable file written: " + table +
                                               "\nTotal file proccessed: 2\n"));
}

#ifndef _WIN32

TEST_F(E2ETest, NamesCannotDriveATerminal) {
  // An escape sequence, a bell and a DEL in names; one copy fails so that its name is in an
  // error line too.
  files({"in/a\x1b[31mred.jpg", "in/b\x07.jpg", "in/c\x7f.jpg"});
  test::write_file(dir_ / "out/2.jpg/keep", "");
  test::Launch terminal;
  terminal.out = test::Stdout::terminal;
  const test::ProcessResult shown = run({"*.jpg", "in", "out"}, "", terminal);
  EXPECT_EQ(shown.exit_status, 3);
  std::string text;  // the terminal ends lines with CR LF
  for (char c : shown.out)
    if (c != '\r') text += c;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  EXPECT_NE(text.find("Processing: $'a\\x1b[31mred.jpg'\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Processing: $'b\\x07.jpg'\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x7f'), std::string::npos) << text;
  EXPECT_NE(text.find("Processing: $'c\\x7f.jpg'\n"), std::string::npos) << text;
  EXPECT_EQ(lines_of(shown.err),
            Lines{"Error: cannot copy $'b\\x07.jpg' to " + (dir_ / "out" / "2.jpg").string() +
                  ": the copy cannot be written: Is a directory"});

  // Written to a file, the lines keep the names' bytes exactly, and so does the table.
  const test::ProcessResult logged = run({"*.jpg", "in", "out"});
  EXPECT_NE(logged.out.find("Processing: a\x1b[31mred.jpg\n"), std::string::npos);
  EXPECT_NE(logged.out.find("Processing: b\x07.jpg\n"), std::string::npos);
  EXPECT_NE(logged.out.find("Processing: c\x7f.jpg\n"), std::string::npos);
  EXPECT_EQ(read("filetable.txt"), "a\x1b[31mred.jpg\t1.jpg\r\nc\x7f.jpg\t3.jpg\r\n");
}

#endif

}  // namespace
}  // namespace e2e
