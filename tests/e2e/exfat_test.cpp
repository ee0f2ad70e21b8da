// Runs into a folder on exFAT, mounted through FUSE (exfat-fuse) from an image of the test's
// own: names that differ in case alone, ASCII's or another script's, reach one file there, and
// FUSE gives that file another identity under each name.
#include <unistd.h>

#include <memory>

#include "e2e/harness.h"
#include "support/host.h"

namespace e2e {
namespace {

// An exFAT image made in `folder`, mounted through FUSE on `folder`/mount from a loop device
// for the volume's lifetime; `why` tells why there is none where FUSE or a tool is missing, and
// `failure` why a mount failed that should have worked.
class ExfatVolume {
 public:
  explicit ExfatVolume(const stdfs::path& folder) : folder_(folder) {
    stdfs::create_directories(folder_ / "mount");
    if (geteuid() != 0) {
      why = "mounting an image needs root";
      return;
    }
    if (!stdfs::exists("/dev/fuse")) {
      why = "no /dev/fuse: FUSE is missing";
      return;
    }
    for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup", "fusermount"}) {
      if (!test::host_shell(std::string("PATH=$PATH:/usr/sbin:/sbin command -v ") + tool +
                            " > /dev/null")) {
        why = std::string(tool) + " is missing (packages exfatprogs, exfat-fuse, fuse3)";
        return;
      }
    }
    // exfat-fuse run as root wants a block device: the image through a loop device.
    const std::string image = quoted("image");
    attached_ = test::host_shell("PATH=$PATH:/usr/sbin:/sbin; truncate -s 16m " + image +
                                 " && mkfs.exfat " + image + " > /dev/null 2>&1 && losetup -f " +
                                 "--show " + image + " > " + quoted("loop"));
    if (!attached_) {
      failure = "cannot make the image or give it a loop device";
      return;
    }
    mounted_ = test::host_shell("PATH=$PATH:/usr/sbin:/sbin; timeout 20 mount.exfat-fuse " +
                                std::string("\"$(cat ") + quoted("loop") + ")\" " +
                                quoted("mount") + " > /dev/null 2>&1");
    if (!mounted_) failure = "mount.exfat-fuse failed";
  }
  // Bounded: a FUSE daemon that does not answer is unmounted lazily.
  ~ExfatVolume() {
    if (mounted_ && !test::host_shell("timeout 20 fusermount -u " + quoted("mount")))
      test::host_shell("umount -l " + quoted("mount"));
    if (attached_) test::host_shell("timeout 20 losetup -d \"$(cat " + quoted("loop") + ")\"");
  }
  ExfatVolume(const ExfatVolume&) = delete;
  ExfatVolume& operator=(const ExfatVolume&) = delete;
  bool mounted() const { return mounted_; }
  std::string why;
  std::string failure;

 private:
  std::string quoted(const std::string& name) const {
    return test::shell_quoted((folder_ / name).string());
  }
  stdfs::path folder_;
  bool attached_ = false;
  bool mounted_ = false;
};

class ExfatTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    ASSERT_FALSE(table_tool().empty()) << "run with --table-tool=PATH";
    volume_ = std::make_unique<ExfatVolume>(dir_ / "exfat");
    if (!volume_->why.empty()) GTEST_SKIP() << volume_->why;
    ASSERT_TRUE(volume_->mounted()) << volume_->failure;
  }
  void TearDown() override { volume_.reset(); }

  // Two pairs of names that differ in case alone, each gathered on Linux into its own copy.
  void gather_pairs() const {
    for (const char* name : {"a.jpg", "A.jpg", "\xC3\xA9t\xC3\xA9.jpg", "\xC3\x89T\xC3\x89.jpg"})
      test::write_file(dir_ / "in" / name, std::string("the bytes of ") + name);
    ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0);
  }

  std::unique_ptr<ExfatVolume> volume_;
};

TEST_F(ExfatTest, NamesThatDifferInCaseAloneAreOneFileThatOneLineRestores) {
  gather_pairs();
  const auto rows = table_of(read("t.txt"));
  ASSERT_EQ(rows.size(), 4u);
  std::string restoring;
  for (const auto& [path, name] : rows) restoring += "Restoring: " + path + "\n";
  // Into a fresh tree, and into one that holds the file already.
  for (const bool holds : {false, true}) {
    for (const int workers : {1, 8}) {
      SCOPED_TRACE(std::string(holds ? "over a file, " : "fresh, ") + std::to_string(workers));
      const stdfs::path tree = dir_ / "exfat/mount/tree";
      stdfs::remove_all(tree);
      stdfs::create_directories(tree);
      if (holds)
        for (const std::size_t line : {std::size_t{0}, std::size_t{2}})
          test::write_file(tree / rows[line].first, "old");
      const test::ProcessResult result = test::run_process(
          corvanex_with_workers(),
          {std::to_string(workers) + ",table", "restore", "t.txt", "out", "exfat/mount/tree"},
          dir_.path());
      EXPECT_EQ(result.exit_status, 3);
      EXPECT_EQ(result.out, restoring + "\nDone!\nRestored: 2\nFiles not restored: 2\n");
      const Lines errors = lines_of(result.err);
      ASSERT_EQ(errors.size(), 2u) << result.err;
      // Each pair, lines 1 and 2 and lines 3 and 4: one line restored whole, the other refused
      // with both named. With one worker the lines are restored in order: the second is refused.
      Lines names;
      for (const std::size_t first : {std::size_t{0}, std::size_t{2}}) {
        const auto refusal = [&](std::size_t refused, std::size_t other) {
          return "Error: cannot restore " + rows[refused].first + " from " +
                 host_form("out/" + rows[refused].second) + ": it lands on the file of line " +
                 std::to_string(other + 1) + ", " + rows[other].first +
                 ", restored by this run (this is line " + std::to_string(refused + 1) +
                 "); neither is restored over the other";
        };
        const std::size_t second = first + 1;
        const bool second_refused =
            std::find(errors.begin(), errors.end(), refusal(second, first)) != errors.end();
        const bool first_refused =
            std::find(errors.begin(), errors.end(), refusal(first, second)) != errors.end();
        EXPECT_TRUE(second_refused || (first_refused && workers > 1)) << result.err;
        const std::size_t restored = second_refused ? first : second;
        // Read by the name the folder lists: FUSE keeps the size it last told under the other
        // name for a while.
        const Lines there = listing("exfat/mount/tree");
        const auto spelt = std::find_if(there.begin(), there.end(), [&](const std::string& name) {
          return name == rows[first].first || name == rows[second].first;
        });
        ASSERT_NE(spelt, there.end()) << rows[first].first;
        EXPECT_EQ(test::read_file(tree / *spelt), read("in/" + rows[restored].first));
        names.push_back(rows[restored].first);
      }
      // One file a pair; fresh, it bears the name of the line that wrote it.
      std::sort(names.begin(), names.end());
      const Lines there = listing("exfat/mount/tree");
      if (holds) {
        EXPECT_EQ(there.size(), 2u);
      } else {
        EXPECT_EQ(there, names);
      }
    }
  }
}

// FUSE gives each spelling of a folder an identity of its own, and so the files below it: two
// paths whose folders differ in case alone reach one file all the same, and one line restores
// it; paths that part in a name the folder tells apart are two files.
TEST_F(ExfatTest, PathsWhoseFoldersDifferInCaseAloneAreOneFileThatOneLineRestores) {
  struct Case {
    std::string first, second;
    bool one_file;
  };
  const std::vector<Case> cases = {
      {"Sub\\x.jpg", "sub\\x.jpg", true},
      {"d\\Sub\\x.jpg", "d\\SUB\\x.jpg", true},
      {"Sub\\x.jpg", "sub\\X.jpg", true},
      {"Sub\\x.jpg", "sub\\y.jpg", false},
  };
  test::write_file(dir_ / "out/1.jpg", "the first line's");
  test::write_file(dir_ / "out/2.jpg", "the second line's");
  const stdfs::path tree = dir_ / "exfat/mount/tree";
  for (const Case& c : cases) {
    test::write_file(dir_ / "t.txt", c.first + "\t1.jpg\r\n" + c.second + "\t2.jpg\r\n");
    std::string first = c.first;
    std::replace(first.begin(), first.end(), '\\', '/');
    // Into a fresh tree, and into one that holds the first line's file already.
    for (const bool holds : {false, true}) {
      for (const int workers : {1, 8}) {
        SCOPED_TRACE(c.second + (holds ? ", over a file, " : ", fresh, ") +
                     std::to_string(workers));
        stdfs::remove_all(tree);
        stdfs::create_directories(tree);
        if (holds) test::write_file(tree / first, "old");
        const test::ProcessResult result = test::run_process(
            corvanex_with_workers(),
            {std::to_string(workers) + ",table", "restore", "t.txt", "out", "exfat/mount/tree"},
            dir_.path());
        // The files there, the names the folders list; each read by the path of the line that
        // wrote it (FUSE keeps the size it last told under another spelling for a while).
        std::size_t files_there = 0;
        for (const auto& entry : stdfs::recursive_directory_iterator(tree))
          if (entry.is_regular_file()) ++files_there;
        const auto bytes_at = [&](std::string path) {
          std::replace(path.begin(), path.end(), '\\', '/');
          return test::read_file(tree / path);
        };
        const std::string restoring = "Restoring: " + c.first + "\nRestoring: " + c.second + "\n";
        if (!c.one_file) {
          EXPECT_EQ(result.exit_status, 0) << result.err;
          EXPECT_EQ(result.out, restoring + "\nDone!\nRestored: 2\n");
          EXPECT_EQ(files_there, 2u);
          EXPECT_EQ(bytes_at(c.first), "the first line's");
          EXPECT_EQ(bytes_at(c.second), "the second line's");
          continue;
        }
        EXPECT_EQ(result.exit_status, 3);
        EXPECT_EQ(result.out, restoring + "\nDone!\nRestored: 1\nFiles not restored: 1\n");
        const auto refusal = [&](const std::string& refused, const std::string& other, int line) {
          return "Error: cannot restore " + refused + " from out/" + std::to_string(line) +
                 ".jpg: it lands on the file of line " + std::to_string(3 - line) + ", " + other +
                 ", restored by this run (this is line " + std::to_string(line) +
                 "); neither is restored over the other\n";
        };
        // With one worker the lines are restored in order: the second is refused.
        const bool second_refused = result.err == refusal(c.second, c.first, 2);
        EXPECT_TRUE(second_refused || (result.err == refusal(c.first, c.second, 1) && workers > 1))
            << result.err;
        EXPECT_EQ(files_there, 1u);
        if (second_refused) {
          EXPECT_EQ(bytes_at(c.first), "the first line's");
        } else {
          EXPECT_EQ(bytes_at(c.second), "the second line's");
        }
      }
    }
  }
  // Copies of one size and time: a quick restore takes the one file for the first line's
  // unchanged, not for both lines'.
  test::write_file(dir_ / "t.txt", "Sub\\x.jpg\t1.jpg\r\nsub\\x.jpg\t2.jpg\r\n");
  test::write_file(dir_ / "out/2.jpg", "the second lines");
  stdfs::last_write_time(dir_ / "out/2.jpg", stdfs::last_write_time(dir_ / "out/1.jpg"));
  stdfs::remove_all(tree);
  const Lines restore = {"1,table", "restore", "t.txt", "out", "exfat/mount/tree"};
  ASSERT_EQ(test::run_process(corvanex_with_workers(), restore, dir_.path()).exit_status, 3);
  Lines quick = restore;
  quick.insert(quick.begin() + 2, "--changed");
  const test::ProcessResult result = test::run_process(corvanex_with_workers(), quick, dir_.path());
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.out,
            "Restoring: sub\\x.jpg\n\nDone!\nRestored: 0\nUnchanged: 1\n"
            "Files not restored: 1\n");
  EXPECT_EQ(test::read_file(tree / "Sub/x.jpg"), "the first line's");
}

// exFAT keeps a time to 10 ms (here to the second), the copies' times have nanoseconds: a quick
// restore over what a restore put there finds every file unchanged, and still writes the one
// that changed.
TEST_F(ExfatTest, AQuickRestoreIntoExfatLeavesWhatTheRestorePutThere) {
  for (const char* name : {"b.txt", "sub/c.txt", "d.txt"})
    test::write_file(dir_ / "in" / name, std::string("the bytes of ") + name);
  ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0);
  const Lines restore = {"restore", "t.txt", "out", "exfat/mount/tree"};
  ASSERT_EQ(test::run_process(table_tool(), restore, dir_.path()).exit_status, 0);
  Lines quick = restore;
  quick.insert(quick.begin() + 1, "--changed");
  test::ProcessResult result = test::run_process(table_tool(), quick, dir_.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "\nDone!\nRestored: 0\nUnchanged: 3\n");
  test::write_file(dir_ / "exfat/mount/tree/d.txt", "edited");
  result = test::run_process(table_tool(), quick, dir_.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "Restoring: d.txt\n\nDone!\nRestored: 1\nUnchanged: 2\n");
  EXPECT_EQ(read("exfat/mount/tree/d.txt"), "the bytes of d.txt");
}

TEST_F(ExfatTest, AGatherIntoExfatKeepsEveryCopy) {
  gather_pairs();
  // Numbered names never fold alike: every copy is its own file, and holds its own source.
  const test::ProcessResult result = run({"*", "in", "exfat/mount/out", "exfat/mount/t.txt"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read("exfat/mount/t.txt"), read("t.txt"));
  EXPECT_EQ(expect_copies_of_sources("exfat/mount/t.txt", "exfat/mount/out", "in"), 4u);
}

// An output folder on exFAT keeps a copy's time to the second here and its bits not at all, and
// renames nothing over a name only where it is free: the update still takes every unchanged
// copy for its source's, and puts each copy at its number, as a fresh gather would.
TEST_F(ExfatTest, AnUpdateIntoExfatKeepsEveryUnchangedCopyAndPlacesTheNewOnes) {
  for (const char* name : {"b.txt", "c.txt", "d.txt", "e.txt"})
    test::write_file(dir_ / "in" / name, std::string("the bytes of ") + name);
  ASSERT_EQ(run({"*", "in", "exfat/mount/out", "t.txt"}).exit_status, 0);
  test::write_file(dir_ / "in/a.txt", "new");
  stdfs::remove(dir_ / "in/d.txt");
  const Lines update = {"update", "t.txt", "*", "in", "exfat/mount/out"};
  test::ProcessResult result = test::run_process(table_tool(), update, dir_.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("\nCopied: 1\nMoved: 2\nKept: 1\nRemoved: 1\nBytes copied: 3\n"),
            std::string::npos)
      << result.out;
  ASSERT_EQ(run({"*", "in", "exfat/mount/fresh", "fresh.txt"}).exit_status, 0);
  EXPECT_EQ(read("t.txt"), read("fresh.txt"));
  EXPECT_EQ(expect_copies_of_sources("t.txt", "exfat/mount/out", "in"), 4u);
  EXPECT_EQ(listing("exfat/mount/out"), listing("exfat/mount/fresh"));
  // Run again, it has nothing to do.
  result = test::run_process(table_tool(), update, dir_.path());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find("\nCopied: 0\nMoved: 0\nKept: 4\nRemoved: 0\nBytes copied: 0\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(read("t.txt"), read("fresh.txt"));
}

}  // namespace
}  // namespace e2e
