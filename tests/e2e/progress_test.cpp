// The status line of a long run, on a terminal that stderr alone goes to: drawn with the counts,
// out of the way of every message, erased at the end; never on stdout, never elsewhere.
#include <sys/stat.h>

#include <cstdio>
#include <regex>

#include "e2e/harness.h"

namespace e2e {
namespace {

// What a terminal `columns` wide shows once `bytes` are written to it: carriage returns, line
// feeds and erase-to-end taken as a terminal takes them, a character past the last column put
// on a row of its own (as a terminal wraps), trailing blanks left out.
Lines screen(const std::string& bytes, std::size_t columns = 1000) {
  Lines rows(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      rows.emplace_back();
      column = 0;
    } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
      rows.back().resize(std::min(rows.back().size(), column));
      i += 2;
    } else {
      if (column == columns) {
        rows.emplace_back();
        column = 0;
      }
      std::string& row = rows.back();
      if (row.size() <= column) row.resize(column + 1, ' ');
      row[column++] = c;
    }
  }
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

// Each status line drawn (those that begin with `first`), as written between its carriage
// return and what ends it.
Lines drawn_lines(const std::string& bytes, const std::string& first = "Taken up: ") {
  Lines drawn;
  for (std::size_t at = 0; (at = bytes.find("\r" + first, at)) != std::string::npos;) {
    ++at;
    const std::size_t end = bytes.find_first_of("\r\n\x1b", at);
    drawn.push_back(bytes.substr(at, end - at));
  }
  return drawn;
}

// True where the lines tell the bytes done of `total` once it is known, and no other total: each
// line tells either none (before it is known) or `total`, and the last one tells it.
bool tells_bytes_to_do(const Lines& lines, const std::string& total) {
  const std::regex of_total("B of " + std::regex_replace(total, std::regex(R"(\.)"), R"(\.)") +
                            " at ");
  const std::regex of_any(R"(B of [0-9.]+ [KMGT]?i?B at )");
  bool told = false;
  for (const std::string& line : lines) {
    told = std::regex_search(line, of_total);
    if (!told && std::regex_search(line, of_any)) return false;
  }
  return told;
}

class ProgressTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    if (!faults_work()) GTEST_SKIP() << "the run is slowed by the fault library, not loaded here";
    // Made one at a time: a slow source, a pipe whose copy fails, a second slow source; the
    // pipe's failure is told once both copies have ended, while the line is drawn.
    test::write_file(dir_ / "in/a.bin", std::string(100000, 'x'));
    ASSERT_EQ(mkfifo((dir_ / "in/b.pipe").c_str(), 0644), 0);
    test::write_file(dir_ / "in/c.bin", std::string(100000, 'y'));
  }
  test::ProcessResult run_slowly(const test::Launch& launch) const {
    return run_with_workers(1, {"*", "in", "out", "t.txt"}, launch);
  }
  test::Launch slow(bool stderr_terminal, const std::string& term = "xterm") const {
    test::Launch launch =
        with_faults({"CORVANEX_FAULT_PATH=/in/", "CORVANEX_FAULT_DELAY_MS=1000", "TERM=" + term});
    launch.stderr_terminal = stderr_terminal;
    return launch;
  }
};

TEST_F(ProgressTest, AStatusLineIsDrawnOnStderrAloneAndLeavesNothingBehind) {
  const test::ProcessResult plain = run_slowly(slow(false));
  EXPECT_EQ(plain.exit_status, 3);
  // Where stderr is not a terminal nothing is drawn: only the copy's error line is there.
  const Lines errors = lines_of(plain.err);
  ASSERT_EQ(errors.size(), 1u) << plain.err;
  EXPECT_EQ(errors[0].rfind("Error: cannot copy b.pipe to ", 0), 0u);
  EXPECT_EQ(plain.err.find('\r'), std::string::npos);

  const test::ProcessResult shown = run_slowly(slow(true));
  EXPECT_EQ(shown.exit_status, 3);
  EXPECT_EQ(shown.out, plain.out) << "stdout is never touched";
  // Lines were drawn, with counts that can be: copies made of the files taken up, and the
  // bytes of the copies made (each source 100000 bytes).
  const std::regex status(R"(\rTaken up: (\d+), copied: (\d+), ([0-9.]+ (B|KiB|MiB)) at [0-9.]+ )"
                          R"((B|KiB|MiB)/s, 0:0\d)");
  int drawn = 0;
  int most_copied = 0;
  for (auto it = std::sregex_iterator(shown.err.begin(), shown.err.end(), status);
       it != std::sregex_iterator(); ++it, ++drawn) {
    const int taken = std::stoi((*it)[1]);
    const int copied = std::stoi((*it)[2]);
    EXPECT_GE(taken, 1);
    EXPECT_LE(taken, 3);
    EXPECT_LE(copied, std::min(taken, 2));
    char bytes[32];
    const double kib = copied * 100000 / 1024.0;
    if (copied == 0)
      std::snprintf(bytes, sizeof bytes, "0 B");
    else if (kib < 1024)
      std::snprintf(bytes, sizeof bytes, "%.1f KiB", kib);
    else
      std::snprintf(bytes, sizeof bytes, "%.1f MiB", kib / 1024);
    EXPECT_EQ((*it)[3], bytes);
    most_copied = std::max(most_copied, copied);
  }
  EXPECT_GE(drawn, 1) << shown.err;
  // The second slow copy takes a second after the first has ended: lines are drawn meanwhile.
  EXPECT_GE(most_copied, 1) << shown.err;
  // Once the run has ended, the terminal shows what it shows without a status line: the error
  // line whole, on a line of its own.
  EXPECT_EQ(screen(shown.err), errors) << shown.err;

  // A run that ends with no message after its last line: the line is erased all the same.
  const test::ProcessResult quiet =
      run_with_workers(1, {"*.bin", "in", "out", "t.txt"}, slow(true));
  EXPECT_EQ(quiet.exit_status, 0) << quiet.err;
  EXPECT_NE(quiet.err.find("\rTaken up: "), std::string::npos) << quiet.err;
  EXPECT_EQ(screen(quiet.err), Lines{}) << quiet.err;
}

TEST_F(ProgressTest, TheLineFitsTheTerminalAndTheScreenEndsAsWithoutIt) {
  const test::ProcessResult plain = run_slowly(slow(false));
  ASSERT_EQ(plain.exit_status, 3) << plain.err;
  struct Case {
    int columns;
    const char* term;
  };
  // A terminal that erases a line by its own sequence, and one that has none (spaces instead).
  for (const Case& each :
       {Case{40, "xterm"}, Case{200, "xterm"}, Case{40, "dumb"}, Case{200, "dumb"}}) {
    SCOPED_TRACE(std::to_string(each.columns) + " columns, TERM=" + each.term);
    test::Launch launch = slow(true, each.term);
    launch.terminal_columns = each.columns;
    const test::ProcessResult shown = run_slowly(launch);
    EXPECT_EQ(shown.exit_status, 3);
    EXPECT_EQ(shown.out, plain.out);
    const Lines drawn = drawn_lines(shown.err);
    EXPECT_GE(drawn.size(), 1u) << shown.err;
    // Cut between fields, never within one: a count cut short would read as a smaller one
    // (padded with spaces where the terminal has no erase sequence).
    const std::regex whole_fields(R"(Taken up: \d+(, copied: \d+(, [0-9.]+ \w+ at [0-9.]+ )"
                                  R"(\w+/s(, \d+:\d\d)?)?)? *)");
    for (const std::string& line : drawn) {
      EXPECT_LT(line.size(), static_cast<std::size_t>(each.columns)) << line;
      EXPECT_TRUE(std::regex_match(line, whole_fields)) << line;
    }
    const bool erases = std::string(each.term) != "dumb";
    EXPECT_EQ(shown.err.find("\x1b[K") != std::string::npos, erases) << shown.err;
    // What a terminal of that width holds at the end: exactly what the run leaves without the
    // status line, the error line wrapped as it wraps there.
    EXPECT_EQ(screen(shown.err, static_cast<std::size_t>(each.columns)),
              screen(plain.err, static_cast<std::size_t>(each.columns)))
        << shown.err;
  }
}

TEST_F(ProgressTest, AResizedTerminalGetsALineCutToItsNewWidth) {
  test::Launch launch = slow(true);
  launch.terminal_columns = 200;
  launch.resized_columns = 40;
  const test::ProcessResult shown = run_slowly(launch);
  EXPECT_EQ(shown.exit_status, 3);
  const Lines drawn = drawn_lines(shown.err);
  ASSERT_GE(drawn.size(), 2u) << shown.err;
  // The first was drawn whole at 200 columns; the last, seconds after the resize, fits 40.
  EXPECT_GE(drawn.front().size(), 40u) << drawn.front();
  EXPECT_LT(drawn.back().size(), 40u) << drawn.back();
}

TEST_F(ProgressTest, TheBytesOfALargeFileAreCountedWhileItIsCopied) {
  // 1 MiB read a quarter at a time, each read slowed: the line tells the bytes already written
  // before the copy ends.
  test::write_file(dir_ / "big/large.bin", std::string(1 << 20, 'z'));
  test::Launch launch = with_faults({"CORVANEX_FAULT_PATH=/big/", "CORVANEX_FAULT_DELAY_MS=700",
                                     "CORVANEX_FAULT_NO_COPY_RANGE=1", "TERM=xterm"});
  launch.stderr_terminal = true;
  const test::ProcessResult shown = run_with_workers(1, {"*", "big", "out", "t.txt"}, launch);
  EXPECT_EQ(shown.exit_status, 0) << shown.err;
  bool midway = false;
  for (const std::string& line : drawn_lines(shown.err))
    midway = midway || std::regex_search(line, std::regex(R"(copied: 0, (256|512|768)\.0 KiB at)"));
  EXPECT_TRUE(midway) << shown.err;
  EXPECT_EQ(read("out/1.bin").size(), 1u << 20);
}

TEST_F(ProgressTest, AVerifyDrawsTheSameLineAndLeavesTheScreenAsWithoutIt) {
  ASSERT_EQ(run_with_workers(1, {"*.bin", "in", "out", "t.txt"}).exit_status, 0);
  test::write_file(dir_ / "out/2.bin", std::string(100000, 'Y'));  // differs from c.bin
  const Lines verify = {"verify", "t.txt", "in", "out"};
  const test::ProcessResult plain =
      test::run_process(table_tool(), verify, dir_.path(), slow(false));
  ASSERT_EQ(plain.exit_status, 3) << plain.err;
  test::Launch launch = slow(true);
  launch.terminal_columns = 40;
  const test::ProcessResult shown = test::run_process(table_tool(), verify, dir_.path(), launch);
  EXPECT_EQ(shown.exit_status, 3);
  EXPECT_EQ(shown.out, plain.out);
  const std::size_t drawn = shown.err.find("\rChecked: ");
  ASSERT_NE(drawn, std::string::npos) << shown.err;
  EXPECT_LT(shown.err.find_first_of("\r\x1b", drawn + 1) - drawn - 1, 40u) << shown.err;
  // The table's two lines are known before the first is checked: each line tells of how many.
  for (const std::string& line : drawn_lines(shown.err, "Checked: "))
    EXPECT_TRUE(
        std::regex_search(line, std::regex(R"(^Checked: [0-2] of 2, not the same: [01](, |$))")))
        << line;
  EXPECT_EQ(screen(shown.err, 40), screen(plain.err, 40)) << shown.err;
}

TEST_F(ProgressTest, NothingIsDrawnWhereStdoutIsTheTerminalToo) {
  test::Launch both = slow(false);
  both.out = test::Stdout::terminal;
  both.merge_streams = true;
  const test::ProcessResult result = run_slowly(both);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.out.find("Taken up:"), std::string::npos) << result.out;
}

TEST_F(ProgressTest, ARestoreDrawsTheSameLineAndLeavesTheScreenAsWithoutIt) {
  ASSERT_EQ(run_with_workers(1, {"*.bin", "in", "out", "t.txt"}).exit_status, 0);
  // The copies read slowly, by one worker: the restore takes seconds.
  const Lines restore = {"1,table", "restore", "t.txt", "out", "tree"};
  test::Launch launch = with_faults({"CORVANEX_FAULT_PATH=/out/", "CORVANEX_FAULT_DELAY_MS=700"});
  launch.stderr_terminal = true;
  launch.terminal_columns = 40;
  const test::ProcessResult shown =
      test::run_process(corvanex_with_workers(), restore, dir_.path(), launch);
  EXPECT_EQ(shown.exit_status, 0) << shown.err;
  EXPECT_EQ(shown.out, "Restoring: a.bin\nRestoring: c.bin\n\nDone!\nRestored: 2\n");
  const std::size_t drawn = shown.err.find("\rTaken up: ");
  ASSERT_NE(drawn, std::string::npos) << shown.err;
  // Of the table's two lines, as a verify tells them.
  for (const std::string& line : drawn_lines(shown.err))
    EXPECT_TRUE(
        std::regex_search(line, std::regex(R"(^Taken up: [0-2] of 2, restored: [0-2](, |$))")))
        << line;
  EXPECT_EQ(screen(shown.err, 40), Lines{}) << shown.err;
}

TEST_F(ProgressTest, AVerifyAndARestoreTellTheBytesOfTheCopiesOnceTheyAreKnown) {
  ASSERT_EQ(run_with_workers(1, {"*.bin", "in", "out", "t.txt"}).exit_status, 0);
  // The copies are read slowly, one at a time; their sizes are looked at, not read, so the
  // bytes of both (200,000) are known while the first is still being read.
  struct Case {
    const char* title;
    std::string program;
    Lines arguments;
    const char* first;   // how its status line begins
    const char* midway;  // what a line tells while the last copy is read
  };
  // A quick restore over a tree that holds a.bin as it was: its bytes are done, not copied.
  ASSERT_EQ(test::run_process(table_tool(), {"restore", "t.txt", "out", "intact"}, dir_.path())
                .exit_status,
            0);
  stdfs::remove(dir_ / "intact/c.bin");
  const std::vector<Case> cases = {
      {"verify",
       table_tool(),
       {"verify", "t.txt", "in", "out"},
       "Checked: ",
       "Checked: 0 of 2, not the same: 0, 0 B of 195.3 KiB"},
      {"restore",
       corvanex_with_workers(),
       {"1,table", "restore", "t.txt", "out", "tree"},
       "Taken up: ",
       "restored: 1, 97.7 KiB of 195.3 KiB"},
      {"quick restore",
       corvanex_with_workers(),
       {"1,table", "restore", "--changed", "t.txt", "out", "intact"},
       "Taken up: ",
       "restored: 0, 97.7 KiB of 195.3 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    test::Launch launch =
        with_faults({"CORVANEX_FAULT_PATH=/out/", "CORVANEX_FAULT_DELAY_MS=700", "TERM=xterm"});
    launch.stderr_terminal = true;
    launch.terminal_columns = 200;
    const test::ProcessResult shown =
        test::run_process(c.program, c.arguments, dir_.path(), launch);
    EXPECT_EQ(shown.exit_status, 0) << shown.err;
    const Lines lines = drawn_lines(shown.err, c.first);
    EXPECT_TRUE(tells_bytes_to_do(lines, "195.3 KiB")) << shown.err;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(c.midway) != std::string::npos;
    })) << shown.err;
  }
}

}  // namespace
}  // namespace e2e
