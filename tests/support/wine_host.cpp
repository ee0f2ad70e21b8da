/*
 * Carries a shell command from a Windows program running under Wine to the Linux host and brings
 * its exit status back through a file. run_on_host has host_path name a temporary folder as the
 * host sees it, then quotes twice: shell_quoted for the shell, windows_quoted for the command line
 * that reaches it. Without a host path it gives up with -1.
 */
#include "support/wine_host.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace test {

namespace {

// UTF-16 never needs more units than UTF-8 has bytes, so text.size() is room enough: "é" goes from
// two bytes to one unit. A failed conversion gives an empty string.
std::wstring widen(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return wide;
}

// One argument as the Windows command line carries it, for the host program's argv.
std::string windows_quoted(const std::string& argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special just before a quote: one before a quote becomes three, one before a
    // letter stays single.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // A trailing run is doubled, or its last backslash would escape the closing quote.
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

}  // namespace

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string host_path(const std::filesystem::path& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return {};
  char* name = unix_name(std::filesystem::absolute(path).wstring().c_str());
  if (name == nullptr) return {};
  std::string found = name;
  HeapFree(GetProcessHeap(), 0, name);
  return found;
}

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  // Single quotes cannot hold a single quote, so they are closed and opened again around an
  // escaped one: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int run_on_host(const std::string& command) {
  if (!under_wine()) return -1;
  // Wine neither waits for a host program nor hands on its exit status: the shell writes the
  // status to a file, whole (written aside, then renamed), and the file is waited for.
  TempDir status_dir;
  const std::string folder = host_path(status_dir.path());
  if (folder.empty()) return -1;
  const std::string status = shell_quoted(folder + "/status");
  // The parentheses make a subshell: after an "exit 3" in the command, the outer shell still
  // writes 3.
  std::wstring line = widen("sh -c " + windows_quoted("(" + command + "); echo $? > " + status +
                                                      ".part && mv " + status + ".part " + status));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return -1;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!std::filesystem::exists(status_dir / "status")) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::stoi(read_file(status_dir / "status"));
}

}  // namespace test
