// Trees deeper than the folders the walk may hold: a folder it let go is opened again from the
// nearest one it still holds, in one call where the system has one, checked by its identity as
// every open is. So the opens grow with the folders, not with their depth, and a folder of the
// path exchanged while the walk is below it never lets a file of elsewhere in.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <map>
#include <set>

#include "e2e/harness.h"
#include "support/host.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class DeepWalkTest : public E2ETest {
 protected:
  // `depth` levels below `top`, each a folder "a" that goes on and a folder "s" beside it that
  // holds one file named for its level, whose bytes are `bytes`: "a" comes first, so every
  // level's "s" is still to come while the walk is below it, and the folders above are needed
  // again on its way back.
  void spine(const stdfs::path& top, int depth, const std::string& bytes) const {
    stdfs::path here = top;
    for (int level = 0; level < depth; ++level) {
      test::write_file(here / "s" / ("f" + std::to_string(level) + ".txt"), bytes);
      here /= "a";
    }
    stdfs::create_directories(here);
  }
};

TEST_F(DeepWalkTest, AFolderOfThePathExchangedWhileTheWalkIsBelowItLetsNothingElseIn) {
  // 300 levels: more than the 256 folders the walk holds, so the folders near the top are let
  // go and opened again, in one call from the top, when the walk comes back up. Each exchanged
  // with a folder of the same shape and names whose files hold other bytes: in\c\a with a link
  // to one, in\c\b with one itself.
  spine(dir_ / "in/c/a", 300, "real");
  spine(dir_ / "in/c/b", 300, "real");
  spine(dir_ / "in/elsewhere", 300, "decoy");
  spine(dir_ / "in/c/decoy", 300, "decoy");
  if (!test::host_symlink(test::host_path(dir_ / "in/elsewhere"), dir_ / "in/c/link"))
    GTEST_SKIP() << "no symbolic link can be made here";
  for (const auto& [swapped, other] :
       {std::pair{"in/c/a", "in/c/link"}, {"in/c/b", "in/c/decoy"}}) {
    SCOPED_TRACE(other);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int runs = 0;
    long swaps = 0;
    {
      const test::Swapper swapper(dir_ / swapped, dir_ / other);
      for (; runs < 8 && std::chrono::steady_clock::now() < deadline; ++runs) {
        stdfs::remove_all(dir_ / "out");
        const test::ProcessResult result = run({"*.txt", "in", "out", "t.txt"});
        ASSERT_TRUE(result.exit_status == 0 || result.exit_status == 3) << result.err;
        // A folder is entered as what its listing found at its name, or not at all, and its
        // files are read from what was listed: what is gathered below each name of in\c is all
        // of one tree.
        std::map<std::string, std::set<std::string>> trees;
        for (const auto& [path, name] : table_of(read("t.txt"))) {
          if (path.rfind("c\\", 0) != 0) continue;
          trees[path.substr(2, path.find('\\', 2) - 2)].insert(read("out/" + name));
        }
        for (const auto& [below, kinds] : trees)
          ASSERT_EQ(kinds.size(), 1u) << "run " << runs << " mixed two trees below c\\" << below;
      }
      swaps = swapper.swaps();
    }
    // Under Wine each run of this tree takes seconds.
    EXPECT_GE(runs, test::under_wine() ? 1 : 2);
    EXPECT_GT(swaps, 1000);
  }
}

#ifndef _WIN32
TEST_F(DeepWalkTest, TheOpensOfACombAThousandDeepGrowWithItsFoldersNotItsDepth) {
  if (!faults_work()) GTEST_SKIP() << "needs the fault library";
  // At each level nine empty folders and "a", which goes on and comes first: every level's
  // parent is needed again after the walk has been below it. Made one name at a time.
  constexpr int depth = 1000;
  int here = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(mkdirat(here, "comb", 0755), 0);
  int below = openat(here, "comb", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  close(here);
  here = below;
  for (int level = 0; level < depth; ++level) {
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"})
      ASSERT_EQ(mkdirat(here, name, 0755), 0) << level;
    below = openat(here, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(here);
    ASSERT_GE(below, 0) << level;
    here = below;
  }
  close(here);
  const std::string log = (dir_ / "opens.log").string();
  const test::ProcessResult result =
      run({"*.jpg", "comb", "out", "t.txt"}, "",
          with_faults({"CORVANEX_FAULT_LOG=" + log, "CORVANEX_FAULT_LOG_FOLDERS=1"}));
  ASSERT_EQ(result.exit_status, 0) << result.err.substr(0, 300);
  std::ifstream lines(log);
  std::size_t opens = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("open ", 0) == 0 || line.rfind("openat2 ", 0) == 0) ++opens;
  // Each folder opened to be listed, a few opened again on the way back up; one name at a
  // time from the nearest folder held it was some 290,000, and two million from the top.
  const std::size_t folders = 10 * depth;
  EXPECT_GE(opens, folders);
  EXPECT_LE(opens, folders + folders / 2);
}
#endif

}  // namespace
}  // namespace e2e
