// Paths and errors on Windows: the system's own texts for error codes; paths are used as typed.
#include <algorithm>
#include <cstring>

#include "fs/win32/win32.h"

namespace fs::win32 {

namespace {

ErrorKind kind_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorKind::not_found;
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrorKind::too_long;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::no_space;
    case ERROR_DIRECTORY:
      return ErrorKind::not_a_folder;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return ErrorKind::exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return ErrorKind::denied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ErrorKind::busy;
    default:
      return ErrorKind::other;
  }
}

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

}  // namespace

Status error_status(DWORD error) {
  return Status::failure(kind_of(error), error_text(error));
}

Status last_error() {
  return error_status(GetLastError());
}

}  // namespace fs::win32

namespace fs {

char host_separator() {
  return '\\';
}

std::string host_path(const char* text) {
  std::string host(text);
  std::replace(host.begin(), host.end(), '/', '\\');
  return host;
}

std::string host_join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (win32::is_separator(folder.back()) || folder.back() == ':') return folder + name;
  return folder + '\\' + name;
}

bool mask_has_folder_part(const char* mask) {
  return std::strpbrk(mask, "\\/:") != nullptr;
}

}  // namespace fs
