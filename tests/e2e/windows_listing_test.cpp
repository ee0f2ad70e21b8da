// The Windows walk opens each folder it enters once, and lists it through that handle: on a
// share every open is a round trip. Counted under Wine, whose trace of the file calls names
// every open with its name and the folder it is relative to.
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
  // Wine writes its trace to the host's stderr, which a Windows parent cannot redirect: the
  // program is started from the host's shell, by the Wine loader this test runs under.
  const std::string program = test::host_path(corvanex());
  const char* loader = std::getenv("WINELOADER");
  ASSERT_FALSE(program.empty());
  const bool ran = test::host_shell(
      "cd " + test::shell_quoted(test::host_path(dir_.path())) + " && WINEDEBUG=trace+file " +
      test::shell_quoted(loader != nullptr ? loader : "/usr/lib/wine/wine64") + " " +
      test::shell_quoted(program) + " '*.jpg' in out > stdout.txt 2> trace.txt");
  EXPECT_TRUE(ran);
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

}  // namespace
}  // namespace e2e
