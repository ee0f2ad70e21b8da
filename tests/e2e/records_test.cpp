// What corvanex-table prints for a script: one JSON object a line (each file, then the counts)
// with --json, and names ended by NUL with --null or -0; the text form unchanged beside them.
#include <functional>

#include "e2e/harness.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace e2e {
namespace {

// Each test runs the tool as a process of its own in dir_ and compares exit status, stdout and
// often stderr with written-out text, so a changed field, order or count in the output fails here.
class RecordsTest : public E2ETest {
 protected:
  // The base sets up first. A failed ASSERT here keeps googletest from running the test body, so
  // no test starts a tool with an empty path.
  void SetUp() override {
    E2ETest::SetUp();
    ASSERT_FALSE(table_tool().empty()) << "run with --table-tool=PATH";
    files({"in/a.jpg", "in/sub/b.txt", "in/d.txt"});
  }
  // The process starts in dir_, which is why the tests can pass relative names such as "in" and
  // "t.txt".
  test::ProcessResult tool(const Lines& arguments) const {
    return test::run_process(table_tool(), arguments, dir_.path());
  }
};

TEST_F(RecordsTest, VerifyTellsEachCopyAndItsCountsAsJsonOrTheFailingNamesEndedByNul) {
  // 1 a.jpg, 2 d.txt, 3 sub\b.txt; the third edited, and a file no line names.
  ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0);
  // The new text is as long as the path in/sub/b.txt and differs from it only in the X, its 11th
  // byte counted from one; hence "byte 11" in the expected reason.
  test::write_file(dir_ / "out/3.txt", "in/sub/b.tXt");
  // The table has only 1.jpg, 2.txt and 3.txt, so this copy is counted as extra and not among the
  // three checked.
  test::write_file(dir_ / "out/9.jpg", "x");
  // The NUL forms need an explicit length, as a string built from a bare literal would end at the
  // first NUL. An octal escape takes at most three digits, so \0009 is a NUL and then the digit 9:
  // 5 + 1 + 5 + 1 gives 12.
  const struct {
    Lines options;
    std::string out;
  } cases[] = {
      {{}, test::console_text("Checked: 3\nDiffering: 1\nMissing: 0\nExtra: 1\n")},
      {{"--json"},
       test::console_text(
           "{\"path\":\"a.jpg\",\"new_name\":\"1.jpg\",\"verdict\":\"same\",\"reason\":\"\"}\n"
           "{\"path\":\"d.txt\",\"new_name\":\"2.txt\",\"verdict\":\"same\",\"reason\":\"\"}\n"
           "{\"path\":\"sub\\\\b.txt\",\"new_name\":\"3.txt\",\"verdict\":\"differs\","
           "\"reason\":\"they differ from byte 11\"}\n"
           "{\"new_name\":\"9.jpg\",\"verdict\":\"extra\"}\n"
           "{\"checked\":3,\"differing\":1,\"missing\":0,\"unreadable\":0,\"extra\":1,"
           "\"interrupted\":false}\n")},
      {{"--null"}, std::string("3.txt\0009.jpg\000", 12)},
      {{"-0"}, std::string("3.txt\0009.jpg\000", 12)},
  };
  // The cases share one out folder, so the later ones rely on verify leaving it as it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "text" : c.options[0]);
    Lines arguments = {"verify"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {"t.txt", "in", "out"});
    const test::ProcessResult result = tool(arguments);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(lines_of(result.err).size(), 2u) << result.err;  // the same messages in every form
  }
}

TEST_F(RecordsTest, PlanAndAnUpdatesPlanTellEachFileAsJsonOrTheirNamesEndedByNul) {
  // The pattern leaves a.jpg out, so the numbers start at d.txt.
  const test::ProcessResult json = tool({"plan", "--json", "*.txt", "in"});
  EXPECT_EQ(json.exit_status, 0) << json.err;
  EXPECT_EQ(json.out,
            test::console_text("{\"path\":\"d.txt\",\"new_name\":\"1.txt\",\"action\":\"copy\"}\n" +
                               std::string("{\"path\":\"sub\\\\b.txt\",\"new_name\":\"2.txt\","
                                           "\"action\":\"copy\"}\n") +
                               "{\"lines\":2,\"not_copied\":0,\"folders_not_walked\":0,"
                               "\"interrupted\":false}\n"));
  const test::ProcessResult null = tool({"plan", "-0", "*.txt", "in"});
  EXPECT_EQ(null.exit_status, 0) << null.err;
  // Here each source name is followed by its new name, each with its own NUL: 6 + 6 + 10 + 6 gives
  // 28 bytes.
  EXPECT_EQ(null.out, std::string("d.txt\0001.txt\000sub\\b.txt\0002.txt\000", 28));

  // An update's plan: a copy kept, one moved, one made, one removed.
  ASSERT_EQ(run({"*.txt", "in", "out", "t.txt"}).exit_status, 0);  // 1 d.txt, 2 sub\b.txt
  // With d.txt gone, c.txt and e.txt come before sub\b.txt and take 1 and 2, which pushes it from
  // 2 to 3. The copy that d.txt leaves behind is told last, with an empty new_name.
  stdfs::remove(dir_ / "in/d.txt");
  files({"in/c.txt", "in/e.txt"});
  const test::ProcessResult update =
      tool({"update", "--plan", "--json", "t.txt", "*.txt", "in", "out"});
  EXPECT_EQ(update.exit_status, 0) << update.err;
  EXPECT_EQ(
      update.out,
      test::console_text(
          "{\"path\":\"c.txt\",\"old_name\":\"\",\"new_name\":\"1.txt\",\"action\":\"copy\"}\n"
          "{\"path\":\"e.txt\",\"old_name\":\"\",\"new_name\":\"2.txt\",\"action\":\"copy\"}\n"
          "{\"path\":\"sub\\\\b.txt\",\"old_name\":\"2.txt\",\"new_name\":\"3.txt\","
          "\"action\":\"move\"}\n"
          "{\"path\":\"d.txt\",\"old_name\":\"1.txt\",\"new_name\":\"\",\"action\":\"remove\"}\n"
          "{\"copied\":2,\"moved\":1,\"kept\":0,\"removed\":1,\"bytes_copied\":16,"
          "\"interrupted\":false}\n"));
}

// What became of each file: each record is the update's own doing, and the counts its text's.
TEST_F(RecordsTest, AnUpdateTellsWhatBecameOfEachFileAsJsonOrTheirPathsEndedByNul) {
  ASSERT_EQ(run({"*.txt", "in", "out", "t.txt"}).exit_status, 0);  // 1 d.txt, 2 sub\b.txt
  // Nothing is escaped here, so a caller passes a path as JSON spells it, with the backslash in
  // sub\b.txt doubled.
  const auto record = [](const char* path, const char* old_name, const char* new_name,
                         const char* action) {
    return "{\"path\":\"" + std::string(path) + "\",\"old_name\":\"" + old_name +
           "\",\"new_name\":\"" + new_name + "\",\"action\":\"" + action + "\"}\n";
  };
  // The cases build on each other and must stay in this order. The first leaves c.txt, e.txt and
  // sub\b.txt at 1 to 3; the second adds f.txt, which is due 3 while sub\b.txt is due 4; the third
  // frees 4 so that both can take their numbers.
  const struct {
    const char* what;
    // Run just before the case's update, so it changes the tree the previous case left.
    std::function<void()> change;
    Lines options;
    int status;
    std::string out;
  } cases[] = {
      {"copies made, moved and removed",
       [&] {
         stdfs::remove(dir_ / "in/d.txt");
         files({"in/c.txt", "in/e.txt"});
       },
       {"--json"},
       0,
       record("c.txt", "", "1.txt", "copy") + record("e.txt", "", "2.txt", "copy") +
           record("sub\\\\b.txt", "2.txt", "3.txt", "move") +
           record("d.txt", "1.txt", "", "remove") +
           "{\"processed\":3,\"not_copied\":0,\"folders_not_walked\":0,\"copied\":2,\"moved\":1,"
           "\"kept\":0,\"removed\":1,\"bytes_copied\":16,\"interrupted\":false}\n"},
      // A file of someone else's at sub\b.txt's new number: that copy stays at its old one,
      // which f.txt's new copy, made and counted, then waits for.
      {"copies that cannot take their numbers",
       [&] {
         files({"in/f.txt"});
         test::write_file(dir_ / "out/4.txt", "mine");
       },
       {"--json"},
       3,
       record("c.txt", "1.txt", "1.txt", "keep") + record("e.txt", "2.txt", "2.txt", "keep") +
           record("f.txt", "", "3.txt", "wait") + record("sub\\\\b.txt", "3.txt", "4.txt", "stay") +
           "{\"processed\":4,\"not_copied\":2,\"folders_not_walked\":0,\"copied\":1,\"moved\":0,"
           "\"kept\":2,\"removed\":0,\"bytes_copied\":8,\"interrupted\":false}\n"},
      {"the same taken up, as names ended by NUL",
       [&] { stdfs::remove(dir_ / "out/4.txt"); },
       {"-0"},
       0,
       std::string("c.txt\0e.txt\0f.txt\0sub\\b.txt\0", 28)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    Lines arguments = {"update"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {"t.txt", "*.txt", "in", "out"});
    const test::ProcessResult result = tool(arguments);
    EXPECT_EQ(result.exit_status, c.status) << result.err;
    // Only the JSON form is passed through console_text; names ended by NUL are compared byte for
    // byte.
    EXPECT_EQ(result.out, c.options[0] == "--json" ? test::console_text(c.out) : c.out);
  }
  // Not one line of the text's: the same update told as text ends as a run does, then counts.
  const test::ProcessResult text = tool({"update", "t.txt", "*.txt", "in", "out"});
  EXPECT_EQ(text.exit_status, 0) << text.err;
  EXPECT_EQ(text.out, test::console_text("Processing: c.txt\nProcessing: e.txt\nProcessing: "
                                         "f.txt\nProcessing: sub\\b.txt\n\nDone!\nTable file "
                                         "written: t.txt\nTotal file proccessed: 4\nCopied: 0\n"
                                         "Moved: 0\nKept: 4\nRemoved: 0\nBytes copied: 0\n"));
}

#ifndef _WIN32
// An update that moves nothing (a changed source it cannot read, whose old copy is there) tells
// each copy where it is: the one made waits, the old one stays at its number.
TEST_F(RecordsTest, AnUpdateThatMovesNothingTellsEachCopyWhereItIs) {
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
  ASSERT_EQ(run({"*.txt", "in", "out", "t.txt"}).exit_status, 0);  // 1 d.txt, 2 sub\b.txt
  files({"in/c.txt"});
  // Different content means the copy at 1.txt is out of date, so the update has to read this
  // source again.
  test::write_file(dir_ / "in/d.txt", "changed");
  // The tool will run under another user id, which must be able to enter the folders and write in
  // them; the capital X adds search permission to folders without making plain files executable.
  ASSERT_EQ(std::system(("chmod -R a+rwX '" + dir_.path().string() + "'").c_str()), 0);
  // This has to follow the recursive chmod, which would make the file readable again.
  ASSERT_EQ(chmod((dir_ / "in/d.txt").c_str(), 0), 0);
  // Root reads a file whatever its mode, so the tool runs as id 65534, with no extra groups, for
  // the read to fail.
  const test::ProcessResult result =
      test::run_process("/usr/bin/setpriv",
                        {"--reuid=65534", "--regid=65534", "--clear-groups", table_tool(), "update",
                         "--json", "t.txt", "*.txt", "in", "out"},
                        dir_.path());
  EXPECT_EQ(result.exit_status, 3) << result.err;
  // c.txt is due 1, where the old copy of d.txt still stands, so its new copy waits. The 8 bytes
  // are those of c.txt, and d.txt is the one not copied.
  EXPECT_EQ(result.out,
            "{\"path\":\"c.txt\",\"old_name\":\"\",\"new_name\":\"1.txt\",\"action\":\"wait\"}\n"
            "{\"path\":\"sub\\\\b.txt\",\"old_name\":\"2.txt\",\"new_name\":\"3.txt\","
            "\"action\":\"stay\"}\n"
            "{\"processed\":3,\"not_copied\":1,\"folders_not_walked\":0,\"copied\":1,\"moved\":0,"
            "\"kept\":0,\"removed\":0,\"bytes_copied\":8,\"interrupted\":false}\n");
  EXPECT_NE(result.err.find("nothing was moved or removed"), std::string::npos) << result.err;
}
#endif

TEST_F(RecordsTest, TheFormsAreAskedForWhereTheyCanBeGiven) {
  // The message says --null even where -0 was given.
  const struct {
    Lines arguments;
    std::string said;
  } cases[] = {
      {{"plan", "--json", "--null", "*", "in"}, "plan: --json and --null exclude each other"},
      {{"update", "--json", "-0", "t.txt", "*", "in", "out"},
       "update: --json and --null exclude each other"},
      {{"restore", "--json", "t.txt", "out", "tree"}, "restore takes no option '--json'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const test::ProcessResult result = tool(c.arguments);
    EXPECT_EQ(result.exit_status, 1);
    // A refused command line leaves stdout empty, so a script reading records gets no partial
    // output.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              test::console_text("corvanex-table: " + c.said + "\nTry 'corvanex-table --help'.\n"));
  }
}

}  // namespace
}  // namespace e2e
