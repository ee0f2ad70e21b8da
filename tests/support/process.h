// Runs a program as a user would: its own working directory, stdout and stderr captured apart.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test {

struct ProcessResult {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` in `working_dir` and waits for it. With `merge_streams` its
// stderr goes to the same file as its stdout, and both end up in `out`.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_dir, bool merge_streams = false);

// Console text as the platform writes it: "\n" becomes "\r\n" on Windows.
std::string console_text(const std::string& text);

// True on the Windows build, where some cases cannot exist.
bool on_windows();

}  // namespace test
