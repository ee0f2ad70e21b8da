// Folder listings on Windows: the system is asked for "<folder>\*", whatever the mask, so that
// masks of any length work and the shared matcher alone decides (an entry matched only through
// its 8.3 short name is not taken).
#include "fs/platform.h"
#include "fs/win32/win32.h"

namespace fs::platform {

Status list_folder(const std::string& folder, std::vector<FindEntry>& entries) {
  const std::wstring pattern = win32::walked_path(host_join(folder, "*"));
  WIN32_FIND_DATAW data;
  const HANDLE handle = FindFirstFileW(pattern.c_str(), &data);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // The root of an empty drive has not even "." and "..".
    return error == ERROR_FILE_NOT_FOUND ? Status{} : win32::error_status(error);
  }
  do {
    FindEntry entry;
    entry.name = win32::narrow(data.cFileName);
    entry.attributes = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? attribute_directory : 0;
    entries.push_back(std::move(entry));
  } while (FindNextFileW(handle, &data));
  const DWORD error = GetLastError();
  FindClose(handle);
  if (error != ERROR_NO_MORE_FILES) return win32::error_status(error);
  // The identity of each subfolder, through a handle of its own.
  for (FindEntry& entry : entries) {
    if (!entry.is_directory() || entry.name == "." || entry.name == "..") continue;
    entry.has_id = directory_identity(host_join(folder, entry.name).c_str(), entry.id).ok();
  }
  return {};
}

}  // namespace fs::platform
