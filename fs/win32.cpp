// File-system services over the Win32 narrow API. Searches are checked once more against the
// mask with the shared matcher, so that an entry matched only through its 8.3 short name is not
// reported and a tree yields the same files as on every other platform.
#include <io.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "fs/fs.h"

namespace fs {
namespace {

// The system's text for an error code, without its line end and final period.
std::string error_text(DWORD error) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? std::string(buffer, length) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "system error " + std::to_string(error);
  return text;
}

Status last_error() {
  return Status::failure(error_text(GetLastError()));
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

struct Search {
  HANDLE handle;
  std::string mask;
};

namespace {

// Fills `entry` from the search's current record, or moves on while the record does not match
// the mask by its long name. False when the entries have run out.
bool take_matching(Search& search, WIN32_FIND_DATAA& data, FindEntry& entry) {
  while (!wildcard_match(search.mask.c_str(), data.cFileName)) {
    if (!FindNextFileA(search.handle, &data)) return false;
  }
  entry.name = data.cFileName;
  entry.attributes = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? attribute_directory : 0;
  return true;
}

}  // namespace

Search* find_first(const char* pattern, FindEntry& entry, Status* too_long) {
  const char* last = pattern + std::strlen(pattern);
  while (last != pattern && !is_separator(last[-1]) && last[-1] != ':') --last;
  WIN32_FIND_DATAA data;
  const HANDLE handle = FindFirstFileA(pattern, &data);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILENAME_EXCED_RANGE && too_long != nullptr)
      *too_long = Status::failure(error_text(error));
    return nullptr;
  }
  auto* search = new Search{handle, last};
  if (!take_matching(*search, data, entry)) {
    find_close(search);
    return nullptr;
  }
  return search;
}

bool find_next(Search* search, FindEntry& entry) {
  WIN32_FIND_DATAA data;
  return FindNextFileA(search->handle, &data) && take_matching(*search, data, entry);
}

void find_close(Search* search) {
  FindClose(search->handle);
  delete search;
}

bool mask_has_folder_part(const char* mask) {
  return std::strpbrk(mask, "\\/:") != nullptr;
}

bool create_directory(const char* path) {
  return CreateDirectoryA(path, nullptr) != 0;
}

Status copy_file(const char* source, const char* target, SizeCallback, void*) {
  if (CopyFileA(source, target, FALSE)) return {};
  const DWORD error = GetLastError();
  // A read-only or hidden copy from an earlier run cannot be replaced as it stands.
  const DWORD blocking = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  const DWORD attributes = GetFileAttributesA(target);
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      !(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & blocking) &&
      SetFileAttributesA(target, attributes & ~blocking)) {
    if (CopyFileA(source, target, FALSE)) return {};
    return last_error();
  }
  return Status::failure(error_text(error));
}

std::FILE* open_for_writing(const char* path) {
  return std::fopen(path, "wb");
}

void buffer_stdout() {
  // The runtime has no line buffering (_IOLBF is full buffering there): a console stays as it is.
  static char buffer[1 << 16];
  if (!_isatty(_fileno(stdout))) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

namespace {

volatile LONG interruption = 0;

BOOL WINAPI on_console_event(DWORD event) {
  if (InterlockedExchange(&interruption, 1) != 0) return FALSE;  // the second: the default, at once
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process when this returns: hold on while the run finishes its table.
    Sleep(10000);
  }
  return TRUE;
}

}  // namespace

void watch_interruptions() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupted() {
  return interruption != 0;
}

Status get_current_directory(std::string& directory) {
  // Asked for the size first: the working directory may be longer than any fixed buffer.
  for (;;) {
    const DWORD needed = GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return last_error();
    std::vector<char> buffer(needed);
    const DWORD length = GetCurrentDirectoryA(needed, buffer.data());
    if (length == 0) return last_error();
    if (length < needed) {
      directory.assign(buffer.data(), length);
      return {};
    }
  }
}

Status set_current_directory(const char* path) {
  if (!SetCurrentDirectoryA(path)) return last_error();
  return {};
}

Status check_listable(const char* path) {
  std::string pattern(path);
  if (pattern.empty() || !is_separator(pattern.back())) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA data;
  const HANDLE handle = FindFirstFileA(pattern.c_str(), &data);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  FindClose(handle);
  return {};
}

Status directory_identity(const char* path, DirectoryId& id) {
  // Backup semantics let CreateFile open a directory; the handle reads its volume and index.
  const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL got = GetFileInformationByHandle(handle, &info);
  const Status status = got ? Status{} : last_error();
  CloseHandle(handle);
  if (!status.ok) return status;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return Status::failure(error_text(ERROR_DIRECTORY));
  id.volume = info.dwVolumeSerialNumber;
  id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return {};
}

std::string absolute_path(const std::string& base, const char* path) {
  // Rooted ("\x", "\\server\share") and drive paths ("C:\x", "C:x") are taken unchanged.
  if (is_separator(path[0]) || (path[0] != '\0' && path[1] == ':')) return path;
  const bool has_separator = !base.empty() && is_separator(base.back());
  return base + (has_separator ? "" : "\\") + path;
}

}  // namespace fs
