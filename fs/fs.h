// File-system services: the only code that knows which platform it runs on. The build picks one
// implementation, fs/posix/ or fs/win32/; both give the effects described here.
// Paths handed in are in the host's form (see host_path): NUL-terminated byte strings in the
// platform's narrow code page; a relative path resolves against the process working directory.
// Text that the system reported is never converted. Every operation that can fail returns a
// Status: the kind of failure, for callers to branch on, and the system's reason, for messages.
// Nothing here prints or exits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fs {

enum class ErrorKind {
  none,
  not_found,     // the file or folder, or a folder on its path, is missing
  too_long,      // the system refused the path for its length
  no_space,      // the disk or the user's quota is full
  not_a_folder,  // a folder was needed (or a component of the path is a file)
  not_a_file,    // a regular file was needed (a pipe, device, socket, folder...)
  exists,        // the name is taken
  denied,        // no permission, or a read-only file system
  busy,          // held by another run or process
  changed,       // the file changed while it was read
  other,
};

// Outcome of an operation: ok, or the kind of failure and the system's reason for it.
struct Status {
  ErrorKind kind = ErrorKind::none;
  std::string reason;

  bool ok() const { return kind == ErrorKind::none; }
  static Status failure(ErrorKind kind, std::string reason) {
    return Status{kind, std::move(reason)};
  }
};

// ---- Paths

// The separator that host paths use: "/" on POSIX, "\\" on Windows.
char host_separator();
// A path the user typed, or one of the tool's own relative paths, in the host's form: each "\\"
// becomes "/" on POSIX, each "/" becomes "\\" on Windows.
std::string host_path(const char* text);
// `folder`, the host's separator and `name`; just `name` when `folder` is empty.
std::string host_join(const std::string& folder, const std::string& name);

// ---- Directory searches

constexpr unsigned attribute_directory = 0x10;

// Identity of a directory, the same for every path that reaches it (links followed).
struct DirectoryId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const DirectoryId& other) const {
    return volume == other.volume && index == other.index;
  }
};

// One entry of a directory search: its attributes (attribute_directory when it is a directory,
// links followed), its bare name, and for a directory other than "." and "..", its identity
// where it could be had (`has_id`) and the bytes its own listing takes where the system tells
// (`size`, 0 where not).
struct FindEntry {
  unsigned attributes = 0;
  std::string name;
  DirectoryId id;
  bool has_id = false;
  std::uint64_t size = 0;

  bool is_directory() const { return (attributes & attribute_directory) != 0; }
};

// One search over the entries of a directory whose names match a mask (see wildcard_match), in
// the order of name_before, the same on every platform and file system. Closed when it goes
// out of scope.
class Search {
 public:
  // `folder` is a host path; empty for the working directory.
  Search(const std::string& folder, const char* mask);
  ~Search();
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Ok when the directory could be listed, also when nothing in it matched; otherwise why it
  // could not be (missing, not a folder, a path too long, no permission...).
  const Status& status() const { return status_; }
  // Fills `entry` with the next match; false when the matches have run out.
  bool next(FindEntry& entry);

  // Lines up what `status` and `next` give: for the platforms' listings.
  void take(Status status, std::vector<FindEntry> entries);

 private:
  Status status_;
  std::vector<FindEntry> entries_;
  std::size_t next_ = 0;
};

// Matches a bare name against a wildcard mask: "*" any run of characters, "?" one character,
// letters regardless of case (folded as name_before folds them), every other character
// literal; a final ".*" also matches a name without a dot. The same rule on every platform.
bool wildcard_match(const char* mask, const char* name);

// True when `name` sorts before `other` in the order that searches report, which is the order
// of NTFS: names of UTF-8 compared as UTF-16 code units, each folded to upper case with the
// Windows upcase table (fs/unicode), and where that makes them equal, by their own code units;
// names that are not UTF-8 (possible on Linux only) after all others, by their bytes with ASCII
// letters folded, then by bytes. A strict total order on names.
bool name_before(const std::string& name, const std::string& other);
// Puts entries in the order of their names' name_before, each name's key made once.
void sort_by_name(std::vector<FindEntry>& entries);

// True when the mask holds a folder part on this platform ("\\", "/"; on Windows also ":").
bool mask_has_folder_part(const char* mask);

// True when a relative path's text names a drive on this platform ("C:..." on Windows; never on
// POSIX, where a colon is a character like any other).
bool names_a_drive(const std::string& path);

// True when `name` can be one name (a single component) on this platform: not empty, no
// separator, none of the characters the platform forbids in names, not longer than it allows.
bool name_is_valid(const std::string& name);

// ---- Folders

Status directory_identity(const char* path, DirectoryId& id);

// Requests creation of one directory (its parent must exist); fails with `exists` when there
// is already something of that name.
Status create_directory(const char* path);
// Removes an empty directory.
Status remove_directory(const char* path);

// An open folder: it stays the folder it was when opened, whatever later happens to the names
// on its path, and it is reached without its path (so any depth works).
class Folder {
 public:
  Folder();
  ~Folder();
  Folder(Folder&&) noexcept;
  Folder& operator=(Folder&&) noexcept;

  // Opens the folder at `path`; the working directory when `path` is ".".
  static Status open(const char* path, Folder& folder);

  // Makes this folder the working directory.
  Status enter() const;
  // Its identity, as directory_identity gives it.
  const DirectoryId& id() const;
  // Its path for messages, absolute, in the host's form.
  const std::string& display() const;
  // The path of `name` in this folder, for messages.
  std::string display(const std::string& name) const;

  // Fails unless files can be created here (busy, read-only, no permission...).
  Status check_writable() const;
  // Takes the lock that keeps a second run out of this folder; fails with `busy` while another
  // process holds it. The system drops it when the folder is closed or the process ends.
  Status lock_for_run();
  // Removes the file `name` in this folder.
  Status remove_file(const std::string& name) const;
  // True when this folder lies inside the folder `outer`, or is that folder, however either
  // is reached.
  bool is_within(const DirectoryId& outer) const;
  // Opens the folder `name` in this one, creating it where `create` and it is missing. A link
  // (or a junction) there is refused, never followed (`denied`), so that what is reached this
  // way from a folder stays below it.
  Status open_child(const std::string& name, bool create, Folder& child) const;
  // Renames `from` to `to` in this folder, replacing what `to` names (a link itself, never what
  // it leads to).
  Status rename(const std::string& from, const std::string& to) const;

  struct Handle;  // the platform's own
  const Handle& handle() const { return *handle_; }

 private:
  std::unique_ptr<Handle> handle_;
};

// ---- Files

// What a name stands for, links followed: nothing, a regular file, a folder, or something else.
enum class FileType { missing, regular, folder, other };
FileType file_type(const char* path);

// Copies the regular file `source` into `target` as `name`, replacing what is there (a read-only
// file or a link included, never writing through a link). The copy gets the source's permission
// bits and modification time; it keeps the holes of a sparse file. A special file is refused
// before it is opened. A source that shrinks while it is copied fails (`changed`); one that
// grows is copied up to the length it had when its copy began. A copy that fails removes what
// it wrote. The source's size is told to `on_size` (if given) before its bytes are copied, on
// the copying thread.
using SizeCallback = void (*)(std::uint64_t size, void* user);
Status copy_file(const char* source, const Folder& target, const char* name,
                 SizeCallback on_size = nullptr, void* user = nullptr);

// Starts reading the bytes of the regular file `path` into the system's cache, without waiting
// for them, so that a copy made soon after finds them there. Does nothing where the platform
// has no such request (can_prefetch false).
void prefetch(const char* path);
bool can_prefetch();
// True when the volume `device` (a DirectoryId's volume) lies on a disk whose heads seek: the
// kernel's queue/rotational flag for its device, a partition followed to its disk, read below
// `sysfs` (the root of /sys; another one for tests). False where that cannot be told.
bool on_rotational_disk(std::uint64_t device, const std::string& sysfs = "/sys");

// A file written whole: a regular file, or a name not yet taken, is written to a temporary file
// beside it and put in its place only by commit, so a failure leaves what was there unchanged;
// anything else (a device, a pipe) is written directly. Writes are buffered.
class OutputFile {
 public:
  OutputFile();
  ~OutputFile();  // without commit: the temporary file is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  Status open(const char* path);
  Status write(const char* data, std::size_t size);
  // Writes out what is buffered, closes, and puts the file in its place.
  Status commit();

  struct State;  // the platform's own

 private:
  std::unique_ptr<State> state_;
};

// A regular file read from the start: at `path` in the folder `base`, or, with no base, a path
// the walk built, against the working directory.
class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  Status open(const Folder* base, const std::string& path);
  std::uint64_t size() const;
  // Reads up to `size` bytes; `got` 0 at the end.
  Status read(char* buffer, std::size_t size, std::size_t& got);

  struct State;  // the platform's own

 private:
  std::unique_ptr<State> state_;
};

// True when `path` names the very file or device that standard output writes to.
bool is_standard_output(const char* path);

// ---- The process and its standard streams

// Before anything else is opened: a standard stream that is closed is opened on the null
// device, so that no file the tool opens can take its place; broken pipes are errors that
// writes return, not a signal that ends the process. (On Windows a missing standard handle
// only means that its text goes nowhere.)
void prepare_standard_streams();

// Text for standard output. It is buffered, in whole blocks of 64 KiB where stdout is a file
// or pipe (one write per line would cost a system call each), by line on a terminal; each
// "\n" reaches it as the platform's line end.
void write_stdout(const std::string& text);
// Bytes for standard output exactly as they are, in order with the text.
void write_stdout_bytes(const char* data, std::size_t size);
// Writes out what is buffered. The first failure of a write to stdout is kept: from then on
// nothing more is written there, and this returns it.
Status flush_stdout();
// True when standard output is a terminal or console.
bool stdout_is_terminal();
// A message for standard error, written at once, after stdout has been flushed (so that a log
// that takes both streams reads in order).
void write_stderr(const std::string& text);

// From this call on, the first interruption (SIGINT, SIGTERM or SIGHUP; on Windows Ctrl-C,
// Ctrl-Break or closing the console) only sets the flag that `interrupted` reads; a second one
// ends the process at once.
void watch_interruptions();
bool interrupted();
// Keeps interruptions away from the calling thread (a copy worker), so that they are taken on
// the walk's thread.
void keep_interruptions_away();

// The working directory, of any length.
Status get_current_directory(std::string& directory);
Status set_current_directory(const char* path);

}  // namespace fs
