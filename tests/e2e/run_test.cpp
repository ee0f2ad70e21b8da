// The tool's main paths: the command line, the numbering, the table and the copies.
#include <algorithm>

#include "e2e/harness.h"

namespace e2e {
namespace {

// Three or four arguments make a valid run; the cases here pass none, one, two and five. The count
// is refused before anything touches the disk.
TEST_F(E2ETest, WrongArgumentCountPrintsUsageAndCreatesNothing) {
  files({"in/a.jpg"});
  const std::string usage = test::console_text(
      "usage: <Corvanex.exe> <FileMask> <input dir> <output dir> "
      "[table_file_name=filetable.txt]\nExample: >Corvanex.exe *.jpg input output\n");
  // --help and --version are one argument, like any other.
  const std::vector<Lines> wrong = {{},
                                    {"*.jpg"},
                                    {"--help"},
                                    {"--version"},
                                    {"*.jpg", "in"},
                                    {"*.jpg", "in", "out", "t.txt", "extra"}};
  for (const auto& arguments : wrong) {
    const test::ProcessResult result = run(arguments);
    EXPECT_EQ(result.exit_status, 1) << arguments.size();
    // The usage text is expected on stdout, with stderr left empty, although the exit status is 1.
    EXPECT_EQ(result.out, usage);
    EXPECT_EQ(result.err, "");
  }
  // Only the source folder may be left at the top: neither an output folder nor a default
  // filetable.txt.
  EXPECT_EQ(listing(""), Lines{"in"});
}

// A folder's own files come before those of its subfolders, so z.jpg is 2 and other\e.jpg is 3.
// Case is ignored both in matching, where *.jpg takes E.JPG, and in ordering, where d.jpg precedes
// E.JPG although 'E' is the smaller byte. The copy keeps the extension's case, hence 6.JPG.
TEST_F(E2ETest, CopiesEveryMatchInWalkOrderAndWritesTheTable) {
  files({"in/a.jpg", "in/notes.txt", "in/z.jpg", "in/other/e.jpg", "in/sub/m.jpg",
         "in/sub/deep/d.jpg", "in/sub/deep/E.JPG"});
  const test::ProcessResult result = run({"*.jpg", "in", "out"});
  const Lines processed = {
      "a.jpg", "z.jpg", "other\\e.jpg", "sub\\m.jpg", "sub\\deep\\d.jpg", "sub\\deep\\E.JPG"};
  EXPECT_EQ(result.out, (Expected{processed}.text()));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read("filetable.txt"),
            "a.jpg\t1.jpg\r\nz.jpg\t2.jpg\r\nother\\e.jpg\t3.jpg\r\nsub\\m.jpg\t4.jpg\r\n"
            "sub\\deep\\d.jpg\t5.jpg\r\nsub\\deep\\E.JPG\t6.JPG\r\n");
  EXPECT_EQ(listing("out"), (Lines{"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg", "6.JPG"}));
  // Each source made by files() holds its own path, so a copy's contents tell which source it was
  // made from.
  EXPECT_EQ(read("out/3.jpg"), "in/other/e.jpg");
  EXPECT_EQ(read("out/6.JPG"), "in/sub/deep/E.JPG");
}

// A copy's name is its place in the walk plus the text from the last dot of the file name:
// 11.tar.gz gives 12.gz, and .profile, all extension, gives 1.profile. Without a dot the number
// still ends in one, as README gives 13. with nothing after it.
TEST_F(E2ETest, OneSequenceServesEveryExtensionAndNumbersHaveNoPadding) {
  files({"in/01.jpg", "in/02.txt", "in/03.jpg", "in/04.gz", "in/05.jpg", "in/06.jpg", "in/07.jpg",
         "in/08.jpg", "in/09.jpg", "in/10.jpg", "in/11.tar.gz", "in/README", "in/.profile",
         "in/pics.old/guide"});
  const test::ProcessResult result = run({"*", "in", "out", "map.tsv"});
  EXPECT_EQ(result.exit_status, 0);
  const Lines processed = {".profile", "01.jpg",    "02.txt", "03.jpg",         "04.gz",
                           "05.jpg",   "06.jpg",    "07.jpg", "08.jpg",         "09.jpg",
                           "10.jpg",   "11.tar.gz", "README", "pics.old\\guide"};
  Expected expected{processed};
  expected.table_file = "map.tsv";
  EXPECT_EQ(result.out, expected.text());
  EXPECT_EQ(read("map.tsv"),
            ".profile\t1.profile\r\n01.jpg\t2.jpg\r\n02.txt\t3.txt\r\n03.jpg\t4.jpg\r\n"
            "04.gz\t5.gz\r\n05.jpg\t6.jpg\r\n06.jpg\t7.jpg\r\n07.jpg\t8.jpg\r\n08.jpg\t9.jpg\r\n"
            "09.jpg\t10.jpg\r\n10.jpg\t11.jpg\r\n11.tar.gz\t12.gz\r\nREADME\t13.\r\n"
            "pics.old\\guide\t14.\r\n");
  // .profile sorts first and takes number 1, so every numbered source shifts by one and 09.jpg
  // becomes copy 10.
  EXPECT_EQ(read("out/10.jpg"), "in/09.jpg");
  // The dot in the folder name pics.old is no extension: only the last part of the path counts.
  EXPECT_EQ(read("out/14."), "in/pics.old/guide");
  // A table name given as the fourth argument replaces the default one, not adds to it.
  EXPECT_FALSE(exists("filetable.txt"));
}

TEST_F(E2ETest, AMaskOfAnyLengthWorks) {
  files({"in/a.jpg", "in/b.txt", "in/sub/c.jpg"});
  // Longer than the 260 characters a Windows search pattern may hold.
  const std::string mask = std::string(150, '*') + std::string(150, '*') + ".jpg";
  // The mask is 304 characters long, and its 300 stars must match like a single one, in subfolders
  // too.
  const test::ProcessResult result = run({mask, "in", "out"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, (Expected{{"a.jpg", "sub\\c.jpg"}}.text()));
}

TEST_F(E2ETest, NoMatchStillWritesAnEmptyTable) {
  files({"in/a.txt", "in/sub/b.txt"});
  // An earlier table must be emptied, or its lines would pass for the results of this run.
  test::write_file(dir_ / "filetable.txt", "old contents\r\n");
  const test::ProcessResult result = run({"*.jpg", "in", "out"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, Expected{}.text());
  EXPECT_TRUE(exists("filetable.txt"));
  EXPECT_EQ(read("filetable.txt"), "");
  EXPECT_TRUE(listing("out").empty());
}

TEST_F(E2ETest, RelativeAndAbsoluteFoldersResolveAgainstTheStartFolder) {
  files({"work/photos/a.jpg", "work/photos/b/c.jpg"});
  const std::string absolute_out = (dir_ / "elsewhere" / "deep" / "out").string();
  // The first output path mixes both separators and names folders that do not exist yet; the
  // second is absolute and must not be joined to the start folder.
  for (const std::string& out : {std::string("nested\\new/out"), absolute_out}) {
    const test::ProcessResult result = run({"*.jpg", "photos", out, "t.txt"}, "work");
    EXPECT_EQ(result.exit_status, 0) << out;
    EXPECT_EQ(read("work/t.txt"), "a.jpg\t1.jpg\r\nb\\c.jpg\t2.jpg\r\n");
  }
  EXPECT_EQ(read("work/nested/new/out/2.jpg"), "work/photos/b/c.jpg");
  EXPECT_EQ(read("elsewhere/deep/out/1.jpg"), "work/photos/a.jpg");
  // A table name with a folder part lands relative to the start folder too.
  stdfs::create_directory(dir_ / "work" / "tables");
  EXPECT_EQ(run({"*.jpg", "photos", "out", "tables\\run.txt"}, "work").exit_status, 0);
  EXPECT_EQ(read("work/tables/run.txt"), "a.jpg\t1.jpg\r\nb\\c.jpg\t2.jpg\r\n");
}

// Numbering starts again at 1 in each run, so equal sources give equal names. The first run must
// also replace a read-only 1.jpg, while 9.jpg, a number no run reaches, stays as it was.
TEST_F(E2ETest, ASecondRunReplacesTheCopiesOfTheFirst) {
  files({"in/a.jpg", "in/b.jpg"});
  test::write_file(dir_ / "out" / "1.jpg", "stale");
  test::write_file(dir_ / "out" / "9.jpg", "unrelated");
  stdfs::permissions(dir_ / "out" / "1.jpg", stdfs::perms::owner_read);
  EXPECT_EQ(run({"*.jpg", "in", "out"}).exit_status, 0);
  EXPECT_EQ(run({"*.jpg", "in", "out"}).exit_status, 0);
  EXPECT_EQ(read("out/1.jpg"), "in/a.jpg");
  EXPECT_EQ(read("out/9.jpg"), "unrelated");
  EXPECT_EQ(listing("out"), (Lines{"1.jpg", "2.jpg", "9.jpg"}));
}

TEST_F(E2ETest, OutputFolderInsideTheInputTreeIsNotGathered) {
  files({"in/a.jpg", "in/z/b.jpg"});
  // The second round is the telling one: in\out then holds 1.jpg and 2.jpg, which match the mask
  // and would be gathered ahead of z\b.jpg.
  for (int round = 0; round < 2; ++round) {
    const test::ProcessResult result = run({"*.jpg", "in", "in\\out"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, (Expected{{"a.jpg", "z\\b.jpg"}}.text()));
  }
  EXPECT_EQ(listing("in/out"), (Lines{"1.jpg", "2.jpg"}));
}

TEST_F(E2ETest, NamesPassToTheTableAsUtf8Bytes) {
  files({"in/\xC3\xA9t\xC3\xA9.jpg", "in/\xE2\x82\xAC/\xE6\x97\xA5.jpg"});
  const test::ProcessResult result = run({"*.jpg", "in", "out"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read("filetable.txt"),
            "\xC3\xA9t\xC3\xA9.jpg\t1.jpg\r\n\xE2\x82\xAC\\\xE6\x97\xA5.jpg\t2.jpg\r\n");
  EXPECT_EQ(read("out/2.jpg"), "in/\xE2\x82\xAC/\xE6\x97\xA5.jpg");
}

TEST_F(E2ETest, StartFolderLongerThanFiveHundredBytesIsReturnedTo) {
  // Three-byte characters make it long in bytes while short enough in characters for Windows.
  std::string start = "s";
  for (int part = 0; part < 3; ++part) {
    start += "/";
    for (int i = 0; i < 60; ++i) start += "\xE2\x82\xAC";
  }
  // The start path alone has 1 + 3 * (1 + 60 * 3) = 544 bytes in only 184 characters.
  ASSERT_GT((dir_ / start).u8string().size(), 520u);
  files({"in/a.jpg"});
  // The input folder lies outside the start folder and is given whole; the output folder and the
  // table are relative, so both must land in the long path.
  const test::ProcessResult result = run({"*.jpg", (dir_ / "in").u8string(), "out"}, start);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read(start + "/filetable.txt"), "a.jpg\t1.jpg\r\n");
  EXPECT_EQ(read(start + "/out/1.jpg"), "in/a.jpg");
}

TEST_F(E2ETest, PathsLongerThanTheUsualLimitsAreGathered) {
  // About 1,000 characters below the temp folder, far beyond the 260 of Windows' plain calls
  // (Linux's 4,096 bytes are passed by the deep trees of the reliability tests).
  std::string deep = "in";
  // Ten levels of 96 characters each, slash included, make the path long while every single name
  // stays short.
  for (int level = 0; level < 10; ++level)
    deep += "/" + std::string(95, static_cast<char>('a' + level));
  files({"in/a.jpg"});
  test::write_file(dir_ / (deep + "/b.jpg"), "deep");
  const test::ProcessResult result = run({"*.jpg", "in", "out"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The table holds paths relative to the input folder, with backslashes: substr(3) drops "in/",
  // and the replacement turns the remaining slashes.
  std::string recorded = deep.substr(3) + "\\b.jpg\t2.jpg\r\n";
  std::replace(recorded.begin(), recorded.end(), '/', '\\');
  EXPECT_EQ(read("filetable.txt"), "a.jpg\t1.jpg\r\n" + recorded);
  EXPECT_EQ(read("out/2.jpg"), "deep");
}

}  // namespace
}  // namespace e2e
