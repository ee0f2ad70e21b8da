// Files written whole on Windows: where one ends up (a link at the name keeps leading where it
// led), and its temporary, a file of the tool's own in that folder, made when the file is opened
// and marked to vanish with its handle until it is renamed over its name relative to that folder
// at commit (the commit's steps are fs/output_file.cpp's). Devices are written directly, and only
// at commit.
#include <vector>

#include "fs/platform.h"
#include "fs/temporary_name.h"
#include "fs/win32/win32.h"

namespace fs {

using win32::last_error;

struct OutputFile::State {
  win32::Handle file;     // the temporary once made, or the device once open
  std::wstring device;    // a device the user named, by its own path
  std::string temporary;  // the temporary's name, while it has one
};

OutputFile::OutputFile() : state_(std::make_unique<State>()) {}

// The temporary is marked for removal until commit: closing its handle removes it.
OutputFile::~OutputFile() = default;

namespace {

// The temporary beside the file's place, marked to vanish with its handle should the process
// end before commit.
Status make_temporary(const Folder& folder, win32::Handle& file, std::string& name) {
  win32::Open how;
  how.access = GENERIC_WRITE | DELETE;
  how.disposition = FILE_CREATE;
  how.options = FILE_NON_DIRECTORY_FILE;
  how.share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  for (int attempt = 0;; ++attempt) {
    name = fs::temporary_name();
    const Status created = win32::open_relative(folder.handle().folder.get(), name, how, file);
    if (created.ok()) break;
    if (created.kind != ErrorKind::exists || attempt >= 100) return created;
  }
  return win32::set_delete(file.get(), true);
}

// What is at `name` in `folder`, links followed: missing, or its handle.
Status open_existing(const Folder& folder, const std::wstring& name, win32::Handle& opened,
                     bool& exists, bool itself = false) {
  win32::Open how;
  how.options = FILE_OPEN_FOR_BACKUP_INTENT | (itself ? FILE_OPEN_REPARSE_POINT : 0);
  const Status status = win32::open_relative(folder.handle().folder.get(), name, how, opened);
  exists = status.ok();
  return status.kind == ErrorKind::not_found ? Status{} : status;
}

// Where a file reached through a link really is: the folder and name its final path gives,
// where that name is the very file `id` (a name the system trims or shortens is not).
bool final_place(HANDLE file, const FileId& id, Folder& folder, std::wstring& name) {
  const std::wstring path = win32::final_path(file);
  if (path.empty()) return false;
  const std::size_t last = path.find_last_of(L'\\');
  if (last == std::wstring::npos || last + 1 >= path.size()) return false;
  std::string above;
  if (!win32::to_utf8(path.substr(0, last), above)) return false;
  Result<Folder> there = Folder::open(above.c_str());
  if (!there.ok()) return false;
  win32::Handle found;
  bool exists = false;
  FileId found_id;
  DWORD attributes = 0;
  const std::wstring last_name = path.substr(last + 1);
  if (!open_existing(*there, last_name, found, exists).ok() || !exists ||
      !win32::identify(found.get(), found_id, attributes).ok() || found_id != id)
    return false;
  folder = std::move(*there);
  name = last_name;
  return true;
}

}  // namespace

Status OutputFile::open(const Folder& folder, const std::string& name, Links links) {
  State& state = *state_;
  std::wstring wide_name;
  if (!win32::to_wide(name, wide_name)) return win32::not_text();
  if (name.empty() || is_dot_name(name)) return win32::error_status(ERROR_ACCESS_DENIED);
  Result<Folder> here = folder.open_path(".");
  if (!here.ok()) return here.status();
  place_.folder = std::move(*here);
  place_.name = name;
  // A link kept at the name (its target not placed) is looked through again at commit.
  place_.looked = Links::follow;
  win32::Handle existing;
  bool exists = false;
  const Status looked =
      open_existing(place_.folder, wide_name, existing, exists, links == Links::refuse);
  if (!looked.ok()) return looked;
  if (exists) {
    DWORD attributes = 0;
    const Status identified = win32::identify(existing.get(), place_.replaced, attributes);
    if (!identified.ok()) return identified;
    if (links == Links::refuse && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return win32::link_refused();
    if (links == Links::refuse && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return win32::not_regular();
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return win32::error_status(ERROR_ACCESS_DENIED);
    if (GetFileType(existing.get()) != FILE_TYPE_DISK || (attributes & FILE_ATTRIBUTE_DEVICE)) {
      // A pipe or a device in the tree: written directly, and opened only at commit.
      place_.direct = true;
      return {};
    }
    place_.replaces = true;
    Folder real;
    std::wstring real_name;
    if (final_place(existing.get(), place_.replaced, real, real_name) &&
        win32::to_utf8(real_name, place_.name))
      place_.folder = std::move(real);
  }
  // Made and held now, so that a file that cannot be written there is known before anything
  // else is done. (A file marked for removal stays until its handle closes: whoever removes the
  // folder lets go of this first.)
  return make_temporary(place_.folder, state.file, state.temporary);
}

const std::string& OutputFile::temporary() const {
  return state_->temporary;
}

Status OutputFile::open_typed(const char* path) {
  State& state = *state_;
  const std::string typed(path);
  if (win32::is_device_name(typed)) {
    std::string device = typed;
    if (device.back() == ':') device.pop_back();
    place_.direct = true;
    place_.name = device;
    // The console by the name that opens its output for writing.
    const bool console = CompareStringOrdinal(win32::wide_for_display(device).c_str(), -1, L"CON",
                                              -1, TRUE) == CSTR_EQUAL;
    state.device = console ? L"CONOUT$" : L"\\\\.\\" + win32::wide_for_display(device);
    return {};
  }
  std::string name;
  const Result<Folder> folder = win32::open_folder_of(typed, name);
  if (!folder.ok()) return folder.status();
  return open(*folder, name);
}

namespace platform {

Status check_open(const OutputFile::State& file) {
  if (!file.file.valid()) return win32::error_status(ERROR_INVALID_HANDLE);
  return {};
}

Status write_all(OutputFile::State& file, const char* data, std::size_t size) {
  return win32::write_all(file.file.get(), data, size);
}

Status flush(OutputFile::State& file) {
  if (!FlushFileBuffers(file.file.get())) return last_error();
  return {};
}

// A file written whole gets the attributes of a new file: nothing to give it but the flush.
Status seal(OutputFile::State& file) {
  return flush(file);
}

Status take_name(OutputFile::State& file, const Folder& folder, const std::string& name) {
  std::wstring wide;
  if (!win32::to_wide(name, wide)) return win32::not_text();
  Status status = win32::set_delete(file.file.get(), false);
  if (!status.ok()) return status;
  const HANDLE at = folder.handle().folder.get();
  status = win32::rename_into(file.file.get(), at, wide, true);
  if (status.kind == ErrorKind::denied && win32::clear_read_only(at, wide))
    status = win32::rename_into(file.file.get(), at, wide, true);
  // Not at its name: marked again to vanish as its handle closes.
  if (!status.ok()) static_cast<void>(win32::set_delete(file.file.get(), true));
  return status;
}

// The temporary is marked for removal until its rename: closing its handle removes it.
Status close(OutputFile::State& file) {
  file.file.reset();
  file.temporary.clear();
  return {};
}

Status write_direct(OutputFile::State& file, const Folder& folder, const std::string& name,
                    const std::string& bytes) {
  if (!file.device.empty()) {
    file.file.reset(CreateFileW(file.device.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr));
    if (!file.file.valid()) return last_error();
  } else {
    std::wstring wide;
    if (!win32::to_wide(name, wide)) return win32::not_text();
    win32::Open how;
    how.access = GENERIC_WRITE;
    const Status opened = win32::open_relative(folder.handle().folder.get(), wide, how, file.file);
    if (!opened.ok()) return opened;
  }
  const Status status = win32::write_all(file.file.get(), bytes.data(), bytes.size());
  file.file.reset();
  return status;
}

}  // namespace platform

Status lock_file_shared(const char* path, Folder& holder) {
  const std::string typed(path);
  if (win32::is_device_name(typed)) return {};
  std::string name;
  Result<Folder> opened = win32::open_folder_of(typed, name);
  // What cannot be reached is told by the read that follows.
  if (!opened.ok()) return {};
  Folder folder = std::move(*opened);
  std::wstring wide;
  win32::Handle existing;
  bool exists = false;
  FileId id;
  DWORD attributes = 0;
  if (!win32::to_wide(name, wide) ||
      !open_existing(folder, wide, existing, exists).ok() || !exists ||
      !win32::identify(existing.get(), id, attributes).ok() ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(existing.get()) != FILE_TYPE_DISK)
    return {};
  // Held where a run or an update holds it: the place its link leads to.
  Folder real;
  std::wstring real_name;
  if (final_place(existing.get(), id, real, real_name) && win32::to_utf8(real_name, name))
    folder = std::move(real);
  win32::Handle file;
  win32::Open how;
  how.access = FILE_READ_DATA;
  how.options = FILE_NON_DIRECTORY_FILE;
  if (!win32::open_relative(folder.handle().folder.get(), name, how, file).ok()) return {};
  bool refused = false;
  if (!win32::lock_reading(file.get(), false, refused).ok())
    return refused ? Status::failure(ErrorKind::busy, "another process holds it") : Status{};
  // Taken after the file's lock, so that a run or an update that makes its mutex after this
  // look finds the lock.
  const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, win32::name_lock_key(folder, name).c_str());
  if (mutex != nullptr || GetLastError() != ERROR_FILE_NOT_FOUND) {
    if (mutex != nullptr) CloseHandle(mutex);
    return Status::failure(ErrorKind::busy, "another process holds it");
  }
  folder.handle().name_lock = std::move(file);
  holder = std::move(folder);
  return {};
}

bool is_standard_output(const char* path) {
  const std::string typed(path);
  if (win32::is_device_name(typed)) return false;
  BY_HANDLE_FILE_INFORMATION out;
  if (!GetFileInformationByHandle(GetStdHandle(STD_OUTPUT_HANDLE), &out)) return false;
  std::string name;
  const Result<Folder> folder = win32::open_folder_of(typed, name);
  if (!folder.ok()) return false;
  const Result<Folder::Found> found = folder->look_up(name, Links::follow);
  return found.ok() && found->type != FileType::missing &&
         found->id ==
             FileId{out.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(out.nFileIndexHigh) << 32) | out.nFileIndexLow};
}

}  // namespace fs
