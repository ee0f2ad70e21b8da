// Handles on Windows: opens relative to a held folder through the native call (the form of
// openat that Windows has), identities read from open handles, renames and removals through
// the handle of what was opened.
#include <memory>
#include <vector>

#include "fs/temporary_name.h"
#include "fs/win32/win32.h"

// Wraps the native and handle-based calls that the folder code is built from. open_relative turns
// a held folder and a name into an owned Handle; identify, set_delete and rename_into then act on
// what was opened, whatever its path has become. clear_read_only and entry_is_plain make
// short-lived opens of their own through open_relative. Failures come back as a Status, or as
// false or an empty string where the caller has another way to go on.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK,
                                               PVOID, ULONG, FILE_INFORMATION_CLASS, BOOLEAN,
                                               PUNICODE_STRING, BOOLEAN);

namespace fs::win32 {

namespace {

// This class lists a file's index beside its attributes, so entry_is_plain gets both from one
// query; its records have the layout of FILE_ID_BOTH_DIR_INFO.
constexpr auto file_id_both_directory_information = static_cast<FILE_INFORMATION_CLASS>(37);
constexpr ULONG_PTR file_created = 2;  // IO_STATUS_BLOCK.Information after FILE_OPEN_IF

}  // namespace

// Takes ownership of the new handle after closing the old one, so it must not be given the handle
// it already holds.
void Handle::reset(HANDLE handle) {
  if (valid()) CloseHandle(handle_);
  handle_ = handle;
}

// An empty name opens `folder` itself again, as a new handle with its own access and listing
// state. `opened` and `created` are written only on success.
Status open_relative(HANDLE folder, const std::wstring& name, const Open& how, Handle& opened,
                     bool* created) {
  // UNICODE_STRING counts bytes in 16 bits, so a longer name would wrap in the casts below. The
  // limit of 0xFFF0 is 65520 bytes, or 32760 UTF-16 units; one unit more fails as too_long.
  if (name.size() * sizeof(wchar_t) > 0xFFF0) return error_status(ERROR_FILENAME_EXCED_RANGE);
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  // FILE_SYNCHRONOUS_IO_NONALERT needs SYNCHRONIZE access, hence its addition to whatever the
  // caller asks. Together they let ReadFile and WriteFile work on the handle without an
  // OVERLAPPED.
  const NTSTATUS status = NtCreateFile(&handle, how.access | SYNCHRONIZE, &attributes, &io, nullptr,
                                       FILE_ATTRIBUTE_NORMAL, how.share, how.disposition,
                                       how.options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) return nt_status(status);
  opened.reset(handle);
  if (created != nullptr) *created = io.Information == file_created;
  return {};
}

Status open_relative(HANDLE folder, const std::string& name, const Open& how, Handle& opened,
                     bool* created) {
  std::wstring wide;
  if (!to_wide(name, wide)) return not_text();
  return open_relative(folder, wide, how, opened, created);
}

Status identify(HANDLE handle, FileId& id, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return last_error();
  // The index is joined from two halves: high 1 and low 2 give 0x100000002. It identifies a file
  // only together with the volume's serial number.
  id = {info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  attributes = info.dwFileAttributes;
  return {};
}

// The handle needs DELETE access. This only sets or clears the mark; the entry goes once the
// handles to the file are closed. A read-only file is refused, which Folder::remove answers with
// clear_read_only and a second try.
Status set_delete(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
    return last_error();
  return {};
}

Status rename_into(HANDLE handle, HANDLE folder, const std::wstring& name, bool replace) {
  // The native call: the Win32 one refuses a RootDirectory under Wine.
  const std::size_t size = sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t);
  const auto buffer = std::make_unique<char[]>(size);
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.get());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = folder;
  // Counted in bytes without a terminator: "ab" gives 4.
  rename->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), rename->FileName);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtSetInformationFile(handle, &io, rename, static_cast<ULONG>(size), FileRenameInformation);
  if (!NT_SUCCESS(status)) return nt_status(status);
  return {};
}

// True only if the attribute was set and is now cleared, so a caller repeats its refused operation
// only when something has changed.
bool clear_read_only(HANDLE folder, const std::wstring& name) {
  Handle file;
  Open how;
  how.access = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  how.options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
  if (!open_relative(folder, name, how, file).ok()) return false;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  // Zero attributes would mean "leave as they are", and a file whose sole attribute was read-only
  // would stay so.
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  // Zero times likewise leave the file's times untouched.
  basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
  basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
  return SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic) != 0;
}

// Asks the folder's own listing whether `name` is still the file known as `id` and no reparse
// point. A failed open or query also gives false, so callers refuse what they cannot confirm.
bool entry_is_plain(HANDLE folder, const std::wstring& name, const FileId& id) {
  // A handle of its own: a listing's name is fixed by the first query on a handle.
  Handle own;
  Open how;
  how.access = FILE_LIST_DIRECTORY;
  how.options = FILE_DIRECTORY_FILE;
  if (!open_relative(folder, std::wstring(), how, own).ok()) return false;
  // LONGLONG elements give the record its 8-byte alignment; 520 bytes leave room for a name of 260
  // units, and the 7 rounds up to whole elements.
  std::vector<LONGLONG> buffer((sizeof(FILE_ID_BOTH_DIR_INFO) + 520 + 7) / 8);
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      NtQueryDirectoryFile(own.get(), nullptr, nullptr, nullptr, &io, buffer.data(),
                           static_cast<ULONG>(buffer.size() * sizeof(LONGLONG)),
                           file_id_both_directory_information, TRUE, &text, TRUE);
  if (!NT_SUCCESS(status)) return false;
  const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data());
  // The record carries no volume serial, so only the index is compared.
  return !(entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         static_cast<std::uint64_t>(entry->FileId.QuadPart) == id.index;
}

// Widened char by char, which is right only while the name is ASCII.
std::wstring temporary_name() {
  const std::string name = fs::temporary_name();
  return std::wstring(name.begin(), name.end());
}

Status write_all(HANDLE handle, const char* data, std::size_t size) {
  while (size > 0) {
    // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // three full writes. Advancing by `written` also covers a short write.
    const DWORD chunk = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr)) return last_error();
    data += written;
    size -= written;
  }
  return {};
}

std::wstring final_path(HANDLE handle) {
  // The longest path the system holds, in UTF-16 units (whose bytes a UNICODE_STRING counts).
  std::vector<wchar_t> buffer(32767);
  const DWORD length =
      GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  // A length not below the buffer's size is the size needed, not a path. Empty tells callers to
  // fall back on the path they hold.
  if (length == 0 || length >= buffer.size()) return {};
  return std::wstring(buffer.data(), length);
}

}  // namespace fs::win32
