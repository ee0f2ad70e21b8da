#include "support/process.h"

#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace test {

#ifdef _WIN32

bool on_windows() {
  return true;
}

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
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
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
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

HANDLE open_capture(const std::filesystem::path& file) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Test texts are UTF-8; the wide call hands them to the program whatever its code page.
std::wstring widen(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return wide;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_dir, bool merge_streams) {
  TempDir capture;
  std::string command_line = quote(program);
  for (const std::string& argument : arguments) command_line += " " + quote(argument);
  std::wstring wide_command = widen(command_line);
  HANDLE out = open_capture(capture / "out");
  HANDLE err = merge_streams ? out : open_capture(capture / "err");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  ProcessResult result;
  if (CreateProcessW(widen(program).c_str(), wide_command.data(), nullptr, nullptr, TRUE, 0,
                     nullptr, working_dir.wstring().c_str(), &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exit_status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(out);
  if (!merge_streams) CloseHandle(err);
  result.out = read_file(capture / "out");
  result.err = read_file(capture / "err");
  return result;
}

#else

bool on_windows() {
  return false;
}

std::string console_text(const std::string& text) {
  return text;
}

namespace {

RunningProcess spawn(const std::string& program, const std::vector<std::string>& arguments,
                     const std::filesystem::path& working_dir,
                     const std::filesystem::path& capture_dir, bool merge_streams) {
  RunningProcess process;
  process.out = capture_dir / "out";
  process.err = merge_streams ? process.out : capture_dir / "err";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(process.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err =
        merge_streams ? out : open(process.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(working_dir.c_str()) != 0)
      _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  process.pid = child;
  return process;
}

}  // namespace

RunningProcess start_process(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& working_dir,
                             const std::filesystem::path& capture_dir) {
  return spawn(program, arguments, working_dir, capture_dir, false);
}

bool has_ended(const RunningProcess& process) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == process.pid;
}

ProcessResult wait_process(const RunningProcess& process) {
  ProcessResult result;
  int status = 0;
  struct rusage usage {};
  if (process.pid > 0 && wait4(process.pid, &status, 0, &usage) == process.pid) {
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.peak_kib = usage.ru_maxrss;
  }
  result.out = read_file(process.out);
  if (process.err != process.out) result.err = read_file(process.err);
  return result;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_dir, bool merge_streams) {
  TempDir capture;
  return wait_process(spawn(program, arguments, working_dir, capture.path(), merge_streams));
}

#endif

}  // namespace test
