// The tree walk: two searches per directory, one with the mask for its files and one with "*"
// for its subdirectories, each subtree walked while the search above it stays open. Every place
// is known twice: by its relative path (backslashes, the table's text) and by its host path
// (what the file-system layer is given).
#include "walk/walk.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace walk {
namespace {

struct Place {
  std::string text;  // the relative path
  std::string host;  // the same path in the host's form

  Place child(const std::string& name) const {
    return {text.empty() ? name : text + "\\" + name, fs::host_join(host, name)};
  }
  const char* host_or_here() const { return host.empty() ? "." : host.c_str(); }
};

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

// Decides whether the subdirectory at `place` is walked, telling the caller of a cycle.
Entry may_enter(const Place& place, const Descent& descent, fs::DirectoryId& id) {
  if (!fs::directory_identity(place.host.c_str(), id).ok()) return Entry::walk_unknown;
  if (descent.rules.limits.skip && id == *descent.rules.limits.skip) return Entry::pass_over;
  const auto& above = descent.ancestors;
  if (std::find(above.begin(), above.end(), id) == above.end()) return Entry::walk;
  if (descent.rules.events.on_cycle)
    descent.rules.events.on_cycle(place.text.c_str(), descent.rules.events.user);
  return Entry::pass_over;
}

// The subdirectory pass lists every entry, so its search is the one that tells whether the
// directory could be listed; a directory refused for its path's length is told once.
void check_listed(const fs::Search& search, const Place& place, const WalkRules& rules) {
  const fs::Status& status = search.status();
  if (status.kind != fs::ErrorKind::too_long || !rules.events.on_unlisted) return;
  rules.events.on_unlisted(place.text.empty() ? "." : place.text.c_str(), status,
                           rules.events.user);
}

int walk_folder(const char* mask, FileCallback handler, void* user_data, const Place& place,
                Descent& descent) {
  const WalkRules& rules = descent.rules;
  int total = walk_files(mask, handler, user_data, place.text.c_str(), rules);
  fs::Search search(fs::host_join(place.host, "*").c_str());
  check_listed(search, place, rules);
  for (fs::FindEntry entry; !stopping(rules) && search.next(entry);) {
    if (!entry.is_directory() || is_dot_or_dot_dot(entry.name)) continue;
    const Place child = place.child(entry.name);
    if (!name_is_recordable(entry.name.c_str())) {
      refuse(child.text, rules);
      continue;
    }
    fs::DirectoryId id;
    const Entry decision = may_enter(child, descent, id);
    if (decision == Entry::pass_over) continue;
    if (decision == Entry::walk) descent.ancestors.push_back(id);
    total += walk_folder(mask, handler, user_data, child, descent);
    if (decision == Entry::walk) descent.ancestors.pop_back();
  }
  return total;
}

Place place_of(const char* prefix) {
  return {prefix, fs::host_path(prefix)};
}

}  // namespace

bool name_is_recordable(const char* name) {
  return std::strpbrk(name, "\\\t\r\n") == nullptr;
}

int walk_files(const char* mask, FileCallback handler, void* user_data, const char* prefix,
               const WalkRules& rules) {
  const Place place = place_of(prefix);
  fs::Search search(fs::host_join(place.host, mask).c_str());
  int count = 0;
  for (fs::FindEntry entry; !stopping(rules) && search.next(entry);) {
    if (entry.is_directory()) continue;
    const Place file = place.child(entry.name);
    if (!name_is_recordable(entry.name.c_str())) {
      refuse(file.text, rules);
      continue;
    }
    handler(file.text.c_str(), user_data);
    ++count;
  }
  return count;
}

int walk_tree(const char* mask, FileCallback handler, void* user_data, const char* prefix,
              const WalkRules& rules) {
  Descent descent{rules, {}};
  const Place top = place_of(prefix);
  fs::DirectoryId id;
  if (fs::directory_identity(top.host_or_here(), id).ok()) descent.ancestors.push_back(id);
  return walk_folder(mask, handler, user_data, top, descent);
}

}  // namespace walk
