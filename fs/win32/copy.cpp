// The file copy on Windows: CopyFileA, after the source's size has been read (so that the copy
// pool can grow for large files as on every platform, and a copy that ends shorter than that
// is known for what it is); a read-only or hidden copy from an earlier run is replaced.
#include "fs/win32/win32.h"

namespace fs {
namespace {

bool size_of(const char* path, std::uint64_t& size, DWORD& attributes) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
  size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  attributes = data.dwFileAttributes;
  return true;
}

Status copy_once(const char* source, const std::string& target) {
  if (CopyFileA(source, target.c_str(), FALSE)) return {};
  const DWORD error = GetLastError();
  // A read-only or hidden copy from an earlier run cannot be replaced as it stands.
  const DWORD blocking = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  const DWORD attributes = GetFileAttributesA(target.c_str());
  if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      !(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & blocking) &&
      SetFileAttributesA(target.c_str(), attributes & ~blocking)) {
    if (CopyFileA(source, target.c_str(), FALSE)) return {};
    return win32::last_error();
  }
  return win32::error_status(error);
}

}  // namespace

Status copy_file(const char* source, const Folder& target_folder, const char* name,
                 SizeCallback on_size, void* user) {
  std::uint64_t size = 0;
  DWORD attributes = 0;
  if (!size_of(source, size, attributes)) return win32::last_error();
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
    return Status::failure(ErrorKind::not_a_file, "not a regular file");
  if (on_size != nullptr) on_size(size, user);
  const std::string target = target_folder.display(name);
  const Status copied = copy_once(source, target);
  if (!copied.ok()) return copied;
  // The system copies up to the end it finds; a source cut meanwhile gives a shorter copy.
  std::uint64_t made = 0;
  if (size_of(target.c_str(), made, attributes) && made < size) {
    DeleteFileA(target.c_str());
    return Status::failure(ErrorKind::changed, "the file shrank while it was copied");
  }
  return {};
}

}  // namespace fs
