// End-to-end tests: run the built program in a fresh folder as a user would and compare its
// stdout, exit status, table bytes and copies exactly. The same cases run against every build.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace e2e {

namespace stdfs = std::filesystem;
using Lines = std::vector<std::string>;

// The program under test, from --corvanex=PATH on the command line, and the same program with
// a chosen number of copy workers, from --workers=PATH.
const std::string& corvanex();
const std::string& corvanex_with_workers();

// A text's lines, their line ends (LF or CR LF) removed.
Lines lines_of(const std::string& text);
// The arguments of corvanex_with_workers() for a run with `workers` copy workers.
Lines with_workers(int workers, const Lines& arguments);

// What a run prints on stdout: a "Processing:" line per path, then the summary.
struct Expected {
  std::vector<std::string> processed;
  std::string table_file = "filetable.txt";
  bool table_written = true;
  int not_copied = 0;
  std::string text() const;
};

class E2ETest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(corvanex().empty()) << "run with --corvanex=PATH"; }
  // Runs the program with `arguments` in the start folder `start` (below the temp folder).
  test::ProcessResult run(const std::vector<std::string>& arguments,
                          const std::string& start = "") const;
  // Runs the program with `workers` copy workers in the temp folder; with `merge_streams`, stderr
  // goes where stdout goes (result.out), as in "> log 2>&1".
  test::ProcessResult run_with_workers(int workers, const Lines& arguments,
                                       bool merge_streams = false) const;
  // Builds files below the temp folder; each content is the file's own relative path.
  void files(std::initializer_list<const char*> paths) const;
  std::string read(const std::string& relative) const { return test::read_file(dir_ / relative); }
  bool exists(const std::string& relative) const { return stdfs::exists(dir_ / relative); }
  // The names in a folder below the temp folder, sorted.
  std::vector<std::string> listing(const std::string& relative) const;

  test::TempDir dir_;
};

}  // namespace e2e
