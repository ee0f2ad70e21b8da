// Paths that clash: a table file that would destroy a source or a copy, two runs into one
// folder, an output folder that cannot be written into, and start folders that a path's text
// cannot name. In each case the run is refused or gets it right, and nothing of the user's is
// destroyed.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "e2e/harness.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace e2e {
namespace {

using namespace std::chrono_literals;

TEST_F(E2ETest, ATableFileThatWouldDestroyASourceOrACopyIsRefused) {
  files({"in/a.jpg", "in/notes.txt", "in/sub/b.jpg", "out/1.jpg", "out/7.txt"});
  struct Case {
    std::string table;
    std::string mention;  // empty: the run goes ahead
  };
  const std::string source = "is one of the files this run gathers";
  const std::string copy = "would take the place of a copy";
  std::vector<Case> cases = {
      {"in/a.jpg", source},       {"in\\sub/../a.jpg", source},
      {"in/./sub/b.jpg", source}, {(dir_ / "in" / "a.jpg").string(), source},
      {"out/1.jpg", copy},        {"out/./12.txt", copy},
      {"out/7.txt", copy},
  };
  if (!test::on_windows()) {
    stdfs::create_directory_symlink(dir_ / "in", dir_ / "link");
    cases.push_back({"link/a.jpg", source});
    // The name of a copy without an extension.
    cases.push_back({"out/1.", copy});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    expect_refused(run({"*.jpg", "in", "out", c.table}), c.mention);
  }
  EXPECT_EQ(read("in/a.jpg"), "in/a.jpg");
  EXPECT_EQ(read("in/sub/b.jpg"), "in/sub/b.jpg");
  EXPECT_EQ(read("out/1.jpg"), "out/1.jpg");
  EXPECT_EQ(read("out/7.txt"), "out/7.txt");
  EXPECT_EQ(listing("out"), (Lines{"1.jpg", "7.txt"}));

  // Names the run does not gather, and names not taken yet, are tables like any other.
  for (const char* table : {"in/notes.txt", "in/new.jpg", "out/table.txt", "out/1x.jpg"}) {
    SCOPED_TRACE(table);
    const test::ProcessResult result = run({"*.jpg", "in", "out", table});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read(table), "a.jpg\t1.jpg\r\nsub\\b.jpg\t2.jpg\r\n");
    stdfs::remove(dir_ / table);  // or the next run gathers it
  }
}

TEST_F(E2ETest, ARefusedRunRemovesTheFoldersItMade) {
  files({"in/a.jpg"});
  expect_refused(run({"*.jpg", "in", "new/deep/out", "new/deep/out/3.jpg"}),
                 "would take the place of a copy");
  expect_refused(run({"*.jpg", "in", "made/a/b/../../../in"}),
                 "the output directory is the input directory");
  EXPECT_EQ(listing(""), Lines{"in"});
}

TEST_F(E2ETest, ARefusedRunThatCannotRemoveAFolderItMadeSaysWhatIsLeft) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  files({"in/a.jpg"});
  const test::ProcessResult result =
      run({"*.jpg", "in", "new/deep/out", "new/deep/out/3.jpg"}, "",
          with_faults({"CORVANEX_FAULT_PATH=new/deep/out", "CORVANEX_FAULT_KEEP_FOLDERS=1"}));
  EXPECT_EQ(result.exit_status, 2);
  const Lines errors = lines_of(result.err);
  ASSERT_EQ(errors.size(), 2u) << result.err;
  EXPECT_NE(errors[0].find("would take the place of a copy"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[1], "Error: cannot remove folder new/deep/out, which this run made: " +
                           std::string(std::strerror(EBUSY)) +
                           "; it is left, and those it made around it");
  EXPECT_EQ(listing("new/deep"), Lines{"out"});
}

TEST_F(E2ETest, ASecondRunIntoTheSameFolderIsRefusedAndTheFirstGoesOn) {
  // The first run is long enough to be under way while the others start.
  const int total = faults_work() ? 400 : 4000;
  for (int i = 0; i < total; ++i)
    test::write_file(dir_ / ("first/f" + std::to_string(i) + ".jpg"), "first " + std::to_string(i));
  files({"second/x.jpg", "third/y.jpg"});
  stdfs::create_directory(dir_ / "other");
  // With the fault library the first run is held at its first copy until the others were
  // tried, however slowly they run; without it, its many files must outlast them.
  test::Launch slow;
  if (faults_work())
    slow = with_faults({"CORVANEX_FAULT_PATH=/first/", "CORVANEX_FAULT_DELAY_MS=1",
                        "CORVANEX_FAULT_READY=" + (dir_ / "ready").string(),
                        "CORVANEX_FAULT_HOLD=" + (dir_ / "go").string()});
  stdfs::create_directory(dir_ / "capture");
  const test::RunningProcess first = test::start_process(
      corvanex_with_workers(), with_workers(2, {"*.jpg", "first", "out", "first.txt"}), dir_.path(),
      dir_ / "capture", slow);
  if (faults_work()) {
    while (!exists("ready") && !test::has_ended(first)) std::this_thread::sleep_for(1ms);
  } else {
    for (int waited = 0; waited < 20000 && listing("out").size() < 3; ++waited)
      std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(test::has_ended(first)) << "the first run ended too soon";
  // Another spelling of the same folder, while the first run writes into it.
  const test::ProcessResult second =
      run({"*.jpg", "second", (dir_ / "other" / ".." / "out").string(), "second.txt"});
  const test::ProcessResult third = run({"*.jpg", "third", "out3", "third.txt"});
  EXPECT_FALSE(test::has_ended(first)) << "the first run ended before the others were tried";
  if (faults_work()) test::write_file(dir_ / "go", "");
  const test::ProcessResult result = test::wait_process(first);

  expect_refused(second, "another run is writing into it");
  EXPECT_FALSE(exists("second.txt"));
  EXPECT_EQ(third.exit_status, 0) << third.err;
  EXPECT_EQ(read("out3/1.jpg"), "third/y.jpg");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(expect_copies_of_sources("first.txt", "out", "first"), static_cast<std::size_t>(total));
  // Once the first run has ended, the folder is free again.
  EXPECT_EQ(run({"*.jpg", "second", "out", "second.txt"}).exit_status, 0);
}

#ifndef _WIN32

TEST_F(E2ETest, OutputFolderOnAReadOnlyFileSystemIsRefused) {
  files({"in/a.jpg"});
  stdfs::create_directory(dir_ / "ro");
  if (mount("tmpfs", (dir_ / "ro").c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  const test::ProcessResult result = run({"*.jpg", "in", "ro"});
  umount((dir_ / "ro").c_str());
  expect_refused(result, "cannot write into output directory ro: " + std::string(strerror(EROFS)));
  EXPECT_FALSE(exists("filetable.txt"));
}

TEST_F(E2ETest, AStartFolderWhosePathHoldsABackslashIsItsOwnFolder) {
  // "we\ird" is one folder; "we/ird" another that must not be touched.
  files({"x/we\\ird/in/a.jpg", "x/we/ird/in/decoy.jpg"});
  const test::ProcessResult result = run({"*.jpg", "in", "out"}, "x/we\\ird");
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read("x/we\\ird/filetable.txt"), "a.jpg\t1.jpg\r\n");
  EXPECT_EQ(read("x/we\\ird/out/1.jpg"), "x/we\\ird/in/a.jpg");
  EXPECT_EQ(listing("x/we/ird"), Lines{"in"});
}

TEST_F(E2ETest, AStartFolderDeeperThanAPathCanNameWorks) {
  // More than 4,096 bytes below the temp folder: no single path reaches it.
  int folder = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  std::string start;
  for (int depth = 0; depth < 45; ++depth) {
    const std::string name(100, static_cast<char>('a' + depth % 26));
    ASSERT_EQ(mkdirat(folder, name.c_str(), 0755), 0);
    const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(folder);
    folder = next;
    start += (start.empty() ? "" : "/") + name;
  }
  ASSERT_GT(start.size(), 4096u);
  ASSERT_EQ(mkdirat(folder, "in", 0755), 0);
  const int file = openat(folder, "in/a.jpg", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(file, "deep", 4), 4);
  close(file);
  const test::ProcessResult result = run({"*.jpg", "in", "out", "t.txt"}, start);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, (Expected{{"a.jpg"}, "t.txt"}.text()));
  const auto read_at = [&](const char* name) {
    std::string content(16, '\0');
    const int fd = openat(folder, name, O_RDONLY);
    const ssize_t got = fd < 0 ? 0 : ::read(fd, content.data(), content.size());
    if (fd >= 0) close(fd);
    content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return content;
  };
  EXPECT_EQ(read_at("t.txt"), "a.jpg\t1.jpg\r\n");
  EXPECT_EQ(read_at("out/1.jpg"), "deep");
  close(folder);
  EXPECT_EQ(
      std::system(("rm -rf '" + dir_.path().string() + "/" + start.substr(0, 100) + "'").c_str()),
      0);
}

#endif

}  // namespace
}  // namespace e2e
