// Folders on Windows: creating and removing them, the working directory, and open folders held
// by their full path as the system resolved it when they were opened.
#include <string>
#include <vector>

#include "fs/win32/win32.h"

namespace fs {

using win32::error_status;
using win32::last_error;

namespace {

// Identity and attributes through a handle; backup semantics let CreateFile open a directory.
Status identify(const char* path, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  const BOOL got = GetFileInformationByHandle(handle, &info);
  const Status status = got ? Status{} : last_error();
  CloseHandle(handle);
  return status;
}

DirectoryId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

Status full_path(const char* path, std::string& full) {
  const DWORD needed = GetFullPathNameA(path, 0, nullptr, nullptr);
  if (needed == 0) return last_error();
  std::vector<char> buffer(needed);
  const DWORD length = GetFullPathNameA(path, needed, buffer.data(), nullptr);
  if (length == 0 || length >= needed) return last_error();
  full.assign(buffer.data(), length);
  return {};
}

}  // namespace

Status directory_identity(const char* path, DirectoryId& id) {
  BY_HANDLE_FILE_INFORMATION info;
  const Status status = identify(path, info);
  if (!status.ok()) return status;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return error_status(ERROR_DIRECTORY);
  id = id_of(info);
  return {};
}

Status create_directory(const char* path) {
  if (!CreateDirectoryA(path, nullptr)) return last_error();
  return {};
}

Status remove_directory(const char* path) {
  if (!RemoveDirectoryA(path)) return last_error();
  return {};
}

FileType file_type(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileType::missing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileType::other;
  return FileType::regular;
}

Status get_current_directory(std::string& directory) {
  // Asked for the size first: the working directory may be longer than any fixed buffer.
  for (;;) {
    const DWORD needed = GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return last_error();
    std::vector<char> buffer(needed);
    const DWORD length = GetCurrentDirectoryA(needed, buffer.data());
    if (length == 0) return last_error();
    if (length < needed) {
      directory.assign(buffer.data(), length);
      return {};
    }
  }
}

Status set_current_directory(const char* path) {
  if (!SetCurrentDirectoryA(path)) return last_error();
  return {};
}

Folder::Folder() : handle_(std::make_unique<Handle>()) {}
Folder::~Folder() = default;
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;

Status Folder::open(const char* path, Folder& folder) {
  // Resolved now, against the working directory as it is now, exactly as the system would:
  // "C:x" and "\x" included.
  Handle& handle = *folder.handle_;
  Status status = full_path(path, handle.full);
  if (status.ok()) status = directory_identity(handle.full.c_str(), handle.id);
  return status;
}

Status Folder::enter() const {
  if (!SetCurrentDirectoryA(handle_->full.c_str())) return last_error();
  return {};
}

const DirectoryId& Folder::id() const {
  return handle_->id;
}

const std::string& Folder::display() const {
  return handle_->full;
}

std::string Folder::display(const std::string& name) const {
  return host_join(handle_->full, name);
}

Status Folder::check_writable() const {
  // A file that is gone again when its handle closes.
  const std::string probe =
      host_join(handle_->full, ".corvanex-probe-" + std::to_string(GetCurrentProcessId()));
  const HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  CloseHandle(file);
  return {};
}

Status Folder::lock_for_run() {
  // A named mutex for the folder's identity, whatever its spelling; the system closes it when
  // the process ends.
  const std::string name = "Global\\corvanex-run-" + std::to_string(handle_->id.volume) + "-" +
                           std::to_string(handle_->id.index);
  const HANDLE lock = CreateMutexA(nullptr, FALSE, name.c_str());
  if (lock == nullptr) return last_error();
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(lock);
    return Status::failure(ErrorKind::busy, "another run is writing into it");
  }
  handle_->run_lock = lock;
  return {};
}

Status Folder::remove_file(const std::string& name) const {
  if (!DeleteFileA(host_join(handle_->full, name).c_str())) return last_error();
  return {};
}

bool Folder::is_within(const DirectoryId& outer) const {
  // Up the folder's final path (junctions and links resolved), one component at a time.
  const HANDLE handle =
      CreateFileA(handle_->full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::vector<char> buffer(32768);
  const DWORD length =
      GetFinalPathNameByHandleA(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  CloseHandle(handle);
  std::string path =
      length > 0 && length < buffer.size() ? std::string(buffer.data(), length) : handle_->full;
  // The final path comes as "\\?\C:\..." or "\\?\UNC\server\share\...".
  if (path.compare(0, 8, "\\\\?\\UNC\\") == 0)
    path = "\\" + path.substr(7);
  else if (path.compare(0, 4, "\\\\?\\") == 0)
    path = path.substr(4);
  for (;;) {
    DirectoryId id;
    if (directory_identity(path.c_str(), id).ok() && id == outer) return true;
    const std::size_t last = path.find_last_of("\\/");
    // A root ("C:\\") has no folder above it.
    if (last == std::string::npos || last + 1 == path.size()) return false;
    path.resize(last == 2 && path[1] == ':' ? 3 : last);
  }
}

}  // namespace fs
