// What the Windows build asks of the system, counted under Wine, whose trace of the file calls
// names every open with its name and the folder it is relative to: the walk opens each folder
// it enters once, and lists it through that handle (on a share every open is a round trip); the
// copies are flushed one by one where the volume cannot be flushed as a whole.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>

#include "e2e/harness.h"
#include "support/host.h"

namespace e2e {
namespace {

// How often each name was opened, from Wine's trace of the program's file calls.
std::map<std::string, int> opens_by_name(const std::string& trace) {
  static const std::regex open_call(R"re(trace:file:Nt(Create|Open)File .* name=L"([^"]*)")re");
  std::map<std::string, int> opens;
  for (const std::string& line : lines_of(trace)) {
    std::smatch found;
    if (std::regex_search(line, found, open_call)) ++opens[found[2]];
  }
  return opens;
}

// Runs the program from the host's shell with Wine's trace of `channels` in trace.txt (Wine
// writes its trace to the host's stderr, which a Windows parent cannot redirect), by the Wine
// loader this test runs under.
bool run_traced(const stdfs::path& folder, const std::string& arguments,
                const std::string& channels = "trace+file") {
  const std::string program = test::host_path(corvanex());
  const char* loader = std::getenv("WINELOADER");
  return !program.empty() &&
         test::host_shell(
             "cd " + test::shell_quoted(test::host_path(folder)) + " && WINEDEBUG=" + channels +
             " " + test::shell_quoted(loader != nullptr ? loader : "/usr/lib/wine/wine64") + " " +
             test::shell_quoted(program) + " " + arguments + " > stdout.txt 2> trace.txt");
}

TEST_F(E2ETest, EachFolderIsOpenedOnceAndListedThroughThatHandle) {
  if (!test::under_wine()) GTEST_SKIP() << "the opens are counted from Wine's trace of the calls";
  // 1,000 folders, ten of them holding 99 each.
  std::vector<std::string> folders;
  for (int top = 0; top < 10; ++top) {
    const std::string name = "t" + std::to_string(top);
    folders.push_back(name);
    for (int sub = 0; sub < 99; ++sub) {
      folders.push_back("s" + std::to_string(top * 100 + sub));
      stdfs::create_directories(dir_ / "in" / name / folders.back());
    }
  }
  test::write_file(dir_ / "in/t3/s305/a.jpg", "a");
  EXPECT_TRUE(run_traced(dir_.path(), "'*.jpg' in out"));
  EXPECT_EQ(read("stdout.txt"), (Expected{{"t3\\s305\\a.jpg"}}.text()));
  EXPECT_EQ(read("filetable.txt"), "t3\\s305\\a.jpg\t1.jpg\r\n");
  const std::map<std::string, int> opens = opens_by_name(read("trace.txt"));
  for (const std::string& folder : folders) {
    const auto found = opens.find(folder);
    EXPECT_EQ(found == opens.end() ? 0 : found->second, 1) << folder;
  }
  // A folder opened again as itself (an empty name relative to its handle): only the start
  // folder, whose check before the walk takes its first listing.
  const auto again = opens.find("");
  EXPECT_LE(again == opens.end() ? 0 : again->second, 2);
}

TEST_F(E2ETest, CopiesAreFlushedOneByOneWhereTheVolumeCannotBe) {
  if (!test::under_wine()) GTEST_SKIP() << "the flushes are counted from Wine's trace of the calls";
  // Wine lets the process flush drive C: as a whole and refuses drive Z:, the host's root.
  for (int i = 0; i < 20; ++i) test::write_file(dir_ / ("in/f" + std::to_string(i) + ".txt"), "f");
  const std::string host_out = test::host_path(dir_ / "out-z");
  std::string through_z = "Z:" + host_out;
  std::replace(through_z.begin(), through_z.end(), '/', '\\');
  const struct {
    std::string output;
    bool each_copy;
  } cases[] = {{"out-c", false}, {through_z, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // Every call the program makes, its flushes among them (the file channel does not tell them).
    ASSERT_TRUE(
        run_traced(dir_.path(), "'*.txt' in " + test::shell_quoted(c.output) + " t.txt", "+relay"));
    EXPECT_EQ(table_of(read("t.txt")).size(), 20u);
    int flushes = 0;
    for (const std::string& line : lines_of(read("trace.txt")))
      if (line.find("Call ntdll.NtFlushBuffersFile") != std::string::npos) ++flushes;
    // The table's own flush, the volume's where it is taken, and one a copy where it is not.
    if (c.each_copy)
      EXPECT_GE(flushes, 21);
    else
      EXPECT_LE(flushes, 2);
  }
}

}  // namespace
}  // namespace e2e
