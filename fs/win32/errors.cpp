// Errors on Windows: the system's own texts for its codes, native statuses through the Win32
// codes they map to, and the kinds that callers branch on.
#include "fs/win32/win32.h"

namespace fs::win32 {

namespace {

// Turns a failure into a Status holding a kind to branch on and a text to show. A Win32 code goes
// through kind_of and error_text, which error_status joins; last_error and nt_status only supply
// that code from the thread's last error or from a native status. The refusals at the end start
// from no system code and bring their own kind and words.
ErrorKind kind_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ErrorKind::not_found;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ErrorKind::too_long;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
      return ErrorKind::no_space;
    case ERROR_DIRECTORY:
      return ErrorKind::not_a_folder;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return ErrorKind::exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return ErrorKind::denied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return ErrorKind::busy;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_PAGED_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
      return ErrorKind::no_resources;
    case ERROR_OPERATION_ABORTED:
      return ErrorKind::interrupted;
    case ERROR_NO_DATA:  // the pipe is being closed
    case ERROR_BROKEN_PIPE:
      return ErrorKind::reader_gone;
    case 681:  // ERROR_STOPPED_ON_SYMLINK
    case ERROR_CANT_ACCESS_FILE:
      return ErrorKind::link;
    default:
      return ErrorKind::other;
  }
}

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system store a pointer to its own block in `buffer`,
// hence the cast of its address. Inserts are ignored because no arguments are passed for a "%1" in
// the message.
std::string error_text(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? utf8_for_display(std::wstring(buffer, length)) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied", which can stand inside a longer message.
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

// Call it straight after the call that failed: another system call in between, even a CloseHandle,
// may replace the thread's code.
Status last_error() {
  return error_status(GetLastError());
}

// A missing name, STATUS_OBJECT_NAME_NOT_FOUND, maps to ERROR_FILE_NOT_FOUND and so to not_found,
// which Folder::look_up relies on to report a missing entry as a success.
Status nt_status(NTSTATUS status) {
  return error_status(RtlNtStatusToDosError(status));
}

Status link_refused() {
  return Status::failure(ErrorKind::link, "it is a link or a junction, which is not followed");
}

Status not_regular() {
  return Status::failure(ErrorKind::not_a_file, "not a regular file");
}

Status not_text() {
  return Status::failure(ErrorKind::other, "the name is not valid UTF-8");
}

}  // namespace fs::win32
