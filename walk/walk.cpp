// The tree walk: two searches per directory, one with the mask for its files and one with "*.*"
// for its subdirectories, each subtree walked while the search above it stays open.
#include "walk/walk.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

const char* separator_after(const char* prefix) {
  return prefix[0] == '\0' ? "" : "\\";
}

std::string join(const char* prefix, const char* name) {
  std::string path(prefix);
  path += separator_after(prefix);
  path += name;
  return path;
}

bool is_dot_or_dot_dot(const std::string& name) {
  return name == "." || name == "..";
}

bool is_directory(const fs::FindEntry& entry) {
  return (entry.attributes & fs::attribute_directory) != 0;
}

enum class Entry { walk, walk_unknown, pass_over };

// Decides whether the subdirectory at `path` is walked, telling the guard's caller of a cycle.
Entry may_enter(const std::string& path, WalkGuard& guard, fs::DirectoryId& id) {
  if (!fs::directory_identity(path.c_str(), id).ok) return Entry::walk_unknown;  // searches fail
  if (guard.has_skip && id == guard.skip) return Entry::pass_over;
  const auto& above = guard.ancestors;
  if (std::find(above.begin(), above.end(), id) == above.end()) return Entry::walk;
  if (guard.on_cycle) guard.on_cycle(path.c_str(), guard.user);
  return Entry::pass_over;
}

// Opens a search; a directory that the system refuses to list for its path's length is told to
// the guard's caller once, however many of its searches fail.
fs::Search* open_search(const std::string& pattern, const char* prefix, fs::FindEntry& entry,
                        WalkGuard& guard, bool& told) {
  fs::Status too_long;
  fs::Search* search = fs::find_first(pattern.c_str(), entry, &too_long);
  if (!too_long.ok && !told && guard.on_unlisted) {
    guard.on_unlisted(prefix[0] == '\0' ? "." : prefix, too_long.reason.c_str(), guard.user);
    told = true;
  }
  return search;
}

bool stopping(const WalkGuard& guard) { return guard.stop != nullptr && guard.stop(); }

void refuse(const std::string& path, WalkGuard& guard) {
  if (guard.on_refused) guard.on_refused(path.c_str(), guard.user);
}

}  // namespace

bool name_is_recordable(const char* name) {
  return std::strpbrk(name, "\\\t\r\n") == nullptr;
}

namespace {

int files_pass(const char* mask, FileCallback handler, void* user_data, const char* prefix,
               WalkGuard& guard, bool& told) {
  fs::FindEntry entry;
  fs::Search* search = open_search(join(prefix, mask), prefix, entry, guard, told);
  if (search == nullptr) return 0;
  int count = 0;
  do {
    if (stopping(guard)) break;
    if (is_directory(entry)) continue;
    const std::string path = join(prefix, entry.name.c_str());
    if (!name_is_recordable(entry.name.c_str())) {
      refuse(path, guard);
      continue;
    }
    handler(path.c_str(), user_data);
    ++count;
  } while (fs::find_next(search, entry));
  fs::find_close(search);
  return count;
}

int walk_directory(const char* mask, FileCallback handler, void* user_data, const char* prefix,
                   WalkGuard& guard) {
  bool told = false;
  int total = files_pass(mask, handler, user_data, prefix, guard, told);
  fs::FindEntry entry;
  fs::Search* search = open_search(join(prefix, "*.*"), prefix, entry, guard, told);
  if (search == nullptr) return total;
  do {
    if (stopping(guard)) break;
    if (!is_directory(entry) || is_dot_or_dot_dot(entry.name)) continue;
    const std::string child = join(prefix, entry.name.c_str());
    if (!name_is_recordable(entry.name.c_str())) {
      refuse(child, guard);
      continue;
    }
    fs::DirectoryId id;
    const Entry decision = may_enter(child, guard, id);
    if (decision == Entry::pass_over) continue;
    if (decision == Entry::walk) guard.ancestors.push_back(id);
    total += walk_directory(mask, handler, user_data, child.c_str(), guard);
    if (decision == Entry::walk) guard.ancestors.pop_back();
  } while (fs::find_next(search, entry));
  fs::find_close(search);
  return total;
}

}  // namespace

int walk_files(const char* mask, FileCallback handler, void* user_data, const char* prefix,
               WalkGuard& guard) {
  bool told = false;
  return files_pass(mask, handler, user_data, prefix, guard, told);
}

int walk_tree(const char* mask, FileCallback handler, void* user_data, const char* prefix,
              WalkGuard& guard) {
  const std::size_t depth = guard.ancestors.size();
  fs::DirectoryId top;
  if (fs::directory_identity(prefix[0] == '\0' ? "." : prefix, top).ok)
    guard.ancestors.push_back(top);
  const int total = walk_directory(mask, handler, user_data, prefix, guard);
  guard.ancestors.resize(depth);
  return total;
}
