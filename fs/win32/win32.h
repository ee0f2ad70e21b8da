// What the Win32 sources of the file-system layer share: error codes as a Status, the text
// conversions at the seam, the paths the system is given, and what an open Folder holds.
// The tool's text is narrow (the process's code page, UTF-8 under the manifest); the layer calls
// the wide functions with "\\?\" full paths, so that no path is bound by 260 characters and no
// name is trimmed or mapped to a device.
#pragma once

#include <windows.h>

#include <string>

#include "fs/fs.h"

namespace fs::win32 {

// The kind and the system's text (without its line end and final period) for an error code.
Status error_status(DWORD error);
// The same for GetLastError().
Status last_error();

inline bool is_separator(char c) {
  return c == '\\' || c == '/';
}

std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);

// The full path of what the user typed, resolved by the system against the working directory
// as it is now ("C:x", "\x" and ".." included); empty when it cannot be.
std::wstring full_path(const std::string& typed);
// The "\\?\" form of a full path (devices such as "\\.\CON" as they are).
std::wstring long_form(const std::wstring& full);

// What the system is given for a path the user typed: resolved as the system resolves it,
// in the long form.
std::wstring typed_path(const std::string& path);
// What the system is given for a path that the walk built from the names its searches
// reported: a relative one joined to the working folder's full path exactly as it is, so that
// names ending in a dot or a space, or named like a device, reach their own files.
std::wstring walked_path(const std::string& path);
// The working folder that walked paths are joined to (set when a Folder is entered).
void set_working_folder(const std::wstring& full);
// `name` (UTF-8, one name or a relative path with "\\") joined to the full path `folder`.
std::wstring child_of(const std::wstring& folder, const std::string& name);

}  // namespace fs::win32

namespace fs {

struct Folder::Handle {
  std::wstring full;  // the full path, as the system resolved it when the folder was opened
  std::string display;
  DirectoryId id;
  HANDLE run_lock = nullptr;
  ~Handle() {
    if (run_lock != nullptr) CloseHandle(run_lock);
  }
};

}  // namespace fs
