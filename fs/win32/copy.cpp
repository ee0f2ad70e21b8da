// The file copy on Windows: CopyFileW between "\\?\" paths, after the source's size has been
// read (so that the copy pool can grow for large files as on every platform, and a copy that
// ends shorter than that is known for what it is); a read-only, hidden or system copy from an
// earlier run is replaced.
#include "fs/win32/win32.h"

namespace fs {
namespace {

bool size_of(const std::wstring& path, std::uint64_t& size, DWORD& attributes) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  attributes = data.dwFileAttributes;
  return true;
}

Status copy_once(const std::wstring& source, const std::wstring& target) {
  if (CopyFileW(source.c_str(), target.c_str(), FALSE)) return {};
  const DWORD error = GetLastError();
  // A read-only, hidden or system copy from an earlier run cannot be replaced as it stands.
  const DWORD blocking = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      !(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & blocking) &&
      SetFileAttributesW(target.c_str(), attributes & ~blocking)) {
    if (CopyFileW(source.c_str(), target.c_str(), FALSE)) return {};
    return win32::last_error();
  }
  return win32::error_status(error);
}

}  // namespace

Status copy_file(const char* source, const Folder& target_folder, const char* name,
                 SizeCallback on_size, void* user) {
  const std::wstring from = win32::walked_path(source);
  std::uint64_t size = 0;
  DWORD attributes = 0;
  if (!size_of(from, size, attributes)) return win32::last_error();
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
    return Status::failure(ErrorKind::not_a_file, "not a regular file");
  if (on_size != nullptr) on_size(size, user);
  const std::wstring& folder = target_folder.handle().full;
  const std::wstring target = folder + (folder.back() == L'\\' ? L"" : L"\\") + win32::widen(name);
  const Status copied = copy_once(from, target);
  if (!copied.ok()) return copied;
  // The system copies up to the end it finds; a source cut meanwhile gives a shorter copy.
  std::uint64_t made = 0;
  if (size_of(target, made, attributes) && made < size) {
    DeleteFileW(target.c_str());
    return Status::failure(ErrorKind::changed, "the file shrank while it was copied");
  }
  return {};
}

}  // namespace fs
