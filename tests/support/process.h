// Runs a program as a user would: its own working directory, stdout and stderr captured apart.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test {

struct ProcessResult {
  int exit_status = -1;
  int signal = 0;     // the signal that ended it, where one did (POSIX)
  long peak_kib = 0;  // its peak resident memory, where the platform tells it
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` in `working_dir` and waits for it. With `merge_streams` its
// stderr goes to the same file as its stdout, and both end up in `out`.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_dir, bool merge_streams = false);

#ifndef _WIN32
// A program started and not yet waited for, for tests that signal it while it runs.
struct RunningProcess {
  int pid = -1;
  std::filesystem::path out;
  std::filesystem::path err;
};
RunningProcess start_process(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& working_dir,
                             const std::filesystem::path& capture_dir);
// True once it has ended (it is not reaped: its pid stays its own until wait_process).
bool has_ended(const RunningProcess& process);
// Waits for it; the exit status is 128 + the signal's number when a signal ended it.
ProcessResult wait_process(const RunningProcess& process);
#endif

// Console text as the platform writes it: "\n" becomes "\r\n" on Windows.
std::string console_text(const std::string& text);

// True on the Windows build, where some cases cannot exist.
bool on_windows();

}  // namespace test
