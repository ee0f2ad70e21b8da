// What corvanex-table prints for a script: one JSON object a line (each file, then the counts)
// with --json, and names ended by NUL with --null or -0; the text form unchanged beside them.
#include "e2e/harness.h"

namespace e2e {
namespace {

class RecordsTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    ASSERT_FALSE(table_tool().empty()) << "run with --table-tool=PATH";
    files({"in/a.jpg", "in/sub/b.txt", "in/d.txt"});
  }
  test::ProcessResult tool(const Lines& arguments) const {
    return test::run_process(table_tool(), arguments, dir_.path());
  }
};

TEST_F(RecordsTest, VerifyTellsEachCopyAndItsCountsAsJsonOrTheFailingNamesEndedByNul) {
  // 1 a.jpg, 2 d.txt, 3 sub\b.txt; the third edited, and a file no line names.
  ASSERT_EQ(run({"*", "in", "out", "t.txt"}).exit_status, 0);
  test::write_file(dir_ / "out/3.txt", "in/sub/b.tXt");
  test::write_file(dir_ / "out/9.jpg", "x");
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
  EXPECT_EQ(null.out, std::string("d.txt\0001.txt\000sub\\b.txt\0002.txt\000", 28));

  // An update's plan: a copy kept, one moved, one made, one removed.
  ASSERT_EQ(run({"*.txt", "in", "out", "t.txt"}).exit_status, 0);  // 1 d.txt, 2 sub\b.txt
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

TEST_F(RecordsTest, TheFormsAreAskedForWhereTheyCanBeGiven) {
  const struct {
    Lines arguments;
    std::string said;
  } cases[] = {
      {{"plan", "--json", "--null", "*", "in"}, "plan: --json and --null exclude each other"},
      {{"update", "--json", "t.txt", "*", "in", "out"}, "update: --json and --null go with --plan"},
      {{"restore", "--json", "t.txt", "out", "tree"}, "restore takes no option '--json'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const test::ProcessResult result = tool(c.arguments);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              test::console_text("corvanex-table: " + c.said + "\nTry 'corvanex-table --help'.\n"));
  }
}

}  // namespace
}  // namespace e2e
