// corvanex-table restore through the copy engine: the tree back byte for byte and by time with
// one worker and many, two lines that reach one file, a table naming a path twice, a second
// interruption at the moment a temporary gets its name, what a killed restore leaves, a quick
// restore over an intact tree, and copies that fail told by the end that failed.
#include <chrono>
#include <cstdint>
#include <map>
#include <thread>

#include "e2e/harness.h"
#include "support/host.h"
#include "support/small_disk.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#endif

namespace e2e {
namespace {

class RestoreTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    ASSERT_FALSE(table_tool().empty()) << "run with --table-tool=PATH";
  }
  test::ProcessResult tool(const Lines& arguments, const test::Launch& launch = {}) const {
    return test::run_process(table_tool(), arguments, dir_.path(), launch);
  }
  // corvanex-table with `workers` copy workers.
  test::ProcessResult tool_with(int workers, const Lines& arguments,
                                const test::Launch& launch = {}) const {
    Lines all = {std::to_string(workers) + ",table"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return test::run_process(corvanex_with_workers(), all, dir_.path(), launch);
  }
  void gather() const { ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0); }
  // The files below `folder` that are the tool's own temporaries.
  Lines temporaries(const std::string& folder) const {
    Lines found;
    if (!exists(folder)) return found;
    for (const auto& entry : stdfs::recursive_directory_iterator(dir_ / folder))
      if (entry.path().filename().string().rfind(".cvx", 0) == 0)
        found.push_back(entry.path().string());
    return found;
  }
};

TEST_F(RestoreTest, TheTreeComesBackByteForByteAndByTimeWithOneWorkerAndMany) {
  std::string large;
  for (std::uint64_t i = 0; large.size() < (3u << 20); ++i) large += std::to_string(i * 7919) + ",";
  test::write_file(dir_ / "in/big/large.bin", large);
  test::write_file(dir_ / "in/empty.txt", "");
  for (int i = 0; i < 40; ++i)
    test::write_file(dir_ / ("in/many/f" + std::to_string(100 + i) + ".txt"),
                     std::string(static_cast<std::size_t>(i * 37), char('a' + i % 26)));
  // Times of their own, whole seconds apart, so that a restored file with its copy's time is
  // told from one written now.
  const auto long_ago = stdfs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  int age = 0;
  for (const auto& entry : stdfs::recursive_directory_iterator(dir_ / "in"))
    if (entry.is_regular_file())
      stdfs::last_write_time(entry.path(), long_ago + std::chrono::seconds(++age * 61));
  gather();
  const auto rows = table_of(read("t.txt"));
  std::string restoring;
  for (const auto& [path, name] : rows) restoring += "Restoring: " + path + "\n";
  // The last with no nameless file linked by its descriptor alone, as on a kernel that lets
  // only a privileged process: each through its link in /proc.
  const std::string log = (dir_ / "calls.log").string();
  std::vector<std::pair<int, test::Launch>> runs = {{1, {}}, {8, {}}};
  if (faults_work())
    runs.push_back(
        {0, with_faults({"CORVANEX_FAULT_NO_EMPTY_PATH_LINK=1", "CORVANEX_FAULT_LOG=" + log})});
  for (const auto& [given, launch] : runs) {
    const int workers = given == 0 ? 8 : given;
    SCOPED_TRACE(given);
    const std::string tree = "tree" + std::to_string(given);
    const test::ProcessResult result =
        tool_with(workers, {"restore", "t.txt", "out", tree}, launch);
    if (given == 0) {
      EXPECT_NE(read("calls.log").find("empty path link refused"), std::string::npos);
    }
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The lines in the table's order, whatever the order the copies were made in.
    EXPECT_EQ(
        result.out,
        test::console_text(restoring + "\nDone!\nRestored: " + std::to_string(rows.size()) + "\n"));
    for (const auto& [path, name] : rows) {
      std::string relative = path;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      EXPECT_TRUE(read(tree + "/" + relative) == read("in/" + relative)) << relative;
      EXPECT_EQ(stdfs::last_write_time(dir_ / tree / relative),
                stdfs::last_write_time(dir_ / "in" / relative))
          << relative;
    }
    EXPECT_EQ(temporaries(tree), Lines{});
  }
}

TEST_F(RestoreTest, TwoLinesThatReachOneFileRestoreNeitherOverTheOther) {
  // On Linux, a link inside the tree makes two paths of one file; under Wine, names that differ
  // in case alone are one file, as on Windows (the host folder is seen case-insensitively).
  const bool by_case = test::under_wine();
  if (test::on_windows() && !by_case) GTEST_SKIP() << "needs Wine's view of a host folder";
  const std::string second = by_case ? "A.jpg" : "link\\a.jpg";
  test::write_file(dir_ / "out/1.jpg", "the first line's");
  test::write_file(dir_ / "out/2.jpg", "the second line's");
  test::write_file(dir_ / "t.txt", "a.jpg\t1.jpg\r\n" + second + "\t2.jpg\r\n");
  // Named as the output folder was typed, as verify names them.
  const std::string first_copy = host_form("out/1.jpg");
  const std::string second_copy = host_form("out/2.jpg");
  // Into a fresh tree, and into one that holds the file already.
  for (const bool holds : {false, true}) {
    for (const int workers : {1, 8}) {
      SCOPED_TRACE(std::string(holds ? "over a file, " : "fresh, ") + std::to_string(workers));
      stdfs::remove_all(dir_ / "tree");
      stdfs::create_directories(dir_ / "tree");
      if (holds) test::write_file(dir_ / "tree/a.jpg", "old");
      if (!by_case) {
        ASSERT_TRUE(test::host_symlink(".", dir_ / "tree/link"));
      }
      const test::ProcessResult result = tool_with(workers, {"restore", "t.txt", "out", "tree"});
      EXPECT_EQ(result.exit_status, 3);
      const Lines errors = lines_of(result.err);
      ASSERT_EQ(errors.size(), 1u) << result.err;
      // One line is restored, whole; the other is refused with both lines named. With one
      // worker the lines are restored in order: the second is refused.
      const bool second_refused =
          errors[0] == "Error: cannot restore " + second + " from " + second_copy +
                           ": it lands on the file of line 1, a.jpg, restored by this run (this "
                           "is line 2); neither is restored over the other";
      const bool first_refused =
          errors[0] == "Error: cannot restore a.jpg from " + first_copy +
                           ": it lands on the file of line 2, " + second +
                           ", restored by this run (this is line 1); neither is restored over "
                           "the other";
      EXPECT_TRUE(second_refused || (first_refused && workers > 1)) << errors[0];
      EXPECT_EQ(read("tree/a.jpg"), second_refused ? "the first line's" : "the second line's");
      const std::string restored = second_refused ? "a.jpg" : second;
      EXPECT_EQ(result.out, test::console_text("Restoring: a.jpg\nRestoring: " + second +
                                               "\n\nDone!\nRestored: 1\nFiles not restored: 1\n"))
          << restored;
      // One file: under Wine named as either line names it.
      Lines names = listing("tree");
      if (by_case && names.size() == 1 && names[0] == second) names[0] = "a.jpg";
      EXPECT_EQ(names, by_case ? Lines{"a.jpg"} : (Lines{"a.jpg", "link"}));
    }
  }
}

TEST_F(RestoreTest, PathsThatDifferInCaseAloneAreTwoFilesWhereTheFolderTellsThemApart) {
  // On a file system that keeps case (not Windows), each line restores a file of its own, in a
  // fresh tree and over one that holds both: the same spellings in the table are no one file.
  if (test::on_windows()) GTEST_SKIP() << "Windows folds case";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Sub\\x.jpg", "sub\\x.jpg"},
      {"d\\Sub\\x.jpg", "d\\SUB\\x.jpg"},
      {"a.jpg", "A.jpg"},
  };
  test::write_file(dir_ / "out/1.jpg", "the first line's");
  test::write_file(dir_ / "out/2.jpg", "the second line's");
  for (const auto& [first, second] : cases) {
    test::write_file(dir_ / "t.txt", first + "\t1.jpg\r\n" + second + "\t2.jpg\r\n");
    std::string first_path = first, second_path = second;
    std::replace(first_path.begin(), first_path.end(), '\\', '/');
    std::replace(second_path.begin(), second_path.end(), '\\', '/');
    for (const bool holds : {false, true}) {
      for (const int workers : {1, 8}) {
        SCOPED_TRACE(second + (holds ? ", over both, " : ", fresh, ") + std::to_string(workers));
        stdfs::remove_all(dir_ / "tree");
        if (holds) {
          test::write_file(dir_ / "tree" / first_path, "old");
          test::write_file(dir_ / "tree" / second_path, "old");
        }
        const test::ProcessResult result = tool_with(workers, {"restore", "t.txt", "out", "tree"});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out,
                  "Restoring: " + first + "\nRestoring: " + second + "\n\nDone!\nRestored: 2\n");
        EXPECT_EQ(read("tree/" + first_path), "the first line's");
        EXPECT_EQ(read("tree/" + second_path), "the second line's");
      }
    }
  }
}

TEST_F(RestoreTest, ATableThatNamesOnePathTwiceIsRefusedBeforeAnythingIsDone) {
  test::write_file(dir_ / "out/1.jpg", "one");
  test::write_file(dir_ / "out/2.txt", "two");
  test::write_file(dir_ / "out/3.jpg", "three");
  test::write_file(dir_ / "t.txt", "sub\\a.jpg\t1.jpg\r\nb.txt\t2.txt\r\nsub\\a.jpg\t3.jpg\r\n");
  const test::ProcessResult result = tool({"restore", "t.txt", "out", "tree"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, test::console_text("Error: lines 1 and 3 of table file t.txt name one "
                                           "path, sub\\a.jpg\n"));
  EXPECT_FALSE(exists("tree"));
}

TEST_F(RestoreTest, ATreeFolderThatCannotBeOneIsRefusedOnceBeforeAnythingIsDone) {
  files({"in/a.jpg", "in/sub/b.txt", "in/d.txt"});
  gather();
  test::write_file(dir_ / "afile", "kept");
  const std::string afile = host_form("afile");
  // What the one line names: the tree directory as typed, or that it is empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"afile", "Error: cannot open tree directory " + afile + ": "},
      {"afile/below", "Error: cannot open tree directory " + host_form("afile/below") + ": "},
      {"", "Error: the tree directory is empty"},
  };
  for (const auto& [tree, said] : cases) {
    SCOPED_TRACE(tree);
    const test::ProcessResult result = tool({"restore", "t.txt", "out", tree});
    expect_refused(result, said);
    EXPECT_EQ(result.err.rfind(said, 0), 0u) << result.err;
    EXPECT_EQ(read("afile"), "kept");
    EXPECT_EQ(listing(""), (Lines{"afile", "in", "out", "t.txt"}));
  }
}

TEST_F(RestoreTest, ARestoreOfTheWrongFolderSaysSoInOneLineAndPrintsNothingElse) {
  files({"in/a.jpg", "in/sub/b.txt", "in/sub/deep/c.jpg", "in/d.txt"});
  gather();
  // The two folders swapped on the command line: one line, and no line for any file.
  const test::ProcessResult swapped = tool({"restore", "t.txt", "in", "tree"});
  EXPECT_EQ(swapped.exit_status, 3);
  EXPECT_FALSE(exists("tree"));
  EXPECT_EQ(swapped.err,
            test::console_text("Error: none of the copies the table names is in " +
                               host_form("in") + ": is it the output directory of that run?\n"));
  EXPECT_EQ(swapped.out, test::console_text("\nDone!\nRestored: 0\nFiles not restored: 4\n"));
  EXPECT_EQ(listing("out").size(), 4u);
  // A copy missing among others: no "Restoring:" line for it, only its error.
  stdfs::remove(dir_ / "out/2.txt");
  const test::ProcessResult one_missing = tool({"restore", "t.txt", "out", "tree"});
  EXPECT_EQ(one_missing.exit_status, 3);
  EXPECT_EQ(one_missing.err,
            test::console_text("Error: cannot restore d.txt from " + host_form("out/2.txt") +
                               ": the copy is missing\n"));
  EXPECT_EQ(one_missing.out,
            test::console_text("Restoring: a.jpg\nRestoring: sub\\b.txt\nRestoring: "
                               "sub\\deep\\c.jpg\n\nDone!\nRestored: 3\nFiles not restored: 1\n"));
}

TEST_F(RestoreTest, AQuickRestoreWritesOnlyTheFilesThatDifferFromTheirCopies) {
  files({"in/a.jpg", "in/sub/b.txt", "in/sub/deep/c.jpg", "in/d.txt"});
  gather();
  ASSERT_EQ(tool({"restore", "t.txt", "out", "tree"}).exit_status, 0);
  // One file edited (another size), one with its copy's size but another time.
  test::write_file(dir_ / "tree/sub/b.txt", "edited, longer than it was");
  stdfs::last_write_time(dir_ / "tree/d.txt",
                         stdfs::last_write_time(dir_ / "tree/d.txt") - std::chrono::hours(1));
  const auto written_at = stdfs::last_write_time(dir_ / "tree/a.jpg");
#ifndef _WIN32
  struct stat before;
  ASSERT_EQ(stat((dir_ / "tree/sub/deep/c.jpg").c_str(), &before), 0);
#endif
  const test::ProcessResult quick = tool({"restore", "--changed", "t.txt", "out", "tree"});
  EXPECT_EQ(quick.exit_status, 0) << quick.err;
  EXPECT_EQ(quick.out, test::console_text("Restoring: d.txt\nRestoring: sub\\b.txt\n\nDone!\n"
                                          "Restored: 2\nUnchanged: 2\n"));
  EXPECT_EQ(read("tree/sub/b.txt"), "in/sub/b.txt");
  EXPECT_EQ(stdfs::last_write_time(dir_ / "tree/d.txt"), stdfs::last_write_time(dir_ / "in/d.txt"));
  EXPECT_EQ(stdfs::last_write_time(dir_ / "tree/a.jpg"), written_at);
#ifndef _WIN32
  // Left as it was: the same file, not one written again.
  struct stat after;
  ASSERT_EQ(stat((dir_ / "tree/sub/deep/c.jpg").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
#endif
  // Without the option every file is written.
  const test::ProcessResult full = tool({"restore", "t.txt", "out", "tree"});
  EXPECT_EQ(full.exit_status, 0) << full.err;
  EXPECT_EQ(lines_of(full.out).size(), 4u + 3u);
}

TEST_F(RestoreTest, ACopyThatFailsSaysWhetherTheCopyOrTheRestoredFileFailed) {
  // Failures that hold for root: a folder where a file is read or written, a full disk, a
  // read-only one, and (through the fault library) a copy that shrinks while it is read.
  test::write_file(dir_ / "in/a.jpg", "a");
  test::write_file(dir_ / "in/b.jpg", "b");
  test::write_file(dir_ / "in/c.jpg", "c");
  test::write_file(dir_ / "in/d.jpg", "d");
  test::write_file(dir_ / "in/large.bin", std::string(200 << 10, 'x'));
  test::write_file(dir_ / "in/sub/e.jpg", "e");
  gather();
  std::map<std::string, std::string> copy_of;
  for (const auto& [path, name] : table_of(read("t.txt"))) copy_of[path] = name;
  // What follows "cannot restore <path> from <copy>: ".
  const auto said = [&](const std::string& path, const std::string& why) {
    return "Error: cannot restore " + path + " from " + host_form("out/" + copy_of[path]) + ": " +
           why;
  };
  const std::string not_a_file = "not a regular file";
  const std::string a_folder = system_text(Failure::a_folder);
  // The copy of b.jpg is a folder, read as its copy is made; that of sub\e.jpg too, read before
  // the folder sub is made for it.
  for (const std::string path : {"b.jpg", "sub\\e.jpg"}) {
    stdfs::remove(dir_ / "out" / copy_of[path]);
    test::write_file(dir_ / "out" / copy_of[path] / "keep", "");
  }
  const test::SmallDisk small(dir_ / "small", "128k");
  const test::SmallDisk read_only(dir_ / "read-only", "64k", true);
  struct Case {
    std::string tree;
    Lines errors;
    test::Launch launch{};
  };
  std::vector<Case> cases = {
      {"tree",
       {said("b.jpg", "the copy cannot be read: " + not_a_file),
        said("c.jpg", "the restored file cannot be written: " + a_folder),
        said("sub\\e.jpg", "the copy cannot be read: " + not_a_file)}},
  };
  if (small.mounted())
    cases.push_back({"small",
                     {said("b.jpg", "the copy cannot be read: " + not_a_file),
                      said("large.bin", "the restored file cannot be written: " +
                                            system_text(Failure::no_space)),
                      said("sub\\e.jpg", "the copy cannot be read: " + not_a_file)}});
  if (read_only.mounted()) {
    Lines errors;
    for (const auto& [path, name] : copy_of)
      errors.push_back(said(
          path, path == "b.jpg" || path == "sub\\e.jpg"
                    ? "the copy cannot be read: " + not_a_file
                    : "the restored file cannot be written: " + system_text(Failure::read_only)));
    cases.push_back({"read-only", errors});
  }
  if (faults_work())
    cases.push_back({"shrunk",
                     {said("b.jpg", "the copy cannot be read: " + not_a_file),
                      said("d.jpg", "the copy cannot be read: the file shrank while it was copied"),
                      said("sub\\e.jpg", "the copy cannot be read: " + not_a_file)},
                     with_faults({"CORVANEX_FAULT_PATH=/out/" + copy_of["d.jpg"],
                                  "CORVANEX_FAULT_SHRINK_TO=0"})});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    if (c.tree == "tree") test::write_file(dir_ / "tree/c.jpg/keep", "");
    if (c.tree == "small") {
      ASSERT_TRUE(stdfs::create_directory(dir_ / "small/tree"));
    }
    const std::string tree = c.tree == "small" ? "small/tree" : c.tree;
    const test::ProcessResult result = tool_with(1, {"restore", "t.txt", "out", tree}, c.launch);
    EXPECT_EQ(result.exit_status, 3);
    Lines errors = lines_of(result.err);
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors, c.errors);
  }
}

#ifndef _WIN32
TEST_F(RestoreTest, OneInterruptionEndsWithItsOwnLineAndCountsNoFileNotBegunAsFailed) {
  // The interruption comes at a named point: just before the third restored file takes its
  // name (a link where the system makes nameless files, a rename where it does not). The
  // copies handed over but not begun then are neither restored nor failures: no error line,
  // no count of files not restored; each file restored is whole and was announced, in the
  // table's order. One worker restores exactly the three, and begins no other copy (each begun
  // asks for a nameless file first, which the fault library logs where it refuses them); more
  // workers may end a few more.
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  for (int i = 0; i < 40; ++i)
    test::write_file(dir_ / ("in/f" + std::to_string(100 + i) + ".txt"), std::to_string(i));
  gather();
  const auto rows = table_of(read("t.txt"));
  struct Case {
    int workers;
    bool nameless;
  };
  for (const Case& c : {Case{1, true}, Case{1, false}, Case{4, true}}) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, nameless " +
                 (c.nameless ? "allowed" : "refused"));
    stdfs::remove_all(dir_ / "tree");
    Lines settings = {
        std::string("CORVANEX_FAULT_STOP_AT=") + (c.nameless ? "link" : "rename") + ":/tree/:3",
        "CORVANEX_FAULT_STOP_SIGNAL=2", "CORVANEX_FAULT_LOG=" + (dir_ / "calls.log").string()};
    if (!c.nameless) settings.push_back("CORVANEX_FAULT_NO_NAMELESS=1");
    stdfs::remove(dir_ / "calls.log");
    const test::ProcessResult result =
        tool_with(c.workers, {"restore", "t.txt", "out", "tree"}, with_faults(settings));
    EXPECT_EQ(result.exit_status, 130);
    EXPECT_EQ(result.err, "");
    std::size_t restored = 0;
    for (const auto& [path, name] : rows) {
      if (!exists("tree/" + path)) continue;
      ++restored;
      EXPECT_EQ(read("tree/" + path), read("in/" + path)) << path;
    }
    EXPECT_EQ(temporaries("tree"), Lines{});
    const Lines out = lines_of(result.out);
    std::size_t announced = 0;
    for (; announced < out.size() && out[announced].rfind("Restoring: ", 0) == 0; ++announced)
      EXPECT_EQ(out[announced], "Restoring: " + rows[announced].first);
    EXPECT_GE(announced, restored);
    EXPECT_EQ(Lines(out.begin() + static_cast<std::ptrdiff_t>(announced), out.end()),
              (Lines{"", "Done!", "Restored: " + std::to_string(restored), "Interrupted"}));
    if (c.workers == 1) {
      EXPECT_EQ(restored, 3u);
      const Lines calls = lines_of(read("calls.log"));
      if (!c.nameless) {
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "nameless refused"), 3)
            << read("calls.log");
      }
    }
  }
}

#endif

#ifndef _WIN32
TEST_F(RestoreTest, ASecondInterruptionAsATemporaryGetsItsNameLeavesNothing) {
  // The fault library interrupts twice right after the Nth file of the tool's own gets its
  // name: each of a restore's temporaries in turn, and the table's, whether the system makes
  // nameless files (named by a link before the rename over the file there) or not (named when
  // made). The restore is over a tree that holds every file: a nameless copy takes a free
  // name by one link, with no name of its own at any moment.
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  for (int i = 0; i < 5; ++i) test::write_file(dir_ / ("in/f" + std::to_string(i) + ".txt"), "f");
  gather();
  const std::string log = (dir_ / "calls.log").string();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (const bool nameless : {true, false}) {
    for (int at = 1; at <= 6 && std::chrono::steady_clock::now() < deadline; ++at) {
      const bool restoring = at <= 5;
      SCOPED_TRACE(std::string(nameless ? "nameless allowed, " : "nameless refused, ") +
                   (restoring ? "restore's temporary " + std::to_string(at) : "table's"));
      Lines settings = {"CORVANEX_FAULT_SIGNAL_AT=" + std::to_string(restoring ? at : 1),
                        "CORVANEX_FAULT_LOG=" + log};
      if (!nameless) settings.push_back("CORVANEX_FAULT_NO_NAMELESS=1");
      if (restoring) {
        ASSERT_EQ(tool({"restore", "t.txt", "out", "tree"}).exit_status, 0);
      }
      stdfs::remove(log);
      const test::ProcessResult result =
          restoring ? tool({"restore", "t.txt", "out", "tree"}, with_faults(settings))
                    : run({"*", "in", "again", "t2.txt"}, "", with_faults(settings));
      EXPECT_EQ(result.exit_status, 130) << result.err;
      EXPECT_NE(read("calls.log").find("signalled "), std::string::npos) << read("calls.log");
      EXPECT_EQ(temporaries(restoring ? "tree" : ""), Lines{});
      EXPECT_FALSE(exists("t2.txt"));
      stdfs::remove_all(dir_ / "tree");
      stdfs::remove_all(dir_ / "again");
    }
  }
}

// A descriptor of the test's own, closed on every way out.
struct Held {
  int fd = -1;
  ~Held() {
    if (fd >= 0) close(fd);
  }
};

TEST_F(RestoreTest, WhatARestoreKilledAsItRenamesLeavesTheNextRestoreRemovesAndNothingElse) {
  // Killed (SIGKILL, at a named point: a rename of one of its temporaries over a file of the
  // tree), a restore leaves temporaries that the next restore into those folders removes; it
  // leaves every other file: of another form, of their form but empty (a live process may be
  // about to hold it) or held by a live process, or in a folder it does not write into.
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  for (const char* folder : {"d1", "d2"})
    for (int i = 0; i < 20; ++i)
      test::write_file(dir_ / "in" / folder / ("f" + std::to_string(i) + ".txt"), folder);
  test::write_file(dir_ / "in/d3/f.txt", "d3");
  gather();
  const Lines others = {"d1/.cvx12345678", "d1/.cvxr1234567a", "d1/.cvxr123456789",
                        "d2/.cvxr11",      "d3/.cvxr22",       "else/.cvxr33"};
  const std::string log = (dir_ / "calls.log").string();
  for (const bool nameless : {true, false}) {
    SCOPED_TRACE(nameless ? "nameless allowed" : "nameless refused");
    stdfs::remove_all(dir_ / "tree");
    ASSERT_EQ(tool({"restore", "t.txt", "out", "tree"}).exit_status, 0);
    Lines settings = {"CORVANEX_FAULT_STOP_AT=rename:.cvx:7", "CORVANEX_FAULT_STOP_SIGNAL=9",
                      "CORVANEX_FAULT_LOG=" + log};
    if (!nameless) settings.push_back("CORVANEX_FAULT_NO_NAMELESS=1");
    stdfs::remove(log);
    const test::ProcessResult killed =
        tool({"restore", "t.txt", "out", "tree"}, with_faults(settings));
    EXPECT_EQ(killed.signal, 9) << killed.err;
    // At least the one it was renaming, whole; those it had just made may be empty.
    Lines kept;
    std::size_t whole = 0;
    for (const std::string& path : temporaries("tree")) {
      EXPECT_EQ(stdfs::path(path).filename().string().rfind(".cvxr", 0), 0u) << path;
      if (stdfs::file_size(path) == 0)
        kept.push_back(path);
      else
        ++whole;
    }
    ASSERT_NE(whole, 0u) << read("calls.log");
    for (const std::string& other : others)
      test::write_file(dir_ / "tree" / other, other == "d3/.cvxr22" ? "" : "kept");
    // Held as a restore under way holds its temporary.
    Held file{open((dir_ / "tree/d2/.cvxr11").c_str(), O_RDONLY | O_CLOEXEC)};
    ASSERT_EQ(flock(file.fd, LOCK_EX | LOCK_NB), 0);
    const test::ProcessResult again = tool({"restore", "t.txt", "out", "tree"});
    EXPECT_EQ(again.exit_status, 0) << again.err;
    for (const std::string& other : others) kept.push_back((dir_ / "tree" / other).string());
    std::sort(kept.begin(), kept.end());
    Lines now = temporaries("tree");
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, kept);
    for (const auto& [path, name] : table_of(read("t.txt"))) {
      std::string relative = path;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      EXPECT_EQ(read("tree/" + relative), read("in/" + relative)) << relative;
    }
  }
}

TEST_F(RestoreTest, ARestoreUnderWayKeepsItsTemporariesFromAnotherInAnyNamespace) {
  // A restore stopped (SIGSTOP) at a named point, a rename of one of its temporaries over a
  // file of the tree, its other threads wherever they were: another restore into the same
  // folder, beside it or from a network namespace of its own, leaves its temporaries, and it
  // then ends well.
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  for (int i = 0; i < 20; ++i)
    test::write_file(dir_ / "in/d1" / ("f" + std::to_string(i) + ".txt"), std::to_string(i));
  gather();
  // The other restores one file of its own into the same folder: nothing of the first's is
  // written over, and no file it claimed is removed meanwhile.
  test::write_file(dir_ / "other/1.txt", "other");
  test::write_file(dir_ / "t2.txt", "d1\\other.txt\t1.txt\r\n");
  std::vector<Lines> ways = {{}};
  if (access("/usr/bin/unshare", X_OK) == 0 &&
      test::run_process("/usr/bin/unshare", {"-n", "/bin/true"}, ".").exit_status == 0)
    ways.push_back({"/usr/bin/unshare", "-n"});
  // Every thread stopped: one that was in a call at the stop (a rename) ends it first.
  const auto stopped = [](const test::RunningProcess& process) {
    std::error_code gone;
    const stdfs::path tasks = "/proc/" + std::to_string(process.pid) + "/task";
    std::size_t threads = 0;
    for (const auto& task : stdfs::directory_iterator(tasks, gone)) {
      const std::string stat = test::read_file(task.path() / "stat");
      const std::size_t name_end = stat.rfind(')');
      if (name_end == std::string::npos || stat.compare(name_end + 1, 3, " T ") != 0) return false;
      ++threads;
    }
    return threads > 0;
  };
  stdfs::create_directories(dir_ / "capture");
  for (const bool nameless : {true, false}) {
    SCOPED_TRACE(nameless ? "nameless allowed" : "nameless refused");
    ASSERT_EQ(tool({"restore", "t.txt", "out", "tree"}).exit_status, 0);
    Lines settings = {"CORVANEX_FAULT_STOP_AT=rename:.cvx:3",
                      "CORVANEX_FAULT_STOP_SIGNAL=" + std::to_string(SIGSTOP)};
    if (!nameless) settings.push_back("CORVANEX_FAULT_NO_NAMELESS=1");
    const test::RunningProcess held =
        test::start_process(table_tool(), {"restore", "t.txt", "out", "tree"}, dir_.path(),
                            dir_ / "capture", with_faults(settings));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stopped(held) && !test::has_ended(held) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(stopped(held));
    const Lines under_way = temporaries("tree");
    EXPECT_FALSE(under_way.empty());
    for (const Lines& way : ways) {
      SCOPED_TRACE(way.empty() ? "beside it" : "from another network namespace");
      Lines arguments = {"restore", "t2.txt", "other", "tree"};
      if (!way.empty()) {
        arguments.insert(arguments.begin(), table_tool());
        arguments.insert(arguments.begin(), way.begin() + 1, way.end());
      }
      const test::ProcessResult beside =
          test::run_process(way.empty() ? table_tool() : way[0], arguments, dir_.path());
      EXPECT_EQ(beside.exit_status, 0) << beside.err;
      for (const std::string& path : under_way) EXPECT_TRUE(stdfs::exists(path)) << path;
    }
    kill(held.pid, SIGCONT);
    const test::ProcessResult ended = test::wait_process(held);
    EXPECT_EQ(ended.exit_status, 0) << ended.err;
    EXPECT_EQ(temporaries("tree"), Lines{});
  }
  if (ways.size() == 1) GTEST_SKIP() << "no network namespace of its own can be made here";
}
#endif

}  // namespace
}  // namespace e2e
