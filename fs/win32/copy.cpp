// The file copy on Windows: CopyFileA, after the source's size has been read (so that the copy
// pool can grow for large files as on every platform); a read-only or hidden copy from an
// earlier run is replaced.
#include "fs/win32/win32.h"

namespace fs {

Status copy_file(const char* source, const char* target, SizeCallback on_size, void* user) {
  if (on_size != nullptr) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(source, GetFileExInfoStandard, &data) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      on_size((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, user);
  }
  if (CopyFileA(source, target, FALSE)) return {};
  const DWORD error = GetLastError();
  // A read-only or hidden copy from an earlier run cannot be replaced as it stands.
  const DWORD blocking = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  const DWORD attributes = GetFileAttributesA(target);
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      !(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & blocking) &&
      SetFileAttributesA(target, attributes & ~blocking)) {
    if (CopyFileA(source, target, FALSE)) return {};
    return win32::last_error();
  }
  return win32::error_status(error);
}

}  // namespace fs
