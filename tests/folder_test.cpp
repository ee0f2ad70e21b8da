// Where a folder really is: judged by its identity and that of the folders above it, however it
// was reached and whatever is exchanged around it meanwhile; and a folder moved from, which
// holds nothing and does nothing.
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
    fs::Result<fs::Folder> tree = fs::Folder::open((dir_ / "tree").string().c_str());
    fs::Result<fs::Folder> outside = fs::Folder::open((dir_ / "outside").string().c_str());
    ASSERT_TRUE(tree.ok() && outside.ok());
    tree_ = std::move(*tree);
    outside_ = std::move(*outside);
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
    const fs::Result<fs::Folder> below = tree_.open_folder(c.name, fs::Links::follow);
    ASSERT_TRUE(below.ok());
    EXPECT_EQ(below->is_within(tree_.id()), c.within);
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
      const fs::Result<fs::Folder> below = tree_.open_folder("sub", fs::Links::follow);
      if (!below.ok() || !(below->id() == outside_.id())) continue;
      ++outside_seen;
      ASSERT_FALSE(below->is_within(tree_.id())) << "open " << i;
    }
  }
  EXPECT_GT(outside_seen, 10);
}

TEST(FolderMovedFrom, IsEmptyAndFailsAsAClosedFolderWould) {
  const test::TempDir dir;
  stdfs::create_directory(dir / "sub");
  test::write_file(dir / "f.txt", "f");
  fs::Result<fs::Folder> opened = fs::Folder::open(dir.path().string().c_str());
  ASSERT_TRUE(opened.ok());
  fs::Folder first = std::move(*opened);
  fs::Folder second(std::move(first));
  fs::Folder third;
  third = std::move(second);
  // What was held went along.
  EXPECT_TRUE(third.open_folder("sub", fs::Links::follow).ok());
  EXPECT_EQ(third.stamp("f.txt", fs::Links::follow)->size, 1u);
  for (const fs::Folder* empty : {&first, &second}) {
    EXPECT_EQ(empty->display(), "");
    EXPECT_EQ(empty->id(), fs::FileId{});
    EXPECT_FALSE(empty->open_folder("sub", fs::Links::follow).ok());
    EXPECT_FALSE(empty->open_path("sub").ok());
    EXPECT_FALSE(empty->look_up("f.txt", fs::Links::follow).ok());
    EXPECT_FALSE(empty->stamp("f.txt", fs::Links::follow).ok());
    EXPECT_FALSE(empty->check_writable().ok());
    EXPECT_FALSE(empty->check_listable().ok());
    EXPECT_TRUE(empty->list("*").entries.empty());
    EXPECT_FALSE(empty->remove("f.txt").ok());
    EXPECT_FALSE(empty->lock_name("f.txt").ok());
    EXPECT_FALSE(empty->is_within(third.id()));
  }
  EXPECT_TRUE(stdfs::exists(dir / "f.txt"));
  // A failure holds its reason and no value; a failure given without one is still a failure.
  const fs::Result<fs::Folder> missing = third.open_folder("none", fs::Links::follow);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().kind, fs::ErrorKind::not_found);
  EXPECT_FALSE(fs::Result<int>(fs::Status{}).ok());
}

}  // namespace
