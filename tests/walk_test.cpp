// The tree walk over real folders: which relative paths reach the handler, in which order.
#include "walk/walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using test::write_file;
using walk::walk_tree;
namespace stdfs = std::filesystem;

struct Seen final : walk::WalkEvents {
  std::vector<std::string> files;
  std::vector<std::string> cycles;
  std::vector<std::string> refused;

  void on_cycle(const char* path) override { cycles.emplace_back(path); }
  void on_refused(const char* path, int matching_below) override {
    refused.emplace_back(
        matching_below < 0 ? path : std::string(path) + " " + std::to_string(matching_below));
  }
};

void on_file(const char* path, void* user) {
  static_cast<Seen*>(user)->files.emplace_back(path);
}

class WalkTest : public ::testing::Test {
 protected:
  // Walks the tree below `top` with `mask`; returns the count and keeps what was seen.
  int walk(const char* mask, const stdfs::path& skip = {}) {
    const test::WorkingDirectory inside(dir_ / "top");
    walk::WalkRules rules;
    rules.events = &seen_;
    rules.look_ahead_threads = look_ahead_;
    if (!skip.empty()) {
      const fs::Result<fs::Folder> skipped = fs::Folder::open(skip.string().c_str());
      if (skipped.ok()) rules.skip = skipped->id();
    }
    return walk_tree(mask, on_file, &seen_, "", rules);
  }
  void files(std::initializer_list<const char*> names) {
    for (const char* name : names) write_file(dir_ / "top" / name, name);
  }
  test::TempDir dir_;
  Seen seen_;
  unsigned look_ahead_ = 0;
};

TEST_F(WalkTest, HandsOverEachFolderFilesFirstThenItsSubfoldersDepthFirst) {
  files({"a.jpg", "notes.txt", "z.jpg", "other/e.jpg", "sub/m.jpg", "sub/deep/d.jpg"});
  EXPECT_EQ(walk("*.jpg"), 5);
  const std::vector<std::string> expected = {"a.jpg", "z.jpg", "other\\e.jpg", "sub\\m.jpg",
                                             "sub\\deep\\d.jpg"};
  EXPECT_EQ(seen_.files, expected);
  EXPECT_TRUE(seen_.cycles.empty());
}

TEST_F(WalkTest, WalksFoldersWhoseNamesMatchOrBeginWithADot) {
  files({".hidden", "x.jpg/in.jpg", ".cache/c", "..x/d", "empty.jpg/.keep"});
  std::vector<std::string> expected = {".hidden", "..x\\d", ".cache\\c", "empty.jpg\\.keep",
                                       "x.jpg\\in.jpg"};
  if (!test::on_windows()) {  // Windows drops trailing dots: "..." cannot be made there
    files({".../e"});
    expected.insert(expected.begin() + 1, "...\\e");
  }
  EXPECT_EQ(walk("*"), static_cast<int>(expected.size()));
  EXPECT_EQ(seen_.files, expected);
  seen_.files.clear();
  EXPECT_EQ(walk("*.jpg"), 1);
  EXPECT_EQ(seen_.files, std::vector<std::string>{"x.jpg\\in.jpg"});
}

TEST_F(WalkTest, EmptyMaskOrNoMatchHandsOverNothing) {
  files({"a.jpg", "sub/b.jpg"});
  EXPECT_EQ(walk(""), 0);
  EXPECT_EQ(walk("*.png"), 0);
  EXPECT_TRUE(seen_.files.empty());
}

TEST_F(WalkTest, PassesOverTheSkippedFolderWherever) {
  files({"a.jpg", "out/1.jpg", "sub/b.jpg"});
  EXPECT_EQ(walk("*.jpg", dir_ / "top" / "out"), 2);
  const std::vector<std::string> expected = {"a.jpg", "sub\\b.jpg"};
  EXPECT_EQ(seen_.files, expected);
}

TEST_F(WalkTest, EntersNoFolderTwiceOnOnePath) {
  if (test::on_windows()) GTEST_SKIP() << "symbolic links need privileges on Windows";
  files({"a.jpg", "sub/b.jpg"});
  stdfs::create_directory_symlink(dir_ / "top", dir_ / "top" / "sub" / "loop");
  stdfs::create_directory_symlink(dir_ / "top" / "sub", dir_ / "top" / "side");
  EXPECT_EQ(walk("*.jpg"), 3);
  // A link to a folder elsewhere in the tree is walked again; one back up the path is not.
  const std::vector<std::string> expected = {"a.jpg", "side\\b.jpg", "sub\\b.jpg"};
  EXPECT_EQ(seen_.files, expected);
  const std::vector<std::string> cycles = {"side\\loop", "sub\\loop"};
  EXPECT_EQ(seen_.cycles, cycles);
}

TEST_F(WalkTest, RefusesNamesThatARelativePathCannotHold) {
  if (test::on_windows()) GTEST_SKIP() << "such names cannot exist on Windows";
  files({"ok.jpg", "tab\there.jpg", "back\\slash.jpg", "line\nfeed.jpg", "bad\tdir/x.jpg",
         "bad\tdir/no.txt", "bad\tdir/deep/z.jpg", "bad\tdir/deep/we\\ird.jpg",
         "empty\tdir/none.txt", "good/y.jpg"});
  // A folder below the one that cannot be recorded leads back up to it: not counted twice.
  stdfs::create_directory_symlink(dir_ / "top" / "bad\tdir", dir_ / "top" / "bad\tdir" / "up");
  EXPECT_EQ(walk("*.jpg"), 2);
  const std::vector<std::string> expected = {"ok.jpg", "good\\y.jpg"};
  EXPECT_EQ(seen_.files, expected);
  // The files below a folder that cannot be recorded are counted, by their host paths.
  const std::vector<std::string> refused = {"back\\slash.jpg", "line\nfeed.jpg", "tab\there.jpg",
                                            "bad\tdir 3", "empty\tdir 0"};
  EXPECT_EQ(seen_.refused, refused);
}

}  // namespace
