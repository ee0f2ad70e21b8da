// End-to-end tests: run the built program in a fresh folder as a user would and compare its
// stdout, exit status, table bytes and copies exactly. The same cases run against every build.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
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
// corvanex-table, from --table-tool=PATH.
const std::string& table_tool();
// The launcher that tells a program's own peak memory (POSIX), from --peak=PATH: see
// tests/support/peak_main.cpp.
const std::string& peak_launcher();
// The library that makes sources change or slow down while they are copied (POSIX), from
// --faults=PATH, and launch settings that load it with `settings` ("CORVANEX_FAULT_...=...").
const std::string& fault_library();
test::Launch with_faults(const Lines& settings);
// The fault library works where the program's calls reach it: on POSIX, and not under a
// sanitizer, whose runtime takes those calls first.
bool faults_work();
// True in a build with AddressSanitizer or ThreadSanitizer, which add memory of their own.
extern const bool sanitized;

// A text's lines, their line ends (LF or CR LF) removed.
Lines lines_of(const std::string& text);
// The table's lines as (relative path, new name) pairs.
std::vector<std::pair<std::string, std::string>> table_of(const std::string& bytes);

// A path as the platform writes it in messages: "/" is the separator on POSIX, "\\" on Windows.
std::string host_form(std::string path);
// Checks that the run was refused before starting: exit status 2, nothing on stdout, and one
// "Error: " line on stderr that mentions `mention`.
void expect_refused(const test::ProcessResult& result, const std::string& mention);

// The system's own text for a failure, as the program under test prints it: strerror's on
// POSIX, FormatMessage's on Windows (without its closing full stop).
// (A folder where a file is written: EISDIR, or Windows' access denied.)
enum class Failure { no_space, not_found, read_only, a_folder };
std::string system_text(Failure failure);

// The arguments of corvanex_with_workers() for a run with `workers` copy workers.
Lines with_workers(int workers, const Lines& arguments);

// What a run prints on stdout: a "Processing:" line per path, then the summary.
struct Expected {
  std::vector<std::string> processed;
  std::string table_file = "filetable.txt";
  bool table_written = true;
  int not_copied = 0;
  int passed_over = 0;  // of those not copied, the files refused before a "Processing:" line
  int folders_not_walked = 0;
  std::string text() const;
};

class E2ETest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(corvanex().empty()) << "run with --corvanex=PATH"; }
  // Runs the program with `arguments` in the start folder `start` (below the temp folder).
  test::ProcessResult run(const std::vector<std::string>& arguments, const std::string& start = "",
                          const test::Launch& launch = {}) const;
  // Runs the program with `workers` copy workers in the temp folder.
  test::ProcessResult run_with_workers(int workers, const Lines& arguments,
                                       const test::Launch& launch = {}) const;
  // Starts `program` in the start folder `start` (below the temp folder; empty: the temp
  // folder), in a console of its own on Windows so that test::interrupt() reaches it alone, and
  // returns once the folder `out` below the temp folder holds at least `entries` entries, or the
  // program has ended, or a minute has passed.
  test::RunningProcess start_and_wait_for(const std::string& program, const Lines& arguments,
                                          const std::string& out, std::size_t entries,
                                          const std::string& start = "",
                                          test::Launch launch = {}) const;
  // Builds files below the temp folder; each content is the file's own relative path.
  void files(std::initializer_list<const char*> paths) const;
  std::string read(const std::string& relative) const { return test::read_file(dir_ / relative); }
  bool exists(const std::string& relative) const { return stdfs::exists(dir_ / relative); }
  // The names in a folder below the temp folder, sorted; none for a folder that is not there.
  std::vector<std::string> listing(const std::string& relative) const;
  // Checks that the table and the output folder agree: every line names a copy there whose bytes
  // are `expected(relative path with "/", copy's bytes)`, and there is no other copy. Returns
  // the number of lines.
  template <typename Check>
  std::size_t expect_table_matches_copies(const std::string& table, const std::string& out,
                                          Check expected) const {
    const auto rows = table_of(read(table));
    Lines named;
    for (const auto& [path, name] : rows) {
      named.push_back(name);
      std::string source = path;
      std::replace(source.begin(), source.end(), '\\', '/');
      expected(source, read(out + "/" + name));
    }
    std::sort(named.begin(), named.end());
    EXPECT_EQ(listing(out), named);
    return rows.size();
  }
  // The same where each copy must hold its source's bytes, the sources below `in`.
  std::size_t expect_copies_of_sources(const std::string& table, const std::string& out,
                                       const std::string& in) const {
    return expect_table_matches_copies(
        table, out, [&](const std::string& source, const std::string& copy) {
          // Not printed: a copy can be megabytes long.
          EXPECT_TRUE(copy == read(in + "/" + source))
              << source << ": the copy has " << copy.size() << " bytes, unlike its source";
        });
  }

  test::TempDir dir_;
};

}  // namespace e2e
