// File-system services: the only code that knows which platform it runs on. The build picks one
// implementation, fs/posix/ or fs/win32/; both give the effects described here.
// Paths are NUL-terminated byte strings in the platform's narrow code page and may use "\\" or
// "/" as separators; a relative path resolves against the process working directory. Every
// operation that can fail returns a Status: the kind of failure, for callers to branch on, and
// the system's reason, for messages. Nothing here prints or exits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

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

constexpr unsigned attribute_directory = 0x10;

// One entry of a directory search: its attributes (attribute_directory when it is a directory,
// links followed) and its bare name.
struct FindEntry {
  unsigned attributes = 0;
  std::string name;

  bool is_directory() const { return (attributes & attribute_directory) != 0; }
};

// One search over the entries of the pattern's directory whose names match its last part (see
// wildcard_match), in the order of name_before. Closed when it goes out of scope.
class Search {
 public:
  explicit Search(const char* pattern);
  ~Search();
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  // Ok when the directory could be listed, also when nothing in it matched; otherwise why it
  // could not be (missing, not a folder, a path too long, no permission...).
  const Status& status() const { return status_; }
  // Fills `entry` with the next match; false when the matches have run out.
  bool next(FindEntry& entry);

  struct State;  // the platform's own

 private:
  std::unique_ptr<State> state_;
  Status status_;
};

// Matches a bare name against a wildcard mask: "*" any run of characters, "?" one character,
// ASCII letters regardless of case, every other character literal; a final ".*" also matches a
// name without a dot. The same rule on every platform.
bool wildcard_match(const char* mask, const char* name);

// True when `name` sorts before `other` in the order that searches report: ASCII letters folded
// to upper case, then bytes.
bool name_before(const std::string& name, const std::string& other);

// True when the mask holds a folder part on this platform ("\\", "/"; on Windows also ":").
bool mask_has_folder_part(const char* mask);

// Requests creation of one directory (its parent must exist); fails with `exists` when there
// is already something of that name.
Status create_directory(const char* path);

// Copies a regular file to `target`, replacing what is there (a read-only file or a link
// included, never writing through a link). The copy gets the source's permission bits and
// modification time. A copy that fails removes what it wrote. The source's size is told to
// `on_size` (if given) before its bytes are copied, on the copying thread.
using SizeCallback = void (*)(std::uint64_t size, void* user);
Status copy_file(const char* source, const char* target, SizeCallback on_size = nullptr,
                 void* user = nullptr);

// Opens a file for writing without translation ("wb": created, or emptied when present).
std::FILE* open_for_writing(const char* path);

// Buffers stdout as fits where it goes: fully when it is a file or pipe (one write per line would
// cost a system call each), by line on a terminal.
void buffer_stdout();

// From this call on, the first interruption (SIGINT or SIGTERM; on Windows Ctrl-C, Ctrl-Break or
// closing the console) only sets the flag that `interrupted` reads; a second one ends the
// process at once.
void watch_interruptions();
bool interrupted();

// The working directory, of any length.
Status get_current_directory(std::string& directory);
Status set_current_directory(const char* path);

// Fails unless `path` names a directory whose entries can be listed.
Status check_listable(const char* path);

// Identity of a directory, the same for every path that reaches it (links followed).
struct DirectoryId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const DirectoryId& other) const {
    return volume == other.volume && index == other.index;
  }
};
Status directory_identity(const char* path, DirectoryId& id);

// `path` unchanged when it is absolute, else `base`, one separator and `path`.
std::string absolute_path(const std::string& base, const char* path);

}  // namespace fs
