// File-system services: the only place that knows which platform it runs on.
// Paths are NUL-terminated byte strings in the platform's narrow code page and may use "\\" or
// "/" as separators; a relative path resolves against the process working directory. Every
// operation that can fail returns its reason as text; nothing here prints or exits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace fs {

// Outcome of an operation: ok, or the system's reason for the failure.
struct Status {
  bool ok = true;
  std::string reason;

  static Status failure(std::string why) { return Status{false, std::move(why)}; }
};

constexpr unsigned attribute_directory = 0x10;

// One entry of a directory search: its attributes (attribute_directory when it is a directory,
// links followed) and its bare name.
struct FindEntry {
  unsigned attributes = 0;
  std::string name;
};

// An open directory search; owned by the caller until find_close.
struct Search;

// Opens a search over the entries of the pattern's directory whose names match its last part
// (see wildcard_match). Fills `entry` with the first match and returns the search, or returns
// nullptr when the directory cannot be listed or nothing matches. When the system refused the
// pattern for its length, `too_long` (if given) receives the reason.
Search* find_first(const char* pattern, FindEntry& entry, Status* too_long = nullptr);
// Fills `entry` with the next match; false when the entries have run out.
bool find_next(Search* search, FindEntry& entry);
void find_close(Search* search);

// Matches a bare name against a wildcard mask: "*" any run of characters, "?" one character,
// ASCII letters regardless of case, every other character literal; a final ".*" also matches a
// name without a dot. The same rule on every platform.
bool wildcard_match(const char* mask, const char* name);

// True when `name` sorts before `other` in the order that searches report: ASCII letters folded
// to upper case, then bytes.
bool name_before(const std::string& name, const std::string& other);

// True when the mask holds a folder part on this platform ("\\", "/"; on Windows also ":").
bool mask_has_folder_part(const char* mask);

// Requests creation of one directory (its parent must exist). False when it was not created,
// also when it already existed.
bool create_directory(const char* path);

// Copies a regular file to `target`, replacing what is there (a read-only file or a link
// included, never writing through a link). The copy gets the source's permission bits and
// modification time. A copy that fails removes what it wrote. Where the layer learns the
// source's size before copying, it tells `on_size` (if given), on the copying thread.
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
