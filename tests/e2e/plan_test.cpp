// corvanex-table plan: the table a run would write, byte for byte, and nothing made; then the
// run itself, whose table must be what the plan printed.
#include <cstdlib>
#include <functional>

#include "e2e/harness.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace e2e {
namespace {

// Runs the table tool's plan and the copying program over the same input folder and holds them to
// the same table, exit status and messages. A case builds its tree with `file`, and `in` starts
// either program in a folder under the test's own. The plan goes first, because the run leaves an
// output folder and a table behind that would spoil the before-and-after listing. The later tests
// cover what a plan refuses and how it ends when its output can't be written.
class PlanTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test tries to start an
    // empty path.
    ASSERT_FALSE(table_tool().empty()) << "run with --table-tool=PATH";
  }
  // Runs `program` in the folder `start`, as the user nobody where `nobody` is set.
  test::ProcessResult in(const std::string& start, const std::string& program,
                         const Lines& arguments, bool nobody = false,
                         const test::Launch& launch = {}) const {
    if (!nobody) return test::run_process(program, arguments, dir_ / start, launch);
    // setpriv reads its own options up to the program's name and hands on the rest, so the program
    // must come after the options and before its arguments. Clearing the groups matters too: one
    // kept from root could still grant access.
    Lines all = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return test::run_process("/usr/bin/setpriv", all, dir_ / start, launch);
  }
  // The content is the file's own path, so files at different paths differ in their bytes. Cases
  // rely on the write to make the parent folders as well.
  void file(const std::string& path) const { test::write_file(dir_ / path, path); }
};

TEST_F(PlanTest, PrintsTheTableARunThenWritesAndMakesNothing) {
  struct Case {
    const char* name;
    const char* mask;
    std::function<void(const std::string& in)> make;
    bool nobody = false;  // where a cause would not hold for root
  };
  std::vector<Case> cases = {
      {"nested folders", "*",
       [&](const std::string& in) {
         for (const char* path : {"/z.jpg", "/a/b/c/deep.txt", "/a/top.jpg", "/README",
                                  "/pics.old/guide", "/a/b/side.tar.gz"})
           file(in + path);
       }},
      {"a mask that takes nothing", "*.none", [&](const std::string& in) { file(in + "/a.jpg"); }},
      {"a mask that takes some", "*.JPG",
       [&](const std::string& in) {
         // The folder sub.jpg ends as the mask does but its file does not, which tells a mask
         // applied to file names from one applied to folders.
         for (const char* path : {"/a.jpg", "/b.txt", "/sub/c.Jpg", "/sub.jpg/d.txt"})
           file(in + path);
       }},
  };
  if (!test::on_windows()) {
    // Names that differ by case alone need a file system that keeps them apart. The UTF-8 names
    // are split into two literals because a hex escape swallows every hex digit after it, and the
    // a and b that follow are hex digits.
    cases.push_back({"names that need the order's care", "*.txt", [&](const std::string& in) {
                       for (const char* path : {"/a.txt", "/A.txt", "/B.txt", "/_.txt",
                                                "/\xc3\xa9"
                                                "a.txt",
                                                "/\xc3\x89"
                                                "b.txt",
                                                "/Z.txt", "/sub/a.txt", "/Sub/A.txt"})
                         file(in + path);
                     }});
#ifndef _WIN32
    cases.push_back({"cycles, names no line can hold, pipes and links to nothing", "*",
                     [&](const std::string& in) {
                       for (const char* path : {"/a.txt", "/sub/b.txt", "/tab\tdir/c.txt",
                                                "/sub/new\nline.txt", "/zz.txt"})
                         file(in + path);
                       stdfs::create_directory_symlink(dir_ / in, dir_ / in / "sub" / "up");
                       stdfs::create_symlink("nowhere", dir_ / in / "sub" / "gone.txt");
                       ASSERT_EQ(mkfifo((dir_ / in / "sub/pipe.txt").c_str(), 0644), 0);
                     }});
    if (access("/usr/bin/setpriv", X_OK) == 0)
      cases.push_back(
          {"folders that cannot be listed", "*.jpg",
           [&](const std::string& in) {
             for (const char* path :
                  {"/a.jpg", "/locked/b.jpg", "/open/d.jpg", "/open/shut/e.jpg", "/open/z.jpg"})
               file(in + path);
             // Opens the whole temp folder to nobody, including the case's start folder, where the
             // run must create its output. It has to precede the chmod calls below, which it would
             // otherwise undo.
             ASSERT_EQ(std::system(("chmod -R a+rwX '" + dir_.path().string() + "'").c_str()), 0);
             chmod((dir_ / in / "locked").c_str(), 0);
             // For nobody, 0311 leaves the execute bit alone: the folder can be entered but not
             // listed, unlike locked, which allows neither.
             chmod((dir_ / in / "open/shut").c_str(), 0311);
           },
           true});
    if (access("/usr/bin/setpriv", X_OK) == 0)
      cases.push_back(
          {"files that cannot be read", "*",
           [&](const std::string& in) {
             for (const char* path : {"/a.txt", "/b.txt", "/sub/c.txt", "/z.txt"}) file(in + path);
             ASSERT_EQ(std::system(("chmod -R a+rwX '" + dir_.path().string() + "'").c_str()), 0);
             chmod((dir_ / in / "b.txt").c_str(), 0);
             chmod((dir_ / in / "sub/c.txt").c_str(), 0200);
           },
           true});
#endif
  }
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string start = "case" + std::to_string(++number);
    // Made before the case's tree, so that a recursive chmod in `make` reaches this folder too.
    stdfs::create_directories(dir_ / start);
    c.make(start + "/in");
    const Lines before = listing(start);
    const test::ProcessResult plan = in(start, table_tool(), {"plan", c.mask, "in"}, c.nobody);
    EXPECT_EQ(listing(start), before) << "a plan makes nothing";
    const test::ProcessResult run = in(start, corvanex(), {c.mask, "in", "out", "t.txt"}, c.nobody);
    EXPECT_EQ(plan.out, read(start + "/t.txt"));
    EXPECT_EQ(plan.exit_status, run.exit_status) << plan.err;
    // What the walk tells is told alike; a copy the run could not make, the plan names for
    // the same file, with the same reason.
    Lines told = lines_of(run.err);
    // Rewrites the run's copy errors into the plan's wording; 19 is the length of "Error: cannot
    // copy ". So "Error: cannot copy b.txt to X: reason" becomes "Error: a run would not copy
    // b.txt: reason", the target dropped. Other lines stay as they are.
    for (std::string& line : told) {
      const std::size_t to = line.find(" to ", 19);
      if (line.rfind("Error: cannot copy ", 0) == 0 && to != std::string::npos)
        line = "Error: a run would not copy " + line.substr(19, to - 19) +
               line.substr(line.find(": ", to));
    }
    Lines planned = lines_of(plan.err);
    // Sorting leaves the order of messages out of the comparison, but a missing, extra or repeated
    // line still fails it.
    std::sort(told.begin(), told.end());
    std::sort(planned.begin(), planned.end());
    EXPECT_EQ(planned, told);
  }
}

TEST_F(PlanTest, RefusesAsARunRefusesAndTakesItsUsage) {
  file("in/a.jpg");
  const struct {
    Lines arguments;
    std::string mention;
  } refused[] = {
      {{"plan", "*", "missing"}, "cannot enter input directory missing: "},
      {{"plan", "*", "in/a.jpg"}, "cannot enter input directory " + host_form("in/a.jpg") + ": "},
      {{"plan", "sub/*.jpg", "in"}, "the mask holds a folder part: sub/*.jpg"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.arguments[1] + " " + c.arguments[2]);
    expect_refused(in("", table_tool(), c.arguments), c.mention);
  }
  for (const Lines& arguments :
       std::vector<Lines>{{"plan"}, {"plan", "*"}, {"plan", "*", "in", "out"}}) {
    const test::ProcessResult result = in("", table_tool(), arguments);
    EXPECT_EQ(result.exit_status, 1) << arguments.size();
    EXPECT_EQ(result.err.rfind("corvanex-table: plan: ", 0), 0u) << result.err;
  }
  // The listing names direct entries, so "in" stands alone although it holds a.jpg.
  EXPECT_EQ(listing(""), Lines{"in"});
}

#ifndef _WIN32
// The file names alone take at least 33 bytes a line, so 3000 lines pass 99,000 bytes, more than
// the 65,536 a Linux pipe holds by default. The plan must therefore still be writing when its
// reader leaves.
TEST_F(PlanTest, AReaderThatHasGoneEndsThePlanAtOnceAndQuietly) {
  // More lines than one block of stdout and a pipe hold, then a folder whose warning would come
  // last.
  for (int i = 0; i < 3000; ++i)
    test::write_file(dir_ / ("in/a/a-long-name-for-a-long-line-" + std::to_string(i) + ".txt"), "");
  stdfs::create_directories(dir_ / "in/z");
  stdfs::create_directory_symlink(dir_ / "in", dir_ / "in/z/up");
  // The reference run: it proves that the warning does appear when all is read, so an empty stderr
  // below means the walk stopped early.
  const test::ProcessResult whole = in("", table_tool(), {"plan", "*", "in"});
  ASSERT_EQ(whole.exit_status, 0);
  ASSERT_NE(whole.err.find("Warning: z\\up leads back"), std::string::npos) << whole.err;
  // A reader that has gone, and one that goes after two lines (`| head -2`, its time bounded):
  // the walk stops there, with no error line, not even the warning of z\up, and exit status 0.
  test::Launch broken;
  broken.out = test::Stdout::broken_pipe;
  const test::ProcessResult gone = in("", table_tool(), {"plan", "*", "in"}, false, broken);
  // Signal 0 means the plan ended by itself and was not killed by SIGPIPE.
  EXPECT_EQ(gone.signal, 0);
  EXPECT_EQ(gone.exit_status, 0);
  EXPECT_EQ(gone.err, "");
  // bash takes the first argument after the script as $0, here the tool's path. PIPESTATUS[0] is
  // the status of timeout, which passes on the plan's own or gives 124 when time runs out; the
  // pipeline's plain status would be that of head.
  const test::ProcessResult head =
      in("", "/bin/bash",
         {"-c",
          "timeout 60 \"$0\" plan '*' in 2>err.txt | head -2 >head.txt; echo \"${PIPESTATUS[0]}\"",
          table_tool()});
  EXPECT_EQ(head.out, "0\n");
  EXPECT_EQ(read("err.txt"), "");
  const Lines lines = lines_of(whole.out);
  EXPECT_EQ(lines_of(read("head.txt")), Lines(lines.begin(), lines.begin() + 2));
  // Full of lines, it is a failure like any other, told once.
  test::Launch full;
  full.out = test::Stdout::full_device;
  const test::ProcessResult on_full = in("", table_tool(), {"plan", "*", "in"}, false, full);
  EXPECT_EQ(on_full.exit_status, 3);
  EXPECT_EQ(on_full.err,
            "Error: cannot write to standard output: " + std::string(std::strerror(ENOSPC)) + "\n");
  EXPECT_EQ(listing(""), (Lines{"err.txt", "head.txt", "in"}));
}
#endif

}  // namespace
}  // namespace e2e
