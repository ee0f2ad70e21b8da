// Checks made on what a write really replaces and a walk really enters, however it is spelled or
// reached (a link, a folder reached through one, a folder swapped while the run goes on), and
// writes made where the check looked: no source, copy or file outside is ever written over.
#include <chrono>

#include "e2e/harness.h"
#include "support/host.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class IdentityTest : public E2ETest {
 protected:
  // The sources hold their own paths, so that a copy of a copy is told apart.
  void SetUp() override {
    E2ETest::SetUp();
    files({"in/a.txt", "in/b.txt"});
  }
};

TEST_F(IdentityTest, ATableThatIsALinkIsJudgedByWhatItLeadsTo) {
  // An earlier run's copies are there.
  ASSERT_EQ(run({"*", "in", "out", "first.txt"}).exit_status, 0);
  if (!test::host_symlink("in/a.txt", dir_ / "to-source.txt"))
    GTEST_SKIP() << "no symbolic link can be made here";
  ASSERT_TRUE(test::host_symlink("out/1.txt", dir_ / "to-copy.txt"));
  const struct {
    const char* table;
    const char* mention;
  } cases[] = {
      {"to-source.txt", "is one of the files this run gathers"},
      {"to-copy.txt", "would take the place of a copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    expect_refused(run({"*", "in", "out", c.table}), c.mention);
    EXPECT_TRUE(test::host_is_link(dir_ / c.table));
  }
  EXPECT_EQ(read("in/a.txt"), "in/a.txt");
  EXPECT_EQ(read("out/1.txt"), "in/a.txt");
  // A link to a file that is neither keeps leading there: that file gets the table, and keeps
  // its permission bits (on POSIX), as a table named directly does: bits that neither a new
  // file's nor a temporary's are.
  test::write_file(dir_ / "old/t.txt", "an old table\r\n");
  ASSERT_TRUE(test::host_symlink("old/t.txt", dir_ / "to-old.txt"));
  const auto old_bits =
      stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read;
  for (const char* table : {"to-old.txt", "old/t.txt"}) {
    SCOPED_TRACE(table);
    if (!test::under_wine()) stdfs::permissions(dir_ / "old/t.txt", old_bits);
    const test::ProcessResult result = run({"*", "in", "out", table});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(test::host_is_link(dir_ / "to-old.txt"));
    EXPECT_EQ(read("old/t.txt"), "a.txt\t1.txt\r\nb.txt\t2.txt\r\n");
    if (!test::under_wine()) {
      EXPECT_EQ(stdfs::status(dir_ / "old/t.txt").permissions(), old_bits);
    }
    test::write_file(dir_ / "old/t.txt", "an old table\r\n");
  }
}

// Another program's `mv` over the table's name while the run writes the table: what stands
// there at the commit is not what was looked at, by identity, and is left as it is.
TEST_F(IdentityTest, ATableWhoseNameIsTakenByARenameMeanwhileIsNotWrittenOverIt) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  const std::string changed =
      "Error: cannot write table file tables/t.txt: it was changed by another program meanwhile";
  const struct {
    const char* old_table;  // none: the table is new
    std::string error;
  } cases[] = {
      {"an old table\r\n", changed + "; the file there now is another program's, and is left "
                                     "as it is"},
      {nullptr, changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_table == nullptr ? "new" : "old");
    stdfs::remove_all(dir_ / "tables");
    stdfs::remove_all(dir_ / "out");
    if (c.old_table != nullptr) test::write_file(dir_ / "tables/t.txt", c.old_table);
    test::write_file(dir_ / "tables/t2.txt", "another program's file\r\n");
    const std::string from = (dir_ / "tables/t2.txt").string();
    const std::string to = (dir_ / "tables/t.txt").string();
    const std::string log = (dir_ / "calls.log").string();
    stdfs::remove(log);
    // Moved at the table's flush, the last step before it takes its name.
    const test::ProcessResult result =
        run({"*", "in", "out", "tables/t.txt"}, "",
            with_faults({"CORVANEX_FAULT_PATH=" + (dir_ / "tables").string() + "/",
                         "CORVANEX_FAULT_MOVE_AT_FSYNC=" + from + ":" + to,
                         "CORVANEX_FAULT_LOG=" + log}));
    ASSERT_NE(read("calls.log").find("moved " + from), std::string::npos) << read("calls.log");
    EXPECT_EQ(result.exit_status, 3) << result.err;
    EXPECT_EQ(lines_of(result.err), Lines{c.error});
    EXPECT_EQ(read("tables/t.txt"), "another program's file\r\n");
    EXPECT_EQ(listing("tables"), Lines{"t.txt"});
  }
}

TEST_F(IdentityTest, ATableThatIsASourceReachedThroughALinkIsNotWrittenOverIt) {
  test::write_file(dir_ / "elsewhere/notes.txt", "my notes");
  if (!test::host_symlink("../elsewhere", dir_ / "in/linked"))
    GTEST_SKIP() << "no symbolic link can be made here";
  // And a second name of a source: the same file, however it is named.
  stdfs::create_hard_link(dir_ / "in/b.txt", dir_ / "b-again.txt");
  const struct {
    const char* table;
    const char* source;
  } cases[] = {{"elsewhere/notes.txt", "linked\\notes.txt"}, {"b-again.txt", "b.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    stdfs::remove_all(dir_ / "out");
    const test::ProcessResult result = run({"*", "in", "out", c.table});
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(lines_of(result.err),
              Lines{"Error: the table file " + host_form(c.table) + " is the source " + c.source +
                    " of this run; it is kept, and the table is not written"});
    EXPECT_EQ(result.out.find("Table file written"), std::string::npos) << result.out;
  }
  EXPECT_EQ(read("elsewhere/notes.txt"), "my notes");
  EXPECT_EQ(read("b-again.txt"), "in/b.txt");
  EXPECT_EQ(read("in/b.txt"), "in/b.txt");
}

TEST_F(IdentityTest, AFolderSwappedForALinkToTheOutputIsNeverGathered) {
  // A folder the walk lists, exchanged again and again with a link to the output folder: each
  // folder is opened once, checked on its handle against what its listing said, and listed
  // through that handle, so that no copy is ever gathered again.
  for (int i = 0; i < 40; ++i)
    test::write_file(dir_ / ("in/sub/f" + std::to_string(i) + ".txt"), "f");
  stdfs::create_directory(dir_ / "out");
  for (int i = 1; i <= 40; ++i) test::write_file(dir_ / ("out/" + std::to_string(i) + ".txt"), "c");
  if (!test::host_symlink(test::host_path(dir_ / "out"), dir_ / "in/swap"))
    GTEST_SKIP() << "no symbolic link can be made here";
  // Fewer runs under Wine, where each starts slowly.
  const int most_runs = test::under_wine() ? 40 : 60, fewest_runs = test::under_wine() ? 5 : 10;
  // Past 15 s it stops once it has had its fewest runs with many swaps among them, however
  // slow the machine; the hang guard is far beyond.
  const auto enough_time = std::chrono::steady_clock::now() + 15s;
  const auto hang_guard = std::chrono::steady_clock::now() + 300s;
  int runs = 0;
  long swaps = 0;
  {
    const test::Swapper swapper(dir_ / "in/sub", dir_ / "in/swap");
    const auto go_on = [&] {
      const auto now = std::chrono::steady_clock::now();
      if (runs >= most_runs || now >= hang_guard) return false;
      return now < enough_time || runs <= fewest_runs || swapper.swaps() <= 1000;
    };
    for (; go_on(); ++runs) {
      const test::ProcessResult result = run({"*", "in", "out", "t.txt"});
      ASSERT_TRUE(result.exit_status == 0 || result.exit_status == 3) << result.err;
      for (const auto& [path, name] : table_of(read("t.txt"))) {
        // Every gathered file is a source: named f..., or a.txt and b.txt.
        const std::string file = path.substr(path.rfind('\\') + 1);
        ASSERT_TRUE(file[0] == 'f' || file == "a.txt" || file == "b.txt")
            << "run " << runs << " gathered a copy: " << path;
      }
    }
    swaps = swapper.swaps();
  }
  EXPECT_GT(runs, fewest_runs);
  EXPECT_GT(swaps, 1000);
}

TEST_F(IdentityTest, ARestoreWhoseFolderIsSwappedForALinkOutNeverWritesOutside) {
  // Each folder on a restore's way is opened relative to the one above, checked on its handle,
  // and the file is made through that handle: a folder of the tree exchanged again and again
  // with a link to a folder outside never has a file restored outside.
  if (test::under_wine())
    GTEST_SKIP() << "Wine renames a file by the path its folder was opened by, not through the "
                    "folder's handle: a rename into a folder exchanged meanwhile lands where that "
                    "path leads now (Windows renames relative to the handle)";
  const int count = 2000;
  for (int i = 0; i < count; ++i)
    test::write_file(dir_ / ("in/sub/f" + std::to_string(10000 + i) + ".txt"), "f");
  ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0);
  stdfs::create_directories(dir_ / "outside");
  stdfs::create_directories(dir_ / "tree/sub");
  if (!test::host_symlink(test::host_path(dir_ / "outside"), dir_ / "tree/swap"))
    GTEST_SKIP() << "no symbolic link can be made here";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int runs = 0;
  long swaps = 0;
  {
    const test::Swapper swapper(dir_ / "tree/sub", dir_ / "tree/swap");
    for (; runs < 6 && std::chrono::steady_clock::now() < deadline; ++runs) {
      const test::ProcessResult result =
          test::run_process(table_tool(), {"restore", "t.txt", "out", "tree"}, dir_.path());
      ASSERT_TRUE(result.exit_status == 0 || result.exit_status == 3) << result.err;
      ASSERT_TRUE(listing("outside").empty())
          << "run " << runs << " restored " << listing("outside").size() << " files outside";
    }
    swaps = swapper.swaps();
  }
  EXPECT_GT(runs, 1);
  EXPECT_GT(swaps, 1000);
}

TEST_F(IdentityTest, RestoreOverItsOwnCopiesIsRefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(run({"*", "in", "flat", "t.txt"}).exit_status, 0);
  // The tree is the copies' folder, or holds it on a path the table restores into.
  test::write_file(dir_ / "t2.txt", "flat\\1.txt\t2.txt\r\nflat\\z.txt\t1.txt\r\n");
  const struct {
    const char* table;
    const char* tree;
    const char* mention;
  } cases[] = {
      {"t.txt", "flat", "is the output directory whose copies it would restore"},
      {"t.txt", "flat/.", "is the output directory whose copies it would restore"},
      {"t2.txt", ".", "is the output directory whose copies it would restore"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " into " + c.tree);
    const test::ProcessResult result =
        test::run_process(table_tool(), {"restore", c.table, "flat", c.tree}, dir_.path());
    expect_refused(result, c.mention);
    EXPECT_EQ(read("flat/1.txt"), "in/a.txt");
    EXPECT_EQ(read("flat/2.txt"), "in/b.txt");
    EXPECT_EQ(listing("flat"), (Lines{"1.txt", "2.txt"}));
  }
}

}  // namespace
}  // namespace e2e
