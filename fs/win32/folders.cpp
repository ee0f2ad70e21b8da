// Folders on Windows: creating them, the working directory, and what identifies a folder.
#include <vector>

#include "fs/win32/win32.h"

namespace fs {

Status create_directory(const char* path) {
  if (!CreateDirectoryA(path, nullptr)) return win32::last_error();
  return {};
}

std::FILE* open_for_writing(const char* path) {
  return std::fopen(path, "wb");
}

Status get_current_directory(std::string& directory) {
  // Asked for the size first: the working directory may be longer than any fixed buffer.
  for (;;) {
    const DWORD needed = GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return win32::last_error();
    std::vector<char> buffer(needed);
    const DWORD length = GetCurrentDirectoryA(needed, buffer.data());
    if (length == 0) return win32::last_error();
    if (length < needed) {
      directory.assign(buffer.data(), length);
      return {};
    }
  }
}

Status set_current_directory(const char* path) {
  if (!SetCurrentDirectoryA(path)) return win32::last_error();
  return {};
}

Status check_listable(const char* path) {
  std::string pattern(path);
  if (pattern.empty() || !win32::is_separator(pattern.back())) pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA data;
  const HANDLE handle = FindFirstFileA(pattern.c_str(), &data);
  if (handle == INVALID_HANDLE_VALUE) return win32::last_error();
  FindClose(handle);
  return {};
}

Status directory_identity(const char* path, DirectoryId& id) {
  // Backup semantics let CreateFile open a directory; the handle reads its volume and index.
  const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return win32::last_error();
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL got = GetFileInformationByHandle(handle, &info);
  const Status status = got ? Status{} : win32::last_error();
  CloseHandle(handle);
  if (!status.ok()) return status;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return win32::error_status(ERROR_DIRECTORY);
  id.volume = info.dwVolumeSerialNumber;
  id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return {};
}

}  // namespace fs
