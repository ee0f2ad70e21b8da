// Where a folder really is: judged by its identity and that of the folders above it, however it
// was reached and whatever is exchanged around it meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fs/fs.h"
#include "support/host.h"
#include "support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;

class FolderWithin : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(dir_ / "tree/sub");
    stdfs::create_directories(dir_ / "outside");
    if (!test::host_symlink(test::host_path(dir_ / "outside"), dir_ / "tree/out"))
      GTEST_SKIP() << "no symbolic link can be made here";
    ASSERT_TRUE(test::host_symlink("sub", dir_ / "tree/in"));
    ASSERT_TRUE(fs::Folder::open((dir_ / "tree").string().c_str(), tree_).ok());
    ASSERT_TRUE(fs::Folder::open((dir_ / "outside").string().c_str(), outside_).ok());
  }

  test::TempDir dir_;
  fs::Folder tree_, outside_;
};

TEST_F(FolderWithin, AFolderReachedThroughALinkIsWhereTheLinkLeads) {
  const struct {
    const char* name;
    bool within;
  } cases[] = {{"sub", true}, {"in", true}, {"out", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::Folder below;
    ASSERT_TRUE(tree_.open_folder(c.name, fs::Links::follow, below).ok());
    EXPECT_EQ(below.is_within(tree_.id()), c.within);
  }
}

TEST_F(FolderWithin, AFolderOutsideIsNeverTakenForOneInsideWhileItsLinkIsExchanged) {
  // The name the folder was opened by leads elsewhere a moment later: what it is judged by must
  // be the folder itself (Wine names a held folder by the path it was opened by).
  stdfs::remove(dir_ / "tree/out");
  ASSERT_TRUE(test::host_symlink(test::host_path(dir_ / "outside"), dir_ / "tree/swap"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int outside_seen = 0;
  {
    const test::Swapper swapper(dir_ / "tree/sub", dir_ / "tree/swap");
    // Until it has met the folder outside often enough, however slowly the exchanges come.
    for (int i = 0; outside_seen < 100 && std::chrono::steady_clock::now() < deadline; ++i) {
      fs::Folder below;
      if (!tree_.open_folder("sub", fs::Links::follow, below).ok()) continue;
      if (!(below.id() == outside_.id())) continue;
      ++outside_seen;
      ASSERT_FALSE(below.is_within(tree_.id())) << "open " << i;
    }
  }
  EXPECT_GT(outside_seen, 10);
}

}  // namespace
