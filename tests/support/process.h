// Runs a program as a user would: its own working directory, stdout and stderr captured apart,
// or given what a user's shell may give it (a closed stream, a pipe nobody reads, a terminal).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test {

// True in a build under AddressSanitizer or ThreadSanitizer, whose runtimes need descriptors and
// address space of their own (a test that takes them all away tests the sanitizer instead).
extern const bool sanitized_build;

struct ProcessResult {
  int exit_status = -1;
  int signal = 0;     // the signal that ended it, where one did (POSIX)
  long peak_kib = 0;  // its peak resident memory (working set on Windows)
  std::string out;
  std::string err;
};

// Where a program's stdout goes.
enum class Stdout {
  captured,     // a file, read into ProcessResult::out
  closed,       // no stdout at all (">&-"; on Windows no handle)
  broken_pipe,  // a pipe whose reader has gone ("| head -1" once head has ended)
  full_device,  // /dev/full (POSIX)
  terminal,     // a pseudo-terminal, what it shows read into out (POSIX)
};

struct Launch {
  Stdout out = Stdout::captured;
  bool merge_streams = false;  // stderr goes where stdout goes (captured or terminal)
  bool close_stderr = false;
  bool stderr_terminal = false;  // stderr on a pseudo-terminal, what it shows read into err (POSIX)
  // The columns of the pseudo-terminals (0: the system's default) and, where not 0, those
  // stderr's is resized to once the program has drawn on it a line it means to redraw (its
  // first carriage return), as a user who resizes the window meanwhile (POSIX).
  int terminal_columns = 0;
  int resized_columns = 0;
  bool close_stdin = false;              // POSIX
  std::filesystem::path out_file;        // where a captured stdout goes (empty: a file of ours)
  std::vector<std::string> environment;  // "NAME=value", added to the program's (POSIX)
  // Resource limits (RLIMIT_... and a value), set as both the soft and the hard limit (POSIX),
  // as `ulimit` would.
  std::vector<std::pair<int, long>> limits;
  // A console of its own (Windows), so that interrupt() reaches it alone, as Ctrl-C at its
  // console would.
  bool own_console = false;
};

// Runs `program` with `arguments` in `working_dir` and waits for it.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_dir, const Launch& launch = {});

// A program started and not yet waited for, for tests that signal it or race it.
struct RunningProcess {
  int pid = -1;            // POSIX
  void* handle = nullptr;  // Windows
  std::filesystem::path out;
  std::filesystem::path err;
};
RunningProcess start_process(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& working_dir,
                             const std::filesystem::path& capture_dir, const Launch& launch = {});
// True once it has ended (it is not reaped: its pid stays its own until wait_process).
bool has_ended(const RunningProcess& process);
// Interrupts it as a user at its terminal would, `times` times a little apart: SIGINT on POSIX,
// 50 ms apart (signals sent closer may merge into one), Ctrl-C to its console on Windows,
// 20 ms apart (started with Launch::own_console), where this waits for it to end (bounded in
// time), since the event reaches every process on that console, this one too.
void interrupt(const RunningProcess& process, int times = 1);
// Waits for it; the exit status is 128 + the signal's number when a signal ended it.
ProcessResult wait_process(const RunningProcess& process);

// Console text as the platform writes it: "\n" becomes "\r\n" on Windows.
std::string console_text(const std::string& text);

// True on the Windows build, where some cases cannot exist.
bool on_windows();

}  // namespace test
