// The file copy on Windows: the source opened from its held folder, the copy a new file of the
// tool's own created in the held target folder (never an open of what is at its name, so
// nothing is written through a link or into a file that another name shares), the bytes copied
// through the two handles, the source's attributes and times given to the copy. What was at
// the name is replaced by a rename onto it, which replaces a link itself.
#include <algorithm>
#include <memory>
#include <new>

#include "fs/win32/win32.h"

namespace fs {

namespace {

Status shrank() {
  return Status::failure(ErrorKind::changed, "the file shrank while it was copied");
}

Status stopped() {
  return Status::failure(ErrorKind::interrupted, "interrupted");
}

// Opens the regular file `name` in `folder` for reading, with what the system tells of it.
Status open_source(const Folder& folder, const std::string& name, win32::Handle& in,
                   BY_HANDLE_FILE_INFORMATION& info) {
  const Status opened = win32::open_for_reading(folder, name, in);
  if (!opened.ok()) return opened;
  if (!GetFileInformationByHandle(in.get(), &info)) return win32::last_error();
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
    return win32::not_regular();
  return {};
}

// A new file of the tool's own in `folder`: at `name` where that is free, else beside it.
Status create_new(HANDLE folder, const std::wstring& name, win32::Handle& out) {
  win32::Open how;
  how.access = GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  how.disposition = FILE_CREATE;
  how.options = FILE_NON_DIRECTORY_FILE;
  how.share = FILE_SHARE_READ | FILE_SHARE_DELETE;
  return win32::open_relative(folder, name, how, out);
}

Status create_temporary(HANDLE folder, win32::Handle& out, std::wstring& temporary) {
  for (int attempt = 0;; ++attempt) {
    temporary = win32::temporary_name();
    const Status created = create_new(folder, temporary, out);
    if (created.ok() || created.kind != ErrorKind::exists || attempt >= 100) return created;
  }
}

// Puts the file `out` at `name` in `folder`, replacing what is there (a read-only file, or a
// link itself).
Status take_place(HANDLE out, HANDLE folder, const std::wstring& name) {
  Status status = win32::rename_into(out, folder, name, true);
  if (status.kind == ErrorKind::denied && win32::clear_read_only(folder, name))
    status = win32::rename_into(out, folder, name, true);
  return status;
}

Status copy_bytes(HANDLE in, HANDLE out, std::uint64_t size, const CopyWatch* watch) {
  if (size == 0) return {};
  // Made for this copy, no larger than the file: a thread_local buffer's destructor ran at
  // thread exit on storage the runtime's thread-local emulation had already freed, and the
  // process crashed. A failure to get it is an error like any other.
  const std::size_t buffer_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, std::uint64_t{1} << 20));
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[buffer_size]);
  if (!buffer) return Status::failure(ErrorKind::no_resources, "not enough memory");
  while (size > 0) {
    if (watch != nullptr && watch->stop_requested()) return stopped();
    const DWORD wanted = static_cast<DWORD>(std::min<std::uint64_t>(size, buffer_size));
    DWORD got = 0;
    if (!ReadFile(in, buffer.get(), wanted, &got, nullptr))
      return of_side(win32::last_error(), CopySide::source);
    if (got == 0) return of_side(shrank(), CopySide::source);
    const Status written = win32::write_all(out, buffer.get(), got);
    if (!written.ok()) return written;
    if (watch != nullptr) watch->on_bytes(got);
    size -= got;
  }
  return {};
}

// The source's times, and the attributes a copy keeps (read-only only with `read_only`: a file
// marked so can no longer be removed through its handle should the copy fail).
Status finish_target(HANDLE out, const BY_HANDLE_FILE_INFORMATION& source, bool read_only) {
  FILE_BASIC_INFO basic{};
  basic.CreationTime.LowPart = source.ftCreationTime.dwLowDateTime;
  basic.CreationTime.HighPart = static_cast<LONG>(source.ftCreationTime.dwHighDateTime);
  basic.LastAccessTime.LowPart = source.ftLastAccessTime.dwLowDateTime;
  basic.LastAccessTime.HighPart = static_cast<LONG>(source.ftLastAccessTime.dwHighDateTime);
  basic.LastWriteTime.LowPart = source.ftLastWriteTime.dwLowDateTime;
  basic.LastWriteTime.HighPart = static_cast<LONG>(source.ftLastWriteTime.dwHighDateTime);
  constexpr DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  basic.FileAttributes =
      source.dwFileAttributes & kept & (read_only ? ~DWORD{0} : ~DWORD{FILE_ATTRIBUTE_READONLY});
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(out, FileBasicInfo, &basic, sizeof basic))
    return win32::last_error();
  return {};
}

// The renames of a whole copy's open file to its name.
class Renames final : public NameTaker {
 public:
  Renames(HANDLE out, HANDLE folder, const std::wstring& name)
      : out_(out), folder_(folder), name_(name) {}
  Status take_if_free() override { return win32::rename_into(out_, folder_, name_, false); }
  Status take_over() override { return take_place(out_, folder_, name_); }
  bool one_step() const override { return false; }

 private:
  HANDLE out_;
  HANDLE folder_;
  const std::wstring& name_;
};

// Puts a whole copy at its name, through the watch where there is one.
Status take_name(HANDLE out, HANDLE folder, const std::wstring& name, CopyWatch* watch) {
  Renames renames(out, folder, name);
  if (watch == nullptr) return renames.take_over();
  BY_HANDLE_FILE_INFORMATION copy;
  FileId id;
  if (GetFileInformationByHandle(out, &copy))
    id = {copy.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(copy.nFileIndexHigh) << 32) | copy.nFileIndexLow};
  return watch->place(id, renames);
}

}  // namespace

Status copy_file(const Folder& from, const std::string& name, const Folder& to,
                 const std::string& new_name, Replace replace, CopyWatch* watch) {
  std::wstring target;
  if (!win32::to_wide(new_name, target)) return of_side(win32::not_text(), CopySide::copy);
  win32::Handle in;
  BY_HANDLE_FILE_INFORMATION info;
  const Status opened = open_source(from, name, in, info);
  if (!opened.ok()) return of_side(opened, CopySide::source);
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (watch != nullptr)
    watch->on_source(
        size, {info.dwVolumeSerialNumber,
               (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow});

  const HANDLE folder = to.handle().folder.get();
  win32::Handle out;
  std::wstring temporary;  // a whole copy's own name until it takes its place
  std::string unfinished = new_name;
  if (replace != Replace::whole) {
    Status created = create_new(folder, target, out);
    if (created.kind == ErrorKind::exists && replace == Replace::direct) {
      // Something is at the name (an earlier copy, a link, a file another name shares): a new
      // file takes its place now, and the copy is written into it.
      created = create_temporary(folder, out, temporary);
      if (created.ok()) {
        created = take_place(out.get(), folder, target);
        if (!created.ok()) static_cast<void>(win32::set_delete(out.get(), true));
      }
    }
    if (!created.ok()) return of_side(created, CopySide::copy);
  } else {
    // Gone with its handle should the process end before it is whole.
    Status created = create_temporary(folder, out, temporary);
    if (created.ok()) created = win32::set_delete(out.get(), true);
    if (!created.ok()) return of_side(created, CopySide::copy);
    static_cast<void>(win32::to_utf8(temporary, unfinished));  // ASCII of our own: always text
  }
  Status status;
  {
    // A second interruption removes what is left of a copy under way.
    const Unfinished under_way(to, unfinished);
    status = copy_bytes(in.get(), out.get(), size, watch);
    if (status.ok()) status = finish_target(out.get(), info, false);
    // On the disk before the table or the summary, where its volume is not flushed as a whole
    // at the end; a whole copy takes its name at once, and is on the disk with that flush.
    if (status.ok() && !win32::volume_flushes(to) && !FlushFileBuffers(out.get()))
      status = win32::last_error();
    if (status.ok() && replace == Replace::whole) {
      status = win32::set_delete(out.get(), false);
      if (status.ok()) status = take_name(out.get(), folder, target, watch);
    }
    if (!status.ok()) static_cast<void>(win32::set_delete(out.get(), true));
    if (status.ok() && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
      status = finish_target(out.get(), info, true);
  }
  out.reset();
  // What is not told of the source is of the copy: its bytes, times, flush and name.
  return of_side(status, CopySide::copy);
}

std::size_t remove_left_temporaries(const Folder&) {
  // A whole copy's temporary is marked for deletion until it takes its name.
  return 0;
}

}  // namespace fs
