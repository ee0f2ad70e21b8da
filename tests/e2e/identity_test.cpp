// Checks made on what a write really replaces and a walk really enters, however it is spelled or
// reached (a link, a folder reached through one, a folder swapped while the run goes on), and
// writes made where the check looked: no source, copy or file outside is ever written over.
#include <atomic>
#include <chrono>
#include <thread>

#include "e2e/harness.h"

#ifndef _WIN32
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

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

#ifndef _WIN32

TEST_F(IdentityTest, ATableThatIsALinkIsJudgedByWhatItLeadsTo) {
  // An earlier run's copies are there.
  ASSERT_EQ(run({"*", "in", "out", "first.txt"}).exit_status, 0);
  stdfs::create_symlink("in/a.txt", dir_ / "to-source.txt");
  stdfs::create_symlink("out/1.txt", dir_ / "to-copy.txt");
  stdfs::create_symlink("../in/b.txt", dir_ / "out2-to-source");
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
    EXPECT_TRUE(stdfs::is_symlink(dir_ / c.table));
  }
  EXPECT_EQ(read("in/a.txt"), "in/a.txt");
  EXPECT_EQ(read("out/1.txt"), "in/a.txt");
  // A link to a file that is neither keeps leading there: that file gets the table, and keeps
  // its permission bits, as a table named directly does.
  test::write_file(dir_ / "old/t.txt", "an old table\r\n");
  stdfs::create_symlink("old/t.txt", dir_ / "to-old.txt");
  const auto owner_only = stdfs::perms::owner_read | stdfs::perms::owner_write;
  for (const char* table : {"to-old.txt", "old/t.txt"}) {
    SCOPED_TRACE(table);
    stdfs::permissions(dir_ / "old/t.txt", owner_only);
    const test::ProcessResult result = run({"*", "in", "out", table});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(stdfs::is_symlink(dir_ / "to-old.txt"));
    EXPECT_EQ(stdfs::read_symlink(dir_ / "to-old.txt"), "old/t.txt");
    EXPECT_EQ(read("old/t.txt"), "a.txt\t1.txt\r\nb.txt\t2.txt\r\n");
    EXPECT_EQ(stdfs::status(dir_ / "old/t.txt").permissions(), owner_only);
    test::write_file(dir_ / "old/t.txt", "an old table\r\n");
  }
}

TEST_F(IdentityTest, ATableThatIsASourceReachedThroughALinkIsNotWrittenOverIt) {
  test::write_file(dir_ / "elsewhere/notes.txt", "my notes");
  stdfs::create_directory_symlink("../elsewhere", dir_ / "in/linked");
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
              Lines{"Error: the table file " + std::string(c.table) + " is the source " + c.source +
                    " of this run; it is kept, and the table is not written"});
    EXPECT_EQ(result.out.find("Table file written"), std::string::npos) << result.out;
  }
  EXPECT_EQ(read("elsewhere/notes.txt"), "my notes");
  EXPECT_EQ(read("b-again.txt"), "in/b.txt");
  EXPECT_EQ(read("in/b.txt"), "in/b.txt");
}

// Exchanges two names again and again (renameat2 RENAME_EXCHANGE) until told to stop.
class Swapper {
 public:
  Swapper(const stdfs::path& a, const stdfs::path& b)
      : thread_([this, a, b] {
          while (!stop_) {
            ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
            ++swaps_;
          }
        }) {}
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }
  long swaps() const { return swaps_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

TEST_F(IdentityTest, AFolderSwappedForALinkToTheOutputIsNeverGathered) {
  // A folder the walk lists, exchanged again and again with a link to the output folder: the
  // walk must enter only what it checked, so that no copy is ever gathered again.
  for (int i = 0; i < 40; ++i)
    test::write_file(dir_ / ("in/sub/f" + std::to_string(i) + ".txt"), "f");
  stdfs::create_directory(dir_ / "out");
  for (int i = 1; i <= 40; ++i) test::write_file(dir_ / ("out/" + std::to_string(i) + ".txt"), "c");
  stdfs::create_directory_symlink(dir_ / "out", dir_ / "in/swap");
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  int runs = 0;
  long swaps = 0;
  {
    const Swapper swapper(dir_ / "in/sub", dir_ / "in/swap");
    for (; runs < 60 && std::chrono::steady_clock::now() < deadline; ++runs) {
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
  EXPECT_GT(runs, 10);
  EXPECT_GT(swaps, 1000);
}

#endif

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
