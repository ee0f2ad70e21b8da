// What the tool refuses, reports and still gets right when something goes wrong.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "e2e/harness.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace e2e {
namespace {

TEST_F(E2ETest, FailedCopyIsReportedKeepsItsNumberAndHasNoTableLine) {
  files({"in/a.jpg", "in/b.jpg", "in/c.jpg", "out/2.jpg/keep"});
  const test::ProcessResult result = run({"*.jpg", "in", "out"});
  Expected expected{{"a.jpg", "b.jpg", "c.jpg"}};
  expected.not_copied = 1;
  EXPECT_EQ(result.out, expected.text());
  EXPECT_EQ(result.exit_status, 3);
  const Lines errors = lines_of(result.err);
  ASSERT_EQ(errors.size(), 1u) << result.err;
  // The destination with the host's separators throughout; the relative path as in the table.
  const std::string destination = (dir_ / "out" / "2.jpg").string();
  // A folder at the copy's name: the copy is what cannot be made.
  EXPECT_EQ(errors[0].rfind(
                "Error: cannot copy b.jpg to " + destination + ": the copy cannot be written: ", 0),
            0u)
      << errors[0];
  EXPECT_EQ(read("filetable.txt"), "a.jpg\t1.jpg\r\nc.jpg\t3.jpg\r\n");
  EXPECT_EQ(read("out/3.jpg"), "in/c.jpg");
}

TEST_F(E2ETest, WhenTheFileNumbersRunOutTheRunStopsTakingFiles) {
  files({"in/a.jpg", "in/b.jpg", "in/c.jpg", "in/sub/d.jpg"});
  // Two numbers left: 2,147,483,646 and 2,147,483,647.
  const test::ProcessResult result = test::run_process(
      corvanex_with_workers(), {"1,number=2147483645", "*.jpg", "in", "out"}, dir_.path());
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.out, (Expected{{"a.jpg", "b.jpg"}}.text()));
  EXPECT_EQ(lines_of(result.err),
            Lines{"Error: the file numbers have run out at 2147483647: no further file is taken"});
  EXPECT_EQ(read("filetable.txt"), "a.jpg\t2147483646.jpg\r\nb.jpg\t2147483647.jpg\r\n");
  EXPECT_EQ(listing("out"), (Lines{"2147483646.jpg", "2147483647.jpg"}));
  // Once they have run out, no further folder is even opened (listed on the walk's own thread,
  // so that what is opened is what the walk asked for).
  if (faults_work()) {
    for (int i = 0; i < 50; ++i)
      test::write_file(dir_ / ("in/z" + std::to_string(i) + "/x.txt"), "x");
    const std::string log = (dir_ / "calls.log").string();
    const test::ProcessResult stopped = test::run_process(
        corvanex_with_workers(), {"1,number=2147483645,no-look-ahead", "*.jpg", "in", "out2"},
        dir_.path(), with_faults({"CORVANEX_FAULT_LOG=" + log, "CORVANEX_FAULT_LOG_FOLDERS=1"}));
    EXPECT_EQ(stopped.exit_status, 3);
    EXPECT_EQ(stopped.out, (Expected{{"a.jpg", "b.jpg"}}.text()));
    const std::string below_input = "open " + (dir_ / "in").string() + "/";
    int opened = 0, below = 0;
    for (const std::string& call : lines_of(read("calls.log"))) {
      if (call.rfind("open ", 0) == 0) ++opened;
      if (call.rfind(below_input, 0) == 0) ++below;
    }
    EXPECT_GT(opened, 0) << "no folder open was logged";
    EXPECT_EQ(below, 0) << read("calls.log");
    for (int i = 0; i < 50; ++i) stdfs::remove_all(dir_ / ("in/z" + std::to_string(i)));
  }
  // Exactly as many files as numbers: nothing is lost, and nothing is said.
  stdfs::remove(dir_ / "in/c.jpg");
  stdfs::remove_all(dir_ / "in/sub");
  const test::ProcessResult exact = test::run_process(
      corvanex_with_workers(), {"1,number=2147483645", "*.jpg", "in", "out"}, dir_.path());
  EXPECT_EQ(exact.exit_status, 0) << exact.err;
}

TEST_F(E2ETest, WhenMemoryRunsOutTheSummaryCountsTheFilesThisRunTook) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  // Long names fill the table's blocks of 1 MiB quickly; the second block finds no memory. The
  // numbers start high, as after earlier runs in the same process.
  const std::string long_name(200, 'n');
  for (int i = 0; i < 8000; ++i)
    test::write_file(dir_ / ("in/d" + std::to_string(i % 4) + "/" + long_name + std::to_string(i)),
                     "x");
  const test::ProcessResult result =
      test::run_process(corvanex_with_workers(), {"2,number=1000", "*", "in", "out"}, dir_.path(),
                        with_faults({"CORVANEX_FAULT_LARGE_ALLOCATIONS=1"}));
  EXPECT_EQ(result.exit_status, 3) << result.err.substr(0, 400);
  const Lines out = lines_of(result.out);
  const auto taken = std::count_if(out.begin(), out.end(), [](const std::string& line) {
    return line.rfind("Processing: ", 0) == 0;
  });
  EXPECT_GT(taken, 1000);
  EXPECT_LT(taken, 8000);
  EXPECT_NE(std::find(out.begin(), out.end(), "Total file proccessed: " + std::to_string(taken)),
            out.end())
      << result.out.substr(result.out.size() - std::min<std::size_t>(result.out.size(), 200));
  EXPECT_EQ(read("filetable.txt").rfind("d0\\" + long_name + "0\t1001", 0), 0u);
}

TEST_F(E2ETest, ATableThatCannotBeWrittenIsRefusedBeforeAnyCopyIsMade) {
  files({"in/a.jpg"});
  Lines tables = {"missing\\table.txt", "in\\a.jpg\\table.txt"};
#ifndef _WIN32
  // A folder on a read-only file system, where an old table would stay and name copies that
  // this run would have replaced.
  stdfs::create_directory(dir_ / "ro");
  test::write_file(dir_ / "ro/old.txt", "a.jpg\t1.jpg\r\n");
  const bool mounted = mount("tmpfs", (dir_ / "ro").c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
  if (mounted) tables.push_back("ro/old.txt");
#endif
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    expect_refused(run({"*.jpg", "in", "out", table}),
                   "cannot write table file " + host_form(table) + ": ");
    EXPECT_FALSE(exists("out"));
  }
  EXPECT_FALSE(exists("missing"));
#ifndef _WIN32
  if (mounted) umount((dir_ / "ro").c_str());
  // A device takes the table directly, at the end: a failure then is told, the copies stay.
  const test::ProcessResult result = run({"*.jpg", "in", "out", "/dev/full"});
  Expected expected{{"a.jpg"}};
  expected.table_written = false;
  EXPECT_EQ(result.out, expected.text());
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(lines_of(result.err),
            Lines{"Error: cannot write table file /dev/full: " + std::string(strerror(ENOSPC))});
  EXPECT_EQ(read("out/1.jpg"), "in/a.jpg");
#endif
}

TEST_F(E2ETest, TheTablesOwnTemporaryIsNeverGathered) {
  // A table inside the input tree: its temporary, made beside it before the walk (with a name
  // where the system makes no nameless files), is the run's own and no source.
  files({"in/a.txt", "in/b.txt"});
  test::Launch launch;
  if (!test::on_windows()) {
    if (!faults_work()) GTEST_SKIP() << "needs the fault library, to refuse nameless files";
    launch = with_faults({"CORVANEX_FAULT_NO_NAMELESS=1"});
  }
  const test::ProcessResult result =
      test::run_process(corvanex(), {"*", "in", "out", "in/t.txt"}, dir_.path(), launch);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read("in/t.txt"), "a.txt\t1.txt\r\nb.txt\t2.txt\r\n");
  EXPECT_EQ(listing("in"), (Lines{"a.txt", "b.txt", "t.txt"}));
  EXPECT_EQ(listing("out"), (Lines{"1.txt", "2.txt"}));
}

TEST_F(E2ETest, RefusedRunsCreateNothing) {
  files({"in/a.jpg", "afile.txt"});
  const struct {
    Lines arguments;
    std::string mention;
  } cases[] = {
      {{"*.jpg", "missing", "out"}, "cannot enter input directory missing: "},
      {{"*.jpg", "afile.txt", "out"}, "cannot enter input directory afile.txt: "},
      {{"*.jpg", "in", ""}, "the output directory is empty"},
      {{"sub\\*.jpg", "in", "out"}, "the mask holds a folder part: sub\\*.jpg"},
      {{"sub/*.jpg", "in", "out"}, "the mask holds a folder part: sub/*.jpg"},
      {{"*.jpg", "in", "in"}, "the output directory is the input directory: "},
      {{"*.jpg", "in", "in\\."}, "the output directory is the input directory: "},
      {{"*.jpg", "in\\", (dir_ / "in").string()}, "the output directory is the input directory: "},
      // Refused after the folders on the way were made: they are removed again.
      {{"*.jpg", "in", "made/a/b/../../../in"}, "the output directory is the input directory: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mention);
    expect_refused(run(c.arguments), c.mention);
  }
  EXPECT_EQ(listing(""), (Lines{"afile.txt", "in"}));
  EXPECT_EQ(listing("in"), Lines{"a.jpg"});
}

TEST_F(E2ETest, OutputFolderThatCannotBeWrittenIntoIsRefused) {
  files({"in/a.jpg", "in/b.jpg", "afile"});
  test::write_file(dir_ / "filetable.txt", "old table\r\n");
  struct Case {
    std::string output;
    std::string reason;  // POSIX; Windows gives its own texts
  };
  std::vector<Case> cases = {{"afile", std::strerror(ENOTDIR)},
                             {"afile/out", std::strerror(ENOTDIR)}};
  if (!test::on_windows()) {
    stdfs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    cases.push_back({"dangling", std::strerror(ENOENT)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const test::ProcessResult result = run({"*.jpg", "in", c.output});
    const std::string mention = "cannot write into output directory " + host_form(c.output) + ": ";
    expect_refused(result, test::on_windows() ? mention : mention + c.reason);
  }
  // Nothing was walked, no table replaced the old one, and nothing was left behind.
  EXPECT_EQ(read("filetable.txt"), "old table\r\n");
  EXPECT_EQ(read("afile"), "afile");
  EXPECT_EQ(listing("").size(), test::on_windows() ? 3u : 4u);
}

#ifndef _WIN32

// Runs the program as the unprivileged user "nobody", for causes that root would ignore.
class AsNobody : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
    chmod(dir_.path().c_str(), 0777);
  }
  test::ProcessResult run_as_nobody(const Lines& arguments) const {
    Lines all = {"--reuid=65534", "--regid=65534", "--clear-groups", corvanex()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return test::run_process("/usr/bin/setpriv", all, dir_.path());
  }
};

TEST_F(AsNobody, UnreadableInputFolderIsRefused) {
  files({"in/a.jpg"});
  chmod((dir_ / "in").c_str(), 0311);
  // Refused for what it is, by the check that looks at it, not by a later step that fails.
  expect_refused(run_as_nobody({"*.jpg", "in", "out"}),
                 "cannot enter input directory in: " + std::string(std::strerror(EACCES)));
  EXPECT_FALSE(exists("out"));
  EXPECT_FALSE(exists("filetable.txt"));
}

TEST_F(AsNobody, OutputFolderThatCannotBeWrittenIntoIsRefused) {
  files({"in/a.jpg", "locked/keep"});
  chmod((dir_ / "locked").c_str(), 0755);  // root's, and nobody else may write into it
  expect_refused(
      run_as_nobody({"*.jpg", "in", "locked"}),
      "cannot write into output directory locked: " + std::string(std::strerror(EACCES)));
  EXPECT_EQ(listing("locked"), Lines{"keep"});
  EXPECT_FALSE(exists("filetable.txt"));
}

TEST_F(AsNobody, AFolderThatCannotBeListedIsReportedOnceAndTheRestIsWalked) {
  files({"in/a.jpg", "in/locked/b.jpg", "in/locked/deep/c.jpg", "in/open/d.jpg",
         "in/open/shut/e.jpg"});
  chmod((dir_ / "in" / "locked").c_str(), 0);
  chmod((dir_ / "in" / "open" / "shut").c_str(), 0311);  // can be entered, not listed
  const test::ProcessResult result = run_as_nobody({"*.jpg", "in", "out"});
  EXPECT_EQ(result.exit_status, 3) << result.err;
  Expected expected{{"a.jpg", "open\\d.jpg"}};
  expected.folders_not_walked = 2;
  EXPECT_EQ(result.out, expected.text());
  const std::string denied = std::strerror(EACCES);
  EXPECT_EQ(lines_of(result.err),
            (Lines{"Error: cannot list folder locked: " + denied + "; nothing below it is gathered",
                   "Error: cannot list folder open\\shut: " + denied +
                       "; nothing below it is gathered"}));
  EXPECT_EQ(read("filetable.txt"), "a.jpg\t1.jpg\r\nopen\\d.jpg\t2.jpg\r\n");
}

TEST_F(E2ETest, FolderCyclesAreEnteredOnceAndWarnedOf) {
  files({"in/a.jpg", "in/sub/b.jpg"});
  stdfs::create_directory_symlink(dir_ / "in", dir_ / "in" / "sub" / "up");
  const test::ProcessResult result = run({"*.jpg", "in", "out"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, (Expected{{"a.jpg", "sub\\b.jpg"}}.text()));
  const Lines warnings = lines_of(result.err);
  ASSERT_EQ(warnings.size(), 1u) << result.err;
  EXPECT_EQ(warnings[0], "Warning: sub\\up leads back to a folder above it; not entered again");
}

TEST_F(E2ETest, NamesATableLineCannotHoldAreRefused) {
  files({"in/good.jpg", "in/tab\tname.jpg", "in/line\nfeed.jpg", "in/back\\slash.jpg", "in/zz.jpg",
         "in/bad\tdir/a.jpg", "in/bad\tdir/deep/b.jpg", "in/bad\tdir/notes.txt",
         "in/quiet\rdir/notes.txt"});
  const test::ProcessResult result = run({"*.jpg", "in", "out"});
  Expected expected{{"good.jpg", "zz.jpg"}};
  expected.not_copied = 5;  // three files, and the two below bad\tdir
  expected.passed_over = 5;
  EXPECT_EQ(result.out, expected.text());
  EXPECT_EQ(result.exit_status, 3);
  const std::string why = ": its name holds a backslash, tab, CR or LF";
  const Lines expected_errors = {
      "Error: cannot record back\\slash.jpg" + why, "Error: cannot record $'line\\nfeed.jpg'" + why,
      "Error: cannot record $'tab\\tname.jpg'" + why,
      "Error: cannot record $'bad\\tdir'" + why + "; 2 matching files below it not copied",
      "Warning: cannot record $'quiet\\rdir'" + why + "; no file below it matches"};
  EXPECT_EQ(lines_of(result.err), expected_errors);
  EXPECT_EQ(read("filetable.txt"), "good.jpg\t1.jpg\r\nzz.jpg\t2.jpg\r\n");
  EXPECT_EQ(listing("out"), (Lines{"1.jpg", "2.jpg"}));

  // A folder that cannot be recorded but holds nothing the mask takes costs the run nothing.
  stdfs::remove_all(dir_ / "in");
  files({"in/a.jpg", "in/quiet\rdir/notes.txt"});
  const test::ProcessResult clean = run({"*.jpg", "in", "out3"});
  EXPECT_EQ(clean.exit_status, 0) << clean.err;
  EXPECT_EQ(lines_of(clean.err),
            Lines{"Warning: cannot record $'quiet\\rdir'" + why + "; no file below it matches"});
}

TEST_F(E2ETest, SpecialFilesAndDanglingLinksAreReportedWithoutBlocking) {
  files({"in/a.jpg"});
  ASSERT_EQ(mkfifo((dir_ / "in" / "b.jpg").c_str(), 0644), 0);
  stdfs::create_symlink(dir_ / "gone.jpg", dir_ / "in" / "c.jpg");
  const test::ProcessResult result = run({"*.jpg", "in", "out"});
  Expected expected{{"a.jpg", "b.jpg", "c.jpg"}};
  expected.not_copied = 2;
  EXPECT_EQ(result.out, expected.text());
  EXPECT_EQ(result.exit_status, 3);
  Lines errors = lines_of(result.err);
  std::sort(errors.begin(), errors.end());  // copies end in any order
  ASSERT_EQ(errors.size(), 2u) << result.err;
  EXPECT_NE(errors[0].find("b.jpg"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find(": not a regular file"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("c.jpg"), std::string::npos) << errors[1];
  EXPECT_EQ(read("filetable.txt"), "a.jpg\t1.jpg\r\n");
}

TEST_F(E2ETest, ACopyFailureSaysWhichEndFailed) {
  struct Case {
    const char* name;
    const char* said;  // what follows the copy's path
  };
  std::vector<Case> cases = {
      {"b.jpg", ": the source cannot be read: not a regular file"},         // a pipe
      {"c.jpg", ": the source cannot be read: No such file or directory"},  // a dangling link
      {"d.jpg", ": the copy cannot be written: Is a directory"},            // a folder at its name
  };
  files({"in/a.jpg", "in/d.jpg", "out/4.jpg/keep"});
  ASSERT_EQ(mkfifo((dir_ / "in" / "b.jpg").c_str(), 0644), 0);
  stdfs::create_symlink(dir_ / "gone.jpg", dir_ / "in" / "c.jpg");
  test::Launch launch;
  if (faults_work()) {
    files({"in/e.jpg"});
    cases.push_back({"e.jpg", ": the source cannot be read: the file shrank while it was copied"});
    launch = with_faults({"CORVANEX_FAULT_PATH=/in/e.jpg", "CORVANEX_FAULT_SHRINK_TO=2"});
  }
  const test::ProcessResult result = run_with_workers(1, {"*.jpg", "in", "out"}, launch);
  EXPECT_EQ(result.exit_status, 3);
  Lines expected;
  int number = 2;
  for (const Case& c : cases)
    expected.push_back("Error: cannot copy " + std::string(c.name) + " to " +
                       (dir_ / "out" / (std::to_string(number++) + ".jpg")).string() + c.said);
  EXPECT_EQ(lines_of(result.err), expected);
}

#endif

}  // namespace
}  // namespace e2e
