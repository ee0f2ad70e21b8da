/*
 * Runs the program under test, and its companion tools, as child processes and gives the test
 * cases what they need to judge the results. main() fills the file-level paths from the command
 * line before any test runs, and the accessors and fixture methods read them from then on. The
 * fixture's runners launch a program in or below its temp folder. The parsers turn captured text
 * and table bytes into lines and pairs, while Expected and system_text() build the text a run
 * should have printed.
 */
#include "e2e/harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace e2e {
namespace {

// Each path stays empty when its flag is not given; SetUp() and faults_work() test for that.
std::string program_path;
std::string workers_path;
std::string faults_path;
std::string table_tool_path;
std::string peak_path;

// Wine runs the Windows build with the host's files under drive Z:.
std::string as_platform_path(std::string path) {
  // Only an absolute POSIX path is rewritten: on Windows "/tmp/a" becomes "Z:\tmp\a", while a
  // relative or empty path comes back unchanged.
  if (!test::on_windows() || path.empty() || path[0] != '/') return path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return "Z:" + path;
}

}  // namespace

const std::string& corvanex() {
  return program_path;
}
const std::string& corvanex_with_workers() {
  return workers_path;
}
const std::string& table_tool() {
  return table_tool_path;
}
const std::string& peak_launcher() {
  return peak_path;
}
const std::string& fault_library() {
  return faults_path;
}

// A namespace-scope const has internal linkage by default; the header's extern declaration is what
// lets other test files link to this one.
const bool sanitized = test::sanitized_build;

bool faults_work() {
  return !sanitized && !faults_path.empty();
}

// LD_PRELOAD is added even when no fault library was named, so tests ask faults_work() first.
test::Launch with_faults(const Lines& settings) {
  test::Launch launch;
  launch.environment = settings;
  launch.environment.push_back("LD_PRELOAD=" + faults_path);
  return launch;
}

Lines lines_of(const std::string& text) {
  Lines lines;
  std::string line;
  for (char c : text) {
    // Every CR is dropped, not just one before an LF. An empty line is kept, and so is a last line
    // without an LF: "a\r\n\nb" gives "a", "" and "b".
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::pair<std::string, std::string>> table_of(const std::string& bytes) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t start = 0;
  // For "a.txt\t1.txt\r\n" the CR LF is found at 11, so start moves to 13, the size, and the next
  // search ends the loop. A lone LF does not end a row.
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
    const std::string line = bytes.substr(start, end - start);
    const std::size_t tab = line.find('\t');
    // The first tab splits the row; without one, the whole line becomes the path and the name is
    // empty.
    rows.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
  }
  // This marks the test as failed but still returns the complete rows; a fatal ASSERT_ cannot be
  // used in a function that returns a value.
  EXPECT_EQ(start, bytes.size()) << "bytes after the last CR LF";
  return rows;
}

std::string host_form(std::string path) {
  std::replace(path.begin(), path.end(), test::on_windows() ? '/' : '\\',
               test::on_windows() ? '\\' : '/');
  return path;
}

void expect_refused(const test::ProcessResult& result, const std::string& mention) {
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  const Lines errors = lines_of(result.err);
  // Fatal, because errors[0] is read below. It leaves only this function, so the calling test goes
  // on.
  ASSERT_EQ(errors.size(), 1u) << result.err;
  // Searching backwards from position 0 can match only at the very start of the line.
  EXPECT_EQ(errors[0].rfind("Error: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find(mention), std::string::npos) << errors[0];
}

std::string system_text(Failure failure) {
#ifdef _WIN32
  // Wine gives a read-only mount's EROFS as access denied.
  const DWORD codes[] = {ERROR_DISK_FULL, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                         ERROR_ACCESS_DENIED};
  // Zeroed, so that a failed FormatMessageA leaves an empty reason.
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 codes[static_cast<int>(failure)], 0, text, sizeof text, nullptr);
  std::string reason(text);
  while (!reason.empty() && std::strchr("\r\n .", reason.back())) reason.pop_back();
  return reason;
#else
  // Indexed by Failure's value, so the order must follow its enumerators, here and in the Windows
  // list.
  const int codes[] = {ENOSPC, ENOENT, EROFS, EISDIR};
  return std::strerror(codes[static_cast<int>(failure)]);
#endif
}

Lines with_workers(int workers, const Lines& arguments) {
  Lines all = {std::to_string(workers)};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

std::string Expected::text() const {
  std::string text;
  for (const std::string& path : processed) text += "Processing: " + path + "\n";
  text += "\nDone!\n";
  if (table_written) text += "Table file written: " + table_file + "\n";
  text += "Total file proccessed: " + std::to_string(processed.size()) + "\n";
  // The total adds the files that got no "Processing:" line: 3 processed, 1 passed over and 2 not
  // copied give "2 (of 4 taken up)".
  if (not_copied > 0)
    text += "Files not copied: " + std::to_string(not_copied) + " (of " +
            std::to_string(static_cast<int>(processed.size()) + passed_over) + " taken up)\n";
  if (folders_not_walked > 0)
    text += "Folders not walked: " + std::to_string(folders_not_walked) + "\n";
  return test::console_text(text);
}

test::ProcessResult E2ETest::run(const std::vector<std::string>& arguments,
                                 const std::string& start, const test::Launch& launch) const {
  const stdfs::path where = start.empty() ? dir_.path() : dir_ / start;
  std::error_code too_deep;  // a start folder that no single path reaches is made by the test
  stdfs::create_directories(where, too_deep);
  return test::run_process(program_path, arguments, where, launch);
}

test::ProcessResult E2ETest::run_with_workers(int workers, const Lines& arguments,
                                              const test::Launch& launch) const {
  return test::run_process(workers_path, with_workers(workers, arguments), dir_.path(), launch);
}

test::RunningProcess E2ETest::start_and_wait_for(const std::string& program, const Lines& arguments,
                                                 const std::string& out, std::size_t entries,
                                                 const std::string& start,
                                                 test::Launch launch) const {
  using namespace std::chrono_literals;
  stdfs::create_directories(dir_ / "capture");
  launch.own_console = true;
  test::RunningProcess process = test::start_process(
      program, arguments, start.empty() ? dir_.path() : dir_ / start, dir_ / "capture", launch);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && !test::has_ended(process)) {
    // With an error code, a folder not made yet yields the end iterator instead of throwing: the
    // count is 0 and the next poll tries again.
    std::error_code ignored;
    std::size_t count = 0;
    for (auto it = stdfs::directory_iterator(dir_ / out, ignored);
         it != stdfs::directory_iterator(); it.increment(ignored))
      ++count;
    if (count >= entries) break;
    std::this_thread::sleep_for(1ms);
  }
  // The process may still be running here, so the caller has to wait for it.
  return process;
}

void E2ETest::files(std::initializer_list<const char*> paths) const {
  for (const char* path : paths) test::write_file(dir_ / path, path);
}

std::vector<std::string> E2ETest::listing(const std::string& relative) const {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry : stdfs::directory_iterator(dir_ / relative, missing))
    names.push_back(entry.path().filename().u8string());
  // Directory order is unspecified. The sort is by bytes, not by number: "10.txt" comes before
  // "2.txt".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Each entry refers to the path variable itself, so a match below assigns it directly. An
  // argument that matches no flag is ignored, and the last of a repeated flag wins.
  const struct {
    const char* flag;
    std::string& path;
  } flags[] = {{"--corvanex=", e2e::program_path},
               {"--workers=", e2e::workers_path},
               {"--faults=", e2e::faults_path},
               {"--table-tool=", e2e::table_tool_path},
               {"--peak=", e2e::peak_path}};
  for (int i = 1; i < argc; ++i)
    for (const auto& flag : flags)
      if (std::strncmp(argv[i], flag.flag, std::strlen(flag.flag)) == 0)
        flag.path = e2e::as_platform_path(argv[i] + std::strlen(flag.flag));
  return RUN_ALL_TESTS();
}
