// Extensions, the per-file handler's numbering and lines, and the table file's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "copy/copy_pool.h"
#include "support/counted_allocations.h"
#include "support/temp_dir.h"
#include "table/copy_and_record.h"
#include "table/table_reader.h"

namespace {

using namespace table;
using test::read_file;
using test::write_file;

// The dot has to lie in the last component, so "pics.old\\guide" has no extension, while a leading
// dot counts: ".profile" gives "profile". The extension keeps its case and comes without the dot.
TEST(FileExtension, TakesWhatFollowsTheLastDotOfTheLastComponent) {
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {
      {"photo.jpg", "jpg"},
      {"archive.tar.gz", "gz"},
      {".profile", "profile"},
      {"README", ""},
      {"name.", ""},
      {"sub\\photo.JPG", "JPG"},
      {"pics.old\\guide", ""},
      {"pics.old\\g.txt", "txt"},
      {"a.b\\c.d\\e", ""},
      {"dir/x.y\\z", ""},
      {"", ""},
      {"sub\\.hidden", "hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_extension(c.path), c.extension) << c.path;
}

// A relative path of the table names a file below the tree by plain names alone: "." and ".."
// name no file, wherever they stand, though their look-alikes do.
TEST(ReadTable, TakesPlainComponentsAloneWhereverADotNameStands) {
  const struct {
    const char* path;
    bool taken;
  } cases[] = {
      {"a.txt", true},   {"sub\\a.txt", true}, {"...\\a.txt", true},     {"a.\\.b", true},
      {".", false},      {"..", false},        {".\\a.txt", false},      {"..\\a.txt", false},
      {"sub\\.", false}, {"sub\\..", false},   {"sub\\.\\a.txt", false}, {"sub\\..\\a.txt", false},
  };
  for (const auto& c : cases) {
    std::vector<TableEntry> entries;
    TableRefusal refusal;
    const bool taken = read_table(std::string(c.path) + "\t1.txt\r\n", entries, refusal);
    EXPECT_EQ(taken, c.taken) << c.path;
    if (!c.taken) {
      EXPECT_EQ(refusal.reason, std::string("the path has a . or .. component: ") + c.path);
    }
  }
}

// Writes a fresh table of these lines to table.txt in `dir` and returns the file's bytes. Calls
// with the same `dir` write over the same file.
std::string table_bytes(const std::vector<std::string>& lines, const test::TempDir& dir) {
  FileTable table;
  for (const std::string& line : lines) table.add_line(line);
  const std::string name = (dir / "table.txt").string();
  EXPECT_TRUE(table.write_table_file(name.c_str()).ok());
  return read_file(name);
}

TEST(WriteTableFile, WritesEachLineWithCrLfAndNothingElse) {
  test::TempDir dir;
  EXPECT_EQ(table_bytes({"a.jpg\t1.jpg", "sub\\b.txt\t2.txt", "README\t3."}, dir),
            "a.jpg\t1.jpg\r\nsub\\b.txt\t2.txt\r\nREADME\t3.\r\n");
  // Bytes pass through untouched, and an empty table empties the file.
  EXPECT_EQ(table_bytes({"\xC3\xA9t\xC3\xA9.jpg\t4.jpg"}, dir), "\xC3\xA9t\xC3\xA9.jpg\t4.jpg\r\n");
  // The file still holds the line of the call before, so empty bytes here show that the old
  // content is cut off.
  EXPECT_EQ(table_bytes({}, dir), "");
}

TEST(WriteTableFile, LinesAcrossBlocksAndDroppedAnywhereAreWrittenInOrder) {
  // Some megabytes of lines, one longer than a whole block, lines dropped at either end of
  // blocks and in runs: the file holds exactly the kept lines, each with its CR LF.
  test::TempDir dir;
  FileTable table;
  std::string expected;
  std::vector<std::string> lines;
  for (int i = 0; i < 4000; ++i)
    lines.push_back("line " + std::to_string(i) +
                    std::string(static_cast<std::size_t>(i % 1500), 'x'));
  lines.insert(lines.begin() + 1234, std::string(3 << 20, 'L'));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(table.add_line(lines[i]), i);
    // Drops every seventh line, the run 2000 to 2099, the long line and the last one, index 4000.
    // Each is dropped right after it was added, and the numbers of later lines still count it.
    const bool drop = i % 7 == 0 || (i >= 2000 && i < 2100) || i == 1234 || i + 1 == lines.size();
    if (drop)
      EXPECT_TRUE(table.drop_line(i));
    else
      expected += lines[i] + "\r\n";
  }
  // Dropping keeps a line out of the file but not out of line(): the steps of 97 also land on
  // dropped lines, such as 0 and 2037.
  for (std::size_t i = 0; i < lines.size(); i += 97) EXPECT_EQ(table.line(i), lines[i]) << i;
  // One past the last number is refused by drop_line and reads as an empty line.
  EXPECT_FALSE(table.drop_line(lines.size()));
  EXPECT_EQ(table.line(lines.size()), "");
  const std::string name = (dir / "table.txt").string();
  ASSERT_TRUE(table.write_table_file(name.c_str()).ok());
  // Compared inside EXPECT_TRUE, as EXPECT_EQ would print megabytes of text on a mismatch.
  EXPECT_TRUE(read_file(name) == expected);
}

TEST(FileTableGrowth, AddingLinesAllocatesRarelySoThatAMillionFilesCostLinearTime) {
  if (!test::allocations_counted()) GTEST_SKIP() << "the sanitizer's runtime is the allocator";
  const std::string line = "sub\\photo.jpg\t12.jpg";
  FileTable table;
  // Counting starts after `line` and the table exist, so their own set-up is left out.
  const std::size_t before = test::allocations_so_far();
  // One allocation for each line would make 200,000, far over the limit of 200. Doubling from one
  // record passes 200,000 after 18 steps, which leaves ample room for the blocks of text.
  for (int i = 0; i < 200000; ++i) table.add_line(line);
  // Blocks of lines, and the per-line records growing by doubling: a few dozen in all.
  EXPECT_LT(test::allocations_so_far() - before, 200u);
  EXPECT_EQ(table.line(199999), line);
}

TEST(WriteTableFile, FailsWhenTheFileCannotBeOpenedOrWritten) {
  test::TempDir dir;
  FileTable table;
  table.add_line("a\t1.a");
  // Neither parent folder exists, and writing the table must not create them.
  const std::string missing = (dir / "no" / "such" / "table.txt").string();
  const fs::Status status = table.write_table_file(missing.c_str());
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(status.reason.empty());
  EXPECT_FALSE(std::filesystem::exists(missing));
#ifndef _WIN32
  // Opens, but every write fails: the failure shows at the latest when the file is closed.
  EXPECT_FALSE(table.write_table_file("/dev/full").ok());
#endif
}

struct Handled final : CopyEvents {
  std::vector<std::string> failures;
  void on_failure(const CopyFailure& failure) override {
    failures.push_back(failure.relative_path + " -> " + failure.destination);
  }
};

TEST(CopyAndRecord, NumbersFilesInOrderAndLeavesFailedCopiesOutOfTheTable) {
  test::TempDir dir;
  write_file(dir / "in" / "a.jpg", "A");
  write_file(dir / "in" / "sub" / "b.txt", "B");
  write_file(dir / "in" / "README", "R");
  std::filesystem::create_directory(dir / "out");
  fs::Result<fs::Folder> opened_out = fs::Folder::open((dir / "out").string().c_str());
  ASSERT_TRUE(opened_out.ok());
  const fs::Folder& out = *opened_out;
  FileTable table;
  Handled handled;
  copy::CopyPool pool(out, {3, 3});
  Listeners listeners;
  listeners.events = &handled;
  WalkContext context(out, table, pool, listeners);
  const auto folder = [&](const char* path) {
    fs::Result<fs::Folder> opened = fs::Folder::open((dir / path).string().c_str());
    EXPECT_TRUE(opened.ok());
    return std::make_shared<const fs::Folder>(opened.ok() ? std::move(*opened) : fs::Folder());
  };
  const std::int32_t before = file_number;
  // Each file is read from the folder the walk says it is in, by its name there.
  const struct {
    const char* folder;
    const char* relative;  // the folder's relative path
    const char* path;
  } handed[] = {{"in", "", "a.jpg"},
                {"in/sub", "sub", "sub\\b.txt"},
                {"in", "", "missing.jpg"},
                {"in", "", "README"},
                {"in/sub", "sub", "sub\\gone.txt"}};
  for (const auto& file : handed) {
    context.enter_folder(folder(file.folder), file.relative);
    copy_and_record(file.path, &context);
  }
  EXPECT_EQ(context.finish_copies(), 0);
  const auto name = [&](int offset, const char* extension) {
    return std::to_string(before + offset) + "." + extension;
  };
  EXPECT_EQ(file_number, before + 5);
  const std::string kept = "a.jpg\t" + name(1, "jpg") + "\r\nsub\\b.txt\t" + name(2, "txt") +
                           "\r\nREADME\t" + name(4, "") + "\r\n";
  const std::string table_name = (dir / "table.txt").string();
  ASSERT_TRUE(table.write_table_file(table_name.c_str()).ok());
  EXPECT_EQ(read_file(table_name), kept);
  // A failure names the file by its whole relative path, and where its copy was to go (the
  // workers may end them in either order).
  std::sort(handled.failures.begin(), handled.failures.end());
  EXPECT_EQ(handled.failures,
            (std::vector<std::string>{"missing.jpg -> " + out.display(name(3, "jpg")),
                                      "sub\\gone.txt -> " + out.display(name(5, "txt"))}));
  EXPECT_EQ(context.failures(), 2);
  EXPECT_EQ(read_file(dir / "out" / name(1, "jpg")), "A");
  EXPECT_EQ(read_file(dir / "out" / name(2, "txt")), "B");
  EXPECT_EQ(read_file(dir / "out" / name(4, "")), "R");
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / name(3, "jpg")));
}

}  // namespace
