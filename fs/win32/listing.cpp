// Folder listings on Windows: read through the held handle (no open of its own, a round trip
// saved on a share), or through a handle opened from it where it was listed before, in large
// batches, each
// entry with its name, attributes and file ID (FileIdBothDirectoryInfo), so that a subfolder's
// identity comes with the listing. Only a folder that is a link or junction is opened, links
// followed, for the identity of where it leads. Files the mask does not take are passed over
// as they are read.
#include <vector>

#include "fs/win32/win32.h"

namespace fs {
namespace {

constexpr std::size_t batch_bytes = 64 << 10;  // as much as network redirectors take in one

// Reads the next batch into `buffer`; false at the end. The first asks for the listing from
// its start.
bool next_batch(HANDLE folder, bool first, std::vector<LONGLONG>& buffer, Status& status) {
  if (GetFileInformationByHandleEx(
          folder, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo, buffer.data(),
          static_cast<DWORD>(buffer.size() * sizeof(LONGLONG))))
    return true;
  const DWORD error = GetLastError();
  // The root of an empty drive has not even "." and "..".
  if (error != ERROR_NO_MORE_FILES && !(first && error == ERROR_FILE_NOT_FOUND))
    status = win32::error_status(error);
  return false;
}

// The handle to list `held` through: its own the first time, else it opened again as itself
// into `own`.
Status open_for_listing(const Folder& held, win32::Handle& own, HANDLE& folder) {
  const Folder::Handle& handle = held.handle();
  if (!handle.listed.exchange(true)) {
    folder = handle.folder.get();
    return {};
  }
  win32::Open how;
  how.access = FILE_LIST_DIRECTORY | FILE_TRAVERSE;
  how.options = FILE_DIRECTORY_FILE;
  const Status status = win32::open_relative(handle.folder.get(), std::wstring(), how, own);
  folder = own.get();
  return status;
}

}  // namespace

Listing Folder::list(const char* mask) const {
  Listing listing;
  win32::Handle own;
  HANDLE folder = nullptr;
  listing.status = open_for_listing(*this, own, folder);
  if (!listing.status.ok()) return listing;
  std::vector<LONGLONG> buffer(batch_bytes / sizeof(LONGLONG));
  for (bool first = true; next_batch(folder, first, buffer, listing.status); first = false) {
    const char* at = reinterpret_cast<const char*>(buffer.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const std::wstring wide(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (!is_dot_name(wide.data(), wide.size())) {
        std::string name;
        if (!win32::to_utf8(wide, name)) {
          // No text names it, so nothing could reach it again by name.
          listing.status =
              Status::failure(ErrorKind::other, "it holds a name that is not valid Unicode: " +
                                                    win32::utf8_for_display(wide));
          listing.entries.clear();
          return listing;
        }
        Listing::Entry found;
        const DWORD attributes = entry->FileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          found.folder = true;
          found.has_id = true;
          found.id = {id().volume, static_cast<std::uint64_t>(entry->FileId.QuadPart)};
          found.size = static_cast<std::uint64_t>(entry->EndOfFile.QuadPart);
        } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
          // A link or junction to a folder counts as what it leads to; one that leads nowhere,
          // or to a file, as a file.
          win32::Open how;
          how.options = FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT;
          win32::Handle target;
          DWORD target_attributes = 0;
          if (win32::open_relative(folder, wide, how, target).ok() &&
              win32::identify(target.get(), found.id, target_attributes).ok()) {
            found.folder = true;
            found.has_id = true;
          }
        }
        if (found.folder || wildcard_match(mask, name.c_str())) listing.add(name, found);
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  listing.finish();
  return listing;
}

bool listings_tell_regular_files() {
  return false;  // an open looks at nothing before it: knowing a type ahead saves nothing
}

Status Folder::check_listable() const {
  win32::Handle own;
  HANDLE folder = nullptr;
  Status status = open_for_listing(*this, own, folder);
  if (!status.ok()) return status;
  std::vector<LONGLONG> buffer(4096 / sizeof(LONGLONG));
  next_batch(folder, true, buffer, status);
  return status;
}

}  // namespace fs
