#include "support/host.h"

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "support/temp_dir.h"
#else
#include <cstdlib>
#endif

namespace test {

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

#ifdef _WIN32

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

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

#else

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

}  // namespace test
