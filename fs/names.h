// Names and paths: the host's separators, which names a platform takes, and the one rule of
// matching and order that listings follow on every platform.
#pragma once

#include <cstddef>
#include <string>

namespace fs {

// The separator that host paths use: "/" on POSIX, "\\" on Windows.
char host_separator();
// A path the user typed, or one of the tool's own relative paths, in the host's form: each "\\"
// becomes "/" on POSIX, each "/" becomes "\\" on Windows.
std::string host_path(const char* text);
// `folder`, the host's separator and `name`; just `name` when `folder` is empty.
std::string host_join(const std::string& folder, const std::string& name);

// True when the mask holds a folder part on this platform ("\\", "/"; on Windows also ":").
bool mask_has_folder_part(const char* mask);
// True when a relative path's text names a drive on this platform ("C:..." on Windows; never on
// POSIX, where a colon is a character like any other).
bool names_a_drive(const std::string& path);
// True when `name` can be one name (a single component) on this platform: not empty, no
// separator, none of the characters the platform forbids in names, valid UTF-8 where the system
// holds names as UTF-16, not longer than it allows.
bool name_is_valid(const std::string& name);
// True for "." and "..": names of a folder itself and of the one above, never of an entry. Of
// `length` units at `name`, narrow or wide, for the listings' own names.
template <typename Char>
constexpr bool is_dot_name(const Char* name, std::size_t length) {
  return (length == 1 || length == 2) && name[0] == Char('.') && name[length - 1] == Char('.');
}
inline bool is_dot_name(const std::string& name) {
  return is_dot_name(name.data(), name.size());
}

// ---- Names: matching and order

// Matches a bare name against a wildcard mask: "*" any run of characters, "?" one character,
// letters regardless of case (folded as name_before folds them), every other character
// literal; a final ".*" also matches a name without a dot. The same rule on every platform.
bool wildcard_match(const char* mask, const char* name);

// True when `name` sorts before `other` in the order listings come in, which is the order of
// NTFS: names of UTF-8 compared as UTF-16 code units, each folded to upper case with the
// Windows upcase table (fs/unicode), and where that makes them equal, by their own code units;
// names that are not UTF-8 (possible on Linux only) after all others, by their bytes with ASCII
// letters folded, then by bytes. A strict total order on names.
bool name_before(const std::string& name, const std::string& other);

// The key name_before orders `name` by before its own code units break ties: one for every
// name that differs from it in case alone, as NTFS folds names (and exFAT, with its own table).
std::string folded_name(const std::string& name);

}  // namespace fs
