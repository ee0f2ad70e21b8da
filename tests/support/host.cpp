/*
 * Gives tests the shell, the paths and the links of the host system, also when the test program is
 * a Windows one running under Wine. The POSIX build calls the C and C++ libraries directly. The
 * Windows build turns a path into the host's with a function that Wine adds, then starts the
 * host's shell or makes Linux system calls itself; without Wine these helpers report failure or an
 * empty path. Swapper is common to both builds and runs whichever exchange() was compiled, on its
 * own thread, until it is destroyed.
 */
#include "support/host.h"

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "support/temp_dir.h"
#else
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace test {

// Nothing is special to the shell between single quotes except the quote itself, which closes the
// text, is added escaped and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

#ifdef _WIN32

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Empty when Wine's function is absent or gives no name. The name comes in memory of the process
// heap, so it is copied before being freed here.
std::string host_path(const std::filesystem::path& file) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const FARPROC found =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  UnixName unix_name = nullptr;
  std::memcpy(&unix_name, &found, sizeof unix_name);
  if (unix_name == nullptr) return {};
  char* name = unix_name(std::filesystem::absolute(file).wstring().c_str());
  if (name == nullptr) return {};
  std::string path = name;
  HeapFree(GetProcessHeap(), 0, name);
  return path;
}

bool host_shell(const std::string& command) {
  // Wine starts a native program named by its host path through drive Z:, as the host's user,
  // and does not wait for it: its exit status comes back in a file, renamed there whole.
  if (!under_wine()) return false;
  const TempDir done;
  const std::string status = host_path(done.path()) + "/status";
  // The parentheses keep an exit in the command from ending the script before its status is
  // written. The rename keeps the loop below from reading a file that exists but is still empty.
  const std::string script = "(" + command + "); echo $? > " + shell_quoted(status + ".part") +
                             " && mv " + shell_quoted(status + ".part") + " " +
                             shell_quoted(status);
  // One argument quoted as the C runtime splits it: backslashes count only before a quote.
  std::wstring line = L"sh -c \"";
  std::size_t backslashes = 0;
  for (char c : script) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // A quote needs the backslashes before it doubled and one more for itself: \" in the script is
    // written as \\\". Before any other character they stay as they are.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += static_cast<wchar_t>(static_cast<unsigned char>(c));  // the host's text is ASCII
  }
  line.append(backslashes * 2, L'\\');
  line += L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!std::filesystem::exists(done.path() / "status")) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return read_file(done.path() / "status") == "0\n";
}

namespace {

// Under Wine a Windows program runs in a Linux process: the host's own calls make what Wine's
// Win32 cannot, the links and exchanges that the tool meets on a share or a Linux disk.
long long host_call(long long number, long long a, long long b = 0, long long c = 0,
                    long long d = 0, long long e = 0) {
#if defined(__x86_64__)
  long long result;
  // The kernel takes the fourth argument in r10, as the syscall instruction overwrites rcx. A
  // failure comes back as a negative result, not through errno.
  register long long r10 asm("r10") = d;
  register long long r8 asm("r8") = e;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
               : "rcx", "r11", "memory");
  return result;
#else
  return -38;
#endif
}

// Only the address is passed on, so the string must live until the call returns.
long long text_argument(const std::string& text) {
  return static_cast<long long>(reinterpret_cast<std::intptr_t>(text.c_str()));
}

constexpr long long at_cwd = -100;
constexpr long long call_symlink = 88, call_readlink = 89, call_renameat2 = 316;
constexpr long long rename_exchange = 2;

bool exchange(const std::string& a, const std::string& b) {
  return host_call(call_renameat2, at_cwd, text_argument(a), at_cwd, text_argument(b),
                   rename_exchange) == 0;
}

}  // namespace

bool host_symlink(const std::string& target, const std::filesystem::path& link) {
  const std::string at = host_path(link);
  return under_wine() && !at.empty() &&
         host_call(call_symlink, text_argument(target), text_argument(at)) == 0;
}

bool host_is_link(const std::filesystem::path& file) {
  char buffer[512];
  const std::string at = host_path(file);
  // The call fails on anything but a link, so a result of zero or more is the answer; the target
  // may be cut short, as it is not used.
  return under_wine() && host_call(call_readlink, text_argument(at),
                                   static_cast<long long>(reinterpret_cast<std::intptr_t>(buffer)),
                                   sizeof buffer) >= 0;
}

#else

namespace {

bool exchange(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

}  // namespace

bool host_symlink(const std::string& target, const std::filesystem::path& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool host_is_link(const std::filesystem::path& file) {
  return std::filesystem::is_symlink(file);
}

bool under_wine() {
  return false;
}

std::string host_path(const std::filesystem::path& file) {
  return std::filesystem::absolute(file).string();
}

bool host_shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

#endif

// Both paths are made absolute once, before the loop. The count goes up after each round, whatever
// exchange() returned.
Swapper::Swapper(const std::filesystem::path& a, const std::filesystem::path& b)
    : a_(host_path(a)), b_(host_path(b)), thread_([this] {
        while (!stop_) {
          exchange(a_, b_);
          ++swaps_;
        }
      }) {}

// Joining ends the last exchange before the members go; a thread still joinable at its destruction
// would end the program. After an odd number of exchanges the two names stay swapped.
Swapper::~Swapper() {
  stop_ = true;
  thread_.join();
}

}  // namespace test
