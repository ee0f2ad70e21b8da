// The tree walk: two searches per directory, one with the mask for its files and one with "*.*"
// for its subdirectories, each subtree walked while the search above it stays open.
#include "walk/walk.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace walk {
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

// The walk's own state below the top: the identities of the directories from the top down to
// the one being walked.
struct Descent {
  const WalkRules& rules;
  std::vector<fs::DirectoryId> ancestors;
};

bool stopping(const WalkRules& rules) {
  return rules.limits.stop != nullptr && rules.limits.stop();
}

void refuse(const std::string& path, const WalkRules& rules) {
  if (rules.events.on_refused) rules.events.on_refused(path.c_str(), rules.events.user);
}

enum class Entry { walk, walk_unknown, pass_over };

// Decides whether the subdirectory at `path` is walked, telling the caller of a cycle.
Entry may_enter(const std::string& path, const Descent& descent, fs::DirectoryId& id) {
  if (!fs::directory_identity(path.c_str(), id).ok()) return Entry::walk_unknown;  // searches fail
  if (descent.rules.limits.skip && id == *descent.rules.limits.skip) return Entry::pass_over;
  const auto& above = descent.ancestors;
  if (std::find(above.begin(), above.end(), id) == above.end()) return Entry::walk;
  if (descent.rules.events.on_cycle)
    descent.rules.events.on_cycle(path.c_str(), descent.rules.events.user);
  return Entry::pass_over;
}

// The subdirectory pass lists every entry, so its search is the one that tells whether the
// directory could be listed; a directory refused for its path's length is told once.
void check_listed(const fs::Search& search, const char* prefix, const WalkRules& rules) {
  const fs::Status& status = search.status();
  if (status.kind != fs::ErrorKind::too_long || !rules.events.on_unlisted) return;
  rules.events.on_unlisted(prefix[0] == '\0' ? "." : prefix, status, rules.events.user);
}

int walk_folder(const char* mask, FileCallback handler, void* user_data, const char* prefix,
                Descent& descent) {
  const WalkRules& rules = descent.rules;
  int total = walk_files(mask, handler, user_data, prefix, rules);
  fs::Search search(join(prefix, "*.*").c_str());
  check_listed(search, prefix, rules);
  for (fs::FindEntry entry; !stopping(rules) && search.next(entry);) {
    if (!entry.is_directory() || is_dot_or_dot_dot(entry.name)) continue;
    const std::string child = join(prefix, entry.name.c_str());
    if (!name_is_recordable(entry.name.c_str())) {
      refuse(child, rules);
      continue;
    }
    fs::DirectoryId id;
    const Entry decision = may_enter(child, descent, id);
    if (decision == Entry::pass_over) continue;
    if (decision == Entry::walk) descent.ancestors.push_back(id);
    total += walk_folder(mask, handler, user_data, child.c_str(), descent);
    if (decision == Entry::walk) descent.ancestors.pop_back();
  }
  return total;
}

}  // namespace

bool name_is_recordable(const char* name) {
  return std::strpbrk(name, "\\\t\r\n") == nullptr;
}

int walk_files(const char* mask, FileCallback handler, void* user_data, const char* prefix,
               const WalkRules& rules) {
  fs::Search search(join(prefix, mask).c_str());
  int count = 0;
  for (fs::FindEntry entry; !stopping(rules) && search.next(entry);) {
    if (entry.is_directory()) continue;
    const std::string path = join(prefix, entry.name.c_str());
    if (!name_is_recordable(entry.name.c_str())) {
      refuse(path, rules);
      continue;
    }
    handler(path.c_str(), user_data);
    ++count;
  }
  return count;
}

int walk_tree(const char* mask, FileCallback handler, void* user_data, const char* prefix,
              const WalkRules& rules) {
  Descent descent{rules, {}};
  fs::DirectoryId top;
  if (fs::directory_identity(prefix[0] == '\0' ? "." : prefix, top).ok())
    descent.ancestors.push_back(top);
  return walk_folder(mask, handler, user_data, prefix, descent);
}

}  // namespace walk
