// What the Win32 sources of the file-system layer share: error codes as a Status, the strict
// UTF-8 conversions at the seam, handles that close themselves, opens relative to a held folder
// (the native NtCreateFile, which takes a name literally: no trimming of trailing dots or
// spaces, no device names, no short name taken for another file by spelling), and what an open
// Folder holds.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "fs/fs.h"

namespace fs::win32 {

// Where the wide command line holds an argument that is not valid text: its index, else 0. The
// process's own, as its command line is: set once by the wrapped main, before main runs.
std::size_t& invalid_argument();

// The kind and the system's text (without its line end and final period) for an error code.
Status error_status(DWORD error);
// The same for GetLastError().
Status last_error();
// The same for a native status, through the Win32 code it maps to.
Status nt_status(NTSTATUS status);
Status link_refused();
Status not_regular();
Status not_text();

inline bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// UTF-8 to UTF-16 and back, refusing what is not valid text (no best fit, no replacement).
[[nodiscard]] bool to_wide(const std::string& text, std::wstring& wide);
[[nodiscard]] bool to_utf8(const std::wstring& wide, std::string& text);
// For messages only: what cannot be converted shows as U+FFFD.
std::string utf8_for_display(const std::wstring& wide);
std::wstring wide_for_display(const std::string& text);

// The full path of what the user typed, resolved by the system against the working directory
// as it is now ("C:x", "\x" and ".." included); empty when it cannot be.
std::wstring full_path(const std::wstring& typed);
// The "\\?\" form of a full path (devices such as "\\.\CON" as they are).
std::wstring long_form(const std::wstring& full);
// True when the whole of `path` is a device's bare name ("NUL", "con", "COM1:"): the device.
bool is_device_name(const std::string& path);
// Opens the folder part of a typed path (the working folder for none) and gives its last name;
// a path that ends in a separator names no file and is refused.
Result<Folder> open_folder_of(const std::string& path, std::string& name);

// Closes a handle on every way out of a scope.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr);

 private:
  HANDLE handle_;
};

constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK folder_access =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

struct Open {
  ACCESS_MASK access = FILE_READ_ATTRIBUTES;
  ULONG disposition = FILE_OPEN;
  ULONG options = 0;  // FILE_SYNCHRONOUS_IO_NONALERT is always added
  ULONG share = share_all;
};
// Opens `name` (one name, or names joined by "\\"; "" is the folder itself) relative to the
// held `folder`. `created` (if given) tells whether the open made it.
Status open_relative(HANDLE folder, const std::wstring& name, const Open& how, Handle& opened,
                     bool* created = nullptr);
// The same for a UTF-8 name, refused when it is not valid text.
Status open_relative(HANDLE folder, const std::string& name, const Open& how, Handle& opened,
                     bool* created = nullptr);

// Opens the regular file `name` in `folder` for reading, from its start; a folder or a device
// there is refused as not a regular file.
Status open_for_reading(const Folder& folder, const std::string& name, Handle& opened);
// Writes all of `data` to `handle`, in pieces that WriteFile takes.
Status write_all(HANDLE handle, const char* data, std::size_t size);
// The final path of what `handle` is open on ("\\?\C:\..."), links and short names
// resolved; empty where the system cannot tell it.
std::wstring final_path(HANDLE handle);

// The identity of what `handle` is open on, and its attributes.
Status identify(HANDLE handle, FileId& id, DWORD& attributes);
// Sets or clears the mark that removes the file when its last handle closes.
Status set_delete(HANDLE handle, bool remove);
// Gives the file `handle` is open on the name `name` in the held `folder`.
Status rename_into(HANDLE handle, HANDLE folder, const std::wstring& name, bool replace);
// Removes the read-only attribute of `name` in `folder` where it is set; true when it was.
[[nodiscard]] bool clear_read_only(HANDLE folder, const std::wstring& name);
// True when the entry `name` in `folder`, as the folder lists it, is no link or junction and is
// the object `id` (a check that holds where opens follow links whatever they are asked).
[[nodiscard]] bool entry_is_plain(HANDLE folder, const std::wstring& name, const FileId& id);
// A name for a file of the tool's own, short so that it fits beside any name.
std::wstring temporary_name();

}  // namespace fs::win32

namespace fs {

// What a Folder holds on Windows beside its identity and path for messages.
struct Folder::Handle {
  win32::Handle folder;
  std::wstring full;  // the "\\?\" path it was reached by, for entering it and for messages
  win32::Handle run_lock;
  mutable win32::Handle name_lock;  // Folder::lock_name's, or a reader's (lock_file_shared)
  // The first listing reads through `folder` itself; a later one through a handle of its own
  // (a handle keeps its place in a listing, and Wine what it listed first).
  mutable std::atomic<bool> listed{false};
  // Whether the process may flush this folder's volume as a whole: unknown (-1) until asked.
  mutable std::atomic<int> volume_flushes{-1};
};

namespace win32 {
// The name of the mutex that a run or an update of the file `name` in `folder` holds.
std::wstring name_lock_key(const Folder& folder, const std::string& name);
// Where in a table file its readers' lock lies: past any end a file can have, so that no read
// of it is refused.
constexpr DWORD reading_lock_at = 0x7FFFFFFF;
// Locks that place of `file`, shared, or `alone`; `refused` where another handle holds it.
Status lock_reading(HANDLE file, bool alone, bool& refused);
}  // namespace win32

namespace win32 {
// The volume of `folder`, open for a flush of the whole, where the process may ask for one (an
// administrator's); not valid elsewhere.
Handle open_volume(const Folder& folder);
// True where the copies into `folder` reach the disk through one flush of its volume; elsewhere
// each is flushed before its handle closes. Asked once per held folder.
bool volume_flushes(const Folder& folder);
}  // namespace win32

}  // namespace fs
