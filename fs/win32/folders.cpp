// Folders on Windows: creating and removing them, the working directory, and open folders held
// by their full path as the system resolved it when they were opened.
#include <string>
#include <vector>

#include "fs/win32/win32.h"

namespace fs {

using win32::child_of;
using win32::error_status;
using win32::last_error;

namespace {

// Identity and attributes through a handle; backup semantics let CreateFile open a directory.
Status identify(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

Status folder_identity(const std::wstring& path, DirectoryId& id) {
  BY_HANDLE_FILE_INFORMATION info;
  const Status status = identify(path, info);
  if (!status.ok()) return status;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return error_status(ERROR_DIRECTORY);
  id = id_of(info);
  return {};
}

// Where a path leads once every link and junction on it is resolved; empty where unknown.
std::wstring final_path(const std::wstring& path) {
  const HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::vector<wchar_t> buffer(32768);
  const DWORD length =
      GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  CloseHandle(handle);
  if (length == 0 || length >= buffer.size()) return {};
  std::wstring final(buffer.data(), length);
  while (final.size() > 7 && final.back() == L'\\') final.pop_back();
  return final;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

Status directory_identity(const char* path, DirectoryId& id) {
  return folder_identity(win32::walked_path(path), id);
}

Status create_directory(const char* path) {
  if (!CreateDirectoryW(win32::typed_path(path).c_str(), nullptr)) return last_error();
  return {};
}

Status remove_directory(const char* path) {
  if (!RemoveDirectoryW(win32::typed_path(path).c_str())) return last_error();
  return {};
}

FileType file_type(const char* path) {
  const DWORD attributes = GetFileAttributesW(win32::typed_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileType::missing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileType::other;
  return FileType::regular;
}

Status get_current_directory(std::string& directory) {
  // Asked for the size first: the working directory may be longer than any fixed buffer.
  for (;;) {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return last_error();
    std::vector<wchar_t> buffer(needed);
    const DWORD length = GetCurrentDirectoryW(needed, buffer.data());
    if (length == 0) return last_error();
    if (length < needed) {
      directory = win32::narrow(std::wstring(buffer.data(), length));
      return {};
    }
  }
}

Status set_current_directory(const char* path) {
  const std::wstring full = win32::full_path(path);
  if (!SetCurrentDirectoryW(win32::widen(path).c_str())) return last_error();
  win32::set_working_folder(full);
  return {};
}

Folder::Folder() : handle_(std::make_unique<Handle>()) {}
Folder::~Folder() = default;
Folder::Folder(Folder&&) noexcept = default;
Folder& Folder::operator=(Folder&&) noexcept = default;

Status Folder::open(const char* path, Folder& folder) {
  // Resolved now, against the working directory as it is now, exactly as the system would:
  // "C:x", "\x" and "Y:." included. Every later use goes by this full path.
  Handle& handle = *folder.handle_;
  std::wstring full = win32::full_path(path);
  if (full.empty()) return last_error();
  // "C:" may come back as "C:\folder\": names are joined to it with one separator.
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  handle.full = win32::long_form(full);
  handle.display = win32::narrow(full);
  return folder_identity(handle.full, handle.id);
}

Status Folder::enter() const {
  // The plain form: a working directory in the "\\?\" form would be passed on to programs
  // and taken in no other call; relative paths are joined to the long form by this layer.
  if (!SetCurrentDirectoryW(win32::widen(handle_->display).c_str()) &&
      !SetCurrentDirectoryW(handle_->full.c_str()))
    return last_error();
  win32::set_working_folder(win32::widen(handle_->display));
  return {};
}

const DirectoryId& Folder::id() const {
  return handle_->id;
}

const std::string& Folder::display() const {
  return handle_->display;
}

std::string Folder::display(const std::string& name) const {
  return host_join(handle_->display, name);
}

Status Folder::check_writable() const {
  // A file that is gone again when its handle closes.
  const std::wstring probe =
      child_of(handle_->full, ".corvanex-probe-" + std::to_string(GetCurrentProcessId()));
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  CloseHandle(file);
  return {};
}

Status Folder::lock_for_run() {
  // A named mutex for the folder's identity, whatever its spelling; the system closes it when
  // the process ends.
  const std::wstring name = L"Global\\corvanex-run-" + std::to_wstring(handle_->id.volume) + L"-" +
                            std::to_wstring(handle_->id.index);
  const HANDLE lock = CreateMutexW(nullptr, FALSE, name.c_str());
  if (lock == nullptr) return last_error();
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(lock);
    return Status::failure(ErrorKind::busy, "another run is writing into it");
  }
  handle_->run_lock = lock;
  return {};
}

Status Folder::remove_file(const std::string& name) const {
  if (!DeleteFileW(child_of(handle_->full, name).c_str())) return last_error();
  return {};
}

Status Folder::open_child(const std::string& name, bool create, Folder& child) const {
  const std::wstring full = child_of(handle_->full, name);
  DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES && create) {
    if (!CreateDirectoryW(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return last_error();
    attributes = GetFileAttributesW(full.c_str());
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  // A junction or a link leads anywhere: it is not followed. It is known by its attribute, or,
  // where the system does not mark it, by leading somewhere other than its own place.
  const Status link =
      Status::failure(ErrorKind::denied, "it is a link or a junction, which is not followed");
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return link;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return error_status(ERROR_DIRECTORY);
  const std::wstring above = final_path(handle_->full);
  const std::wstring here = final_path(full);
  if (above.empty() || here.empty() || !same_path(here, child_of(above, name))) return link;
  Handle& handle = *child.handle_;
  handle.full = full;
  handle.display = host_join(handle_->display, name);
  return folder_identity(handle.full, handle.id);
}

Status Folder::rename(const std::string& from, const std::string& to) const {
  if (!MoveFileExW(child_of(handle_->full, from).c_str(), child_of(handle_->full, to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return last_error();
  return {};
}

bool Folder::is_within(const DirectoryId& outer) const {
  // Up the folder's final path (junctions and links resolved), one component at a time.
  const HANDLE handle =
      CreateFileW(handle_->full.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::vector<wchar_t> buffer(32768);
  const DWORD length =
      GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  CloseHandle(handle);
  std::wstring path =
      length > 0 && length < buffer.size() ? std::wstring(buffer.data(), length) : handle_->full;
  // "\\?\C:\a\b": components come off the end down to the drive's root, "\\?\C:\".
  const std::size_t root = path.compare(0, 8, L"\\\\?\\UNC\\") == 0 ? 8 : 7;
  for (;;) {
    DirectoryId id;
    if (folder_identity(path, id).ok() && id == outer) return true;
    const std::size_t last = path.find_last_of(L'\\');
    if (path.size() <= root || last == std::wstring::npos) return false;
    path.resize(last < root ? root : last);
  }
}

}  // namespace fs
