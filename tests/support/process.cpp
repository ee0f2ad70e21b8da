/*
 * Starts a program with chosen standard streams, working directory and arguments, then collects
 * its exit status, peak memory and output. The work is written twice, once over Win32 and once
 * over fork and exec, behind the same functions. run_process does start and wait in one go, while
 * start_process lets a test poll with has_ended or send interrupt before it calls wait_process.
 * Output mostly travels through capture files that are read back after the program ends. The wait
 * gives up the handle or reaps the child, so it comes last and once per process.
 */
#include "support/process.h"

#include <chrono>
#include <thread>

#include "support/sanitized.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace test {

#ifdef CORVANEX_SANITIZED
const bool sanitized_build = true;
#else
const bool sanitized_build = false;
#endif

#ifdef _WIN32

bool on_windows() {
  return true;
}

// Puts a carriage return before each newline, so "a\nb" becomes "a\r\nb". A newline that already
// has one gets a second.
std::string console_text(const std::string& text) {
  std::string converted;
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

namespace {

// Quotes one argument so that the C runtime's start-up splits it back unchanged.
std::string quote(const std::string& argument) {
  // Backslashes alone need no quoting, because they are literal unless a quote follows. An empty
  // argument does need it, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  // Backslashes are held back until the next character shows what they mean. Before a quote, n of
  // them become 2n + 1, the last one escaping the quote; before anything else they stay n. One
  // backslash and a quote thus come out as three backslashes and a quote.
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote comes next, so a trailing run is doubled to keep it from escaping that
  // quote: an argument ending in one backslash ends in two.
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

HANDLE open_capture(const std::filesystem::path& file) {
  // The handle must be inheritable, or the child could not use it as a standard stream.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(file.wstring().c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Test texts are UTF-8; the wide call hands them to the program whatever its code page.
std::wstring widen(const std::string& text) {
  // UTF-8 never has fewer bytes than the UTF-16 form has units, so the byte count is room enough.
  // A two-byte "é" fills one unit and the resize below drops the other. Empty or failed
  // conversions give an empty string.
  std::wstring wide(text.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return wide;
}

HANDLE open_stdout(const Launch& launch, const std::filesystem::path& file) {
  if (launch.out == Stdout::captured) return open_capture(file);
  // Every kind but a capture file and a broken pipe gives the child a null stdout handle.
  if (launch.out != Stdout::broken_pipe) return nullptr;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  if (!CreatePipe(&reader, &writer, &inherit, 0)) return nullptr;
  // Closed before the child is started, so that the child cannot inherit a reading end and keep
  // the pipe whole.
  CloseHandle(reader);
  return writer;
}

}  // namespace

RunningProcess start_process(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& working_dir,
                             const std::filesystem::path& capture_dir, const Launch& launch) {
  RunningProcess running;
  running.out = launch.out_file.empty() ? capture_dir / "out" : launch.out_file;
  running.err = launch.merge_streams ? running.out : capture_dir / "err";
  std::string command_line = quote(program);
  for (const std::string& argument : arguments) command_line += " " + quote(argument);
  // Held in a variable because CreateProcessW may write into the command line it is given.
  std::wstring wide_command = widen(command_line);
  HANDLE out = open_stdout(launch, running.out);
  // Merged streams share one handle, and so one file position: neither overwrites the other's
  // text.
  HANDLE err = launch.close_stderr    ? nullptr
               : launch.merge_streams ? out
                                      : open_capture(running.err);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // A console of its own has no input of ours: the program meets only the events sent to it.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE nul = launch.own_console
                         ? CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr)
                         : nullptr;
  startup.hStdInput = launch.own_console ? nul : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(widen(program).c_str(), wide_command.data(), nullptr, nullptr, TRUE,
                     launch.own_console ? CREATE_NEW_CONSOLE : 0, nullptr,
                     working_dir.wstring().c_str(), &startup, &process)) {
    CloseHandle(process.hThread);
    running.handle = process.hProcess;
  }
  // The child has its own copies by now. With merged streams both names hold the same handle,
  // which must be closed only once.
  if (out != nullptr) CloseHandle(out);
  if (err != nullptr && err != out) CloseHandle(err);
  if (nul != nullptr && nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  return running;
}

bool has_ended(const RunningProcess& process) {
  // A null handle counts as ended, so polling a program that never started stops at once. The
  // timeout of 0 asks without waiting.
  return process.handle == nullptr || WaitForSingleObject(process.handle, 0) == WAIT_OBJECT_0;
}

void interrupt(const RunningProcess& process, int times) {
  // This process joins the program's console to send the event, and ignores it itself until
  // the program has ended and it has left that console again.
  FreeConsole();
  // A process can be attached to one console at a time, which is why its own is let go first.
  if (!AttachConsole(GetProcessId(process.handle))) return;
  SetConsoleCtrlHandler(nullptr, TRUE);
  for (int i = 0; i < times; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Group 0 means every process on the console, this one included, hence the ignoring set above.
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  }
  // Waits a minute at most and leaves the handle open, so wait_process can still collect the
  // result.
  WaitForSingleObject(process.handle, 60000);
  FreeConsole();
  SetConsoleCtrlHandler(nullptr, FALSE);
}

ProcessResult wait_process(const RunningProcess& process) {
  ProcessResult result;
  if (process.handle != nullptr) {
    WaitForSingleObject(process.handle, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.handle, &code);
    result.exit_status = static_cast<int>(code);
    // The counters of an ended process can be read only while a handle to it is open, so this
    // precedes CloseHandle.
    PROCESS_MEMORY_COUNTERS memory{};
    if (K32GetProcessMemoryInfo(process.handle, &memory, sizeof memory))
      result.peak_kib = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    CloseHandle(process.handle);
  }
  result.out = read_file(process.out);
  // With merged streams the one file holds both texts, and err stays empty.
  if (process.err != process.out) result.err = read_file(process.err);
  return result;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_dir, const Launch& launch) {
  // Lives until the result has been built, so the capture files are read before it is destroyed.
  TempDir capture;
  return wait_process(start_process(program, arguments, working_dir, capture.path(), launch));
}

#else

bool on_windows() {
  return false;
}

std::string console_text(const std::string& text) {
  return text;
}

namespace {

// Makes `path` the working directory, also where it is longer than the system takes in one
// path: then one folder at a time.
bool enter(const std::filesystem::path& path) {
  if (chdir(path.c_str()) == 0) return true;
  // Only a path that is too long is worth retrying in steps; any other error would come back.
  if (errno != ENAMETOOLONG) return false;
  // The steps start from the root, so the path must be absolute: /a/b is entered as "/", "a", "b".
  // A failure midway leaves the directory changed, which does no harm in a child that then exits.
  if (chdir("/") != 0) return false;
  for (const auto& part : path.relative_path())
    if (chdir(part.c_str()) != 0) return false;
  return true;
}

int open_terminal(int& terminal, int columns);

// Opens what the child's stdout is to be; -1 for none. `terminal` receives the reading side of
// a pseudo-terminal.
int open_stdout(const Launch& launch, const std::filesystem::path& file, int& terminal) {
  switch (launch.out) {
    case Stdout::captured:
      // Close-on-exec keeps this descriptor out of the program; the copy that dup2 makes as stream
      // 1 does not carry the flag.
      return open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    case Stdout::closed:
      return -1;
    case Stdout::broken_pipe: {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) return -1;
      // With no reader left, the program's first write meets SIGPIPE or EPIPE.
      close(ends[0]);
      return ends[1];
    }
    case Stdout::full_device:
      // Each write to this device fails with ENOSPC, as on a full disk.
      return open("/dev/full", O_WRONLY | O_CLOEXEC);
    case Stdout::terminal:
      return open_terminal(terminal, launch.terminal_columns);
  }
  return -1;
}

// A started child together with the reading sides of its pseudo-terminals, each -1 where that
// stream is no terminal.
struct Spawned {
  RunningProcess process;
  int terminal = -1;
  int error_terminal = -1;  // the reading side of stderr's pseudo-terminal
};

// A pseudo-terminal: the program's side is returned, the reading side put in `terminal`.
int open_terminal(int& terminal, int columns) {
  int child = -1;
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  // Without a positive column count no size is passed on, and the terminal keeps the system's
  // default.
  if (openpty(&terminal, &child, nullptr, nullptr, columns > 0 ? &size : nullptr) != 0) return -1;
  fcntl(terminal, F_SETFD, FD_CLOEXEC);
  fcntl(child, F_SETFD, FD_CLOEXEC);
  return child;
}

// Opens the streams in the parent and lets the child put them in place between fork and exec. A
// child that fails on the way exits with 126 for a stream or the directory, 125 for a limit and
// 127 for the exec itself.
Spawned spawn(const std::string& program, const std::vector<std::string>& arguments,
              const std::filesystem::path& working_dir, const std::filesystem::path& capture_dir,
              const Launch& launch) {
  Spawned spawned;
  RunningProcess& process = spawned.process;
  process.out = launch.out_file.empty() ? capture_dir / "out" : launch.out_file;
  process.err = launch.merge_streams ? process.out : capture_dir / "err";
  // The pointers borrow from `program` and `arguments`, which outlive the fork; execv needs the
  // null at the end.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int out = open_stdout(launch, process.out, spawned.terminal);
  // Closing stderr wins over merging it, and merging wins over giving it a terminal.
  const int err = launch.close_stderr    ? -1
                  : launch.merge_streams ? out
                  : launch.stderr_terminal
                      ? open_terminal(spawned.error_terminal, launch.terminal_columns)
                      : open(process.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t child = fork();
  if (child == 0) {
    if (out >= 0 ? dup2(out, 1) < 0 : close(1) != 0) _exit(126);
    if (err >= 0 ? dup2(err, 2) < 0 : close(2) != 0) _exit(126);
    if (launch.close_stdin) close(0);
    // Only a session leader can take a controlling terminal, so setsid comes first; stream 1 must
    // already be the terminal.
    if (launch.out == Stdout::terminal) setsid(), ioctl(1, TIOCSCTTY, 0);
    if (!enter(working_dir)) _exit(126);
    // putenv keeps the pointer rather than a copy; the strings stay alive in the child until exec.
    for (const std::string& setting : launch.environment)
      putenv(const_cast<char*>(setting.c_str()));
    // Only the three streams, as a shell starts it: a descriptor the test's runner left open
    // would take one of those a limit allows.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // Set last, so that a tight limit does not hinder the steps above. Soft and hard limit are
    // equal, which keeps an unprivileged program from raising it again.
    for (const auto& [resource, value] : launch.limits) {
      const struct rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (setrlimit(resource, &limit) != 0) _exit(125);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // A copy left open here would keep the terminal's program side alive, and its reader would never
  // see the end.
  if (out >= 0) close(out);
  if (err >= 0 && err != out) close(err);
  // Holds -1 where fork failed, which wait_for checks before waiting.
  process.pid = child;
  return spawned;
}

// What a terminal shows must be read while the program writes, or it waits for room.
// Where `resized` is not 0 the terminal is given that many columns once a carriage return has
// come through it.
std::thread read_terminal(int terminal, std::string& shown, int resized = 0) {
  if (terminal < 0) return {};
  return std::thread([terminal, &shown, resized] {
    char buffer[4096];
    bool pending = resized > 0;
    // Once the last program side is closed, read returns an error on Linux rather than 0; either
    // ends the loop.
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
      shown.append(buffer, static_cast<std::size_t>(got));
      // Searches all text so far, and `pending` makes the resize happen once only.
      if (pending && shown.find('\r') != std::string::npos) {
        struct winsize size = {};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(resized);
        ioctl(terminal, TIOCSWINSZ, &size);
        pending = false;
      }
    }
  });
}

ProcessResult wait_for(const RunningProcess& process, int terminal, int error_terminal = -1,
                       int resized = 0) {
  std::string shown, shown_on_error;
  // The readers start before the wait: a program blocked on a full terminal would never end.
  // `shown` belongs to its thread until the join.
  std::thread reader = read_terminal(terminal, shown);
  std::thread error_reader = read_terminal(error_terminal, shown_on_error, resized);
  ProcessResult result;
  int status = 0;
  struct rusage usage {};
  // The check on pid matters because wait4 takes -1 to mean any child.
  if (process.pid > 0 && wait4(process.pid, &status, 0, &usage) == process.pid) {
    // Follows the shell: an exit with 3 gives 3, an end by signal 11 gives 139.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.peak_kib = usage.ru_maxrss;
  }
  if (terminal >= 0) {
    // Joined before the close, since the thread still reads from this descriptor and may have text
    // left to fetch.
    reader.join();
    close(terminal);
    result.out = shown;
  } else {
    result.out = read_file(process.out);
  }
  if (error_terminal >= 0) {
    error_reader.join();
    close(error_terminal);
    result.err = shown_on_error;
  } else if (process.err != process.out) {
    result.err = read_file(process.err);
  }
  return result;
}

}  // namespace

RunningProcess start_process(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& working_dir,
                             const std::filesystem::path& capture_dir, const Launch& launch) {
  return spawn(program, arguments, working_dir, capture_dir, launch).process;
}

bool has_ended(const RunningProcess& process) {
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped by wait_process. With WNOHANG the call also succeeds
  // when nothing has ended, leaving si_pid at 0, hence the comparison.
  return waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == process.pid;
}

void interrupt(const RunningProcess& process, int times) {
  for (int i = 0; i < times; ++i) {
    // A SIGINT sent while another is still pending merges with it; the pause gives the program
    // time to take each one.
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Must come before wait_process: once the child is reaped, its pid may belong to another
    // process.
    kill(process.pid, SIGINT);
  }
}

ProcessResult wait_process(const RunningProcess& process) {
  return wait_for(process, -1);
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_dir, const Launch& launch) {
  TempDir capture;
  const Spawned spawned = spawn(program, arguments, working_dir, capture.path(), launch);
  // The new column count reaches stderr's terminal only; stdout's keeps its width.
  return wait_for(spawned.process, spawned.terminal, spawned.error_terminal,
                  launch.resized_columns);
}

#endif

}  // namespace test
