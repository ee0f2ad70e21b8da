// corvanex-table as a user meets it: gather, verify, change the copies, verify again, restore
// into a fresh tree and into the original; and tables made to escape the tree, refused.
#include <chrono>
#include <map>
#include <thread>

#include "e2e/harness.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "support/small_disk.h"
#endif

namespace e2e {
namespace {

class TableToolTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    ASSERT_FALSE(table_tool().empty()) << "run with --table-tool=PATH";
    files({"in/a.jpg", "in/sub/b.txt", "in/sub/deep/c.jpg", "in/d.txt"});
  }
  test::ProcessResult tool(const Lines& arguments, const test::Launch& launch = {}) const {
    return test::run_process(table_tool(), arguments, dir_.path(), launch);
  }
  // Gathers in/ into out/ with the table t.txt: 1 a.jpg, 2 d.txt, 3 sub\b.txt, 4 sub\deep\c.jpg.
  void gather() const { ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0); }
  // A copy in a restore's messages: as the output folder was typed, as verify names it.
  std::string copy(const char* name) const { return host_form("out/" + std::string(name)); }
};

TEST_F(TableToolTest, VerifyTellsEachCopyThatDiffersOrIsMissing) {
  gather();
  const test::ProcessResult same = tool({"verify", "t.txt", "in", "out"});
  EXPECT_EQ(same.exit_status, 0) << same.err;
  EXPECT_EQ(same.err, "");
  EXPECT_EQ(same.out, test::console_text("Checked: 4\nDiffering: 0\nMissing: 0\n"));

  test::write_file(dir_ / "out/3.txt", "edited");
  stdfs::remove(dir_ / "out/2.txt");
  // The files are named as the folders were typed, joined with the host's separator: from the
  // start folder itself, and from a folder beside the tree, through "..".
  stdfs::create_directory(dir_ / "beside");
  const struct {
    std::string start, table, input, output;
  } starts[] = {{"", "t.txt", "in", "out"}, {"beside", "../t.txt", "../in", "../out/"}};
  for (const auto& c : starts) {
    SCOPED_TRACE(c.input);
    const auto copy = [&](const char* name) {
      return host_form(c.output + (c.output.back() == '/' ? "" : "/") + name);
    };
    const auto source = [&](const char* relative) { return host_form(c.input + "/" + relative); };
    const test::ProcessResult changed =
        test::run_process(table_tool(), {"verify", c.table, c.input, c.output}, dir_ / c.start);
    EXPECT_EQ(changed.exit_status, 3);
    EXPECT_EQ(changed.out, test::console_text("Checked: 4\nDiffering: 1\nMissing: 1\n"));
    const Lines errors = lines_of(changed.err);
    ASSERT_EQ(errors.size(), 2u) << changed.err;
    EXPECT_EQ(
        errors[0].rfind(
            "Error: the copy " + copy("2.txt") + " of " + source("d.txt") + " is missing: ", 0),
        0u)
        << errors[0];
    EXPECT_EQ(errors[1], "Error: the copy " + copy("3.txt") + " differs from " +
                             source("sub/b.txt") + ": the copy has 6 bytes, the source 12");
  }
  // Same length, other bytes: told where they part, counted from 1 as cmp counts, the first
  // byte and the last too.
  test::write_file(dir_ / "out/2.txt", "in/d.txt");
  for (const auto& [bytes, at] : std::vector<std::pair<std::string, int>>{
           {"in/sub/b.tXt", 11}, {"In/sub/b.txt", 1}, {"in/sub/b.txT", 12}}) {
    SCOPED_TRACE(bytes);
    test::write_file(dir_ / "out/3.txt", bytes);
    const test::ProcessResult differs = tool({"verify", "t.txt", "in", "out"});
    EXPECT_EQ(differs.exit_status, 3);
    EXPECT_EQ(lines_of(differs.err),
              Lines{"Error: the copy " + host_form("out/3.txt") + " differs from " +
                    host_form("in/sub/b.txt") + ": they differ from byte " + std::to_string(at)});
  }
}

// Each verdict counted where it belongs and failing the check; a copy or source that cannot be
// read (a folder at its name, as even root cannot read) is none of the others.
TEST_F(TableToolTest, VerifyCountsEachVerdictAndFailsOnAnyButSame) {
  const std::string copy = host_form("out/2.txt"), source = host_form("in/d.txt");
  const struct {
    const char* name;
    void (*change)(const stdfs::path& dir);
    const char* summary;
    std::string error;  // how the one error line starts; none: no error
  } cases[] = {
      {"same", [](const stdfs::path&) {}, "Checked: 4\nDiffering: 0\nMissing: 0\n", ""},
      {"copy differs",
       [](const stdfs::path& dir) { test::write_file(dir / "out/2.txt", "in/d.txT"); },
       "Checked: 4\nDiffering: 1\nMissing: 0\n",
       "Error: the copy " + copy + " differs from " + source + ": they differ from byte 8"},
      {"copy missing", [](const stdfs::path& dir) { stdfs::remove(dir / "out/2.txt"); },
       "Checked: 4\nDiffering: 0\nMissing: 1\n",
       "Error: the copy " + copy + " of " + source + " is missing: "},
      {"source missing", [](const stdfs::path& dir) { stdfs::remove(dir / "in/d.txt"); },
       "Checked: 4\nDiffering: 0\nMissing: 1\n",
       "Error: the source " + source + " of " + copy + " is missing: "},
      {"copy unreadable",
       [](const stdfs::path& dir) {
         stdfs::remove(dir / "out/2.txt");
         stdfs::create_directory(dir / "out/2.txt");
       },
       "Checked: 4\nDiffering: 0\nMissing: 0\nUnreadable: 1\n",
       "Error: cannot compare the copy " + copy + " with " + source + ": the copy: "},
      {"source unreadable",
       [](const stdfs::path& dir) {
         stdfs::remove(dir / "in/d.txt");
         stdfs::create_directory(dir / "in/d.txt");
       },
       "Checked: 4\nDiffering: 0\nMissing: 0\nUnreadable: 1\n",
       "Error: cannot compare the copy " + copy + " with " + source + ": the source: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* made : {"in", "out", "t.txt"}) stdfs::remove_all(dir_ / made);
    files({"in/a.jpg", "in/sub/b.txt", "in/sub/deep/c.jpg", "in/d.txt"});
    gather();
    c.change(dir_.path());
    const test::ProcessResult result = tool({"verify", "t.txt", "in", "out"});
    EXPECT_EQ(result.out, test::console_text(c.summary));
    EXPECT_EQ(result.exit_status, c.error.empty() ? 0 : 3);
    const Lines errors = lines_of(result.err);
    if (c.error.empty()) {
      EXPECT_EQ(errors, Lines{});
    } else {
      ASSERT_EQ(errors.size(), 1u) << result.err;
      EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    }
  }
}

TEST_F(TableToolTest, VerifyCountsTheNumberedFilesNoLineNames) {
  gather();
  // Of the copies' form: 5.jpg, 999.JPG and 7.txt.part; not: a folder, notes.md, 12.
  test::write_file(dir_ / "out/999.JPG", "another run's");
  test::write_file(dir_ / "out/5.jpg", "put there by hand");
  test::write_file(dir_ / "out/7.txt.part", "");
  test::write_file(dir_ / "out/notes.md", "mine");
  test::write_file(dir_ / "out/12", "mine");
  stdfs::create_directories(dir_ / "out/6.d");
  const std::string counts = "Checked: 4\nDiffering: 0\nMissing: 0\nExtra: 3\n";
  const test::ProcessResult told = tool({"verify", "t.txt", "in", "out"});
  EXPECT_EQ(told.exit_status, 3);
  EXPECT_EQ(told.out, test::console_text(counts));
  const auto extra = [](const char* name) {
    return "Error: the file " + host_form(std::string("out/") + name) +
           " has the copies' form, and no line of the table names it";
  };
  EXPECT_EQ(lines_of(told.err), (Lines{extra("5.jpg"), extra("7.txt.part"), extra("999.JPG")}));
  // Counted, not failed, with the option, wherever it stands.
  for (const Lines& arguments :
       std::vector<Lines>{{"verify", "--ignore-extra", "t.txt", "in", "out"},
                          {"verify", "t.txt", "in", "out", "--ignore-extra"}}) {
    const test::ProcessResult ignored = tool(arguments);
    EXPECT_EQ(ignored.exit_status, 0) << ignored.err;
    EXPECT_EQ(ignored.err, "");
    EXPECT_EQ(ignored.out, test::console_text(counts));
  }
  // A failure among the copies still fails it.
  stdfs::remove(dir_ / "out/1.jpg");
  EXPECT_EQ(tool({"verify", "--ignore-extra", "t.txt", "in", "out"}).exit_status, 3);
}

// Restores twice from the same copies: into a tree that does not exist yet, then over the sources
// themselves. The edited copy must win in both places, since the copies are what a restore reads.
TEST_F(TableToolTest, RestorePutsEditedCopiesBackIntoAFreshTreeAndIntoTheOriginal) {
  gather();
  test::write_file(dir_ / "out/3.txt", "edited b");
  // Neither fresh nor fresh/tree exists, so the restore has to make the tree folder with its
  // parent as well as the folders inside it.
  const test::ProcessResult fresh = tool({"restore", "t.txt", "out", "fresh/tree"});
  EXPECT_EQ(fresh.exit_status, 0) << fresh.err;
  EXPECT_EQ(fresh.out,
            test::console_text("Restoring: a.jpg\nRestoring: d.txt\nRestoring: sub\\b.txt\n"
                               "Restoring: sub\\deep\\c.jpg\n\nDone!\nRestored: 4\n"));
  EXPECT_EQ(read("fresh/tree/a.jpg"), "in/a.jpg");
  EXPECT_EQ(read("fresh/tree/sub/b.txt"), "edited b");
  EXPECT_EQ(read("fresh/tree/sub/deep/c.jpg"), "in/sub/deep/c.jpg");
  // The listing names a folder's direct entries, so sub stands for all that lies below it, and a
  // leftover temporary file beside a.jpg would show up here.
  EXPECT_EQ(listing("fresh/tree"), (Lines{"a.jpg", "d.txt", "sub"}));
  // Into the original: the edited file is back in place, every other file as it was.
  const test::ProcessResult back = tool({"restore", "t.txt", "out", "in"});
  EXPECT_EQ(back.exit_status, 0) << back.err;
  EXPECT_EQ(read("in/sub/b.txt"), "edited b");
  EXPECT_EQ(read("in/d.txt"), "in/d.txt");
  EXPECT_EQ(listing("in/sub"), (Lines{"b.txt", "deep"}));
  // The source now holds the copy's edited text, so verify finds no difference, although it would
  // have reported 3.txt before the restore.
  EXPECT_EQ(tool({"verify", "t.txt", "in", "out"}).exit_status, 0);
  // The restored file has the copy's time, as the copy has its source's.
  EXPECT_EQ(stdfs::last_write_time(dir_ / "fresh/tree/a.jpg"),
            stdfs::last_write_time(dir_ / "out/1.jpg"));
#ifndef _WIN32
  // Only the copy's mode changes here, after the gather. The restored file can therefore get 0640
  // from the copy alone, not from the source it was once made from.
  chmod((dir_ / "out/4.jpg").c_str(), 0640);
  ASSERT_EQ(tool({"restore", "t.txt", "out", "modes"}).exit_status, 0);
  struct stat info;
  ASSERT_EQ(stat((dir_ / "modes/sub/deep/c.jpg").c_str(), &info), 0);
  // The mask keeps the nine permission bits and drops the file type, which st_mode carries as
  // well.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
#endif
}

#ifndef _WIN32
// Follows special mode bits through both directions: from sources of several owners into the
// copies, then from the copies into a restored tree, with one copy given to another owner in
// between.
TEST_F(TableToolTest, GatherAndRestoreKeepTheBitsThatNeedTheSameOwnerWhereItIsTheSame) {
  if (geteuid() != 0) GTEST_SKIP() << "files of another owner need root to make";
  // Each file's bits, owner and group, and the bits its copy gets: set-user-ID and set-group-ID
  // only where the copy's owner and group are the source's (the copy is the copier's), sticky
  // always.
  const uid_t me = geteuid();
  const gid_t my_group = getegid();
  // In these modes 04000 is set-user-ID, 02000 set-group-ID and 01000 sticky. The two owner bits
  // are judged separately: their-group.sh starts as 06755 with the copier as owner but another
  // group, so it keeps 04000, loses 02000 and ends as 04755.
  const struct {
    const char* name;
    mode_t bits;
    uid_t owner;
    gid_t group;
    mode_t kept;
  } cases[] = {
      {"user.sh", 04755, me, my_group, 04755},    {"group.sh", 02755, me, my_group, 02755},
      {"sticky.txt", 01644, me, my_group, 01644}, {"both.sh", 06750, me, my_group, 06750},
      {"theirs.sh", 06755, 65534, 65534, 0755},   {"their-group.sh", 06755, me, 65534, 04755},
  };
  for (const auto& c : cases) {
    const stdfs::path file = dir_ / "special" / c.name;
    test::write_file(file, c.name);
    // Owner first: a change of owner takes those bits away.
    ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0) << c.name;
    ASSERT_EQ(chmod(file.c_str(), c.bits), 0) << c.name;
  }
  ASSERT_EQ(run({"*", "special", "copies", "special.txt"}).exit_status, 0);
  // The mask 07777 includes the three special bits, which 0777 would hide. The check is an EXPECT
  // because an ASSERT can only stand in a function that returns void, and this lambda returns the
  // mode.
  const auto bits = [&](const stdfs::path& path) {
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  };
  // The copies have numbers for names, so the table is read to find which copy belongs to which
  // source, and the test does not depend on the order of the gather.
  std::map<std::string, std::string> copy_of;
  for (const auto& [path, name] : table_of(read("special.txt"))) copy_of[path] = name;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Checked before the lookup because operator[] on a map adds a missing key with an empty name,
    // and the next line would then look at the copies folder itself.
    ASSERT_EQ(copy_of.count(c.name), 1u);
    EXPECT_EQ(bits(dir_ / "copies" / copy_of[c.name]), c.kept);
  }
  // A restore makes the copier's file from a copy of the same owner, so all its bits come back;
  // from one of another owner, not those two.
  const stdfs::path foreign = dir_ / "copies" / copy_of["user.sh"];
  // Owner and group both change, so both bits must go on the restore: 06755 comes back as 0755.
  // The chmod has to come second, since the change of owner clears those bits.
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(foreign.c_str(), 06755), 0);
  const test::ProcessResult restored = tool({"restore", "special.txt", "copies", "back"});
  ASSERT_EQ(restored.exit_status, 0) << restored.err;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the other files the expected mode is what the copy had, not what the source had. Bits
    // that the gather dropped, as for theirs.sh, are not in the copy and cannot come back.
    EXPECT_EQ(bits(dir_ / "back" / c.name), std::string(c.name) == "user.sh" ? 0755u : c.kept);
  }
}
#endif

// Feeds both commands tables with one fault each and expects a refusal that names the reason, with
// no tree made and no copy touched.
TEST_F(TableToolTest, TablesThatWouldEscapeTheTreeAreRefusedBeforeAnythingIsDone) {
  gather();
  const struct {
    std::string line;
    std::string reason;
  } cases[] = {
      {"a.jpg\t1.jpg\r\n..\\x\t2.jpg\r\n",
       "line 2 of table file t2.txt: the path has a . or .. component"},
      {"/etc/x\t1.jpg\r\n", "line 1 of table file t2.txt: the path is absolute"},
      {"\\\\server\\share\\x\t1.jpg\r\n", "line 1 of table file t2.txt: the path is absolute"},
      {"a\\\\b\t1.jpg\r\n", "the path has an empty component"},
      {"a/b\t1.jpg\r\n", "a name in the path holds a separator"},
      {"a.jpg\t1.jpg\n", "the line does not end in CR LF"},
      {"a.jpg\t1.jpg", "the line does not end in CR LF"},
      {"a.jpg\t1.jpg\t2.jpg\r\n", "the line does not hold exactly one tab"},
      {"a.jpg\t1.jpg\r\n2.txt\r\n",
       "line 2 of table file t2.txt: the line does not hold exactly one tab"},
      {"a.jpg 1.jpg\r\n", "the line does not hold exactly one tab"},
      {"a.jpg\tx.jpg\r\n", "the new name is not a number, a dot and an extension"},
      {"a.jpg\t1\\..\\x\r\n", "the new name is not a number, a dot and an extension"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The same file is overwritten for each case, so the table name in the expected reasons stays
    // t2.txt.
    test::write_file(dir_ / "t2.txt", c.line);
    expect_refused(tool({"restore", "t2.txt", "out", "tree"}), c.reason);
    expect_refused(tool({"verify", "t2.txt", "in", "out"}), c.reason);
    // The folder must still be absent after the refused restore, which shows that the refusal
    // comes before the first folder is made.
    EXPECT_FALSE(exists("tree"));
  }
  if (test::on_windows()) {
    // Drives and streams are Windows's own; on Linux a colon is a character like any other.
    const struct {
      const char* line;
      const char* reason;
    } windows_cases[] = {
        {"C:\\x\t1.jpg\r\n", "line 1 of table file t2.txt: the path names a drive"},
        {"a<b.jpg\t1.jpg\r\n", "cannot be held on this system"},
        {"a.jpg:stream\t1.jpg\r\n", "cannot be held on this system"},
    };
    for (const auto& c : windows_cases) {
      SCOPED_TRACE(c.line);
      test::write_file(dir_ / "t2.txt", c.line);
      expect_refused(tool({"restore", "t2.txt", "out", "tree"}), c.reason);
    }
  }
  // After all the refusals the copies have the names the gather gave them and the source still has
  // its own text.
  EXPECT_EQ(listing("out"), (Lines{"1.jpg", "2.txt", "3.txt", "4.jpg"}));
  EXPECT_EQ(read("in/a.jpg"), "in/a.jpg");
}

// A table no gather writes, two lines naming one path or one copy, is refused by each program
// as it is read, before any file is looked at, with both lines named.
TEST_F(TableToolTest, ATableWhoseTwoLinesNameOnePathOrOneCopyIsRefusedByEveryProgram) {
  gather();
  const struct {
    const char* table;
    const char* refusal;
  } tables[] = {
      {"a.jpg\t1.jpg\r\nd.txt\t2.txt\r\na.jpg\t3.txt\r\n",
       "Error: lines 1 and 3 of table file t.txt name one path, a.jpg\n"},
      {"a.jpg\t1.jpg\r\nd.txt\t2.txt\r\nsub\\b.txt\t2.txt\r\n",
       "Error: lines 2 and 3 of table file t.txt name one copy, 2.txt\n"},
  };
  const Lines commands[] = {{"verify", "t.txt", "in", "out"},
                            {"restore", "t.txt", "out", "tree"},
                            {"update", "t.txt", "*", "in", "out"},
                            {"update", "--plan", "t.txt", "*", "in", "out"}};
  const Lines copies = listing("out");
  for (const auto& c : tables) {
    test::write_file(dir_ / "t.txt", c.table);
    for (const Lines& command : commands) {
      SCOPED_TRACE(command[0] + " " + command[1] + ": " + c.refusal);
      const test::ProcessResult result = tool(command);
      EXPECT_EQ(result.exit_status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, test::console_text(c.refusal));
      EXPECT_EQ(read("t.txt"), c.table);
      EXPECT_EQ(listing("out"), copies);
      EXPECT_FALSE(exists("tree"));
    }
  }
}

// Takes names with a colon through gather, verify and restore, so that the rules for reading a
// table never refuse what the gather itself wrote.
TEST_F(TableToolTest, EveryNameTheGatherRecordsIsVerifiedAndRestored) {
  if (test::on_windows()) GTEST_SKIP() << "a colon cannot stand in a Windows name";
  // Names that would be drives or streams on Windows are plain names here.
  files({"in/x:y.txt", "in/C:/z.txt"});
  gather();
  // A folder's own files are numbered before its subfolders, so x:y.txt takes 3 and sub\b.txt
  // moves from 3 to 5. The table separates folders with a backslash on Linux too, which turns
  // C:/z.txt into C:\z.txt.
  EXPECT_EQ(read("t.txt"),
            "a.jpg\t1.jpg\r\nd.txt\t2.txt\r\nx:y.txt\t3.txt\r\nC:\\z.txt\t4.txt\r\n"
            "sub\\b.txt\t5.txt\r\nsub\\deep\\c.jpg\t6.jpg\r\n");
  const test::ProcessResult verified = tool({"verify", "t.txt", "in", "out"});
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
  const test::ProcessResult restored = tool({"restore", "t.txt", "out", "tree"});
  EXPECT_EQ(restored.exit_status, 0) << restored.err;
  EXPECT_EQ(read("tree/x:y.txt"), "in/x:y.txt");
  EXPECT_EQ(read("tree/C:/z.txt"), "in/C:/z.txt");
}

// Every command names a path as the user typed it, each folder in the host's form and a name
// joined with its separator, never as the system calls the folder: the same messages on both
// builds.
TEST_F(TableToolTest, EveryCommandNamesPathsAsTheyWereTyped) {
  gather();
  stdfs::create_directories(dir_ / "other");
  for (const char* name : {"1.jpg", "2.txt", "3.txt", "4.jpg"})
    test::write_file(dir_ / "foreign" / name, "not a copy");
  test::write_file(dir_ / "t3.txt", "out\\1.jpg\t1.jpg\r\n");
  const std::string no_update = "; nothing was changed: ";
  const std::string same_folder = " is the output directory whose copies it would restore";
  const std::string none_in_other =
      "Error: none of the 4 files that table file t.txt names is in "
      "input directory " +
      host_form("./other/") + no_update + "to remove their copies, run update --drop-unmatched\n";
  const struct {
    Lines arguments;
    std::string err;
  } cases[] = {
      {{"restore", "t.txt", "./out/", "./out/"},
       "Error: the tree directory " + host_form("./out/") + same_folder +
           "; nothing is restored\n"},
      {{"restore", "t3.txt", "./out/", "."},
       "Error: the folder " + host_form("./out") + " of restored path out\\1.jpg" + same_folder +
           "; nothing is restored\n"},
      {{"update", "t.txt", "*", "./other/", "./out/"}, none_in_other},
      {{"update", "--plan", "t.txt", "*", "./other/", "./out/"}, none_in_other},
      {{"update", "t.txt", "*", "./in/", "./foreign/"},
       "Error: none of the 4 files at the names that table file t.txt gives in output directory " +
           host_form("./foreign/") + " is a copy of its source" + no_update +
           "name the output directory the table was written for, or, if every file changed, run "
           "update --drop-unmatched\n"},
#ifdef _WIN32
      // A folder typed in another case is named so, not as the system spells it.
      {{"restore", "t.txt", "OUT", "OUT"},
       "Error: the tree directory OUT" + same_folder + "; nothing is restored\n"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const test::ProcessResult result = tool(c.arguments);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, test::console_text(c.err));
  }
  EXPECT_EQ(listing("other"), Lines{});
  EXPECT_EQ(read("foreign/1.jpg"), "not a copy");
  // A copy the update cannot move, a file of someone else's at its new number: named in the
  // output folder as typed, not as the system has it.
  test::write_file(dir_ / "in/0.jpg", "first");
  test::write_file(dir_ / "out/5.jpg", "mine");
  const test::ProcessResult stuck = tool({"update", "t.txt", "*", "in", "./out/"});
  EXPECT_EQ(stuck.exit_status, 3);
  const Lines errors = lines_of(stuck.err);
  ASSERT_FALSE(errors.empty());
  const std::string told = "Error: cannot move copy " + host_form("./out/4.jpg") + " to 5.jpg: ";
  EXPECT_EQ(errors[0].substr(0, told.size()), told) << stuck.err;
  EXPECT_EQ(read("out/5.jpg"), "mine");
}

// A name that would print as another in a message, one with a byte order mark before it or a
// space at its end, is shown so that it cannot: escaped, or quoted, as a name with a control is.
// A table whose first path begins with the mark is taken as it is: corvanex writes one so for a
// file so named.
TEST_F(TableToolTest, NamesThatWouldPrintAsOthersAreShownSoThatTheyCannot) {
  const std::string mark = "\xef\xbb\xbf";  // U+FEFF, the byte order mark, in UTF-8
  test::write_file(dir_ / ("marked/" + mark + "bom.jpg"), "marked");
  ASSERT_EQ(run({"*", "marked", "marked-out", "m.txt"}).exit_status, 0);
  EXPECT_EQ(read("m.txt"), mark + "bom.jpg\t1.jpg\r\n");
  EXPECT_EQ(tool({"verify", "m.txt", "marked", "marked-out"}).exit_status, 0);
  EXPECT_EQ(tool({"restore", "m.txt", "marked-out", "marked-tree"}).exit_status, 0);
  EXPECT_EQ(read("marked-tree/" + mark + "bom.jpg"), "marked");
  gather();
  test::write_file(dir_ / "h.txt", mark + "z.jpg\t9.jpg\r\na.jpg\t1.jpg\r\nz.jpg \t8.jpg\r\n");
  const test::ProcessResult restored = tool({"restore", "h.txt", "out", "tree"});
  EXPECT_EQ(restored.exit_status, 3);
  EXPECT_EQ(
      lines_of(restored.err),
      (Lines{
          "Error: cannot restore $'\\ufeffz.jpg' from " + copy("9.jpg") + ": the copy is missing",
          "Error: cannot restore 'z.jpg ' from " + copy("8.jpg") + ": the copy is missing"}));
  EXPECT_EQ(read("tree/a.jpg"), "in/a.jpg");
  // Within $'...' a backslash is doubled.
  std::string in = host_form("in/");
  for (std::size_t at = in.find('\\'); at != std::string::npos; at = in.find('\\', at + 2))
    in.insert(at, 1, '\\');
  const test::ProcessResult verified = tool({"verify", "--ignore-extra", "h.txt", "in", "out"});
  EXPECT_EQ(verified.exit_status, 3);
  const Lines errors = lines_of(verified.err);
  ASSERT_EQ(errors.size(), 2u) << verified.err;
  for (const auto& [line, told] :
       {std::make_pair(std::size_t{0}, "Error: the copy " + copy("9.jpg") + " of $'" + in +
                                           "\\ufeffz.jpg' is missing: "),
        std::make_pair(std::size_t{1}, "Error: the copy " + copy("8.jpg") + " of '" +
                                           host_form("in/z.jpg ") + "' is missing: ")})
    EXPECT_EQ(errors[line].substr(0, told.size()), told) << errors[line];
}

TEST_F(TableToolTest, AWrongCommandLineSaysWhatIsWrongAndWhereToLook) {
  // Each wrong command line: what stderr says first, then the hint; nothing on stdout, status 1.
  const struct {
    Lines arguments;
    std::string said;
  } cases[] = {
      {{}, "missing command"},
      {{"verfy", "t.txt", "in", "out"}, "unknown command 'verfy'"},
      {{"help"}, "unknown command 'help'"},
      {{"--", "--help"}, "unknown command '--help'"},
      {{"ver\x1bify"}, "unknown command $'ver\\x1bify'"},
      {{"verify", "t.txt", "in"}, "verify: missing <output dir>"},
      {{"restore"}, "restore: missing <table file>"},
      {{"plan", "*"}, "plan: missing <input dir>"},
      {{"plan", "--", "*.jpg"}, "plan: missing <input dir>"},
      {{"update", "t.txt", "*", "in"}, "update: missing <output dir>"},
      {{"restore", "t.txt", "out", "tree", "x"}, "restore: extra operand 'x'"},
      {{"plan", "*", "in", "out"}, "plan: extra operand 'out'"},
      {{"-q"}, "unknown option '-q'"},
      {{"verify", "-q", "t.txt", "in", "out"}, "unknown option '-q'"},
      {{"verify", "t.txt", "in", "out", "--quiet"}, "unknown option '--quiet'"},
      {{"verify", "--changed", "t.txt", "in", "out"}, "verify takes no option '--changed'"},
      {{"--HELP"}, "unknown option '--HELP'"},
      {{"-V"}, "unknown option '-V'"},
      {{"--versio"}, "unknown option '--versio'"},
      {{"--help=all"}, "unknown option '--help=all'"},
      {{"-hv"}, "unknown option '-hv'"},
      // The first of an unknown option and --help counts, as the common tools read them.
      {{"--bogus", "--help"}, "unknown option '--bogus'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const test::ProcessResult result = tool(c.arguments);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              test::console_text("corvanex-table: " + c.said + "\nTry 'corvanex-table --help'.\n"));
  }
  EXPECT_EQ(listing(""), (Lines{"in"}));
}

TEST_F(TableToolTest, OptionsEndAtTwoDashesAndAMaskMayBeginWithADash) {
  files({"in/-x.jpg"});
  const test::ProcessResult dashed = tool({"plan", "--", "-x.jpg", "in"});
  EXPECT_EQ(dashed.exit_status, 0) << dashed.err;
  EXPECT_EQ(dashed.out, "-x.jpg\t1.jpg\r\n");
  const test::ProcessResult before = tool({"--", "plan", "*.jpg", "in"});
  EXPECT_EQ(before.exit_status, 0) << before.err;
  EXPECT_EQ(before.out, "-x.jpg\t1.jpg\r\na.jpg\t2.jpg\r\nsub\\deep\\c.jpg\t3.jpg\r\n");
  // After "--" a name like an option is an operand: here a table that is not there.
  const test::ProcessResult table = tool({"verify", "--", "--help", "in", "out"});
  EXPECT_EQ(table.exit_status, 2);
  EXPECT_EQ(table.err.rfind("Error: cannot read table file --help: ", 0), 0u) << table.err;
}

TEST_F(TableToolTest, HelpAndVersionGoToStdoutWithStatus0) {
  const test::ProcessResult help = tool({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(
      help.out,
      test::console_text(
          "usage: corvanex-table verify [--ignore-extra] <table file> <input dir> <output dir>\n"
          "       corvanex-table restore [--changed] <table file> <output dir> <tree dir>\n"
          "       corvanex-table plan <FileMask> <input dir>\n"
          "       corvanex-table update [--plan] [--drop-unmatched] <table file> <FileMask>\n"
          "                             <input dir> <output dir>\n"
          "       corvanex-table --help | --version\n"
          "\n"
          "Goes back from the copies corvanex made, by the table it wrote:\n"
          "  verify     compares each copy with its source, byte for byte, and counts the\n"
          "             numbered files no line names (--ignore-extra: they do not fail it)\n"
          "  restore    copies each copy back to its relative path below <tree dir>\n"
          "             (--changed: only where size or time differ from the copy's)\n"
          "  plan       prints the table a run of corvanex would write, and copies nothing\n"
          "  update     brings the copies and the table to what a new gather would make\n"
          "             (--plan: prints what it would copy, move and remove, and changes nothing;\n"
          "             --drop-unmatched: also removes the copies of files still there that the\n"
          "             mask or input dir no longer takes, which it refuses to otherwise)\n"
          "  (verify, plan and update also take --json: one JSON object a line, each\n"
          "   file's path, names and verdict or action, then the counts; or --null, -0: the\n"
          "   names a shell loop takes, each ended by NUL)\n"
          "  --help     prints this help\n"
          "  --version  prints the version\n"
          "\n"
          "Exit status: 0 all done, 1 wrong arguments, 2 refused before starting,\n"
          "3 not all done, 128 and the signal's number when interrupted (130 for Ctrl-C).\n"
          "The manual page corvanex-table(1) and the README tell more.\n"));
  const test::ProcessResult version = tool({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.out, test::console_text("corvanex-table (corvanex) " CORVANEX_VERSION "\n"));

  // -h is --help; either counts wherever it stands before "--", the first of them first, and
  // nothing else is done.
  const std::vector<Lines> helping = {{"-h"},
                                      {"verify", "--help"},
                                      {"--help", "verify"},
                                      {"plan", "*", "in", "-h"},
                                      {"-h", "--version"},
                                      {"--help", "--bogus"},
                                      {"verfy", "-h"}};
  for (const Lines& arguments : helping) {
    const test::ProcessResult result = tool(arguments);
    EXPECT_EQ(result.exit_status, 0) << arguments[0];
    EXPECT_EQ(result.err, "") << arguments[0];
    EXPECT_EQ(result.out, help.out) << arguments[0];
  }
  for (const Lines& arguments :
       std::vector<Lines>{{"--version", "x"}, {"restore", "--version", "-h"}}) {
    const test::ProcessResult result = tool(arguments);
    EXPECT_EQ(result.exit_status, 0) << arguments[0];
    EXPECT_EQ(result.out, version.out) << arguments[0];
  }
  EXPECT_EQ(listing(""), (Lines{"in"}));
}

#ifndef _WIN32
TEST_F(TableToolTest, HelpThatCannotBeWrittenIsAnError) {
  test::Launch full;
  full.out = test::Stdout::full_device;
  for (const char* option : {"--help", "--version"}) {
    const test::ProcessResult result = tool({option}, full);
    EXPECT_EQ(result.exit_status, 3) << option;
    EXPECT_EQ(result.err, std::string("Error: cannot write to standard output: ") +
                              std::strerror(ENOSPC) + "\n")
        << option;
  }
}
#endif

#ifdef _WIN32

TEST_F(TableToolTest, RestoreNeverFollowsALinkOrJunctionOutOfTheTree) {
  gather();
  stdfs::create_directories(dir_ / "outside");
  stdfs::create_directories(dir_ / "tree");
  // Wine answers that it made the link and makes nothing: then there is nothing to show.
  if (!CreateSymbolicLinkW((dir_ / "tree/sub").wstring().c_str(),
                           (dir_ / "outside").wstring().c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */) ||
      !exists("tree/sub"))
    GTEST_SKIP() << "no symbolic link could be made here";
  test::write_file(dir_ / "t2.txt", "a.jpg\t1.jpg\r\nsub\\passwd\t2.txt\r\n");
  const test::ProcessResult result = tool({"restore", "t2.txt", "out", "tree"});
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(lines_of(result.err),
            Lines{"Error: cannot restore sub\\passwd from " + copy("2.txt") + ": " +
                  host_form("tree/sub") + ": it is a link that leads out of the tree"});
  EXPECT_TRUE(listing("outside").empty());
}

#else

// True where this kernel resolves a path beneath a folder (openat2), as the restore asks it to.
bool kernel_opens_beneath() {
  // The braces set every field to zero. openat2 rejects a mode without a flag that creates a file,
  // so a leftover value there would look like a kernel that cannot do this.
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH;
  // Called by its number through syscall, so a kernel without it answers -1 like any other
  // failure, and the function then returns false.
  const long fd = syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
  if (fd < 0) return false;
  close(static_cast<int>(fd));
  return true;
}

TEST_F(TableToolTest, RestoreFollowsALinkInsideTheTreeAndNeverOneOutOfIt) {
  gather();
  stdfs::create_directories(dir_ / "outside");
  stdfs::create_directories(dir_ / "tree/real/deeper");
  test::write_file(dir_ / "t2.txt", "a.jpg\t1.jpg\r\nsub\\passwd\t2.txt\r\n");
  struct Case {
    std::string target;  // of the link tree/sub
    bool inside;
  };
  // The kernel resolves the link beneath the tree where it can; where it cannot (no openat2, or
  // an absolute link, which it never resolves so), the folder reached is judged by identity.
  const std::string log = (dir_ / "calls.log").string();
  std::vector<std::pair<std::string, test::Launch>> launches = {{"as the kernel allows", {}}};
  if (faults_work()) {
    launches[0].second = with_faults({"CORVANEX_FAULT_LOG=" + log, "CORVANEX_FAULT_LOG_FOLDERS=1"});
    launches.push_back({"without openat2",
                        with_faults({"CORVANEX_FAULT_LOG=" + log, "CORVANEX_FAULT_NO_OPENAT2=1"})});
  }
  for (const auto& [how, launch] : launches) {
    for (const Case& c : {Case{(dir_ / "outside").string(), false}, Case{"../outside", false},
                          Case{"real", true}, Case{"real/deeper/..", true},
                          Case{(dir_ / "tree/real/deeper").string(), true}, Case{".", true}}) {
      SCOPED_TRACE(how + ": " + c.target);
      stdfs::remove(dir_ / "tree/sub");
      stdfs::remove(log);
      stdfs::create_directory_symlink(c.target, dir_ / "tree/sub");
      const test::ProcessResult result = tool({"restore", "t2.txt", "out", "tree"}, launch);
      EXPECT_TRUE(listing("outside").empty());
      EXPECT_EQ(read("tree/a.jpg"), "in/a.jpg");
      if (faults_work() && how == "without openat2") {
        EXPECT_NE(read("calls.log").find("openat2 refused"), std::string::npos);
      }
      if (faults_work() && how != "without openat2" && kernel_opens_beneath() &&
          c.target == "real") {
        EXPECT_NE(read("calls.log").find("openat2 " + (dir_ / "tree/sub").string() + "\n"),
                  std::string::npos)
            << read("calls.log");
      }
      if (c.inside) {
        // As the gather walked it: through the link, to the folder it leads to.
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(read("tree/sub/passwd"), read("out/2.txt"));
        EXPECT_TRUE(stdfs::is_symlink(dir_ / "tree/sub"));
        stdfs::remove(dir_ / "tree/sub/passwd");
        continue;
      }
      EXPECT_EQ(result.exit_status, 3);
      EXPECT_EQ(lines_of(result.err),
                Lines{"Error: cannot restore sub\\passwd from " + copy("2.txt") +
                      ": tree/sub: it is a link that leads out of the tree"});
    }
  }
  stdfs::remove(dir_ / "tree/sub");
  stdfs::create_directory_symlink(dir_ / "outside", dir_ / "tree/sub");
  // A link as the file itself is replaced, not written through.
  test::write_file(dir_ / "outside/precious", "keep");
  stdfs::remove(dir_ / "tree/sub");
  stdfs::remove(dir_ / "tree/a.jpg");
  stdfs::create_symlink(dir_ / "outside/precious", dir_ / "tree/a.jpg");
  EXPECT_EQ(tool({"restore", "t.txt", "out", "tree"}).exit_status, 0);
  EXPECT_EQ(read("outside/precious"), "keep");
  EXPECT_FALSE(stdfs::is_symlink(dir_ / "tree/a.jpg"));
}

TEST_F(TableToolTest, AnInterruptedRestoreLeavesNoTornFile) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  // The extra files together with the delay below keep the restore busy long enough for the signal
  // to reach it with work left.
  for (int i = 0; i < 40; ++i) test::write_file(dir_ / ("in/many/f" + std::to_string(i)), "file");
  gather();
  stdfs::create_directory(dir_ / "capture");
  const test::RunningProcess process = test::start_process(
      table_tool(), {"restore", "t.txt", "out", "tree"}, dir_.path(), dir_ / "capture",
      with_faults({"CORVANEX_FAULT_PATH=/out/", "CORVANEX_FAULT_DELAY_MS=50"}));
  // Waits for the first restored file, so the signal falls in the middle of the work and not
  // before it. The count ends the wait after 10000 rounds of at least a millisecond, so a restore
  // that never gets there cannot hang the test.
  for (int waited = 0; waited < 10000 && !exists("tree/a.jpg"); ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kill(process.pid, SIGINT);
  const test::ProcessResult result = test::wait_process(process);
  // The status is 128 plus the signal's number, and SIGINT is 2.
  EXPECT_EQ(result.exit_status, 130) << result.err;
  // "Interrupted" has 11 letters and the line break makes 12, so this compares exactly the last
  // line of the output.
  EXPECT_EQ(result.out.substr(result.out.size() - 12), "Interrupted\n");
  // Every file there is whole, and no temporary is left.
  for (const auto& entry : stdfs::recursive_directory_iterator(dir_ / "tree")) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".restoring-"), std::string::npos) << name;
  }
  // Fewer than the 40 files made above shows that the run was really cut short; a restore that had
  // finished would pass the checks before this one.
  EXPECT_LT(listing("tree/many").size(), 40u);
}

TEST_F(TableToolTest, ARestoreWhoseCopiesAreMissingSaysSoAndMakesNoFolder) {
  gather();
  const Lines before = listing("out");
  // The two folders swapped on the command line, into a tree that is there or not.
  for (const char* tree : {"out", "newtree"}) {
    SCOPED_TRACE(tree);
    const test::ProcessResult result = tool({"restore", "t.txt", "in", tree});
    EXPECT_EQ(result.exit_status, 3);
    const Lines errors = lines_of(result.err);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Error: none of the copies the table names is in " + host_form("in") +
                                 ": is it the output directory of that run?");
    EXPECT_EQ(listing("out"), before);
    EXPECT_FALSE(exists("newtree"));
  }
}

TEST_F(TableToolTest, ARestoreMakesAFolderOnlyForAFileItRestores) {
  gather();
  test::write_file(dir_ / "t2.txt", "sub\\deep\\x.txt\t2.txt\r\n");
  ASSERT_EQ(std::system(("chmod -R a+rwX '" + dir_.path().string() + "'").c_str()), 0);
  struct Case {
    const char* tree;  // "tree" holds sub/, the other is not there
    bool unreadable;   // read as nobody, for whom the copy has no permission; else it shrinks
    std::string reason;
  };
  std::vector<Case> cases;
  if (access("/usr/bin/setpriv", X_OK) == 0)
    for (const char* tree : {"tree", "new/tree", "new/deep/tree"})
      cases.push_back({tree, true, "the copy cannot be read: " + std::string(strerror(EACCES))});
  if (faults_work())
    for (const char* tree : {"tree", "new/tree", "new/deep/tree"})
      cases.push_back(
          {tree, false, "the copy cannot be read: the file shrank while it was copied"});
  if (cases.empty()) GTEST_SKIP() << "needs setpriv or the fault library";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tree) + (c.unreadable ? ", unreadable" : ", shrinking"));
    stdfs::remove_all(dir_ / "tree");
    stdfs::remove_all(dir_ / "new");
    stdfs::create_directories(dir_ / "tree/sub");
    chmod((dir_ / "tree").c_str(), 0777);
    chmod((dir_ / "tree/sub").c_str(), 0777);
    test::write_file(dir_ / "out/2.txt", "the copy, many bytes long");
    chmod((dir_ / "out/2.txt").c_str(), c.unreadable ? 0 : 0644);
    const Lines arguments = {"restore", "t2.txt", "out", c.tree};
    stdfs::remove(dir_ / "calls.log");
    test::ProcessResult result;
    if (c.unreadable) {
      // Where the folders a failed restore made are seen: it made none.
      const test::Launch logged =
          faults_work() ? with_faults({"CORVANEX_FAULT_LOG=" + (dir_ / "calls.log").string(),
                                       "CORVANEX_FAULT_LOG_FOLDERS=1"})
                        : test::Launch{};
      Lines all = {"--reuid=65534", "--regid=65534", "--clear-groups", table_tool()};
      all.insert(all.end(), arguments.begin(), arguments.end());
      result = test::run_process("/usr/bin/setpriv", all, dir_.path(), logged);
      if (faults_work()) {
        ASSERT_TRUE(exists("calls.log")) << "no folder open was logged";
        EXPECT_EQ(read("calls.log").find("mkdir "), std::string::npos) << read("calls.log");
      }
    } else {
      result = tool(arguments,
                    with_faults({"CORVANEX_FAULT_PATH=/out/2.txt", "CORVANEX_FAULT_SHRINK_TO=1"}));
    }
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(lines_of(result.err), Lines{"Error: cannot restore sub\\deep\\x.txt from " +
                                          copy("2.txt") + ": " + c.reason});
    EXPECT_EQ(listing("tree/sub"), Lines{});
    EXPECT_FALSE(exists("new"));
  }
}

TEST_F(TableToolTest, AFailedRestoreLeavesWhatWasThereWhole) {
  test::SmallDisk small(dir_ / "small", "64k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  test::write_file(dir_ / "in/big.bin", std::string(200 << 10, 'B'));
  gather();
  test::write_file(dir_ / "t2.txt", "big.bin\t2.bin\r\n");
  // A nameless temporary file, and one with a name of its own where a file system has none.
  const std::string log = (dir_ / "calls.log").string();
  std::vector<std::pair<const char*, test::Launch>> launches = {{"nameless", {}}};
  if (faults_work())
    launches.push_back(
        {"named", with_faults({"CORVANEX_FAULT_NO_NAMELESS=1", "CORVANEX_FAULT_LOG=" + log})});
  for (const auto& [temporary, launch] : launches) {
    SCOPED_TRACE(temporary);
    // The tree is on a small disk that holds the old file but not the new one.
    test::write_file(dir_ / "small/big.bin", "the old file");
    const test::ProcessResult result = tool({"restore", "t2.txt", "out", "small"}, launch);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(lines_of(result.err),
              Lines{"Error: cannot restore big.bin from " + copy("2.bin") +
                    ": the restored file cannot be written: " + std::string(strerror(ENOSPC))});
    EXPECT_EQ(read("small/big.bin"), "the old file");
    // No temporary file is left beside it.
    EXPECT_EQ(listing("small"), Lines{"big.bin"});
  }
}

// Writing to a pipe nobody reads normally ends a process by SIGPIPE. The tool must live on,
// restore the last file of the table, and report the failure once, though it had several lines to
// print.
TEST_F(TableToolTest, ABrokenStdoutDoesNotStopTheRestore) {
  gather();
  test::Launch broken;
  broken.out = test::Stdout::broken_pipe;
  const test::ProcessResult result = tool({"restore", "t.txt", "out", "tree"}, broken);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(lines_of(result.err),
            Lines{"Error: cannot write to standard output: " + std::string(strerror(EPIPE))});
  EXPECT_EQ(read("tree/sub/deep/c.jpg"), "in/sub/deep/c.jpg");
}

TEST_F(TableToolTest, NamesCannotDriveATerminal) {
  // A name with an escape sequence: shown escaped on a terminal, as it is in a file or pipe.
  test::write_file(dir_ / "t.txt", "a\x1b[31mred.jpg\t1.jpg\r\n");
  test::write_file(dir_ / "out/1.jpg", "red");
  test::Launch terminal;
  terminal.out = test::Stdout::terminal;
  const test::ProcessResult shown = tool({"restore", "t.txt", "out", "tree"}, terminal);
  EXPECT_EQ(shown.exit_status, 0) << shown.err;
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Restoring: $'a\\x1b[31mred.jpg'\r\n"), std::string::npos) << shown.out;
  const test::ProcessResult logged = tool({"restore", "t.txt", "out", "tree"});
  EXPECT_NE(logged.out.find("Restoring: a\x1b[31mred.jpg\n"), std::string::npos) << logged.out;
  EXPECT_EQ(read("tree/a\x1b[31mred.jpg"), "red");
}

#endif

}  // namespace
}  // namespace e2e
