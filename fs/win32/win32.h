// What the Win32 sources of the file-system layer share: error codes as a Status, and what an
// open Folder holds.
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

}  // namespace fs::win32

namespace fs {

struct Folder::Handle {
  std::string full;  // the full path, as the system resolved it when the folder was opened
  DirectoryId id;
  HANDLE run_lock = nullptr;
  ~Handle() {
    if (run_lock != nullptr) CloseHandle(run_lock);
  }
};

}  // namespace fs
