// Folders on Windows: held by handle, so that a folder stays the folder it was whatever happens
// to its path, and everything below it reached by one name at a time through opens relative
// to it. A folder opened where links are refused is checked twice: on its own handle (a link or
// junction opened as itself), and as its folder lists it (where the system follows links
// whatever the open asks, as Wine does).
#include <algorithm>
#include <string>
#include <vector>

#include "fs/platform.h"
#include "fs/win32/win32.h"

namespace fs {

const std::uint32_t bits_not_kept = 0xFFFFFFFF;
const std::int64_t time_units_per_second = 10000000;  // 100 ns, as FILETIME counts

using win32::error_status;
using win32::last_error;

namespace {

win32::Open folder_open(Links links) {
  win32::Open how;
  how.access = win32::folder_access;
  how.options = FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT |
                (links == Links::refuse ? FILE_OPEN_REPARSE_POINT : 0);
  return how;
}

std::wstring joined(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  return folder + (folder.back() == L'\\' ? L"" : L"\\") + name;
}

// Fills `handle` from an open folder handle.
Result<Folder> hold(win32::Handle opened, std::wstring full, std::string display) {
  DWORD attributes = 0;
  FileId id;
  const Status identified = win32::identify(opened.get(), id, attributes);
  if (!identified.ok()) return identified;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return error_status(ERROR_DIRECTORY);
  std::unique_ptr<Folder::Handle, Folder::Release> handle(new Folder::Handle());
  handle->folder = std::move(opened);
  handle->full = std::move(full);
  return Folder(std::move(handle), id, std::move(display));
}

// Fails with `link` where `name` in `folder`, just opened as `opened`, is a link or junction,
// or was exchanged for one around the open.
Status refuse_links(HANDLE folder, const std::wstring& name, HANDLE opened) {
  FileId id;
  DWORD attributes = 0;
  const Status identified = win32::identify(opened, id, attributes);
  if (!identified.ok()) return identified;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !win32::entry_is_plain(folder, name, id))
    return win32::link_refused();
  return {};
}

// Renames the entry `from` in `folder` (a link itself, never what it leads to) to `to`; over
// what `to` names where `replace` (a read-only file included, as POSIX replaces one), else
// failing with `exists` where it names anything.
Status rename_entry(HANDLE folder, const std::string& from, const std::string& to, bool replace) {
  std::wstring source, target;
  if (!win32::to_wide(from, source) || !win32::to_wide(to, target)) return win32::not_text();
  win32::Open how;
  how.access = DELETE | FILE_READ_ATTRIBUTES;
  how.options = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT;
  win32::Handle opened;
  Status status = win32::open_relative(folder, source, how, opened);
  if (!status.ok()) return status;
  status = win32::rename_into(opened.get(), folder, target, replace);
  if (replace && status.kind == ErrorKind::denied && win32::clear_read_only(folder, target))
    status = win32::rename_into(opened.get(), folder, target, true);
  return status;
}

bool plain_names(const std::string& path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('\\', start);
    const std::string part = path.substr(start, end == std::string::npos ? end : end - start);
    if (part.empty() || is_dot_name(part)) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace

Status create_directory(const char* path) {
  std::wstring wide;
  if (!win32::to_wide(path, wide)) return win32::not_text();
  const std::wstring full = win32::full_path(wide);
  if (!CreateDirectoryW(win32::long_form(full.empty() ? wide : full).c_str(), nullptr))
    return last_error();
  return {};
}

Status remove_directory(const char* path) {
  std::wstring wide;
  if (!win32::to_wide(path, wide)) return win32::not_text();
  const std::wstring full = win32::full_path(wide);
  const std::wstring long_path = win32::long_form(full.empty() ? wide : full);
  // Gone from its folder at once where the system can (a folder this process still holds would
  // otherwise stay until its last handle closes, and keep the folder above from being removed).
  win32::Handle folder(
      CreateFileW(long_path.c_str(), DELETE, win32::share_all, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  struct {
    DWORD Flags;
  } now{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
  constexpr auto disposition_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);  // Windows 10 1607
  if (folder.valid() && SetFileInformationByHandle(folder.get(), disposition_ex, &now, sizeof now))
    return {};
  folder.reset();
  if (!RemoveDirectoryW(long_path.c_str())) return last_error();
  return {};
}

void Folder::Release::operator()(Handle* handle) const {
  delete handle;
}

const Folder::Handle& Folder::closed() {
  static const Handle none;
  return none;
}

Result<Folder> Folder::open(const char* path) {
  // Resolved now, against the working directory as it is now, exactly as the system would:
  // "C:x", "\x" and "Y:." included.
  std::wstring typed;
  if (!win32::to_wide(path, typed)) return win32::not_text();
  std::wstring full = win32::full_path(typed);
  if (full.empty()) return last_error();
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  const std::wstring long_path = win32::long_form(full);
  win32::Handle opened(CreateFileW(long_path.c_str(), win32::folder_access, win32::share_all,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened.valid()) {
    const DWORD error = GetLastError();
    // A file where a folder on the path should be is "not a folder", as POSIX tells it, not a
    // missing path: the nearest part of the path that is there says which.
    if (error == ERROR_PATH_NOT_FOUND) {
      for (std::size_t end = long_path.find_last_of(L'\\'); end != std::wstring::npos && end > 4;
           end = long_path.find_last_of(L'\\', end - 1)) {
        const DWORD attributes = GetFileAttributesW(long_path.substr(0, end).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
          return win32::error_status(ERROR_DIRECTORY);
        break;
      }
    }
    return win32::error_status(error);
  }
  return hold(std::move(opened), long_path, win32::utf8_for_display(full));
}

Result<Folder> Folder::open_folder(const std::string& name, Links links) const {
  std::wstring wide;
  if (!win32::to_wide(name, wide)) return win32::not_text();
  win32::Handle opened;
  const Status status =
      win32::open_relative(handle().folder.get(), wide, folder_open(links), opened);
  if (!status.ok()) return status;
  if (links == Links::refuse) {
    const Status plain = refuse_links(handle().folder.get(), wide, opened.get());
    if (!plain.ok()) return plain;
  }
  return hold(std::move(opened), joined(handle().full, wide), display(name));
}

Result<Folder> Folder::open_or_create_folder(const std::string& name, bool& created) const {
  created = false;
  std::wstring wide;
  if (!win32::to_wide(name, wide)) return win32::not_text();
  win32::Open how = folder_open(Links::refuse);
  how.disposition = FILE_OPEN_IF;
  win32::Handle opened;
  const Status status = win32::open_relative(handle().folder.get(), wide, how, opened, &created);
  if (!status.ok()) return status;
  const Status plain = refuse_links(handle().folder.get(), wide, opened.get());
  if (!plain.ok()) return plain;
  return hold(std::move(opened), joined(handle().full, wide), display(name));
}

Result<Folder> Folder::open_path(const std::string& path) const {
  const std::string host = host_path(path.c_str());
  if (host.empty() || host == ".") {
    // This folder again, through its own handle.
    win32::Open how = folder_open(Links::follow);
    win32::Handle opened;
    const Status status = win32::open_relative(handle().folder.get(), std::wstring(), how, opened);
    if (!status.ok()) return status;
    return hold(std::move(opened), handle().full, display());
  }
  if (win32::is_separator(host[0]) || names_a_drive(host)) return open(host.c_str());
  if (!plain_names(host)) {
    // "." and ".." are no names to the system's relative opens: resolved from this folder's
    // path as a typed path is.
    const std::string full = win32::utf8_for_display(handle().full);
    return open(host_join(full, host).c_str());
  }
  std::wstring wide;
  if (!win32::to_wide(host, wide)) return win32::not_text();
  win32::Handle opened;
  const Status status =
      win32::open_relative(handle().folder.get(), wide, folder_open(Links::follow), opened);
  if (!status.ok()) return status;
  return hold(std::move(opened), joined(handle().full, wide), display(host));
}

// The system has no open that stays beneath a folder: the folder reached is judged by its final
// path, component by component (Folder::is_within).
std::optional<Result<Folder>> platform::open_beneath(const Folder&, const std::string&) {
  return std::nullopt;
}

Result<Folder> Folder::open_below(const std::string& path) const {
  // One open relative to this handle: the system goes down the names itself.
  std::string host = path;
  std::replace(host.begin(), host.end(), '/', '\\');
  std::wstring wide;
  if (!win32::to_wide(host, wide)) return win32::not_text();
  win32::Handle opened;
  const Status status =
      win32::open_relative(handle().folder.get(), wide, folder_open(Links::follow), opened);
  if (!status.ok()) return status;
  return hold(std::move(opened), joined(handle().full, wide), display(host));
}

Result<Folder::Found> Folder::look_up(const std::string& name, Links links) const {
  win32::Open how;
  how.options =
      FILE_OPEN_FOR_BACKUP_INTENT | (links == Links::refuse ? FILE_OPEN_REPARSE_POINT : 0);
  win32::Handle opened;
  const Status status = win32::open_relative(handle().folder.get(), name, how, opened);
  if (!status.ok()) return status.kind == ErrorKind::not_found ? Result<Found>(Found{}) : status;
  DWORD attributes = 0;
  Found found;
  const Status identified = win32::identify(opened.get(), found.id, attributes);
  if (!identified.ok()) return identified;
  if (links == Links::refuse && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    found.type = FileType::other;
  else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    found.type = FileType::folder;
  else if (GetFileType(opened.get()) != FILE_TYPE_DISK || (attributes & FILE_ATTRIBUTE_DEVICE))
    found.type = FileType::other;
  else
    found.type = FileType::regular;
  return found;
}

Result<FileStamp> Folder::stamp(const std::string& name, Links links) const {
  FileStamp stamp;
  const Result<Found> looked = look_up(name, links);
  if (!looked.ok()) return looked.status();
  if (looked->type == FileType::missing) return stamp;
  stamp.type = looked->type;
  if (stamp.type != FileType::regular) return stamp;
  win32::Open how;
  how.access = FILE_READ_ATTRIBUTES;
  how.options =
      FILE_OPEN_FOR_BACKUP_INTENT | (links == Links::refuse ? FILE_OPEN_REPARSE_POINT : 0);
  win32::Handle opened;
  const Status status = win32::open_relative(handle().folder.get(), name, how, opened);
  if (!status.ok()) return status;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(opened.get(), &info)) return win32::last_error();
  stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  // The attributes a copy is given (the archive bit comes and goes with writes).
  stamp.bits = info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                        FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  stamp.id = {info.dwVolumeSerialNumber,
              (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return stamp;
}

Status Folder::enter() const {
  // Windows enters a folder by path alone: first by where the held folder is now (the start
  // folder may have been moved during the run), then by the paths it was reached by. The plain
  // form where it works: a working directory in the "\\?\" form would be passed on to programs
  // and taken in no other call.
  std::wstring now = win32::final_path(handle().folder.get());
  if (now.compare(0, 8, L"\\\\?\\UNC\\") == 0)
    now = L"\\" + now.substr(7);
  else if (now.compare(0, 4, L"\\\\?\\") == 0)
    now.erase(0, 4);
  if (!now.empty() && SetCurrentDirectoryW(now.c_str())) return {};
  if (!SetCurrentDirectoryW(win32::wide_for_display(display()).c_str()) &&
      !SetCurrentDirectoryW(handle().full.c_str()))
    return last_error();
  return {};
}

Status Folder::check_writable() const {
  // A file that is gone again when its handle closes.
  win32::Open how;
  how.access = GENERIC_WRITE | DELETE;
  how.disposition = FILE_CREATE;
  how.options = FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE;
  win32::Handle probe;
  return win32::open_relative(handle().folder.get(), win32::temporary_name(), how, probe);
}

Status Folder::lock_for_run() {
  if (handle_ == nullptr) return error_status(ERROR_INVALID_HANDLE);
  // A named mutex for the folder's identity, whatever its spelling; the system closes it when
  // the process ends.
  const std::wstring name =
      L"Global\\corvanex-run-" + std::to_wstring(id().volume) + L"-" + std::to_wstring(id().index);
  win32::Handle lock(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!lock.valid()) return last_error();
  if (GetLastError() == ERROR_ALREADY_EXISTS)
    return Status::failure(ErrorKind::busy, "another run is writing into it");
  handle_->run_lock = std::move(lock);
  return {};
}

namespace win32 {

std::wstring name_lock_key(const Folder& folder, const std::string& name) {
  // The folder's identity and the name with its letters folded (Windows takes "T.txt" for
  // "t.txt"), hashed to a fixed length.
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    hash *= 1099511628211u;
  }
  return L"Global\\corvanex-file-" + std::to_wstring(folder.id().volume) + L"-" +
         std::to_wstring(folder.id().index) + L"-" + std::to_wstring(hash);
}

Status lock_reading(HANDLE file, bool alone, bool& refused) {
  OVERLAPPED at{};
  at.OffsetHigh = reading_lock_at;
  refused = false;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (alone ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(file, flags, 0, 1, 0, &at)) return {};
  refused = GetLastError() == ERROR_LOCK_VIOLATION;
  return last_error();
}

}  // namespace win32

Status Folder::lock_name(const std::string& name) const {
  if (handle_ == nullptr) return error_status(ERROR_INVALID_HANDLE);  // not the empty one's
  // A named mutex, which every session of the machine sees; the system closes it when the
  // process ends.
  win32::Handle lock(CreateMutexW(nullptr, FALSE, win32::name_lock_key(*this, name).c_str()));
  if (!lock.valid()) return last_error();
  if (GetLastError() == ERROR_ALREADY_EXISTS)
    return Status::failure(ErrorKind::busy, "another process holds it");
  // A reader (verify, restore) that came first holds the file shared: refused while it does.
  // The lock is not kept: a file held open could not be replaced; a reader that comes later
  // finds the mutex.
  win32::Open how;
  how.access = FILE_READ_DATA;
  how.options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT;
  win32::Handle file;
  if (win32::open_relative(handle().folder.get(), name, how, file).ok()) {
    bool refused = false;
    if (win32::lock_reading(file.get(), true, refused).ok()) {
      OVERLAPPED at{};
      at.OffsetHigh = win32::reading_lock_at;
      UnlockFileEx(file.get(), 0, 1, 0, &at);
    } else if (refused) {
      return Status::failure(ErrorKind::busy, "another process holds it");
    }
  }
  handle().name_lock = std::move(lock);
  return {};
}

Status Folder::rename_new(const std::string& from, const std::string& to) const {
  return rename_entry(handle().folder.get(), from, to, false);
}

Status Folder::remove(const std::string& name, bool folder) const {
  std::wstring wide;
  if (!win32::to_wide(name, wide)) return win32::not_text();
  win32::Open how;
  how.access = DELETE | FILE_READ_ATTRIBUTES;
  how.options = FILE_OPEN_REPARSE_POINT | (folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
  win32::Handle opened;
  Status status = win32::open_relative(handle().folder.get(), wide, how, opened);
  if (!status.ok()) return status;
  status = win32::set_delete(opened.get(), true);
  // A read-only file is removed as POSIX removes it: the attribute is no lock against it.
  if (status.kind == ErrorKind::denied && !folder &&
      win32::clear_read_only(handle().folder.get(), wide))
    status = win32::set_delete(opened.get(), true);
  return status;
}

Status Folder::rename(const std::string& from, const std::string& to) const {
  return rename_entry(handle().folder.get(), from, to, true);
}

bool Folder::is_within(const FileId& outer) const {
  // Up the folder's final path (junctions and links resolved), one component at a time, each
  // known by its identity. The path is the system's name for the folder when it was asked (Wine
  // makes it from the name the folder was opened by), and a folder on it may have been exchanged
  // since: each step must still hold, as a plain entry, the folder it came up from.
  if (id() == outer) return true;
  std::wstring path = win32::final_path(handle().folder.get());
  if (path.empty()) path = handle().full;
  // "\\?\C:\a\b": components come off the end down to the drive's root, "\\?\C:\".
  const std::size_t root = path.compare(0, 8, L"\\\\?\\UNC\\") == 0 ? 8 : 7;
  FileId below = id();
  for (;;) {
    const std::size_t last = path.find_last_of(L'\\');
    if (path.size() <= root || last == std::wstring::npos) return false;
    const std::wstring name = path.substr(last + 1);
    path.resize(last < root ? root : last);
    win32::Handle above(CreateFileW(path.c_str(), win32::folder_access, win32::share_all, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FileId id;
    DWORD attributes = 0;
    if (!above.valid() || !win32::entry_is_plain(above.get(), name, below) ||
        !win32::identify(above.get(), id, attributes).ok())
      return false;
    if (id == outer) return true;
    below = id;
  }
}

namespace win32 {

Handle open_volume(const Folder& folder) {
  std::vector<wchar_t> root(MAX_PATH + 1);
  if (!GetVolumePathNameW(folder.handle().full.c_str(), root.data(),
                          static_cast<DWORD>(root.size())))
    return Handle();
  std::wstring volume(root.data());
  if (volume.compare(0, 4, L"\\\\?\\") == 0) volume.erase(0, 4);
  if (volume.size() != 3 || volume[1] != L':') return Handle();
  return Handle(CreateFileW((L"\\\\.\\" + volume.substr(0, 2)).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr));
}

bool volume_flushes(const Folder& folder) {
  int known = folder.handle().volume_flushes.load();
  if (known < 0) {
    known = open_volume(folder).valid() ? 1 : 0;
    folder.handle().volume_flushes.store(known);
  }
  return known == 1;
}

}  // namespace win32

Status Folder::flush_file_system() const {
  // The whole volume in one request where the process may ask for it (an administrator's);
  // elsewhere each copy was flushed before its handle closed.
  if (!win32::volume_flushes(*this)) return {};
  const win32::Handle device = win32::open_volume(*this);
  if (!device.valid()) return {};
  // Only a failure of the disk itself is one; a volume that takes no such request is no failure.
  if (!FlushFileBuffers(device.get())) {
    const DWORD error = GetLastError();
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == ERROR_IO_DEVICE ||
        error == ERROR_CRC)
      return win32::error_status(error);
  }
  return {};
}

}  // namespace fs
