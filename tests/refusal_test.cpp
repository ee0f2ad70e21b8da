// Each check that may keep a run from starting refuses with its own kind and names what it
// refused; nothing the run made is left.
#include "driver/refusal.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/report.h"
#include "driver/run.h"
#include "support/temp_dir.h"

namespace {

using Kind = driver::Refusal::Kind;

// One run to be refused: what to pass in, and the kind and text expected back.
struct RefusalCase {
  const char* what;
  driver::Arguments arguments;
  Kind kind;
  const char* mention;  // a part of the text
};

// The cases run one after another in the same folder, so something left by one refused run would
// also fail the cases after it.
TEST(Refusal, EachCheckRefusesWithItsKindAndLeavesNothing) {
  test::TempDir dir;
  test::write_file(dir / "in/a.jpg", "a");
  // The cases give relative paths, which resolve against this directory; the checks at the end of
  // the loop look at the same places through dir.
  const test::WorkingDirectory here(dir.path());
  // Arguments are given as mask, input, output, table. The input holds a single file, yet a table
  // at out/3.jpg must be refused, so the check cannot rest on how many copies this run would make.
  const RefusalCase cases[] = {
      {"a mask with a folder part",
       {"sub/*.jpg", "in", "out", "t.txt"},
       Kind::arguments,
       "the mask holds a folder part"},
      {"no output folder",
       {"*.jpg", "in", "", "t.txt"},
       Kind::arguments,
       "the output directory is empty"},
      {"no input folder",
       {"*.jpg", "gone", "out", "t.txt"},
       Kind::input,
       "cannot enter input directory gone"},
      {"the input as output",
       {"*.jpg", "in", "in", "t.txt"},
       Kind::output,
       "the output directory is the input directory"},
      {"a table at a copy's name",
       {"*.jpg", "in", "out", "out/3.jpg"},
       Kind::table,
       "would take the place of a copy"},
      {"a table that is a source",
       {"*.jpg", "in", "out", "in/a.jpg"},
       Kind::table,
       "is one of the files this run gathers"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    const driver::RunResult result = driver::run(c.arguments, {copy::default_copy_workers()});
    EXPECT_EQ(result.refusal.kind, c.kind);
    EXPECT_TRUE(result.refusal.refused());
    EXPECT_NE(result.refusal.text.find(c.mention), std::string::npos) << result.refusal.text;
    EXPECT_EQ(driver::exit_status(result), driver::exit_refused);
    EXPECT_FALSE(test::stdfs::exists(dir / "out"));
    EXPECT_FALSE(test::stdfs::exists(dir / "t.txt"));
  }
}

TEST(Refusal, TheSharedChecksRefuseOnlyWhatIsWrong) {
  test::TempDir dir;
  test::write_file(dir / "in/a.jpg", "a");
  const test::WorkingDirectory here(dir.path());
  EXPECT_FALSE(driver::refuse_mask("*.jpg").refused());
  EXPECT_EQ(driver::refuse_mask("in/*.jpg").kind, Kind::arguments);
  // The passing check leaves the opened folder here, which check_listable() then confirms. The
  // last call gives a path that exists but is a file, and that must be refused as input too.
  fs::Folder input;
  EXPECT_FALSE(driver::refuse_input("in", input).refused());
  EXPECT_TRUE(input.check_listable().ok());
  EXPECT_EQ(driver::refuse_input("in/a.jpg", input).kind, Kind::input);
}

}  // namespace
